/*
 * Checks UIColor's forms, conversions and painting. A white-and-alpha colour and an RGB one stay
 * distinct in components and in equality, hue-saturation-brightness input comes back as RGB, and
 * setSourceOn paints a one-pixel cairo canvas with clamped, premultiplied values.
 */
#include "UIColor.h"

#include "UIKitDrawingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;
using tavric::test::CairoCanvas;
using tavric::test::RGBA;

TEST(UIColorTest, AlphaVariantKeepsTheFormAndEqualityTellsFormsApart)
{
    const auto grey = UIColor::colorWithWhite_alpha(0.84, 1);
    const auto faded = grey->colorWithAlphaComponent(0.25);
    // Changing only the alpha keeps the two-component grey form.
    EXPECT_EQ(faded->components(), (std::vector<double> { 0.84, 0.25 }));
    const auto tint
        = UIColor::colorWithRed_green_blue_alpha(110 / 255.0, 225 / 255.0, 1, 1)->colorWithAlphaComponent(0.5);
    EXPECT_EQ(tint->numberOfComponents(), 4u);
    EXPECT_DOUBLE_EQ(tint->alpha(), 0.5);

    // Grey 1 and RGB (1, 1, 1) draw alike but are different colours, as on the platform.
    EXPECT_FALSE(*UIColor::whiteColor() == *UIColor::colorWithRed_green_blue_alpha(1, 1, 1, 1));
    EXPECT_TRUE(*UIColor::whiteColor() == *UIColor::colorWithWhite_alpha(1, 1));
    EXPECT_TRUE(UIColor::isEqual(nullptr, nullptr));
    EXPECT_FALSE(UIColor::isEqual(UIColor::clearColor(), nullptr));

    double white = -1, alpha = -1;
    // An RGB colour has no white form: the call returns false and leaves its outputs at −1.
    EXPECT_FALSE(UIColor::redColor()->getWhite_alpha(white, alpha));
    EXPECT_EQ(white, -1);
    EXPECT_TRUE(UIColor::clearColor()->getWhite_alpha(white, alpha));
    EXPECT_EQ(white, 0);
    EXPECT_EQ(alpha, 0);
}

TEST(UIColorTest, HueSaturationBrightnessGivesTheRGBColour)
{
    struct Case {
        double hue, saturation, brightness;
        double red, green, blue;
    };
    // For hue 0.5, saturation 0.5 and brightness 0.8, the largest channel is 0.8 and the smallest
    // is 0.8 × (1 − 0.5) = 0.4, giving (0.4, 0.8, 0.8).
    const Case cases[] = {
        { 0, 1, 1, 1, 0, 0 }, { 1.0 / 3, 1, 1, 0, 1, 0 }, { 2.0 / 3, 1, 1, 0, 0, 1 }, { 1.0 / 6, 1, 1, 1, 1, 0 },
        { 0.5, 0.5, 0.8, 0.4, 0.8, 0.8 }, { 1, 1, 1, 1, 0, 0 }, // hue wraps
        { 0.25, 0, 0.3, 0.3, 0.3, 0.3 }, // no saturation: grey
    };
    for (const Case& c : cases) {
        double r, g, b, a;
        UIColor::colorWithHue_saturation_brightness_alpha(c.hue, c.saturation, c.brightness, 0.5)
            ->getRed_green_blue_alpha(r, g, b, a);
        EXPECT_NEAR(r, c.red, 1e-9) << c.hue;
        EXPECT_NEAR(g, c.green, 1e-9) << c.hue;
        EXPECT_NEAR(b, c.blue, 1e-9) << c.hue;
        EXPECT_EQ(a, 0.5);
    }
}

TEST(UIColorTest, SourcePaintsTheColourWithOutOfRangeComponentsClamped)
{
    struct Case {
        std::shared_ptr<UIColor> color;
        double alphaFactor;
        RGBA expected;
    };
    // A green of 0.5 is 127.5 of 255, so 128 is matched within near's tolerance of 1. Components
    // of 255, −3 and NaN clamp to 1, 0 and 0, and a NaN alpha paints nothing.
    const Case cases[] = {
        { UIColor::colorWithRed_green_blue_alpha(1, 0.5, 0, 1), 1, { 255, 128, 0, 255 } },
        { UIColor::colorWithWhite_alpha(0.2, 1), 1, { 51, 51, 51, 255 } },
        // Half alpha over nothing: premultiplied.
        { UIColor::colorWithWhite_alpha(1, 1), 0.5, { 128, 128, 128, 128 } },
        { UIColor::colorWithRed_green_blue_alpha(255, -3, NAN, 1), 1, { 255, 0, 0, 255 } },
        { UIColor::colorWithWhite_alpha(0.5, NAN), 1, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        CairoCanvas canvas(1, 1, 1);
        c.color->setSourceOn(canvas.cr(), c.alphaFactor);
        cairo_paint(canvas.cr());
        // Each case paints on a fresh canvas, so no earlier colour shows through.
        EXPECT_TRUE(tavric::test::near(canvas.pixel(0, 0), c.expected, 1));
    }
}
