#include "ColorMaths.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

struct UV {
    double u, v;
};

UV uvOf(Chromaticity c)
{
    double d = -2.0 * c.x + 12.0 * c.y + 3.0;
    return { 4.0 * c.x / d, 6.0 * c.y / d };
}

// Krystek's rational approximation of the Planckian locus in CIE 1960 uv (within 1e-4 of the
// true locus from 1000 K to 15000 K): an independent check of the isotemperature table.
UV planckianLocus(double kelvin)
{
    double t = kelvin;
    double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
    double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
    return { u, v };
}

TEST(ColorMathsTest, ClampAndMix)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, expected;
    };
    for (auto [x, expected] : std::vector<Case> { { -0.5, 0 }, { 0, 0 }, { 0.25, 0.25 }, { 1, 1 }, { 7, 1 }, { nan, 1 } })
        EXPECT_EQ(clamp_double(x, 0, 1), expected) << x;
    EXPECT_EQ(mix_double(2, 4, 0.25), 2.5);
    EXPECT_EQ(mix_float(2, 4, 0.25f), 2.5f);
    // Beyond 0..1 the blend extrapolates.
    EXPECT_EQ(mix_float(0, -3, 2), -6.0f);
}

TEST(ColorMathsTest, InverseSigmoidUndoesTheStretchedCurve)
{
    struct Case {
        float gain, offset;
    };
    for (auto [gain, offset] : std::vector<Case> { { 5, 0.5f }, { -2.5f, 0.5f }, { 10, 0.3136f }, { -5, 0.8f } }) {
        EXPECT_NEAR(sigmoid(offset, gain, offset), 0.5f, 1e-7f);
        const float lo = sigmoid(0, gain, offset), hi = sigmoid(1, gain, offset);
        for (float y : { 0.1f, 0.5f, 0.9f }) {
            float x = inverse_sigmoid(y, gain, offset, lo, hi);
            EXPECT_NEAR(sigmoid(x, gain, offset), lo + (hi - lo) * y, 2e-6f) << gain << " " << offset << " " << y;
        }
        EXPECT_NEAR(inverse_sigmoid(0, gain, offset, lo, hi), 0.0f, 1e-5f);
        EXPECT_NEAR(inverse_sigmoid(1, gain, offset, lo, hi), 1.0f, 1e-5f);
    }
}

TEST(ColorMathsTest, SRGBTransferFunctions)
{
    EXPECT_NEAR(srgb_to_linear(0.5f), 0.2140411f, 1e-6f);
    EXPECT_NEAR(linear_to_srgb(0.2140411f), 0.5f, 1e-6f);
    EXPECT_EQ(srgb_to_linear(0), 0.0f);
    EXPECT_NEAR(srgb_to_linear(1), 1.0f, 1e-6f);
    EXPECT_NEAR(linear_to_srgb(1), 1.0f, 1e-6f);
    // The linear segment below the knee, and no jump at it.
    EXPECT_FLOAT_EQ(linear_to_srgb(0.002f), 12.92f * 0.002f);
    EXPECT_FLOAT_EQ(srgb_to_linear(0.02f), 0.02f / 12.92f);
    EXPECT_NEAR(linear_to_srgb(0.0031308f), linear_to_srgb(0.0031309f), 1e-5f);
    EXPECT_NEAR(srgb_to_linear(0.04045f), srgb_to_linear(0.04046f), 1e-5f);
    for (int i = 0; i <= 255; ++i) {
        float x = float(i) / 255.0f;
        EXPECT_NEAR(linear_to_srgb(srgb_to_linear(x)), x, 2e-6f) << i;
    }
}

TEST(ColorMathsTest, BlackBodyChromaticities)
{
    struct Known {
        float kelvin;
        double x, y;
    };
    for (auto [kelvin, x, y] : std::vector<Known> { { 6504, 0.3135, 0.3237 }, { 2856, 0.4476, 0.4074 } }) {
        Chromaticity c = color_temperature_to_chromaticity(kelvin, 0);
        EXPECT_NEAR(c.x, x, 3e-4) << kelvin;
        EXPECT_NEAR(c.y, y, 3e-4) << kelvin;
    }
    // Every row of the table and the interpolation between rows, against an independent
    // approximation of the locus: the chords between rows stay within 2e-4 of it, while a
    // misprinted row is off by about 1e-3.
    for (double r = 60; r <= 600; r += 5) {
        float kelvin = float(1e6 / r);
        UV got = uvOf(color_temperature_to_chromaticity(kelvin, 0));
        UV expected = planckianLocus(kelvin);
        EXPECT_NEAR(got.u, expected.u, 2.5e-4) << kelvin << " K";
        EXPECT_NEAR(got.v, expected.v, 2.5e-4) << kelvin << " K";
    }
}

TEST(ColorMathsTest, TintMovesAlongTheIsotemperatureLine)
{
    // 5000 K is exactly the row of 200 reciprocal megakelvin, whose line has slope -1.0182.
    UV neutral = uvOf(color_temperature_to_chromaticity(5000, 0));
    for (float tint : { 0.1f, -0.2f }) {
        UV tinted = uvOf(color_temperature_to_chromaticity(5000, tint));
        double du = tinted.u - neutral.u, dv = tinted.v - neutral.v;
        EXPECT_NEAR(std::hypot(du, dv), std::fabs(tint) * 0.075, 1e-5) << tint;
        EXPECT_NEAR(dv / du, -1.0182, 1e-3) << tint;
        EXPECT_EQ(du > 0, tint > 0) << tint;
    }
}

TEST(ColorMathsTest, BelowTheLastRowTheLastPairExtrapolates)
{
    const UV row29 { 0.32931, 0.36038 }, row30 { 0.33724, 0.36051 };
    // 600 reciprocal megakelvin lands on the last row itself; 1000 K is 16 steps of 25 beyond it.
    UV atLastRow = uvOf(color_temperature_to_chromaticity(1e6f / 600.0f, 0));
    EXPECT_NEAR(atLastRow.u, row30.u, 2e-5);
    EXPECT_NEAR(atLastRow.v, row30.v, 2e-5);
    UV beyond = uvOf(color_temperature_to_chromaticity(1000, 0));
    EXPECT_NEAR(beyond.u, row30.u + 16 * (row30.u - row29.u), 1e-4);
    EXPECT_NEAR(beyond.v, row30.v + 16 * (row30.v - row29.v), 1e-4);
}

TEST(ColorMathsTest, WhiteBalanceColour)
{
    EXPECT_EQ(white_balance_color_for_temperature(6504, 0), (RGBColor { 1, 1, 1 }));

    // From 100 K away from 6504 K (or a tint of 0.1) on, the colour is the black body's own: back
    // in XYZ it has the chromaticity of the temperature and Y = 1.
    struct Case {
        float kelvin, tint;
    };
    for (auto [kelvin, tint] : std::vector<Case> { { 6404, 0 }, { 6604, 0 }, { 3000, 0 }, { 25000, 0 }, { 6504, 0.1f } }) {
        RGBColor c = white_balance_color_for_temperature(kelvin, tint);
        double X = 0.4124564 * c.r + 0.3575761 * c.g + 0.1804375 * c.b;
        double Y = 0.2126729 * c.r + 0.7151522 * c.g + 0.0721750 * c.b;
        double Z = 0.0193339 * c.r + 0.1191920 * c.g + 0.9503041 * c.b;
        Chromaticity expected = color_temperature_to_chromaticity(kelvin, tint);
        EXPECT_NEAR(Y, 1.0, 1e-5) << kelvin;
        EXPECT_NEAR(X / (X + Y + Z), expected.x, 1e-5) << kelvin;
        EXPECT_NEAR(Y / (X + Y + Z), expected.y, 1e-5) << kelvin;
    }
    RGBColor warm = white_balance_color_for_temperature(3000, 0);
    EXPECT_GT(warm.r, warm.g);
    EXPECT_GT(warm.g, warm.b);

    // Halfway: half white, half the black-body colour of that temperature.
    RGBColor half = white_balance_color_for_temperature(6554, 0);
    Chromaticity xy = color_temperature_to_chromaticity(6554, 0);
    double X = xy.x / xy.y, Z = (1 - xy.x - xy.y) / xy.y;
    double red = 3.2404542 * X - 1.5371385 - 0.4985314 * Z;
    EXPECT_NEAR(half.r, 0.5 + 0.5 * red, 1e-5);
}

} // namespace
