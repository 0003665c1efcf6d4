#pragma once

// What the compositor shaders compute, in plain C++, for tests that compare the GPU's pixels
// with it. The shaders look the tone curve up at round(level x 255); a level that lands within a
// hair of a rounding boundary may take either neighbouring entry on the GPU, so every value here
// is a range [lo, hi] that holds both, and the expected byte range is widened by one level for
// the final rounding. Header-only: include it only from programs that link the rendering engine.

#include "ColorMaths.h"
#include "CompositorSettings.h"
#include "ImageManipLUT.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tavric::test {

// The values a compositor takes from its settings, captured once.
struct CompositorReferenceSettings {
    std::array<uint8_t, 256> lut {};
    float saturation = 1;
    RGBColor whiteBalance { 1, 1, 1 };
    std::array<float, 9> rotation { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    RGBColor blend { 0.25f, 0.625f, 0.125f };
    RGBColor tint { 1, 1, 1 };
    RGBColor weights { 0.25f, 0.625f, 0.125f };

    static CompositorReferenceSettings from(const CompositorSettings& settings)
    {
        CompositorReferenceSettings values;
        values.lut = settings.manipLut()->table();
        values.saturation = settings.saturation();
        values.whiteBalance = settings.whiteBalanceColorSrgb();
        values.rotation = settings.hueShiftRotationMatrix();
        values.blend = settings.greyBlendColor();
        values.tint = settings.greyTintColor();
        return values;
    }
};

struct ValueRange {
    float lo = 0;
    float hi = 0;
};

enum class CompositorVariant { Adjusted, Plain };

struct ReferencePixel {
    std::array<ValueRange, 3> colour;
    ValueRange grey; // before the tint
};

inline float referenceClamp(float x) { return std::clamp(x, 0.0f, 1.0f); }

inline ValueRange referenceToneLevel(const std::array<uint8_t, 256>& lut, float level)
{
    float position = level * 255.0f + 0.5f;
    int index = std::clamp(int(std::floor(position)), 0, 255);
    float fraction = position - std::floor(position);
    float value = lut[size_t(index)] / 255.0f;
    ValueRange range { value, value };
    auto include = [&](int other) {
        if (other < 0 || other > 255)
            return;
        float v = lut[size_t(other)] / 255.0f;
        range.lo = std::min(range.lo, v);
        range.hi = std::max(range.hi, v);
    };
    if (fraction < 0.01f)
        include(index - 1);
    if (fraction > 0.99f)
        include(index + 1);
    return range;
}

// The adjusted (or, for the plain variant, unadjusted) colour and grey level of one photo pixel.
inline ReferencePixel referenceAdjustedPixel(const std::array<uint8_t, 4>& photo, const CompositorReferenceSettings& s,
                                             CompositorVariant variant)
{
    float c[3] = { photo[0] / 255.0f, photo[1] / 255.0f, photo[2] / 255.0f };
    ReferencePixel pixel;
    if (variant == CompositorVariant::Plain) {
        float grey = c[0] * s.weights.r + c[1] * s.weights.g + c[2] * s.weights.b;
        for (int i = 0; i < 3; ++i)
            pixel.colour[size_t(i)] = { c[i], c[i] };
        pixel.grey = { grey, grey };
        return pixel;
    }
    float filtered[3] = { referenceClamp(c[0] * s.whiteBalance.r), referenceClamp(c[1] * s.whiteBalance.g),
                          referenceClamp(c[2] * s.whiteBalance.b) };
    // A row vector times the column-major matrix: component j is the dot product with column j.
    float rotated[3];
    for (int j = 0; j < 3; ++j) {
        const float* column = &s.rotation[size_t(j * 3)];
        rotated[j] = referenceClamp(filtered[0] * column[0] + filtered[1] * column[1] + filtered[2] * column[2]);
    }
    float luma = rotated[0] * s.weights.r + rotated[1] * s.weights.g + rotated[2] * s.weights.b;
    float saturated[3];
    for (int i = 0; i < 3; ++i) {
        saturated[i] = referenceClamp(luma + (rotated[i] - luma) * s.saturation);
        pixel.colour[size_t(i)] = referenceToneLevel(s.lut, saturated[i]);
    }
    pixel.grey = referenceToneLevel(
        s.lut, referenceClamp(saturated[0] * s.blend.r + saturated[1] * s.blend.g + saturated[2] * s.blend.b));
    return pixel;
}

// The bytes a compositor may write for one pixel: [lo, hi] per channel, alpha 255.
struct ReferenceOutput {
    std::array<int, 3> lo {};
    std::array<int, 3> hi {};

    bool admits(const std::array<uint8_t, 4>& rgba) const
    {
        for (size_t i = 0; i < 3; ++i)
            if (rgba[i] < lo[i] || rgba[i] > hi[i])
                return false;
        return rgba[3] == 255;
    }
};

// The composite of one pixel: the grey layer's opacity mix(minAlpha, maxAlpha, mask) over the
// colour, the grey tinted (the plain variant has no tint), and with the overlay the red mark of
// what is coloured on top: half of 1 - mask, so full colour (mask 0) is half red and full grey
// has none. `mask` is the mask value in 0..1 with any brush preview added.
inline ReferenceOutput referenceComposite(const ReferencePixel& pixel, const CompositorReferenceSettings& s,
                                          CompositorVariant variant, float mask, float minAlpha, float maxAlpha, bool overlay)
{
    float opacity = minAlpha + (maxAlpha - minAlpha) * mask;
    float tint[3] = { s.tint.r, s.tint.g, s.tint.b };
    if (variant == CompositorVariant::Plain)
        tint[0] = tint[1] = tint[2] = 1;
    ReferenceOutput out;
    for (size_t i = 0; i < 3; ++i) {
        auto composite = [&](float colour, float grey) {
            float value = colour * (1 - opacity) + grey * tint[i] * opacity;
            if (overlay) {
                const float red = 0.5f * (1 - mask);
                value = value * (1 - red) + (i == 0 ? 1.0f : 0.0f) * red;
            }
            return value * 255.0f;
        };
        float a = composite(pixel.colour[i].lo, pixel.grey.lo), b = composite(pixel.colour[i].hi, pixel.grey.hi);
        out.lo[i] = std::max(0, int(std::floor(std::min(a, b) + 0.5f)) - 1);
        out.hi[i] = std::min(255, int(std::floor(std::max(a, b) + 0.5f)) + 1);
    }
    return out;
}

} // namespace tavric::test
