// A session folder's property list is read from disk, possibly written by an older version or
// damaged: whatever the bytes, reading must fail cleanly, a stored extension must never make the
// original's path leave the folder, and no read may change the file.
#include "FuzzInputFile.h"
#include "NSFileManager.h"
#include "TavricSavedSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A folder of the run's own, removed when the run ends.
const std::string& folderPath()
{
    return fuzz_input::ownFolder("SessionPropertiesFuzzer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& files = platform::NSFileManager::defaultManager();
    const std::string folder = folderPath();
    const platform::Data bytes(data, data + size);
    auto session = TavricSavedSession::initWithSaveDir(folder);
    if (!files.writeDataAtomically(bytes, session->sessionPropertiesPath()))
        return 0;

    session->sessionProperties();
    session->creationDate();
    session->appVersion();
    session->diskCachedImageExtension();
    session->blendMaskTextureSize();
    const std::string original = session->diskCachedImagePath();
    const std::string name = original.substr(folder.size() + 1);
    if (original.compare(0, folder.size() + 1, folder + "/") != 0 || name.find('/') != std::string::npos
        || name.rfind("originalImage", 0) != 0)
        std::abort();
    // No thumbnail exists, so nothing may have replaced the file.
    if (files.contentsAtPath(session->sessionPropertiesPath()) != bytes)
        std::abort();
    return 0;
}
