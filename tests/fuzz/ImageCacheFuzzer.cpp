// The thumbnail cache's folder holds files from earlier runs, possibly damaged or put there by
// something else: whatever a file's name and bytes, the cache must take only the names it makes
// (each key's name and back again), and a damaged file must read as no image and be forgotten.
// The input's first line is a file name (".jpg" is added), the rest its bytes.
#include "FuzzInputFile.h"
#include "ImageCache.h"
#include "NSFileManager.h"
#include "UIImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "ImageCacheFuzzer: %s\n", what);
        std::abort();
    }
}

const std::string& folderPath()
{
    static const std::string path = fuzz_input::ownFolder("ImageCacheFuzzer") + "/cache";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const std::string name = text.substr(0, newline);
    const std::string bytes = newline == std::string::npos ? std::string() : text.substr(newline + 1);

    // Both directions of the naming, with the name also taken as a key.
    if (auto key = ImageCache::keyForFileName(name))
        require(ImageCache::fileNameForKey(*key) == name, "a name read as a key that names another file");
    if (auto fileName = ImageCache::fileNameForKey(name)) {
        require(!fileName->empty() && fileName->find('/') == std::string::npos && fileName->front() != '.'
                    && fileName->find('\0') == std::string::npos && fileName->size() <= 250,
                "a key's file name is not a plain name");
        require(ImageCache::keyForFileName(*fileName) == name, "a key's file name reads as another key");
    }

    // The name as a file in the cache's folder: only one the cache could have written is taken.
    auto& files = platform::NSFileManager::defaultManager();
    const std::string& folder = folderPath();
    files.removeItemAtPath(folder);
    if (!files.createDirectoryAtPath(folder, true))
        std::abort();
    const auto key = ImageCache::keyForFileName(name);
    if (key && !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos)
        fuzz_input::writeWholeFile(folder + "/" + name + ".jpg", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto cache = ImageCache::initWithDirectory(folder);
    require(cache != nullptr, "the cache's folder did not open");
    if (!key)
        return 0;
    require(cache->hasImageForKey(*key), "a file the cache names was not taken");
    auto image = cache->imageForKey(*key);
    require(image || !cache->hasImageForKey(*key), "a file that does not read is still counted as stored");
    return 0;
}
