/*
 * Numeric helpers for clamping, linear blends, a logistic curve and its inverse, the sRGB transfer
 * pair and a colour-temperature white balance. For the white balance, kelvin becomes a reciprocal
 * temperature, and Robertson's table is interpolated to get a black-body uv point. That point is
 * shifted along the isotemperature direction by the tint, converted to xy, then to XYZ at Y = 1
 * and through the linear sRGB matrix. Last, that colour is faded in from white over the first 100
 * K away from 6504 K.
 */
#include "ColorMaths.h"

#include <array>
#include <cmath>

double clamp_double(double x, double lo, double hi)
{
    if (x < lo)
        x = lo;
    // Written as "not below" so that a NaN ends at hi rather than escaping the range.
    if (!(x < hi))
        return hi;
    return x;
}

double mix_double(double a, double b, double t) { return a * (1.0 - t) + b * t; }

float mix_float(float a, float b, float t) { return a * (1.0f - t) + b * t; }

float sigmoid(float x, float gain, float offset)
{
    // The exponent is evaluated in float before widening, so only the reciprocal runs in double.
    return float(1.0 / (1.0 + double(std::exp((offset - x) * gain))));
}

float inverse_sigmoid(float y, float gain, float offset, float lo, float hi)
{
    // Solving 1 / (1 + e^s) = lo + (hi - lo) y gives s = log(1 / that - 1), and with s = (offset -
    // x) gain, x = offset - s / gain.
    return offset - std::log(1.0f / ((hi - lo) * y + lo) - 1.0f) / gain;
}

float linear_to_srgb(float x)
{
    // 0.41666666 is 1 / 2.4, the sRGB encoding exponent.
    if (x > 0.0031308f)
        return 1.055f * std::pow(x, 0.41666666f) - 0.055f;
    return 12.92f * x;
}

float srgb_to_linear(float x)
{
    if (x > 0.04045f)
        return std::pow((x + 0.055f) / 1.055f, 2.4f);
    return x / 12.92f;
}

namespace {

// One row of Robertson's isotemperature table: reciprocal temperature (per megakelvin), the CIE
// 1960 uv of the black-body point and the slope of the isotemperature line through it.
struct IsotemperatureLine {
    float reciprocalTemperature;
    float u;
    float v;
    float slope;
};

constexpr std::array<IsotemperatureLine, 31> robertsonTable { {
    { 0, 0.18006f, 0.26352f, -0.24341f },
    { 10, 0.18066f, 0.26589f, -0.25479f },
    { 20, 0.18133f, 0.26846f, -0.26876f },
    { 30, 0.18208f, 0.27119f, -0.28539f },
    { 40, 0.18293f, 0.27407f, -0.30470f },
    { 50, 0.18388f, 0.27709f, -0.32675f },
    { 60, 0.18494f, 0.28021f, -0.35156f },
    { 70, 0.18611f, 0.28342f, -0.37915f },
    { 80, 0.18740f, 0.28668f, -0.40955f },
    { 90, 0.18880f, 0.28997f, -0.44278f },
    { 100, 0.19032f, 0.29326f, -0.47888f },
    { 125, 0.19462f, 0.30141f, -0.58204f },
    { 150, 0.19962f, 0.30921f, -0.70471f },
    { 175, 0.20525f, 0.31647f, -0.84901f },
    { 200, 0.21142f, 0.32312f, -1.0182f },
    { 225, 0.21807f, 0.32909f, -1.2168f },
    { 250, 0.22511f, 0.33439f, -1.4512f },
    { 275, 0.23247f, 0.33904f, -1.7298f },
    { 300, 0.24010f, 0.34308f, -2.0637f },
    // Often reprinted with u = 0.24702, a misprint: 0.24792 is the value on the locus.
    { 325, 0.24792f, 0.34655f, -2.4681f },
    { 350, 0.25591f, 0.34951f, -2.9641f },
    { 375, 0.26400f, 0.35200f, -3.5814f },
    { 400, 0.27218f, 0.35407f, -4.3633f },
    { 425, 0.28039f, 0.35577f, -5.3762f },
    { 450, 0.28863f, 0.35714f, -6.7262f },
    { 475, 0.29685f, 0.35823f, -8.5955f },
    { 500, 0.30505f, 0.35907f, -11.324f },
    { 525, 0.31320f, 0.35968f, -15.628f },
    { 550, 0.32129f, 0.36011f, -23.325f },
    { 575, 0.32931f, 0.36038f, -40.770f },
    { 600, 0.33724f, 0.36051f, -116.45f },
} };

} // namespace

Chromaticity color_temperature_to_chromaticity(float kelvin, float tint)
{
    // Robertson's table is indexed by reciprocal megakelvin: 5000 K gives r = 200.
    const float r = 1000000.0f / kelvin;
    const float offset = tint * 0.075f;

    // A value equal to a row's reciprocal temperature pairs that row with the next one; past the
    // last row the last pair extrapolates.
    size_t i = 1;
    // With r = 200 the loop passes row 14 (exactly 200) and stops at i = 15 (225), so lower is the
    // 200 row.
    while (i < robertsonTable.size() - 1 && !(r < robertsonTable[i].reciprocalTemperature))
        ++i;
    const IsotemperatureLine& lower = robertsonTable[i - 1];
    const IsotemperatureLine& upper = robertsonTable[i];

    // The weight goes to lower: for r = 200, w = (225 - 200) / 25 = 1, giving lower's uv exactly;
    // r = 212.5 gives w = 0.5.
    const float w = (upper.reciprocalTemperature - r) / (upper.reciprocalTemperature - lower.reciprocalTemperature);
    float u = w * lower.u + (1.0f - w) * upper.u;
    float v = w * lower.v + (1.0f - w) * upper.v;

    const float lowerLength = std::sqrt(1.0f + lower.slope * lower.slope);
    const float upperLength = std::sqrt(1.0f + upper.slope * upper.slope);
    // Each row's line direction (1, slope) is normalised, the two are blended by the same weight,
    // and the blend is normalised again, so the tint moves the point 0.075 uv units per unit of
    // tint.
    float du = w / lowerLength + (1.0f - w) / upperLength;
    float dv = w * lower.slope / lowerLength + (1.0f - w) * upper.slope / upperLength;
    const float length = std::sqrt(du * du + dv * dv);
    du /= length;
    dv /= length;

    u += du * offset;
    v += dv * offset;

    // The standard CIE 1960 uv to xy conversion, x = 3u / (2u - 8v + 4), y = 2v / (2u - 8v + 4),
    // with numerator and denominator halved.
    const float denominator = u - 4.0f * v + 2.0f;
    return { 1.5f * u / denominator, v / denominator };
}

RGBColor white_balance_color_for_temperature(float kelvin, float tint)
{
    const Chromaticity xy = color_temperature_to_chromaticity(kelvin, tint);
    // XYZ of the chromaticity at luminance Y = 1.
    const float X = xy.x / xy.y;
    const float Y = 1.0f;
    const float Z = (1.0f - xy.x - xy.y) / xy.y;

    // The standard XYZ to linear sRGB matrix for the D65 white point.
    const float red = 3.2404542f * X - 1.5371385f * Y - 0.4985314f * Z;
    const float green = -0.969266f * X + 1.8760108f * Y + 0.041556f * Z;
    const float blue = 0.0556434f * X - 0.2040259f * Y + 1.0572252f * Z;

    // The blend toward the black-body colour grows with distance from 6504 K and with tint. For
    // example, 6554 K without tint gives a = 0.5 and k = 0.5, halfway between white and the
    // computed colour.
    const float a = std::fmin(std::fabs(kelvin - 6504.0f) / 100.0f, 1.0f);
    const float b = std::fmin(std::fabs(tint * 10.0f), 1.0f);
    const float k = std::sqrt(a * a + b * b);
    return { (1.0f - k) + k * red, (1.0f - k) + k * green, (1.0f - k) + k * blue };
}
