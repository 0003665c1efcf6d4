#pragma once

#include "ImageDecompressor.h"

#include <cstdint>
#include <memory>
#include <string>

struct JPEGDecompressorCodec;

// Reads a JPEG file row by row into RGBX rows (the fourth byte 255) without decoding it whole, and
// reports the orientation of its EXIF Orientation tag. Used by the tiled export, the texture file
// reader and the disk-cached original. Library errors never leave it: opening gives null, reading
// false, finishing goes on to close the file. Hostile headers are refused before the library
// allocates for them, and the library's own memory and scan count are bounded.
class JPEGDecompressor : public ImageDecompressor {
public:
    // Largest picture accepted (also bounded by platform::ImageDecoder::maximumPixelCount).
    static constexpr uint32_t maximumSide = 65535;

    // Null, after "can't open <path>" on standard error, when the file cannot be opened; null
    // (with a line in the system log) when it is not a JPEG the library can decode into RGBX.
    static std::shared_ptr<JPEGDecompressor> initWithFilename(const std::string& path);
    ~JPEGDecompressor() override;

    // Sample precision of the file (8).
    int32_t precision() const { return m_precision; }
    // Rows delivered so far.
    int32_t currentScanline() const;

    // Fills min(n, rows left) rows, each at its own pointer. False when every row has been
    // delivered already (the buffers untouched) or the library failed on the data.
    bool readScanlines_intoArray(uint32_t n, uint8_t* const* rows) override;
    // The remaining rows into one buffer of width x height x 4 bytes, rows back to back, each at
    // its own row's place.
    bool readDecodedRGBXPixelsIntoBuffer(uint8_t* buffer);
    // Abandons decoding; later reads deliver nothing and tearDown does not finish the file.
    void abortDecompression();
    void tearDown() override;

private:
    JPEGDecompressor();

    std::unique_ptr<JPEGDecompressorCodec> m_codec;
    bool m_aborted = false;
    int32_t m_precision = 0;
};
