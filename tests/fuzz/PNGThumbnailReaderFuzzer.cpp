// Thumbnails in the shared cache are written by any program of the user's, or planted: whatever
// the bytes, the reader must give an image of at most 256 pixels a side with every pixel set and
// its texts, or nothing, within bounded memory.
#include "PNGThumbnailReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string failure;
    const auto result = platform::PNGThumbnailReader::read(std::span<const uint8_t>(data, size), 256, &failure);
    if (!result)
        return 0;
    const auto& image = result->image;
    if (!image || image->pixelWidth() == 0 || image->pixelHeight() == 0 || image->pixelWidth() > 256 || image->pixelHeight() > 256
        || image->pixels().size() != size_t(image->pixelWidth()) * image->pixelHeight() * 4)
        std::abort();
    unsigned sum = 0;
    for (uint8_t byte : image->pixels())
        sum += byte;
    for (const auto& [key, text] : result->texts) {
        for (char character : key + text)
            sum += uint8_t(character);
    }
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
