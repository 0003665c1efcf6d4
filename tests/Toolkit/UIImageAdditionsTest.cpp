/*
 * Checks the image helpers by their pixels. A colour image fills its whole point size at scale one
 * with premultiplied colour, and it refuses a null colour or a size that is not positive and
 * finite. Each blur preset runs on a flat colour and is matched, channel by channel, against
 * saturation about the luminance followed by a translucent white layer.
 */
#include "PixelTestSupport.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageAdditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace platform;
using tavric::test::pixelAt;
using tavric::test::RGBA;

namespace {

TEST(UIImageAdditionsTest, ColourImagesAreFilledAtScaleOne)
{
    auto image = UIImageAdditions::imageWithColor_andSize(UIColor::colorWithRed_green_blue_alpha(1, 0.5, 0, 0.5), { 4, 3 });
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), CGSizeMake(4, 3));
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(image->CGImage()->pixelWidth(), 4u);
    EXPECT_EQ(image->CGImage()->alphaInfo(), ImageAlphaInfo::PremultipliedLast); // not opaque
    // Pixel (3, 2) is the last pixel of the 4 by 3 image, so this shows the fill reaches the far
    // corner.
    const RGBA pixel = pixelAt(*image->CGImage(), 3, 2);
    // The colour is premultiplied: red is 1 × 0.5 × 255 = 127.5 and green is 0.5 × 0.5 × 255 =
    // 63.75, hence 128 and 64 within one step.
    EXPECT_NEAR(pixel[0], 128, 1);
    EXPECT_NEAR(pixel[1], 64, 1);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_NEAR(pixel[3], 128, 1);

    EXPECT_EQ(UIImageAdditions::imageWithColor_andSize(nullptr, { 4, 3 }), nullptr);
    // Zero, negative, NaN and infinite widths each give null; the width is printed to name the
    // failing case.
    for (CGSize size : { CGSizeMake(0, 3), CGSizeMake(-1, 3), CGSizeMake(NAN, 3), CGSizeMake(INFINITY, 1) })
        EXPECT_EQ(UIImageAdditions::imageWithColor_andSize(UIColor::blackColor(), size), nullptr) << size.width;
}

TEST(UIImageAdditionsTest, BlurPresetsTintAndSaturate)
{
    // A flat colour is left alone by the blur, so each preset's saturation and tint show alone.
    auto flat = UIImage::imageWithCGImage_scale_orientation(tavric::test::solidImage(40, 40, { 200, 100, 50, 255 }), 2,
                                                            ImageOrientation::Up);
    struct Preset {
        const char* name;
        std::function<std::shared_ptr<UIImage>(const std::shared_ptr<UIImage>&)> apply;
        double white, alpha, saturation;
    };
    const Preset presets[] = {
        { "standard", UIImageAdditions::applyQMBlurEffect, 0.2, 0.75, 1.8 },
        { "lighter", UIImageAdditions::applyQMLighterBlurEffect, 0.21, 0.75, 2.0 },
        { "darker", UIImageAdditions::applyQMDarkerBlurEffect, 0.18, 0.8, 1.3 },
    };
    // For the flat colour (200, 100, 50) this is 42.52 + 71.52 + 3.61 = 117.65.
    const double luminance = 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50;
    for (const Preset& p : presets) {
        auto result = p.apply(flat);
        ASSERT_NE(result, nullptr) << p.name;
        EXPECT_EQ(result->size(), flat->size()) << p.name;
        EXPECT_EQ(result->scale(), 2) << p.name;
        const RGBA pixel = pixelAt(*result->CGImage(), 20, 20);
        int channel = 0;
        for (double value : { 200.0, 100.0, 50.0 }) {
            // Saturation pushes each channel away from the luminance by the preset's factor. For
            // "standard", red becomes 117.65 + 1.8 × 82.35 ≈ 265.9, which is clamped to 255.
            const double saturated = std::clamp(luminance + p.saturation * (value - luminance), 0.0, 255.0);
            // White at level p.white is laid over with p.alpha. For "standard", red is 0.2 × 0.75
            // × 255 + 255 × 0.25 = 38.25 + 63.75 = 102.
            EXPECT_NEAR(pixel[channel], p.white * p.alpha * 255 + saturated * (1 - p.alpha), 1) << p.name << " " << channel;
            ++channel;
        }
    }
    EXPECT_EQ(UIImageAdditions::applyQMBlurEffect(nullptr), nullptr);
}

} // namespace
