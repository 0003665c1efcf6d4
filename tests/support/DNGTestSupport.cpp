/*
 * Writes a three-sample, 16-bit LinearRaw DNG with libtiff: the header and colour tags are set
 * first, then the pixels go out one scanline at a time from the caller's interleaved buffer.
 * solidLinearRGB builds such a buffer of a single colour.
 */
#include "DNGTestSupport.h"

#include <tiffio.h>

#include <algorithm>
#include <array>

namespace tavric::test {

bool writeTestDNG(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& rgb,
                  int orientation)
{
    // The size check keeps the row copies below inside `rgb`; orientation 0 passes and means no
    // tag is written.
    if (width == 0 || height == 0 || rgb.size() != size_t(width) * height * 3 || orientation < 0 || orientation > 8)
        return false;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;

    static constexpr uint8_t dngVersion[4] = { 1, 4, 0, 0 };
    static constexpr uint8_t dngBackwardVersion[4] = { 1, 1, 0, 0 };
    // XYZ (D65) to linear sRGB: the camera "sees" in the sRGB primaries.
    static constexpr std::array<float, 9> colorMatrix = { 3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f,
                                                          0.0557f, -0.2040f, 1.0570f };
    static constexpr std::array<float, 3> neutral = { 1, 1, 1 };
    static constexpr uint16_t d65 = 21;
    // DNG's LinearRaw photometric interpretation; libtiff has no name for it.
    static constexpr uint16_t photometricLinearRaw = 34892;

    // The && chain stops at the first tag libtiff refuses, and ok stays false from then on.
    // ROWSPERSTRIP of height puts every row in one strip.
    bool ok = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0)
        && TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width)
        && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height)
        && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16)
        && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3)
        && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometricLinearRaw)
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE)
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height)
        && TIFFSetField(tiff, TIFFTAG_MAKE, "Tavric")
        && TIFFSetField(tiff, TIFFTAG_MODEL, "Test Camera")
        && TIFFSetField(tiff, TIFFTAG_DNGVERSION, dngVersion)
        && TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, dngBackwardVersion)
        && TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Tavric Test Camera")
        && TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, uint16_t(colorMatrix.size()), colorMatrix.data())
        && TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, d65)
        && TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, uint16_t(neutral.size()), neutral.data());
    if (ok && orientation)
        ok = TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(orientation));
    std::vector<uint16_t> row(size_t(width) * 3);
    // Each row is copied from `rgb` into `row`, then written. For width 4, a row is 12 samples and
    // row y starts at sample y x 12. The loop ends at the first failed write.
    for (uint32_t y = 0; ok && y < height; ++y) {
        std::copy_n(rgb.begin() + long(size_t(y) * width * 3), row.size(), row.begin());
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    // The file is closed on every path after a successful open, including failures, so a partly
    // written file can be left behind while false is returned.
    TIFFClose(tiff);
    return ok;
}

std::vector<uint16_t> solidLinearRGB(uint32_t width, uint32_t height, uint16_t red, uint16_t green, uint16_t blue)
{
    std::vector<uint16_t> rgb;
    rgb.reserve(size_t(width) * height * 3);
    // Appends one R, G, B triple per pixel, so width 2 and height 3 give 18 values.
    for (size_t i = 0; i < size_t(width) * height; ++i)
        rgb.insert(rgb.end(), { red, green, blue });
    return rgb;
}

} // namespace tavric::test
