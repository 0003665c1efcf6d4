#pragma once

#include "ColorProfileStripConverter.h"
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
    // The same reader, but a file that embeds an ICC profile has its rows converted from that
    // profile to sRGB as they are delivered, exactly as the platform's loader converts the whole
    // picture, so a JPEG in any colour space is read strip by strip. A profile the loader could
    // not use either leaves the colours as stored. A file without a profile reads as above.
    static std::shared_ptr<JPEGDecompressor> initWithFilename_convertingToSRGB(const std::string& path);
    // The converting reader, decoding at the smallest size the DCT offers (M/8 of the stored
    // size, M = 1...8) that still covers minWidth x minHeight, for a picture only ever shown
    // reduced: width() and height() are that size. A size the picture does not cover decodes whole.
    static std::shared_ptr<JPEGDecompressor> initWithFilename_scaledToCover_convertingToSRGB(const std::string& path,
                                                                                            uint32_t minWidth, uint32_t minHeight);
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
    bool dataEndedEarly() const override;

    // Whether delivered rows are converted from an embedded profile.
    bool convertsColors() const { return m_converter != nullptr; }

private:
    JPEGDecompressor();
    static std::shared_ptr<JPEGDecompressor> open(const std::string& path, bool convertToSRGB, uint32_t minWidth = 0,
                                                  uint32_t minHeight = 0);

    std::unique_ptr<JPEGDecompressorCodec> m_codec;
    std::unique_ptr<platform::ColorProfileStripConverter> m_converter;
    bool m_aborted = false;
    int32_t m_precision = 0;
};
