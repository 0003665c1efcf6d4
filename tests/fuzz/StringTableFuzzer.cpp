// String tables are bundle resources, but a damaged or foreign file in the resource folder must
// still leave every text answerable: whatever the bytes of the table, a look-up gives its
// translation or falls back to the given value or the key, and never fails.
#include "NSBundle.h"
#include "FuzzInputFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The user's language picks the table the input is written as.
    ::setenv("LANGUAGE", "de", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = fuzz_input::ownFolder("StringTableFuzzer");
    fuzz_input::writeWholeFile(folder + "/Localizable_de.strings", data, size);
    platform::NSBundle& bundle = platform::NSBundle::mainBundle();
    bundle.setResourceDirectory(folder);
    if (bundle.preferredLocalizations().empty())
        std::abort();
    for (const char* key : { "Cancel", "OK", "", "%@ of %@", "Save to Photos" }) {
        bundle.localizedStringForKey_value_table(key, "", "");
        if (bundle.localizedStringForKey_value_table(key, "fallback", "Missing") != "fallback")
            std::abort();
    }
    platform::NSLocalizedString("Done");
    return 0;
}
