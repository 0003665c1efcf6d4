// A session folder's typed files beyond its property list come from disk, possibly damaged or
// written by an older version: whatever their bytes, the invert flag, the original's metadata and
// the thumbnail and preview (with their scaling to the display and the preview's point size) must
// read as a value or as none, never crash, and no read may change the file. The input's first byte
// chooses the file (its value modulo 4: invert flag, metadata, thumbnail, preview); the rest is it.
#include "FuzzInputFile.h"
#include "Image.h"
#include "NSFileManager.h"
#include "TavricSavedSession.h"
#include "UIImageScaleAndCrop.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& folderPath()
{
    return fuzz_input::ownFolder("SessionFilesFuzzer");
}

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "SessionFilesFuzzer: %s\n", what);
        std::abort();
    }
}

void checkPicture(const std::shared_ptr<platform::Image>& image)
{
    if (!image)
        return;
    require(image->pixelWidth() > 0 && image->pixelHeight() > 0, "a picture without pixels was read");
    const platform::CGSize points = UIImageScaleAndCrop::sizeInPoints(*image);
    require(std::isfinite(points.width) && std::isfinite(points.height) && points.width > 0 && points.height > 0,
            "a picture's size in points is not a size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto& files = platform::NSFileManager::defaultManager();
    auto session = TavricSavedSession::initWithSaveDir(folderPath());
    const std::string paths[] = { session->invertFlagPath(), session->metadataPath(), session->thumbnailPath(),
                                  session->previewPath() };
    for (const std::string& path : paths)
        files.removeItemAtPath(path);
    const unsigned choice = data[0] % 4;
    const platform::Data bytes(data + 1, data + size);
    fuzz_input::writeWholeFile(paths[choice], bytes.data(), bytes.size());

    switch (choice) {
    case 0:
        (void)session->invertFlag();
        break;
    case 1:
        if (auto metadata = session->originalImageMetadata())
            require(metadata->isDictionary(), "metadata other than a dictionary was read");
        break;
    case 2:
        checkPicture(session->thumbnail());
        break;
    case 3: {
        checkPicture(session->preview());
        if (auto size = session->previewPointSize())
            require(std::isfinite(size->width) && std::isfinite(size->height), "the preview's point size is not finite");
        break;
    }
    }
    require(files.contentsAtPath(paths[choice]) == bytes, "a read changed the file");
    return 0;
}
