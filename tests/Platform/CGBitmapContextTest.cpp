/*
 * Tests CGBitmapContext. The tests cover how a point size and scale become a pixel size and which
 * sizes are refused, the initial contents of opaque and transparent contexts, and rect fills in
 * points blended over what is already there. They also cover drawImage_inRect for every
 * orientation, every interpolation quality, straight and premultiplied alpha, and sources too
 * large for cairo. Pictures are built from raw RGBA rows with Image::imageWithPixels and read back
 * a pixel at a time. Most comparisons allow 1 for the rounding of blends.
 */
#include "CGBitmapContext.h"

#include "PixelTestSupport.h"
#include "ImageDrawing.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using platform::CGBitmapContext;
using platform::CGInterpolationQuality;
using platform::CGRectMake;
using platform::CGSizeMake;
using platform::Image;
using platform::ImageAlphaInfo;
using platform::ImageOrientation;

using tavric::test::pixelAt;
using tavric::test::RGBA;
using tavric::test::solidImage;

namespace {

// One row of grey levels, opaque.
std::shared_ptr<Image> greyRow(const std::vector<uint8_t>& levels)
{
    // Each level becomes an opaque pixel with equal red, green and blue, so the red channel alone
    // carries the level.
    std::vector<uint8_t> rgba;
    for (uint8_t v : levels)
        rgba.insert(rgba.end(), { v, v, v, 255 });
    return Image::imageWithPixels(uint32_t(levels.size()), 1, std::move(rgba), ImageAlphaInfo::NoneSkipLast);
}

// Channel 0 of every pixel in row y, left to right.
std::vector<uint8_t> redsOfRow(const Image& image, uint32_t y)
{
    std::vector<uint8_t> reds;
    for (uint32_t x = 0; x < image.pixelWidth(); ++x)
        reds.push_back(image.pixel(x, y)[0]);
    return reds;
}

// Compares all four channels within the tolerance and names the channel that differs.
void expectNear(RGBA actual, RGBA expected, int tolerance)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
}

// All five quality settings; the uniform-colour test runs every case at each of them.
const CGInterpolationQuality kQualities[] = { CGInterpolationQuality::None, CGInterpolationQuality::Default,
                                              CGInterpolationQuality::Low, CGInterpolationQuality::Medium,
                                              CGInterpolationQuality::High };

} // namespace

TEST(CGBitmapContextTest, SizesRoundToNearestPixelAndRefuseEmptyOrHuge)
{
    struct Case {
        double width, height, scale;
        uint32_t pixelWidth, pixelHeight; // 0: refused
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pixel sizes are points times scale, rounded to the nearest pixel. For example, 10.3 × 2 =
    // 20.6 gives 21 and 10.2 × 2 = 20.4 gives 20. Likewise 0.25 × 2 = 0.5 rounds up to 1, but 0.2
    // × 2 = 0.4 rounds to 0 and is refused, and 100 × 1.5 gives 150. Zero, negative or NaN sizes,
    // a zero scale, a width of 65536 and a height of 32767 are refused, while 16383 × 2 = 32766
    // still passes.
    const Case cases[] = {
        { 10.3, 10.2, 2, 21, 20 },  { 0.25, 1, 2, 1, 2 },   { 0.2, 1, 2, 0, 0 },     { 0, 5, 1, 0, 0 },
        { -4, 5, 1, 0, 0 },         { nan, 5, 1, 0, 0 },    { 5, 5, 0, 0, 0 },       { 65536, 1, 1, 0, 0 },
        { 1, 32767, 1, 0, 0 } /* cairo draws into no more */, { 16383, 1, 2, 32766, 2 }, { 100, 50, 1.5, 150, 75 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " @" << c.scale);
        auto context = CGBitmapContext::create(CGSizeMake(c.width, c.height), c.scale, false);
        if (c.pixelWidth == 0) {
            EXPECT_FALSE(context);
            continue;
        }
        ASSERT_TRUE(context);
        EXPECT_EQ(context->pixelWidth(), c.pixelWidth);
        EXPECT_EQ(context->pixelHeight(), c.pixelHeight);
        auto image = context->makeImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.pixelWidth);
        EXPECT_EQ(image->pixelHeight(), c.pixelHeight);
        // The image keeps the context's scale, not 1.
        EXPECT_EQ(image->scale(), c.scale);
    }
}

TEST(CGBitmapContextTest, OpaqueStartsBlackWithoutAlphaAndTransparentStartsClear)
{
    for (bool opaque : { false, true }) {
        SCOPED_TRACE(opaque);
        auto context = CGBitmapContext::create(CGSizeMake(3, 2), 1, opaque);
        ASSERT_TRUE(context);
        // Half-transparent red over the left column shows how each kind blends and reports it.
        context->fillRect_withColor(CGRectMake(0, 0, 1, 2), 1, 0, 0, 0.5);
        auto image = context->makeImage();
        ASSERT_TRUE(image);
        // An opaque context gives an image with no alpha, and a transparent one gives
        // premultiplied alpha.
        EXPECT_EQ(image->alphaInfo(), opaque ? ImageAlphaInfo::NoneSkipLast : ImageAlphaInfo::PremultipliedLast);
        EXPECT_EQ(image->orientation(), ImageOrientation::Up);
        // Half red over opaque black gives red 0.5 × 255 ≈ 128 with alpha 255. Over clear,
        // premultiplied, it gives 128, 0, 0, 128.
        expectNear(pixelAt(*image, 0, 1), opaque ? RGBA { 128, 0, 0, 255 } : RGBA { 128, 0, 0, 128 }, 1);
        // Column 2 is never filled, so it shows each kind's starting contents.
        EXPECT_EQ(pixelAt(*image, 2, 1), opaque ? (RGBA { 0, 0, 0, 255 }) : (RGBA { 0, 0, 0, 0 }));
    }
}

TEST(CGBitmapContextTest, FillIsInPointsClippedToTheContextAndBlendsOver)
{
    auto context = CGBitmapContext::create(CGSizeMake(4, 2), 2, false); // 8 x 4 pixels
    ASSERT_TRUE(context);
    context->fillRect_withColor(CGRectMake(0.5, 0, 10, 1), 0, 0, 1, 1); // pixels x 1..7, y 0..1
    context->fillRect_withColor(CGRectMake(3, -1, 1, 10), 1, 0, 0, 0.5);  // pixels x 6..7, every row
    auto image = context->makeImage();
    ASSERT_TRUE(image);
    // Pixel 0 lies left of 0.5 points, which is pixel 1 at scale 2, so it stays clear.
    EXPECT_EQ(pixelAt(*image, 0, 0), (RGBA { 0, 0, 0, 0 }));
    EXPECT_EQ(pixelAt(*image, 1, 0), (RGBA { 0, 0, 255, 255 }));
    EXPECT_EQ(pixelAt(*image, 5, 1), (RGBA { 0, 0, 255, 255 }));
    // Row 2 is below the blue fill, which is one point, or two pixels, high.
    EXPECT_EQ(pixelAt(*image, 1, 2), (RGBA { 0, 0, 0, 0 }));
    // Worked: red is 0.5 × 255 ≈ 128, the blue underneath keeps 255 × (1 − 0.5) ≈ 127, and alpha
    // stays 255.
    expectNear(pixelAt(*image, 6, 1), { 128, 0, 127, 255 }, 1); // red half over blue
    expectNear(pixelAt(*image, 7, 3), { 128, 0, 0, 128 }, 1);   // red half over nothing
}

TEST(CGBitmapContextTest, EveryOrientationDrawsAsTheUprightDrawing)
{
    // 3 x 2 distinct pixels: every turn and mirror of it differs from every other.
    const uint32_t w = 3, h = 2;
    // Row-major RGBA in which pixel i has red 40i + 10, green 200 − 30i and blue 7i, so no two of
    // the six pixels match.
    std::vector<uint8_t> stored(size_t(w) * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        stored[i * 4] = uint8_t(40 * i + 10);
        stored[i * 4 + 1] = uint8_t(200 - 30 * i);
        stored[i * 4 + 2] = uint8_t(7 * i);
        stored[i * 4 + 3] = 255;
    }
    // Each orientation value from 0 through 7 is checked against the reference that
    // drawImageUpright produces for it.
    for (int o = 0; o <= 7; ++o) {
        SCOPED_TRACE(o);
        auto picture = Image::imageWithPixels(w, h, stored, ImageAlphaInfo::PremultipliedLast, ImageOrientation(o));
        // The size of the picture once drawn upright; the expected buffer is laid out at that
        // width and height.
        const auto upright = platform::uprightSizeOfImage(*picture);
        std::vector<uint8_t> expected(size_t(upright.width) * upright.height * 4);
        ASSERT_TRUE(platform::drawImageUpright(*picture, expected.data(), upright.width * 4, upright.width, upright.height));

        // At scale 2 the context is twice the upright size: each upright pixel becomes a 2 x 2 block.
        auto context = CGBitmapContext::create(CGSizeMake(upright.width, upright.height), 2, false);
        ASSERT_TRUE(context);
        // With no interpolation, each 2 × 2 block copies one source pixel exactly, so the
        // comparison below needs no tolerance.
        context->setInterpolationQuality(CGInterpolationQuality::None);
        context->drawImage_inRect(*picture, CGRectMake(0, 0, upright.width, upright.height));
        auto drawn = context->makeImage();
        ASSERT_TRUE(drawn);
        for (uint32_t y = 0; y < drawn->pixelHeight(); ++y)
            for (uint32_t x = 0; x < drawn->pixelWidth(); ++x) {
                // Halving x and y maps each drawn pixel to its upright source pixel: drawn (5, 3)
                // reads expected (2, 1).
                const uint8_t* e = expected.data() + (size_t(y / 2) * upright.width + x / 2) * 4;
                ASSERT_EQ(pixelAt(*drawn, x, y), (RGBA { e[0], e[1], e[2], e[3] })) << x << "," << y;
            }
    }
}

TEST(CGBitmapContextTest, ScalingKeepsUniformColourToTheEdgesAtEveryQuality)
{
    // Catches filters that fade the picture's border into the transparency around it.
    const RGBA colour { 90, 60, 30, 255 };
    struct Case {
        uint32_t w, h;
        double rectW, rectH;
    };
    // The cases are an enlargement, a reduction, a heavy reduction of 64 × 48 to 5 × 3, and a
    // mixed case that widens while it shortens.
    const Case cases[] = { { 3, 2, 7, 5 }, { 7, 5, 3, 2 }, { 64, 48, 5, 3 }, { 2, 9, 11, 1 } };
    for (auto quality : kQualities) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "quality " << int(quality) << ", " << c.w << "x" << c.h << " -> "
                                            << c.rectW << "x" << c.rectH);
            auto context = CGBitmapContext::create(CGSizeMake(c.rectW, c.rectH), 1, false);
            ASSERT_TRUE(context);
            context->setInterpolationQuality(quality);
            context->drawImage_inRect(*solidImage(c.w, c.h, colour), CGRectMake(0, 0, c.rectW, c.rectH));
            auto drawn = context->makeImage();
            ASSERT_TRUE(drawn);
            for (uint32_t y = 0; y < drawn->pixelHeight(); ++y)
                for (uint32_t x = 0; x < drawn->pixelWidth(); ++x)
                    expectNear(pixelAt(*drawn, x, y), colour, 1);
        }
    }
}

TEST(CGBitmapContextTest, QualityChoosesPointSamplingOrAreaAveraging)
{
    // Reducing by 5 puts each output's centre on the centre of the third pixel of its five:
    // point samplers (nearest, bilinear) see only that pixel, area averaging sees a fifth of it.
    std::vector<uint8_t> spikes(15, 0);
    // Levels 0 with 255 at indices 2, 7 and 12, the centre of each group of five.
    for (size_t i = 2; i < spikes.size(); i += 5)
        spikes[i] = 255;
    // Enlarging a black-white step by 4: nearest keeps the step hard, every other filter grades it.
    const auto step = greyRow({ 0, 255 });
    struct Case {
        CGInterpolationQuality quality;
        uint8_t reduced;
        bool graded;
    };
    // Point samplers read the spike and give 255, while area averaging gives 255 / 5 = 51. Only
    // None leaves the step ungraded.
    const Case cases[] = {
        { CGInterpolationQuality::None, 255, false }, { CGInterpolationQuality::Default, 255, true },
        { CGInterpolationQuality::Low, 255, true },   { CGInterpolationQuality::Medium, 51, true },
        { CGInterpolationQuality::High, 51, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.quality));
        auto reduced = CGBitmapContext::create(CGSizeMake(3, 1), 1, true);
        ASSERT_TRUE(reduced);
        reduced->setInterpolationQuality(c.quality);
        reduced->drawImage_inRect(*greyRow(spikes), CGRectMake(0, 0, 3, 1));
        auto small = reduced->makeImage();
        ASSERT_TRUE(small);
        for (uint8_t v : redsOfRow(*small, 0))
            EXPECT_NEAR(v, c.reduced, 1);

        auto enlarged = CGBitmapContext::create(CGSizeMake(8, 1), 1, true);
        ASSERT_TRUE(enlarged);
        enlarged->setInterpolationQuality(c.quality);
        enlarged->drawImage_inRect(*step, CGRectMake(0, 0, 8, 1));
        auto large = enlarged->makeImage();
        ASSERT_TRUE(large);
        const auto reds = redsOfRow(*large, 0);
        // The ends stay pure 0 and 255. Together with the order check below, this rules out values
        // overshooting past either side of the step.
        EXPECT_EQ(reds.front(), 0);
        EXPECT_EQ(reds.back(), 255);
        // A value strictly between 10 and 245 means the step was spread over intermediate greys.
        const bool graded = std::any_of(reds.begin(), reds.end(), [](uint8_t v) { return v > 10 && v < 245; });
        EXPECT_EQ(graded, c.graded) << testing::PrintToString(reds);
        EXPECT_TRUE(std::is_sorted(reds.begin(), reds.end())) << testing::PrintToString(reds);
    }
}

TEST(CGBitmapContextTest, AreaAveragingHoldsForLargeReductions)
{
    // 64 -> 2 is a reduction beyond what cairo's own filters average over (they stop at 16
    // pixels around the centre): each half must come out as the mean of all its 32 pixels, the
    // outer quarters included.
    std::vector<uint8_t> levels;
    for (uint32_t x = 0; x < 64; ++x)
        levels.push_back(x < 8 ? 200 : x < 32 ? 0 : x < 40 ? 0 : 255);
    auto context = CGBitmapContext::create(CGSizeMake(2, 1), 1, true);
    ASSERT_TRUE(context);
    context->setInterpolationQuality(CGInterpolationQuality::High);
    context->drawImage_inRect(*greyRow(levels), CGRectMake(0, 0, 2, 1));
    auto drawn = context->makeImage();
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(drawn->pixel(0, 0)[0], 50, 1);
    EXPECT_NEAR(drawn->pixel(1, 0)[0], 191, 1);
}

TEST(CGBitmapContextTest, StraightAlphaIsPremultipliedAndBlendedOver)
{
    // Straight 200, 100, 50 at alpha 128 premultiplies to about 100, 50, 25 (each × 128/255). That
    // equals the second picture, so both must draw the same.
    auto straight = solidImage(2, 2, { 200, 100, 50, 128 }, ImageOrientation::Up, ImageAlphaInfo::Last);
    auto premultiplied = solidImage(2, 2, { 100, 50, 25, 128 });
    for (const auto& picture : { straight, premultiplied }) {
        SCOPED_TRACE(int(picture->alphaInfo()));
        auto context = CGBitmapContext::create(CGSizeMake(4, 2), 1, false);
        ASSERT_TRUE(context);
        context->fillRect_withColor(CGRectMake(2, 0, 2, 2), 0, 0, 1, 1);
        context->drawImage_inRect(*picture, CGRectMake(1, 0, 2, 2)); // half over clear, half over blue
        auto drawn = context->makeImage();
        ASSERT_TRUE(drawn);
        // Column 0 lies outside both the blue fill and the picture.
        EXPECT_EQ(pixelAt(*drawn, 0, 0), (RGBA { 0, 0, 0, 0 }));
        expectNear(pixelAt(*drawn, 1, 0), { 100, 50, 25, 128 }, 1);
        // Over opaque blue, blue is 25 + 255 × (1 − 128/255) = 25 + 127, and alpha becomes 255.
        expectNear(pixelAt(*drawn, 2, 1), { 100, 50, 25 + 127, 255 }, 1);
        EXPECT_EQ(pixelAt(*drawn, 3, 1), (RGBA { 0, 0, 255, 255 }));
    }
}

TEST(CGBitmapContextTest, PicturesBeyondWhatCairoDrawsStillDraw)
{
    // 40000 pixels is wider than cairo takes a source, and 40000 -> 4 a reduction it cannot do:
    // both must still draw, at a quality that leaves the reduction to cairo.
    std::vector<uint8_t> levels(40000);
    // The left half is black and the right half white, so every output column is either clearly
    // dark or clearly bright.
    for (size_t x = 0; x < levels.size(); ++x)
        levels[x] = x < 20000 ? 0 : 255;
    const auto picture = greyRow(levels);
    struct Case {
        uint32_t width;
        std::vector<uint32_t> dark, bright; // columns
    };
    // At width 4, each column covers 10000 source pixels. At width 20000, each covers two, so
    // columns up to 9999 are dark and those from 10000 are bright; 9998 and 10001 sit next to the
    // boundary.
    const Case cases[] = { { 4, { 0, 1 }, { 2, 3 } }, { 20000, { 0, 9998 }, { 10001, 19999 } } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto context = CGBitmapContext::create(CGSizeMake(c.width, 1), 1, true);
        ASSERT_TRUE(context);
        context->setInterpolationQuality(CGInterpolationQuality::None);
        context->drawImage_inRect(*picture, CGRectMake(0, 0, c.width, 1));
        auto drawn = context->makeImage();
        ASSERT_TRUE(drawn);
        for (uint32_t x : c.dark)
            EXPECT_EQ(pixelAt(*drawn, x, 0), (RGBA { 0, 0, 0, 255 })) << x;
        for (uint32_t x : c.bright)
            EXPECT_EQ(pixelAt(*drawn, x, 0), (RGBA { 255, 255, 255, 255 })) << x;
    }
}
