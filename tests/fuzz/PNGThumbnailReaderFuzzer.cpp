// Thumbnails in the shared cache are written by any program of the user's, or planted: whatever
// the bytes, the reader must give an image of at most 256 pixels a side with every pixel set and
// its texts, or nothing, within bounded memory.
// libpng stops at a critical chunk whose checksum is wrong and drops an ancillary one, so nearly
// every change inside a chunk ends there: each input is read as it is and, when a chunk's checksum
// did not match, once more with every whole chunk's checksum put right.
#include "PNGThumbnailReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

uint32_t bigEndian(const uint8_t* bytes) { return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]; }

// The input with each whole chunk's checksum set to its type and data's; empty when none was wrong.
std::vector<uint8_t> withChecksumsPutRight(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    bool changed = false;
    for (size_t offset = 8; offset + 12 <= size;) {
        const size_t length = bigEndian(data + offset);
        if (length > size - offset - 12)
            break;
        const auto crc = uint32_t(::crc32(0, data + offset + 4, uInt(length + 4)));
        uint8_t* stored = copy.data() + offset + 8 + length;
        if (bigEndian(stored) != crc) {
            for (int i = 0; i < 4; ++i)
                stored[i] = uint8_t(crc >> (24 - 8 * i));
            changed = true;
        }
        offset += 12 + length;
    }
    return changed ? copy : std::vector<uint8_t>();
}

void readAndCheck(std::span<const uint8_t> bytes)
{
    std::string failure;
    const auto result = platform::PNGThumbnailReader::read(bytes, 256, &failure);
    if (!result)
        return;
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readAndCheck(std::span<const uint8_t>(data, size));
    if (const std::vector<uint8_t> corrected = withChecksumsPutRight(data, size); !corrected.empty())
        readAndCheck(corrected);
    return 0;
}
