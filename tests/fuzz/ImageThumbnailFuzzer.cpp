// Reduced decodes make the previews and display textures of photos from anywhere: whatever the
// bytes, the thumbnail decode must give an image within the size asked for, every pixel set, or
// nullptr, within bounded memory and time. The input's middle byte picks the size asked for (1 to
// 253 pixels), so the fuzzer explores the scales of the reduced JPEG decode as well as the files;
// its lowest bit picks the upright thumbnail (orientation applied, WebP decoded scaled, a HEIC's
// stored thumbnail) or the plain one.
#include "ImageSource.h"
#include "FuzzInputFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& inputPath()
{
    static const std::string path = fuzz_input::ownFolder("ImageThumbnailFuzzer") + "/input";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string& path = inputPath();
    fuzz_input::writeWholeFile(path, data, size);
    const uint32_t maxPixelSize = 1 + uint32_t(data[size / 2] % 64) * 4;
    auto image = data[size / 2] & 1 ? platform::ImageSource::uprightThumbnailAtPath_maxPixelSize(path, maxPixelSize)
                                    : platform::ImageSource::thumbnailAtPath_maxPixelSize(path, maxPixelSize);
    if (!image)
        return 0;
    if (image->pixelWidth() == 0 || image->pixelHeight() == 0 || std::max(image->pixelWidth(), image->pixelHeight()) > maxPixelSize
        || image->pixels().size() != size_t(image->pixelWidth()) * image->pixelHeight() * 4)
        std::abort();
    // Touch every byte, so pixels that were never written show up under the sanitizers.
    unsigned sum = 0;
    for (uint8_t byte : image->pixels())
        sum += byte;
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
