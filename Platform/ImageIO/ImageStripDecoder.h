#pragma once

#include "Image.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Reads an image file a band of rows at a time, so that a full-size original is never held whole:
// a PNG row by row, a TIFF by its strips or tiles. The rows are exactly the pixels the platform's
// loader (ImageDecoder) gives for the file: 8-bit RGBA in sRGB (an embedded profile converted),
// premultiplied when the picture has alpha, the fourth byte 255 when it has none, in the stored
// orientation, which is reported. Formats whose codecs cannot stream (JPEG has its own reader;
// HEIC and WebP decode whole) are not read here. Used by the general strip reader of the
// full-size export; one thread at a time.
class ImageStripDecoder {
public:
    // Null when the file does not stream: not a PNG or TIFF, an interlaced PNG (its first pass
    // already spans the picture), a TIFF libtiff cannot read by strips or tiles or whose strips
    // would take more memory than a band may, a size the loader refuses, or a file that cannot be
    // opened or whose header is damaged. The caller then decodes it whole.
    static std::unique_ptr<ImageStripDecoder> decoderForFile(const std::string& path);
    virtual ~ImageStripDecoder() = default;
    ImageStripDecoder(const ImageStripDecoder&) = delete;
    ImageStripDecoder& operator=(const ImageStripDecoder&) = delete;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    ImageOrientation orientation() const { return m_orientation; }
    bool hasAlpha() const { return m_hasAlpha; }

    // Fills the next `count` rows, 4 x width bytes each, at their pointers. False when the file
    // fails (damaged or cut short) or fewer rows are left; nothing more is read after a failure.
    virtual bool readRows(uint8_t* const* rows, uint32_t count) = 0;

    // The largest band of rows a TIFF's strips or tiles may make the decoder hold.
    static constexpr uint64_t maximumBandBytes = uint64_t(32) << 20;

protected:
    ImageStripDecoder() = default;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    ImageOrientation m_orientation = ImageOrientation::Up;
    bool m_hasAlpha = false;
};

namespace image_decoding {

// The format readers behind ImageStripDecoder; null as decoderForFile says.
std::unique_ptr<ImageStripDecoder> pngStripDecoder(const std::string& path);
std::unique_ptr<ImageStripDecoder> tiffStripDecoder(const std::string& path);

} // namespace image_decoding

} // namespace platform
