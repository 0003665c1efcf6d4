/*
 * Tests for UIImageRotation's mapping between the eight image orientation values and EXIF
 * orientation flags, and for its redraw of an image into upright form. Values 0 to 7 map to flags
 * 1 to 8 in a fixed order and back again, and anything outside falls back to flag 1 or orientation
 * 0. normalizedImage hands back an Up image itself, and null for null. Any other orientation gets
 * a new Up image, premultiplied, with the same scale. The redraw test numbers every stored pixel
 * so that the upright pixel order shows where each one went.
 */
#include "UIImageRotation.h"

#include <gtest/gtest.h>

using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageOrientation;

namespace {

TEST(UIImageRotationTest, ConversionsBetweenOrientationAndExifValue)
{
    struct Row {
        int64_t orientation;
        int exif;
    };
    // up, down, left, right, then the mirrored four.
    const Row pairs[] = { { 0, 1 }, { 1, 3 }, { 2, 8 }, { 3, 6 }, { 4, 2 }, { 5, 4 }, { 6, 5 }, { 7, 7 } };
    for (const Row& row : pairs) {
        // Each row is checked in both directions and through an image built with that orientation,
        // so all three routes must agree on the same table.
        EXPECT_EQ(UIImageRotation::exifOrientationFlagForImageOrientation(row.orientation), row.exif) << row.orientation;
        EXPECT_EQ(UIImageRotation::imageOrientationForExifOrientationFlag(row.exif), row.orientation) << row.exif;
        auto image = Image::imageWithPixels(1, 1, { 0, 0, 0, 255 }, ImageAlphaInfo::NoneSkipLast,
                                            static_cast<ImageOrientation>(row.orientation));
        EXPECT_EQ(UIImageRotation::exifOrientationFlag(*image), row.exif) << row.orientation;
    }
    // The orientations just past each end of 0..7, and one far beyond 32 bits, must all give flag
    // 1.
    for (int64_t outside : { int64_t(-1), int64_t(8), int64_t(9), int64_t(1) << 40 })
        EXPECT_EQ(UIImageRotation::exifOrientationFlagForImageOrientation(outside), 1) << outside;
    // Flag 0, a negative flag, 9, and a value that would read as 6 if cut to 16 bits must all
    // count as outside and give orientation 0.
    for (int64_t outside : { int64_t(-6), int64_t(0), int64_t(9), int64_t(0x10006) })
        EXPECT_EQ(UIImageRotation::imageOrientationForExifOrientationFlag(outside), 0) << outside;
}

TEST(UIImageRotationTest, ConversionsAreInverseOnTheEightValues)
{
    // Round trips in both directions over all eight values pass only if no two orientations share
    // a flag.
    for (int64_t orientation = 0; orientation < 8; ++orientation) {
        const int exif = UIImageRotation::exifOrientationFlagForImageOrientation(orientation);
        EXPECT_EQ(UIImageRotation::imageOrientationForExifOrientationFlag(exif), orientation);
    }
    for (int exif = 1; exif <= 8; ++exif) {
        const int64_t orientation = UIImageRotation::imageOrientationForExifOrientationFlag(exif);
        EXPECT_EQ(UIImageRotation::exifOrientationFlagForImageOrientation(orientation), exif);
    }
}

TEST(UIImageRotationTest, NormalizedImageOfAnUprightImageIsTheImageItself)
{
    auto image = Image::imageWithPixels(2, 1, { 1, 2, 3, 255, 4, 5, 6, 255 }, ImageAlphaInfo::NoneSkipLast,
                                        ImageOrientation::Up, 2.0);
    // An Up image comes back as the very same shared object, not a redrawn copy.
    EXPECT_EQ(UIImageRotation::normalizedImage(image), image);
    EXPECT_EQ(UIImageRotation::normalizedImage(nullptr), nullptr);
}

// Stored pixel (x, y) carries the value 10 * y + x in red so the redraw shows where it went.
std::shared_ptr<Image> numberedImage(uint32_t width, uint32_t height, ImageOrientation orientation)
{
    // For the 3 x 2 case the reds are 0 1 2 in row 0 and 10 11 12 in row 1, each value under 256,
    // with alpha 255.
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(), { uint8_t(10 * y + x), 0, 0, 255 });
    }
    return Image::imageWithPixels(width, height, std::move(pixels), ImageAlphaInfo::NoneSkipLast, orientation, 2.0);
}

TEST(UIImageRotationTest, NormalizedImageIsRedrawnUpright)
{
    struct Row {
        ImageOrientation orientation;
        uint32_t width, height;
        std::vector<uint8_t> reds; // upright, top row first
    };
    // A 3 x 2 stored picture: 0 1 2 / 10 11 12.
    const Row rows[] = {
        { ImageOrientation::Down, 3, 2, { 12, 11, 10, 2, 1, 0 } },
        // Stored row 0 is the right-hand side of the upright picture.
        { ImageOrientation::Right, 2, 3, { 10, 0, 11, 1, 12, 2 } },
        { ImageOrientation::UpMirrored, 3, 2, { 2, 1, 0, 12, 11, 10 } },
    };
    for (const Row& row : rows) {
        auto image = numberedImage(3, 2, row.orientation);
        auto upright = UIImageRotation::normalizedImage(image);
        ASSERT_TRUE(upright) << int(row.orientation);
        // Every orientation in the table is redrawn into a new object, and its alpha info changes
        // from NoneSkipLast to PremultipliedLast.
        EXPECT_NE(upright, image);
        EXPECT_EQ(upright->orientation(), ImageOrientation::Up);
        EXPECT_EQ(upright->alphaInfo(), ImageAlphaInfo::PremultipliedLast);
        EXPECT_EQ(upright->scale(), 2.0);
        // Right swaps the sides, so 3 x 2 stored becomes 2 x 3 upright. Down and UpMirrored keep 3
        // x 2.
        ASSERT_EQ(upright->pixelWidth(), row.width);
        ASSERT_EQ(upright->pixelHeight(), row.height);
        std::vector<uint8_t> reds;
        for (uint32_t y = 0; y < row.height; ++y) {
            for (uint32_t x = 0; x < row.width; ++x) {
                reds.push_back(upright->pixel(x, y)[0]);
                // Alpha stays 255, so premultiplying leaves the reds unchanged and they can be
                // compared exactly.
                EXPECT_EQ(upright->pixel(x, y)[3], 255);
            }
        }
        EXPECT_EQ(reds, row.reds) << int(row.orientation);
    }
}

} // namespace
