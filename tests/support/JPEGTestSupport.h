#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavric::test {

// Where a test JPEG's EXIF block keeps its Orientation entry.
enum class ExifOrientationPlacement {
    IFD0,        // a SHORT in IFD 0, as cameras write it
    IFD1Only,    // a SHORT in IFD 1 (the thumbnail's IFD) and none in IFD 0
    IFD0AsLong,  // in IFD 0, but with the wrong format (LONG)
};

enum class TestJPEGColorSpace { YCbCr, Grey, CMYK };

struct TestJPEGOptions {
    // 0 writes no EXIF block; anything else is stored as the Orientation value, in range or not.
    int exifOrientation = 0;
    ExifOrientationPlacement placement = ExifOrientationPlacement::IFD0;
    TestJPEGColorSpace colorSpace = TestJPEGColorSpace::YCbCr;
    bool progressive = false;
    int quality = 95;
};

// Writes width x height pixels of 4 bytes (R, G, B, unused; rows back to back) as a JPEG straight
// through libjpeg, independent of the code under test. The EXIF block, when asked for, is an APP1
// segment right after the start of the image, as cameras write it. For CMYK the four bytes are
// stored as C, M, Y, K. False when the file cannot be written.
bool writeTestJPEG(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgbx,
                   const TestJPEGOptions& options = {});

// Smooth gradients that survive JPEG compression nearly unchanged; the fourth byte is 255.
std::vector<uint8_t> smoothTestPicture(uint32_t width, uint32_t height);

// Four flat quadrants, red top left, green top right, blue bottom left, white bottom right, so a
// test can tell how a picture was rotated or mirrored even after lossy compression.
std::vector<uint8_t> quadrantTestPicture(uint32_t width, uint32_t height);

// The quadrant picture as a JPEG whose EXIF Orientation (IFD 0, SHORT) is the value given.
bool writeQuadrantJPEGWithOrientation(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                      int exifOrientation);

// The whole file, or nothing when it cannot be read; and a whole file from bytes.
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// How many file descriptors the process holds, to show that a reader closed its file.
size_t openFileDescriptorCount();

} // namespace tavric::test
