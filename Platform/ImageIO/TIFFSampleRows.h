#pragma once

#include "ImageDecoderSupport.h"

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {
class ColorProfileStripConverter;
}

namespace platform::image_decoding {

// The TIFF pictures libtiff's RGBA reader cannot read, or reads in the wrong colours, read through
// its scanline and tile interface instead and delivered as 8-bit RGBA rows, first row first:
// - 32-bit floating-point grey or RGB (with or without alpha): each sample is clamped to 0...1 and
//   taken as stored, in the picture's colour space (sRGB unless its profile says otherwise);
// - 8- or 16-bit CMYK under an embedded CMYK profile: converted to sRGB through the profile, as
//   the JPEG reader converts CMYK. Opaque, as the RGBA reader delivers CMYK. CMYK without a
//   usable CMYK profile is left to the RGBA reader's plain conversion.
// Strips are read a few rows at a time, tiles a row of tiles at a time (a strip at a time when
// the samples lie in separate planes). The whole decoder and the strip decoder both read such
// pictures through this, so that their pixels are the same. One thread at a time; the TIFF
// handle must outlive it.
class TIFFSampleRows {
public:
    // Null, with `refusal` left empty, for a picture the RGBA reader reads as it should; null with
    // the reason for one of the pictures above whose layout cannot be read.
    static std::unique_ptr<TIFFSampleRows> open(TIFF* tiff, std::span<const uint8_t> iccProfile, std::string* refusal);
    ~TIFFSampleRows();
    TIFFSampleRows(const TIFFSampleRows&) = delete;
    TIFFSampleRows& operator=(const TIFFSampleRows&) = delete;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    // The rows read from the file at once.
    uint32_t bandHeight() const { return m_bandRows; }
    // How the rows' fourth byte stands (255 where there is no alpha).
    DecodedAlpha alpha() const { return m_alpha; }
    // The rows are sRGB already (CMYK converted through its profile); otherwise the picture's
    // profile, if any, still applies to them.
    bool isConvertedToSRGB() const { return m_cmykConverter != nullptr; }
    bool isGrey() const { return m_colourSamples == 1; }

    // Writes the next `count` rows, 4 x width bytes each, one after another from `rgba`. False
    // when the file fails or fewer rows are left; nothing more is read after a failure.
    bool readRows(uint8_t* rgba, uint32_t count);

private:
    TIFFSampleRows() = default;

    bool readBand(uint32_t top);
    void convertRow(const uint8_t* samples, uint8_t* rgba);
    uint8_t sampleAt(const uint8_t* samples, uint32_t index) const;

    TIFF* m_tiff = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_samplesPerPixel = 0;
    uint32_t m_bytesPerSample = 0;
    uint32_t m_colourSamples = 0;
    int m_alphaSample = -1;
    DecodedAlpha m_alpha = DecodedAlpha::None;
    bool m_float = false;
    bool m_minIsWhite = false;
    bool m_separatePlanes = false;
    bool m_tiled = false;
    uint32_t m_tileWidth = 0;
    uint32_t m_bandRows = 0;
    std::unique_ptr<ColorProfileStripConverter> m_cmykConverter;
    // The band's samples as one picture of interleaved pixels; a tile or a plane's row on its way there.
    std::vector<uint8_t> m_band;
    std::vector<uint8_t> m_piece;
    uint32_t m_bandStart = 0;
    uint32_t m_bandCount = 0;
    uint32_t m_nextRow = 0;
    bool m_failed = false;
};

} // namespace platform::image_decoding
