/*
 * Builds the adjustment tone curve as 256 bytes and keeps a 256x1 luminance texture in step with
 * them. Each level is decoded from sRGB, passed through the contrast curve and then the exposure
 * curve, re-encoded, and finally given the shadows lift. The result is rounded to a byte. Every
 * setter that changes a parameter calls updateLut, which rebuilds and uploads the whole table and
 * bumps updateCount.
 */
#include "ImageManipLUT.h"

#include "ColorMaths.h"
#include "OpenGLTexture.h"

#include <cmath>

namespace {

// clamp_double's semantics in floats (exact: a float converts to double and back unchanged), so a
// NaN from a degenerate parameter ends at 1 instead of reaching the byte conversion.
float clampUnit(float x) { return float(clamp_double(x, 0.0, 1.0)); }
// The same float-through-double clamp with any bounds.
float clampFloat(float x, float lo, float hi) { return float(clamp_double(x, lo, hi)); }

} // namespace

std::shared_ptr<ImageManipLUT> ImageManipLUT::init()
{
    auto lut = std::shared_ptr<ImageManipLUT>(new ImageManipLUT);
    // The texture is created with no pixels. updateLut fills it before init returns, so callers
    // never see it empty.
    lut->m_lookupTable = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        nullptr, 256, 1, QMSize { 256, 1 }, GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST);
    lut->m_lookupTable->setLabel("LUT texture");
    lut->updateLut();
    return lut;
}

ImageManipLUT::~ImageManipLUT() = default;

void ImageManipLUT::setExpoBright(float value)
{
    if (value == m_expoBright)
        return;
    m_expoBright = value;
    updateLut();
}

void ImageManipLUT::setContrastGain(float value)
{
    if (value == m_contrastGain)
        return;
    m_contrastGain = value;
    updateLut();
}

void ImageManipLUT::setContrastOffset(float value)
{
    if (value == m_contrastOffset)
        return;
    m_contrastOffset = value;
    updateLut();
}

void ImageManipLUT::setShadows(float value)
{
    if (value == m_shadows)
        return;
    m_shadows = value;
    updateLut();
}

void ImageManipLUT::updateLut()
{
    for (int i = 0; i < 256; ++i) {
        const float v = lutValueforValue(float(i) / 255.0f);
        // lround rounds halves away from zero, so v = 0.5 gives 127.5, which becomes 128.
        m_table[size_t(i)] = uint8_t(std::lround(v * 255.0f));
    }
    ++m_updateCount;
    m_lookupTable->setPixelsWithPointer_length_pixelFormat_pixelType(m_table.data(), int64_t(m_table.size()), GL_LUMINANCE,
                                                                     GL_UNSIGNED_BYTE);
}

float ImageManipLUT::lutValueforValue(float x) const
{
    const float linear = clampUnit(srgb_to_linear(clampUnit(x)));
    const float contrasted = contrastForValue(linear);
    const float exposed = expoBrightForValue(contrasted);
    const float encoded = clampUnit(linear_to_srgb(exposed));
    return shadowsForValue(encoded);
}

float ImageManipLUT::contrastForValue(float x) const
{
    const float g = m_contrastGain;
    const float o = m_contrastOffset;
    // A gain this close to zero leaves the level unchanged, so all parameters at 0 give the
    // identity table.
    if (std::fabs(g) <= 0.000001f)
        return clampUnit(x);

    float f;
    if (g > 0) {
        // The sigmoid's values at 0 and 1 rescale the curve so that 0 maps to 0 and 1 maps to 1.
        const float a = sigmoid(0, g, o);
        const float b = sigmoid(1, g, o);
        f = (sigmoid(x, g, o) - a) / (b - a);
    } else {
        // Less contrast: pull the level toward the photo's key level (which the settings' offset
        // of 0.1864 encodes), then take the inverse of the stretched curve of half the gain.
        const double key = double(o) - 0.5 + 0.1864;
        // Example: a gain of -2 gives a pull of 0.1, so m = 0.9 x + 0.1 key.
        const double pull = -double(g) / 20.0;
        const double m = double(x) * (1.0 - pull) + key * pull;
        const float half = g / 2.0f;
        const float c = sigmoid(0, half, o);
        const float d = sigmoid(1, half, o);
        f = inverse_sigmoid(float(m), half, o, c, d);
    }
    // Below a gain of 1 the curve fades in from the identity, so the slider has no jump at 0.
    const float k = std::fabs(g);
    // Example: a gain of 0.5 mixes half the identity with half the curve, and a gain of 1 or more
    // uses the curve alone.
    const float result = k < 1.0f ? x * (1.0f - k) + f * k : f;
    return clampUnit(result);
}

float ImageManipLUT::expoBrightForValue(float x) const
{
    const float p = m_expoBright;
    float result;
    if (p > 0) {
        // Example: p = 1 gives c = 2 and w = 1, so q = 3 and the result is 1 - (1 - x)^3. An input
        // of 0.5 then gives 0.875.
        const float c = std::exp2(p);
        const float w = clampFloat((c - 1.0f) * 3.0f, 0.0f, 1.0f);
        const float q = c * (1.0f - w) + 1.5f * c * w;
        result = 1.0f - std::pow(1.0f - x, q);
    } else {
        // Example: p = -2 gives h = 1 and a = 0.5, so the result is (0.5 x)^1.5 and 1 maps to
        // about 0.354. With p = 0 the result is x.
        const float h = std::fabs(p) / 2.0f;
        const float a = clampFloat(h, 0.0f, 1.0f) / 2.0f;
        result = std::pow((1.0f - a) * x, h / 2.0f + 1.0f);
    }
    return clampUnit(result);
}

float ImageManipLUT::shadowsForValue(float x) const
{
    const float s = m_shadows;
    // The weight is 0 up to x = 0.125 and 1 from x = 1/3. The exponent therefore acts fully on the
    // darkest levels, fades out across that band, and leaves brighter levels as they are.
    const float w = clampFloat(4.8f * x - 0.6f, 0.0f, 1.0f);
    // Example: s = 1 gives an exponent of 0.5, which lifts the shadows; s = -1 gives 3, which
    // deepens them; s = 0 gives 1, which leaves them unchanged.
    const float exponent = s > 0 ? 1.0f / (std::fabs(s) + 1.0f) : 2.0f * std::fabs(s) + 1.0f;
    return clampUnit(std::pow(x, exponent) * (1.0f - w) + x * w);
}
