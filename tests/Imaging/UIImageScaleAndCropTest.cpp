#include "UIImageScaleAndCrop.h"

#include "PixelTestSupport.h"
#include "SystemLog.h"
#include "UIScreen.h"

#include <gtest/gtest.h>
#include <vector>

using platform::CGSizeMake;
using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageOrientation;

using tavric::test::pixelAt;
using tavric::test::RGBA;

namespace {

std::shared_ptr<Image> imageOf(uint32_t w, uint32_t h, RGBA (*colourAt)(uint32_t x, uint32_t y),
                               ImageOrientation orientation = ImageOrientation::Up, double scale = 1)
{
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const RGBA c = colourAt(x, y);
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
    return Image::imageWithPixels(w, h, std::move(rgba), ImageAlphaInfo::PremultipliedLast, orientation, scale);
}

RGBA distinct(uint32_t x, uint32_t y) { return { uint8_t(x * 13 + y), uint8_t(y * 29 + x), uint8_t(x ^ y), 255 }; }

// The tests set the screen's scale; the next test finds it as the platform has it
// (PlatformResetListener).
using UIImageScaleAndCropTest = testing::Test;

} // namespace

TEST_F(UIImageScaleAndCropTest, CentreCropOfALandscapeCutsEqualSidesOff)
{
    // 400 x 300 into 100 x 100: s = 1/3, the picture is 133.33 points wide and 16.67 points (50
    // source columns) go on each side. Columns 50..55 and 344..349 are marked: they are what the
    // edges of the crop show; the columns outside them must not show at all.
    auto photo = imageOf(400, 300, [](uint32_t x, uint32_t) -> RGBA {
        if (x < 50 || x >= 350)
            return { 255, 0, 0, 255 };
        if (x < 56 || x >= 344)
            return { 0, 0, 255, 255 };
        return { 0, 255, 0, 255 };
    });
    for (bool highQuality : { false, true }) {
        SCOPED_TRACE(highQuality);
        // The high-quality filter reaches a little past an output pixel's own span; cutting one
        // source column too few would show two thirds of it red.
        const int leak = highQuality ? 32 : 0;
        platform::SystemLogCapture log;
        auto crop = UIImageScaleAndCrop::centerCroppedImageWithSize_usingHighQualityInterpolation_opaque(
            photo, CGSizeMake(100, 100), highQuality, true);
        ASSERT_TRUE(crop);
        EXPECT_FALSE(log.contains("could not scale image"));
        EXPECT_EQ(crop->pixelWidth(), 200u);
        EXPECT_EQ(crop->pixelHeight(), 200u);
        EXPECT_EQ(crop->scale(), 2);
        EXPECT_EQ(crop->alphaInfo(), ImageAlphaInfo::NoneSkipLast);
        for (uint32_t y : { 0u, 100u, 199u }) {
            for (uint32_t x : { 0u, 199u }) {
                const RGBA edge = pixelAt(*crop, x, y);
                EXPECT_LE(edge[0], leak) << x << "," << y; // no cut-off column shows
                EXPECT_GT(edge[2], 128) << x << "," << y; // the first kept columns are there
            }
            EXPECT_EQ(pixelAt(*crop, 100, y), (RGBA { 0, 255, 0, 255 }));
        }
    }
}

TEST_F(UIImageScaleAndCropTest, UnitScaleCopiesPixelsExactly)
{
    // 200 x 200 pixels at scale 2 are 100 x 100 points: cropping to that size moves no pixel.
    auto photo = imageOf(200, 200, distinct, ImageOrientation::Up, 2);
    auto crop = UIImageScaleAndCrop::centerCroppedImageWithSize(photo, CGSizeMake(100, 100));
    ASSERT_TRUE(crop);
    ASSERT_EQ(crop->pixelWidth(), 200u);
    EXPECT_EQ(crop->pixels(), photo->pixels());
    // Within the tolerance the interpolation is still none: nearest pixels, no blending.
    auto nearly = UIImageScaleAndCrop::centerCroppedImageWithSize_usingHighQualityInterpolation_opaque(
        photo, CGSizeMake(100.05, 100.05), true, true);
    ASSERT_TRUE(nearly);
    EXPECT_EQ(pixelAt(*nearly, 57, 91), pixelAt(*photo, 57, 91));
}

TEST_F(UIImageScaleAndCropTest, CentreCropFailureIsLogged)
{
    platform::SystemLogCapture log;
    EXPECT_FALSE(UIImageScaleAndCrop::centerCroppedImageWithSize(imageOf(4, 4, distinct), CGSizeMake(0, 10)));
    EXPECT_TRUE(log.contains("could not scale image"));
}

TEST_F(UIImageScaleAndCropTest, ResizeKeepsAFittingImageAndRedrawsOthers)
{
    auto photo = imageOf(300, 100, distinct); // 300 x 100 points
    EXPECT_EQ(UIImageScaleAndCrop::resizeImageWithMaximumSize_allowUpsizing(photo, CGSizeMake(300, 100), false), photo);

    struct Case {
        double maxWidth, maxHeight;
        bool allowUpsizing;
        uint32_t pixelWidth, pixelHeight;
    };
    const Case cases[] = {
        { 150, 150, false, 300, 100 }, // s = 1/2 by width
        { 600, 50, false, 300, 100 },  // s = 1/2 by height
        { 600, 400, true, 1200, 400 }, // s = 2, allowed
        { 300, 100, true, 600, 200 },  // fits, redrawn anyway at the screen's scale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxWidth << " x " << c.maxHeight << " " << c.allowUpsizing);
        auto resized = UIImageScaleAndCrop::resizeImageWithMaximumSize_allowUpsizing(
            photo, CGSizeMake(c.maxWidth, c.maxHeight), c.allowUpsizing);
        ASSERT_TRUE(resized);
        EXPECT_NE(resized, photo);
        EXPECT_EQ(resized->pixelWidth(), c.pixelWidth);
        EXPECT_EQ(resized->pixelHeight(), c.pixelHeight);
        EXPECT_EQ(resized->scale(), 2);
        EXPECT_EQ(resized->alphaInfo(), ImageAlphaInfo::PremultipliedLast);
        EXPECT_EQ(resized->pixel(0, 0)[3], 255);
    }
}

TEST_F(UIImageScaleAndCropTest, ResizeMeasuresTheUprightImage)
{
    // Stored 100 x 300, shown turned as 300 x 100: it fits 300 x 100 and is kept; squeezed into
    // 150 x 150 it is redrawn upright, so the stored top-left pixel lands at the top right.
    auto turned = imageOf(100, 300, distinct, ImageOrientation::Right);
    EXPECT_EQ(UIImageScaleAndCrop::resizeImageWithMaximumSize_allowUpsizing(turned, CGSizeMake(300, 100), false), turned);
    platform::UIScreen::mainScreen().setScale(1);
    auto resized = UIImageScaleAndCrop::resizeImageWithMaximumSize_allowUpsizing(turned, CGSizeMake(150, 150), false);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->pixelWidth(), 150u);
    EXPECT_EQ(resized->pixelHeight(), 50u);
    EXPECT_EQ(resized->orientation(), ImageOrientation::Up);
    const RGBA corner = pixelAt(*resized, 149, 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(corner[c], (distinct(0, 0)[c] + distinct(1, 0)[c] + distinct(0, 1)[c] + distinct(1, 1)[c]) / 4.0, 1) << c;
}

TEST_F(UIImageScaleAndCropTest, DisplayScaleKeepsPixelsAndOrientation)
{
    auto photo = imageOf(6, 4, distinct, ImageOrientation::LeftMirrored, 1);
    platform::UIScreen::mainScreen().setScale(3);
    auto shown = UIImageScaleAndCrop::imageAtDisplayScale(photo);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->scale(), 3);
    EXPECT_EQ(shown->pixels(), photo->pixels());
    EXPECT_EQ(shown->orientation(), ImageOrientation::LeftMirrored);
    EXPECT_EQ(shown->alphaInfo(), photo->alphaInfo());
    EXPECT_EQ(photo->scale(), 1); // the original is not touched
    // Its size in points follows: 4 x 6 upright pixels at 3 per point.
    EXPECT_EQ(UIImageScaleAndCrop::sizeInPoints(*shown), CGSizeMake(4.0 / 3, 2));
}
