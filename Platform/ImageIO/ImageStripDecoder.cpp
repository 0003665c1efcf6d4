/*
 * Picks the streaming reader for a file from its first bytes: PNG and TIFF get their strip
 * decoders, every other format null, and a std::bad_alloc while building one also gives null.
 */
#include "ImageStripDecoder.h"

#include "ImageDecoderSupport.h"

#include <cstdio>
#include <new>

namespace platform {

using namespace image_decoding;

std::unique_ptr<ImageStripDecoder> ImageStripDecoder::decoderForFile(const std::string& path)
{
    // The signature tells the format; the readers open the file themselves.
    uint8_t head[16] = {};
    size_t length = 0;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        // A short or unopenable file leaves length below 16; only the bytes read reach formatOf.
        length = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    try {
        switch (formatOf({ head, length })) {
        case ImageFormat::PNG: return pngStripDecoder(path);
        case ImageFormat::TIFF: return tiffStripDecoder(path);
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace platform
