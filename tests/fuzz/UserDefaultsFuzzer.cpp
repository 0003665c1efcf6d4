// The settings file is read at every start and may have been written by an earlier version, a
// crash or the user: whatever its bytes, reading must give a domain (empty when unreadable), the
// typed readings must answer, and a value set afterwards must save, so one damaged value never
// keeps every later setting from being written.
#include "NSUserDefaults.h"
#include "FuzzInputFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& settingsPath()
{
    static const std::string path = fuzz_input::ownFolder("UserDefaultsFuzzer") + "/Preferences.plist";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = settingsPath();
    fuzz_input::writeWholeFile(path, data, size);
    platform::NSUserDefaults::setStandardUserDefaultsPathForTesting(path);
    platform::NSUserDefaults& defaults = platform::NSUserDefaults::standardUserDefaults();
    defaults.registerDefaults({ { "SavePhotosKey", platform::Value(true) }, { "3DTouchThresholdKey", platform::Value(0.5) } });

    const platform::ValueDictionary domain = defaults.dictionaryRepresentationOfPersistentDomain();
    for (const auto& [key, value] : domain) {
        defaults.boolForKey(key);
        defaults.integerForKey(key);
        defaults.doubleForKey(key);
        defaults.stringForKey(key);
        if (!defaults.hasPersistentValueForKey(key) || defaults.objectForKey(key).type() != value.type())
            std::abort();
    }
    for (const char* key : { "SavePhotosKey", "3DTouchThresholdKey", "firstLaunchDate", "displayedNotificationIDs" }) {
        defaults.boolForKey(key);
        defaults.doubleForKey(key);
    }

    defaults.setInteger_forKey(int64_t(size), "FuzzedLength");
    if (!defaults.synchronize()) {
        std::fprintf(stderr, "UserDefaultsFuzzer: the settings read cannot be saved again\n");
        std::abort();
    }
    return 0;
}
