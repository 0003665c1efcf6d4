// The photo library's index is a SQLite file that a crash, a full disk or another program may have
// damaged: whatever its bytes, opening it and listing the assets must fail cleanly or give records
// whose resource names stay inside the library's Resources folder (or are saved photos' paths of
// the form the store gives them), and the sweep of leftover files must look at the index without
// failing. The input is the whole "Library.sqlite".
#include "FuzzInputFile.h"
#include "NSFileManager.h"
#include "PhotoLibraryStore.h"
#include "SavedPhotoFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "PhotoLibraryIndexFuzzer: %s\n", what);
        std::abort();
    }
}

const std::string& folderPath()
{
    static const std::string path = fuzz_input::ownFolder("PhotoLibraryIndexFuzzer") + "/Library";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& files = platform::NSFileManager::defaultManager();
    const std::string& folder = folderPath();
    files.removeItemAtPath(folder);
    if (!files.createDirectoryAtPath(folder, true))
        std::abort();
    fuzz_input::writeWholeFile(folder + "/Library.sqlite", data, size);

    platform::PhotoLibraryStore store(folder);
    for (const platform::PhotoLibraryAssetRecord& record : store.allAssets()) {
        // Any other path the index holds is a saved photo's, and only in the form the store gives.
        for (const platform::PhotoLibraryResourceRecord& resource : record.resources) {
            if (!resource.path.empty() && resource.path != store.pathOfResourceFile(resource.fileName))
                require(platform::isSavedPhotoPath(resource.path), "a path from the index that the store does not give");
        }
        const std::string& name = record.primaryResourceFileName;
        const std::string path = store.pathOfResourceFile(name);
        if (path.empty())
            continue;
        require(name.size() >= 2 && name.find('/') == std::string::npos && name.front() != '.',
                "a resource name that is not a plain file name was given a path");
        require(path == folder + "/Resources/" + name.substr(0, 2) + "/" + name, "a resource path outside Resources");
    }
    (void)store.removeFilesUnknownToIndex();
    return 0;
}
