#pragma once

// The colour maths shared by the adjustment lookup table and the adjustment settings: clamping and
// blending, the logistic tone curve and its inverse, the sRGB transfer functions and the white
// balance of a colour temperature. Pure functions; where a result is stated in 32-bit floats it is
// computed in them, so the table and the shaders' parameters come out the same on every machine.

// A colour of three 32-bit float components (linear or sRGB-encoded, as the producer says).
struct RGBColor {
    float r = 0;
    float g = 0;
    float b = 0;
    bool operator==(const RGBColor&) const = default;
};

// A CIE 1931 chromaticity.
struct Chromaticity {
    float x = 0;
    float y = 0;
};

// lo below lo, then hi for anything not below hi (a NaN included); otherwise x.
double clamp_double(double x, double lo, double hi);
// a x (1 - t) + b x t.
double mix_double(double a, double b, double t);
float mix_float(float a, float b, float t);

// The logistic curve 1 / (1 + e^((offset - x) gain)): the exponential in single precision, the
// rest in double.
float sigmoid(float x, float gain, float offset);
// The x at which sigmoid(x, gain, offset) equals lo + (hi - lo) y.
float inverse_sigmoid(float y, float gain, float offset, float lo, float hi);

// The sRGB transfer functions (IEC 61966-2-1): encoding of a linear level and decoding back.
float linear_to_srgb(float x);
float srgb_to_linear(float x);

// The black-body chromaticity of a temperature by Robertson's method, shifted along the
// isotemperature line by tint x 0.075 in CIE 1960 uv units.
Chromaticity color_temperature_to_chromaticity(float kelvin, float tint);
// A linear-light colour, not normalised: exactly white at 6504 K without tint, fading to the
// black-body colour (Y = 1) over the first 100 K away from it.
RGBColor white_balance_color_for_temperature(float kelvin, float tint);
