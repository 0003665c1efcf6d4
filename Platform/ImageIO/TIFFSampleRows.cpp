/*
 * Reads the TIFF pictures it accepts through libtiff's scanline and tile calls and hands them on
 * as 8-bit RGBA rows, strictly from the top down. open picks the kind of picture, checks that
 * libtiff's pieces hold plain interleaved or one-plane samples, and sizes a band of rows. readRows
 * walks m_nextRow forward, calling readBand whenever the next row lies past the band in m_band,
 * and converts each row through convertRow and sampleAt. readBand gathers a run of strip rows or
 * one row of tiles into m_band as interleaved pixels, interleaving separate planes through
 * m_piece. After any failure m_failed stops all further reads.
 */
#include "TIFFSampleRows.h"

#include "ColorProfileStripConverter.h"

#include <algorithm>
#include <cstring>

namespace platform::image_decoding {

namespace {

// Contiguous strips are read this many bytes of samples at a time, whatever their own size.
constexpr uint64_t kContiguousBandBytes = uint64_t(1) << 20;
// A band that must hold a whole strip or row of tiles holds no more than libtiff would allocate
// for one itself.
constexpr uint64_t kLargestBandBytes = uint64_t(1) << 30;

// Rounds to the nearest step: 0.5 gives 127.5 + 0.5, so 128.
uint8_t eightBitsOfFloat(float value)
{
    // NaN fails the first test and is black.
    if (!(value > 0.0f))
        return 0;
    // Values of 1 and above stop at 255 here, so the cast below never sees more than 255.5.
    if (value >= 1.0f)
        return 255;
    return uint8_t(value * 255.0f + 0.5f);
}

} // namespace

// Defined here, where ColorProfileStripConverter is a complete type, as destroying the unique_ptr
// needs.
TIFFSampleRows::~TIFFSampleRows() = default;

std::unique_ptr<TIFFSampleRows> TIFFSampleRows::open(TIFF* tiff, std::span<const uint8_t> iccProfile, std::string* refusal)
{
    // These stand as given when libtiff has neither the tag nor a default for it.
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    // TIFFGetField leaves this guess untouched when the tag is missing: one sample reads as grey,
    // more as RGB.
    uint16_t photometric = samplesPerPixel == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);

    // Only 32-bit IEEE floats count; 16- or 64-bit floats fall to the null return below.
    const bool isFloat = sampleFormat == SAMPLEFORMAT_IEEEFP && bitsPerSample == 32;
    const bool isCMYK = photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && sampleFormat == SAMPLEFORMAT_UINT
        && (bitsPerSample == 8 || bitsPerSample == 16) && samplesPerPixel >= 4;
    // Null with refusal left empty: for example 16-bit integer RGB, or CMYK without a profile,
    // goes to the RGBA reader.
    if (!isFloat && !(isCMYK && !iccProfile.empty()))
        return nullptr;

    std::unique_ptr<TIFFSampleRows> rows(new TIFFSampleRows);
    if (isCMYK) {
        // A profile that does not fit leaves the picture to the RGBA reader, which converts CMYK
        // without one; the loader then says that the profile was ignored.
        rows->m_cmykConverter = ColorProfileStripConverter::converterForCMYKProfile(iccProfile, false);
        if (!rows->m_cmykConverter)
            return nullptr;
        // Four makes convertRow take its multi-channel branch, reading C, M, Y and K as the first
        // four samples; any further samples are never read.
        rows->m_colourSamples = 4;
    } else {
        if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_RGB) {
            *refusal = "32-bit floating-point samples are read only in grey and RGB pictures";
            return nullptr;
        }
        rows->m_float = true;
        rows->m_minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        rows->m_colourSamples = photometric == PHOTOMETRIC_RGB ? 3 : 1;
        // For example an RGB picture with one sample per pixel is refused here.
        if (samplesPerPixel < rows->m_colourSamples) {
            *refusal = "the image has fewer samples than its colours need";
            return nullptr;
        }
        uint16_t extraCount = 0;
        uint16_t* extraTypes = nullptr;
        // Only the first extra sample is examined, and it must lie right after the colour samples;
        // any other kind leaves alpha None and the fourth byte 255.
        if (samplesPerPixel > rows->m_colourSamples && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes)
            && extraCount > 0 && extraTypes) {
            if (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA) {
                rows->m_alphaSample = int(rows->m_colourSamples);
                rows->m_alpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA ? DecodedAlpha::Premultiplied : DecodedAlpha::Straight;
            }
        }
    }

    rows->m_tiff = tiff;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &rows->m_width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &rows->m_height);
    rows->m_samplesPerPixel = samplesPerPixel;
    // 8 bits give 1 byte, 16 give 2 and 32 give 4; only these widths get past the checks above.
    rows->m_bytesPerSample = bitsPerSample / 8;
    // One sample in separate planes is the same layout as contiguous, so it takes the contiguous
    // path.
    rows->m_separatePlanes = planar == PLANARCONFIG_SEPARATE && samplesPerPixel > 1;
    rows->m_tiled = TIFFIsTiled(tiff) != 0;
    if (rows->m_width == 0 || rows->m_height == 0) {
        *refusal = "the image has no size";
        return nullptr;
    }

    // What libtiff hands over for a row of a plane or of a tile must be the samples as this
    // reader lays them out, with nothing subsampled or packed.
    const uint64_t samplesInPiece = rows->m_separatePlanes ? 1 : samplesPerPixel;
    const uint64_t pixelBytes = uint64_t(samplesPerPixel) * rows->m_bytesPerSample;
    const uint64_t rowBytes = uint64_t(rows->m_width) * pixelBytes;
    if (rows->m_tiled) {
        uint32_t tileLength = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &rows->m_tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
        // A contiguous 256 x 256 tile of float RGB must be 256 * 256 * 3 * 4 = 786432 bytes;
        // subsampled or bit-packed tiles give another size and are refused.
        if (rows->m_tileWidth == 0 || tileLength == 0
            || uint64_t(TIFFTileSize64(tiff)) != uint64_t(rows->m_tileWidth) * tileLength * samplesInPiece * rows->m_bytesPerSample) {
            *refusal = "the image's tiles are not laid out as they can be read";
            return nullptr;
        }
        // A band is one row of tiles, or the whole picture when it is shorter than a tile.
        rows->m_bandRows = std::min(tileLength, rows->m_height);
    } else {
        // The same check for strips: a scanline must be exactly width x samples x bytes.
        if (uint64_t(TIFFScanlineSize64(tiff)) != uint64_t(rows->m_width) * samplesInPiece * rows->m_bytesPerSample) {
            *refusal = "the image's strips are not laid out as they can be read";
            return nullptr;
        }
        // Example of the contiguous band: width 1000 in float RGB is 12000 bytes a row, so 1048576
        // / 12000 = 87 rows; a row wider than 1 MiB gives 0, clamped to 1.
        uint32_t rowsPerStrip = rows->m_height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // Planes are read a strip at a time, so that each strip is decoded once, from its start;
        // contiguous samples a few rows at a time, however long the strip.
        rows->m_bandRows = rows->m_separatePlanes ? std::clamp<uint32_t>(rowsPerStrip, 1, rows->m_height)
                                                  : uint32_t(std::clamp<uint64_t>(kContiguousBandBytes / rowBytes, 1, rows->m_height));
    }
    // rowBytes counts every sample even for planes, as the band holds whole pixels: a 20000 x
    // 20000 float RGBA strip is 320000 x 20000 bytes, well past 1 GiB, and refused.
    if (rowBytes * rows->m_bandRows > kLargestBandBytes) {
        *refusal = "the image's strips or tiles are too large to be read";
        return nullptr;
    }
    return rows;
}

bool TIFFSampleRows::readRows(uint8_t* rgba, uint32_t count)
{
    // Asking for more rows than remain also marks the reader failed, so no later call reads. The
    // subtraction cannot wrap, as m_nextRow never passes m_height.
    if (m_failed || count > m_height - m_nextRow) {
        m_failed = true;
        return false;
    }
    const size_t rowBytes = size_t(m_width) * m_samplesPerPixel * m_bytesPerSample;
    for (uint32_t i = 0; i < count; ++i, ++m_nextRow) {
        // The first row finds an empty band (start and count 0) and loads one. Bands are loaded at
        // the row after the last one, so with tiles each band starts on a tile boundary.
        if (m_nextRow >= m_bandStart + m_bandCount && !readBand(m_nextRow)) {
            m_failed = true;
            return false;
        }
        // The band row is m_nextRow's offset into the band; the output row i lies i x width x 4
        // bytes into rgba.
        convertRow(m_band.data() + size_t(m_nextRow - m_bandStart) * rowBytes, rgba + size_t(i) * m_width * 4);
    }
    return true;
}

bool TIFFSampleRows::readBand(uint32_t top)
{
    // The last band may be short: height 100 with 64-row bands gives a second band at 64 of 36
    // rows.
    const uint32_t rows = std::min(m_bandRows, m_height - top);
    const size_t sampleBytes = m_bytesPerSample;
    const size_t pixelBytes = size_t(m_samplesPerPixel) * sampleBytes;
    const size_t rowBytes = size_t(m_width) * pixelBytes;
    // Sized for a full band even when this one is short, so the buffer keeps one size from band to
    // band.
    m_band.resize(rowBytes * m_bandRows);
    const uint32_t planes = m_separatePlanes ? m_samplesPerPixel : 1;
    // The bytes of a piece's pixel: all its samples, or the one of its plane.
    const size_t pieceSampleBytes = m_separatePlanes ? sampleBytes : pixelBytes;

    if (m_tiled) {
        uint32_t tileLength = 0;
        TIFFGetField(m_tiff, TIFFTAG_TILELENGTH, &tileLength);
        // m_piece holds one whole tile of one plane, as libtiff returns it.
        m_piece.resize(size_t(TIFFTileSize64(m_tiff)));
        for (uint32_t plane = 0; plane < planes; ++plane) {
            // Tiles across the picture: width 1000 with 256-wide tiles reads at 0, 256, 512 and
            // 768, the last giving only 232 columns.
            for (uint32_t left = 0; left < m_width; left += m_tileWidth) {
                if (TIFFReadTile(m_tiff, m_piece.data(), left, top, 0, uint16_t(plane)) < 0)
                    return false;
                const uint32_t columns = std::min(m_tileWidth, m_width - left);
                for (uint32_t r = 0; r < rows; ++r) {
                    // Tile rows keep the full tile width even at the right edge, so the stride is
                    // tileWidth, not columns.
                    const uint8_t* from = m_piece.data() + size_t(r) * m_tileWidth * pieceSampleBytes;
                    uint8_t* to = m_band.data() + size_t(r) * rowBytes + size_t(left) * pixelBytes;
                    if (!m_separatePlanes) {
                        std::memcpy(to, from, size_t(columns) * pixelBytes);
                        continue;
                    }
                    // Each plane's sample goes to its own slot in the pixel: plane 2 of float RGB
                    // lands 8 bytes into every 12-byte pixel.
                    for (uint32_t c = 0; c < columns; ++c)
                        std::memcpy(to + size_t(c) * pixelBytes + plane * sampleBytes, from + size_t(c) * sampleBytes, sampleBytes);
                }
            }
        }
    } else if (!m_separatePlanes) {
        // Contiguous strips go straight into the band, rows asked for in increasing order.
        for (uint32_t r = 0; r < rows; ++r) {
            if (TIFFReadScanline(m_tiff, m_band.data() + size_t(r) * rowBytes, top + r, 0) < 0)
                return false;
        }
    } else {
        // m_piece holds one row of one plane; each plane's rows of the band are read in order
        // before the next plane's.
        m_piece.resize(size_t(m_width) * sampleBytes);
        for (uint32_t plane = 0; plane < planes; ++plane) {
            for (uint32_t r = 0; r < rows; ++r) {
                if (TIFFReadScanline(m_tiff, m_piece.data(), top + r, uint16_t(plane)) < 0)
                    return false;
                uint8_t* to = m_band.data() + size_t(r) * rowBytes + plane * sampleBytes;
                for (uint32_t c = 0; c < m_width; ++c)
                    std::memcpy(to + size_t(c) * pixelBytes, m_piece.data() + size_t(c) * sampleBytes, sampleBytes);
            }
        }
    }
    // Recorded only after every piece is read, so a band that failed part way is never treated as
    // loaded.
    m_bandStart = top;
    m_bandCount = rows;
    return true;
}

uint8_t TIFFSampleRows::sampleAt(const uint8_t* samples, uint32_t index) const
{
    const uint8_t* sample = samples + size_t(index) * m_bytesPerSample;
    if (m_float) {
        float value;
        std::memcpy(&value, sample, sizeof value);
        // MinIsWhite inverts the colour samples only, never alpha: 0.2 is stored and 0.8 comes
        // out, 204.
        return eightBitsOfFloat(m_minIsWhite && index < m_colourSamples ? 1.0f - value : value);
    }
    if (m_bytesPerSample == 2) {
        // The high byte, as libtiff's RGBA reader takes 16-bit samples.
        uint16_t value;
        std::memcpy(&value, sample, sizeof value);
        // 0x1234 gives 0x12.
        return uint8_t(value >> 8);
    }
    return *sample;
}

void TIFFSampleRows::convertRow(const uint8_t* samples, uint8_t* rgba)
{
    const size_t pixelBytes = size_t(m_samplesPerPixel) * m_bytesPerSample;
    for (uint32_t x = 0; x < m_width; ++x) {
        const uint8_t* pixel = samples + x * pixelBytes;
        uint8_t* out = rgba + size_t(x) * 4;
        if (m_colourSamples == 1) {
            // Grey goes to all three colour bytes.
            out[0] = out[1] = out[2] = sampleAt(pixel, 0);
            out[3] = m_alphaSample >= 0 ? sampleAt(pixel, uint32_t(m_alphaSample)) : 255;
        } else {
            // RGB and alpha, or the four inks that the profile turns into RGB below.
            for (uint32_t channel = 0; channel < 3; ++channel)
                out[channel] = sampleAt(pixel, channel);
            // For CMYK the fourth byte carries the black ink, so that the pixel holds all four
            // inks for the conversion below.
            out[3] = m_cmykConverter ? sampleAt(pixel, 3) : m_alphaSample >= 0 ? sampleAt(pixel, uint32_t(m_alphaSample)) : 255;
        }
    }
    // The converter rewrites the whole row in place once every pixel has its four inks.
    if (m_cmykConverter)
        m_cmykConverter->convertCMYK({ rgba, size_t(m_width) * 4 });
}

} // namespace platform::image_decoding
