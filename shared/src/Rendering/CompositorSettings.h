#pragma once

#include "ColorMaths.h"
#include "RenderingForward.h"

#include <array>
#include <memory>

// What a compositor reads of the adjustment settings: the values its shaders take as uniforms.
// The adjustment settings of the edit session implement it; the compositors only read it, on the
// main thread, each time they draw or bake.
class CompositorSettings {
public:
    virtual ~CompositorSettings() = default;

    // The tone curve, bound as a texture.
    virtual const std::shared_ptr<ImageManipLUT>& manipLut() const = 0;
    // Saturation factor: 1 leaves colours as they are, 0 makes them grey.
    virtual float saturation() const = 0;
    // The white-balance filter colour, sRGB encoded (white leaves colours as they are).
    virtual RGBColor whiteBalanceColorSrgb() const = 0;
    // The hue rotation, nine floats column by column; a colour row vector is multiplied by it.
    virtual std::array<float, 9> hueShiftRotationMatrix() const = 0;
    // The weights of red, green and blue in the grey rendering.
    virtual RGBColor greyBlendColor() const = 0;
    // The colour the grey rendering is multiplied by (white for none).
    virtual RGBColor greyTintColor() const = 0;
};
