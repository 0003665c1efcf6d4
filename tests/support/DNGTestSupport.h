#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavric::test {

// Writes a small camera raw file in DNG form with libtiff, for tests of raw development.
//
// The file is a "LinearRaw" DNG (already demosaicked): width x height pixels of three 16-bit
// samples, `rgb` holding R, G, B per pixel, top row first, linear light in the sRGB primaries
// (0 black, 65535 white). Its colour matrix is the XYZ to linear sRGB matrix, so the camera's
// colours are sRGB's and a developed pixel comes out near the sRGB colour whose linear values were
// stored; the as-shot white balance is neutral (1, 1, 1). `orientation` is the TIFF/EXIF
// Orientation value 1..8 stored in the file (0 stores none); raw developers apply it to the
// pixels. False when the file cannot be written or `rgb` does not hold width x height x 3 values.
bool writeTestDNG(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& rgb,
                  int orientation = 0);

// width x height pixels of the linear value given, ready for writeTestDNG.
std::vector<uint16_t> solidLinearRGB(uint32_t width, uint32_t height, uint16_t red, uint16_t green, uint16_t blue);

} // namespace tavric::test
