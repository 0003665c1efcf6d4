#include "PixelTestSupport.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace platform;
using tavric::test::pixelAt;
using tavric::test::RGBA;
using tavric::test::solidImage;

namespace {

constexpr UIImageEffects::Tint kNoTint {};

void expectNear(RGBA actual, RGBA expected, int tolerance, const std::string& where)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_LE(std::abs(int(actual[c]) - int(expected[c])), tolerance) << where << " channel " << c;
}

// Black on the left half, white on the right.
std::shared_ptr<Image> stepImage(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rgba(uint64_t(width) * height * 4, 255);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width / 2; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(uint64_t(y) * width + x) * 4 + c] = 0;
    return Image::imageWithPixels(width, height, std::move(rgba), ImageAlphaInfo::PremultipliedLast);
}

TEST(UIImageEffectsTest, TheBoxWidthFollowsTheRadius)
{
    const std::pair<double, uint32_t> cases[] = {
        { 0, 0 }, { -3, 0 }, { NAN, 0 }, { 1, 5 }, { 2, 5 }, { 25, 47 }, { 50, 95 },
    };
    for (const auto& [radius, box] : cases)
        EXPECT_EQ(UIImageEffects::boxSizeForRadius(radius), box) << radius;
}

TEST(UIImageEffectsTest, BlurSpreadsAnEdgeEvenlyAndLeavesFlatAreasAlone)
{
    const uint32_t width = 200;
    auto blurred = UIImageEffects::blurredImage(*stepImage(width, 8), 10, kNoTint, 1.0);
    ASSERT_NE(blurred, nullptr);
    ASSERT_EQ(blurred->pixelWidth(), width);
    // Far from the edge, the colours stay; across it, grey rises steadily through the middle.
    expectNear(pixelAt(*blurred, 0, 4), { 0, 0, 0, 255 }, 0, "left");
    expectNear(pixelAt(*blurred, width - 1, 4), { 255, 255, 255, 255 }, 0, "right");
    int previous = -1;
    for (uint32_t x = 0; x < width; ++x) {
        const int value = pixelAt(*blurred, x, 4)[0];
        EXPECT_GE(value, previous) << x;
        previous = value;
    }
    const int below = pixelAt(*blurred, width / 2 - 1, 4)[0];
    const int above = pixelAt(*blurred, width / 2, 4)[0];
    EXPECT_NEAR(below + above, 255, 3); // symmetric about the edge
    EXPECT_GT(pixelAt(*blurred, width / 2 - 12, 4)[0], 0);   // spread well beyond one pixel
    EXPECT_LT(pixelAt(*blurred, width / 2 + 11, 4)[0], 255);
    // Every row alike: the edge is vertical, and the image edges repeat rather than fade.
    for (uint32_t y = 0; y < 8; ++y)
        EXPECT_EQ(pixelAt(*blurred, width / 2, y), pixelAt(*blurred, width / 2, 0)) << y;
}

TEST(UIImageEffectsTest, SaturationAndTintFollowTheirFormulas)
{
    // A flat colour survives the blur, so what is left is the saturation about Rec. 709
    // luminance, clamped, and the tint laid over it.
    auto image = solidImage(64, 64, { 200, 100, 50, 255 });
    const UIImageEffects::Tint tint { 0.2, 0.2, 0.2, 0.75 };
    auto result = UIImageEffects::blurredImage(*image, 50, tint, 1.8);
    ASSERT_NE(result, nullptr);
    const double luminance = 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50;
    auto expected = [&](double channel) {
        const double saturated = std::clamp(luminance + 1.8 * (channel - luminance), 0.0, 255.0);
        return uint8_t(std::lround(0.2 * 0.75 * 255 + saturated * 0.25));
    };
    expectNear(pixelAt(*result, 32, 32), { expected(200), expected(100), expected(50), 255 }, 1, "centre");

    // A grey stays grey whatever the saturation.
    auto grey = UIImageEffects::blurredImage(*solidImage(16, 16, { 90, 90, 90, 255 }), 0, kNoTint, 2.0);
    expectNear(pixelAt(*grey, 8, 8), { 90, 90, 90, 255 }, 1, "grey");
}

TEST(UIImageEffectsTest, TheMaskKeepsTheBlurOutButNotTheTint)
{
    auto step = stepImage(100, 4);
    auto closedMask = solidImage(10, 10, { 0, 0, 0, 0 });
    auto masked = UIImageEffects::blurredImage(*step, 10, { 1, 1, 1, 0.5 }, 1.0, closedMask.get());
    ASSERT_NE(masked, nullptr);
    // The edge stays sharp under a closed mask; the half-white tint still covers everything.
    expectNear(pixelAt(*masked, 49, 2), { 128, 128, 128, 255 }, 1, "black side");
    expectNear(pixelAt(*masked, 50, 2), { 255, 255, 255, 255 }, 1, "white side");
}

TEST(UIImageEffectsTest, AlphaIsPremultipliedAndEmptyImagesGiveNothing)
{
    // Straight alpha is premultiplied before blurring: half-transparent red stays half-transparent red.
    auto straight = solidImage(20, 20, { 255, 0, 0, 128 }, ImageOrientation::Right, ImageAlphaInfo::Last);
    auto result = UIImageEffects::blurredImage(*straight, 4, kNoTint, 1.0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->alphaInfo(), ImageAlphaInfo::PremultipliedLast);
    EXPECT_EQ(result->orientation(), ImageOrientation::Right);
    expectNear(pixelAt(*result, 10, 10), { 128, 0, 0, 128 }, 1, "premultiplied");

    EXPECT_EQ(UIImageEffects::imageByApplyingBlurToImage(nullptr, 25, nullptr, 1.8, nullptr), nullptr);
}

TEST(UIImageEffectsTest, TheViewLevelBlurMeasuresItsRadiusInPoints)
{
    auto pixels = stepImage(200, 4);
    auto atScale1 = UIImage::imageWithCGImage_scale_orientation(pixels, 1, ImageOrientation::Up);
    auto atScale2 = UIImage::imageWithCGImage_scale_orientation(pixels, 2, ImageOrientation::Up);
    auto blurred1 = UIImageEffects::imageByApplyingBlurToImage(atScale1, 5, nullptr, 1, nullptr);
    auto blurred2 = UIImageEffects::imageByApplyingBlurToImage(atScale2, 5, nullptr, 1, nullptr);
    ASSERT_TRUE(blurred1 && blurred2);
    EXPECT_EQ(blurred2->scale(), 2);
    EXPECT_EQ(blurred2->size(), atScale2->size());
    // Five points are ten pixels at scale 2: the spread reaches twice as far in pixels.
    auto spread = [](const UIImage& image) {
        int grey = 0;
        for (uint32_t x = 0; x < image.CGImage()->pixelWidth(); ++x) {
            const int value = pixelAt(*image.CGImage(), x, 2)[0];
            grey += value > 0 && value < 255;
        }
        return grey;
    };
    // (The boxes are odd widths, so the ratio is near 2 rather than exactly 2.)
    EXPECT_GT(spread(*blurred2), 1.8 * spread(*blurred1));
    EXPECT_LT(spread(*blurred2), 2.5 * spread(*blurred1));
}

} // namespace
