/*
 * Tests RawImageConversion::JPEGDataFromRawData, which takes raw file bytes and returns JPEG
 * bytes, or nothing along with a reason. A generated DNG with an orientation tag must come out as
 * an upright sRGB JPEG with no orientation left to apply. A set of unreadable inputs, among them a
 * fuzz corpus file, must each fail with a reason filled in.
 */
#include "RawImageConversion.h"

#include "DNGTestSupport.h"
#include "ImageDecoder.h"
#include "ImageSource.h"
#include "JPEGTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tavric::test;
using platform::RawImageConversion;

// Left half a strong red, right half a strong blue, in linear light.
std::vector<uint16_t> redBlueHalves(uint32_t width, uint32_t height)
{
    // Three linear 16-bit samples per pixel, in row order; for width 64, columns 0 to 31 are red
    // and 32 to 63 are blue.
    std::vector<uint16_t> rgb;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (x < width / 2)
                rgb.insert(rgb.end(), { 40000, 2000, 2000 });
            else
                rgb.insert(rgb.end(), { 2000, 2000, 40000 });
        }
    }
    return rgb;
}

// The thresholds on the 8-bit output are loose, because developing and encoding shift the exact
// levels.
bool isRed(const uint8_t* pixel) { return pixel[0] > 180 && pixel[1] < 100 && pixel[2] < 100; }
bool isBlue(const uint8_t* pixel) { return pixel[2] > 180 && pixel[0] < 100 && pixel[1] < 100; }

TEST(RawImageConversionTest, DNGDevelopsIntoAnUprightSRGBJPEG)
{
    TemporaryFolder folder;
    const auto path = folder / "photo.dng";
    // Orientation 6: the stored picture is turned a quarter clockwise to stand upright, so the
    // red left half ends up on top.
    ASSERT_TRUE(writeTestDNG(path, 64, 32, redBlueHalves(64, 32), 6));

    std::string failure;
    // The failure string receives the reason when the conversion returns nothing, and it is
    // printed if the assertion fails.
    const auto jpeg = RawImageConversion::JPEGDataFromRawData(readFileBytes(path), 0.98f, &failure);
    ASSERT_TRUE(jpeg) << failure;

    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(*jpeg);
    // A 64 by 32 stored picture turned a quarter comes out 32 wide and 64 tall.
    EXPECT_EQ(properties["PixelWidth"].asInteger(), 32);
    EXPECT_EQ(properties["PixelHeight"].asInteger(), 64);
    EXPECT_EQ(properties["ProfileName"].stringValue(), "sRGB IEC61966-2.1");
    // The rotation is already in the pixels, so the JPEG must not ask a reader to turn it again.
    EXPECT_FALSE(properties.contains("Orientation"));

    const auto image = platform::ImageDecoder::imageWithData(*jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->orientation(), platform::ImageOrientation::Up);
    // (16, 8) lies in the top half, where the red left half ends up; its channels are printed on
    // failure.
    EXPECT_TRUE(isRed(image->pixel(16, 8))) << int(image->pixel(16, 8)[0]) << " " << int(image->pixel(16, 8)[1]) << " "
                                            << int(image->pixel(16, 8)[2]);
    // (16, 56) lies in the bottom half, where the blue right half ends up.
    EXPECT_TRUE(isBlue(image->pixel(16, 56)));
}

TEST(RawImageConversionTest, WhatLibrawCannotReadFailsWithAReason)
{
    TemporaryFolder folder;
    const auto path = folder / "photo.dng";
    // A valid 32 by 32 grey DNG, whose first bytes give the truncated case below.
    ASSERT_TRUE(writeTestDNG(path, 32, 32, solidLinearRGB(32, 32, 30000, 30000, 30000)));
    const std::vector<uint8_t> dng = readFileBytes(path);
    // A find of the raw conversion's fuzz target, kept in its corpus.
    const std::vector<uint8_t> zeroWidthSlices
        = readFileBytes(testDataDirectory() / "fuzz/corpus/RawImageConversion/canon-slices-of-width-zero.cr2");
    // An empty read would only repeat the "empty" case, so the corpus file must be found.
    ASSERT_FALSE(zeroWidthSlices.empty());
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        { "empty", {} },
        { "text", bytesOf("certainly not a raw file, not even close to one") },
        { "a JPEG", [] {
             // The lambda runs at once, writing a small real JPEG in a folder of its own and
             // returning its bytes.
             TemporaryFolder jpegFolder;
             writeTestJPEG(jpegFolder / "a.jpg", 8, 8, smoothTestPicture(8, 8));
             return readFileBytes(jpegFolder / "a.jpg");
         }() },
        { "a DNG cut after its header", std::vector<uint8_t>(dng.begin(), dng.begin() + 16) },
        // libraw divides by these widths while unpacking: the process would end with SIGFPE.
        { "a Canon raw whose slices have width zero", zeroWidthSlices },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        // Every case must give no JPEG and a non-empty reason; SCOPED_TRACE names the case that
        // failed.
        EXPECT_FALSE(RawImageConversion::JPEGDataFromRawData(c.data, 0.9f, &failure));
        EXPECT_FALSE(failure.empty());
    }
}

} // namespace
