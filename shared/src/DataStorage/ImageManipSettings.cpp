/*
 * Holds the photo adjustment slider positions, turns them into render parameters and keeps an
 * ImageManipLUT in step with them. The exposure/brightness, contrast gain and shadows setters, and
 * setContrastOffset, store the value and at once push the derived parameter to the LUT, so the LUT
 * must exist before any setter runs. Each derived value maps a slider position in -1..1 from its
 * default toward one end of its range. The contrast offset is measured from the colour texture's
 * median luma. The settings are archived with keyed coding under fixed keys; decoding starts from
 * init() and clamps damaged values.
 */
#include "ImageManipSettings.h"

#include "GLKMath.h"
#include "ImageManipLUT.h"
#include "ImageTexture.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "SystemLog.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// encodeWithCoder writes and initWithCoder reads each value under these exact strings, which saved
// archives already contain.
const char* const versionKey = "IMSVersion";
const char* const contrastOffsetKey = "IMSContrastOffset";
const char* const expoBrightKey = "IMSExpoBright";
const char* const contrastGainKey = "IMSContrastGain";
const char* const shadowsKey = "IMSShadows";
const char* const saturationKey = "IMSSaturation";
const char* const whiteBalanceKey = "IMSWhiteBalance";
const char* const greyBlendModeKey = "IMSGreyBlendMode";
const char* const greyTintKey = "IMSGreyTint";
const char* const hueShiftKey = "IMSHueShift";

// Valid grey blend modes are 0..4; greyBlendColor and initWithCoder turn any other mode into 0.
constexpr int32_t greyBlendModeCount = 5;

// The photo's key level is measured on a reduction of this side: enough pixels for a stable
// median, few enough to read back at once.
constexpr int histogramSide = 200;

// The inverse by cofactors; the YIQ matrix is far from singular.
platform::GLKMatrix3 inverse(const platform::GLKMatrix3& m)
{
    // r becomes the adjugate (the transposed cofactors), so that dividing it by the determinant
    // gives the inverse.
    platform::GLKMatrix3 r;
    r(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    r(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    r(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    r(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    r(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    r(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    r(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    r(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    r(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    // The determinant is expanded along m's first row, using the cofactors already stored in r's
    // first column.
    const float determinant = m(0, 0) * r(0, 0) + m(0, 1) * r(1, 0) + m(0, 2) * r(2, 0);
    for (float& element : r.m)
        element /= determinant;
    return r;
}

// A stored value that no slider can produce (a damaged archive) reads as the neutral 0.
float finiteOrZero(float value, const char* key)
{
    if (std::isfinite(value))
        return value;
    platform::SystemLog::error("storage", "ImageManipSettings: ", key, " is not a finite number; reading 0");
    return 0;
}

// A slider position beyond the slider's ends (a damaged archive) reads as the nearer end: the
// render parameters are made for -1..1 only (the colour temperature of a position below -1 is not
// a number).
float sliderPosition(float value, const char* key)
{
    // For example, 1.7 reads as 1, and NaN reads as 0 through finiteOrZero before the range check.
    const float position = finiteOrZero(value, key);
    if (position >= -1.0f && position <= 1.0f)
        return position;
    platform::SystemLog::error("storage", "ImageManipSettings: ", key, " is beyond the slider's ends; reading the nearer end");
    return std::clamp(position, -1.0f, 1.0f);
}

} // namespace

std::shared_ptr<ImageManipSettings> ImageManipSettings::init()
{
    // The LUT is made before the defaults are set, because setToDefaultValues goes through setters
    // that write to m_manipLut.
    auto settings = std::shared_ptr<ImageManipSettings>(new ImageManipSettings);
    settings->m_manipLut = ImageManipLUT::init();
    settings->setToDefaultValues();
    return settings;
}

// No change observers are registered on the settings by closure, so none need removing here.
ImageManipSettings::~ImageManipSettings() = default;

void ImageManipSettings::setExpoBrightSliderValue(float value)
{
    // The LUT is given the derived parameter, not the raw slider position.
    m_sliders.expoBrightSliderValue = value;
    m_manipLut->setExpoBright(expoBright());
}

void ImageManipSettings::setContrastGainSliderValue(float value)
{
    m_sliders.contrastGainSliderValue = value;
    m_manipLut->setContrastGain(contrastGain());
}

void ImageManipSettings::setShadowsSliderValue(float value)
{
    m_sliders.shadowsSliderValue = value;
    m_manipLut->setShadows(shadows());
}

void ImageManipSettings::setContrastOffset(float value)
{
    m_contrastOffset = value;
    m_manipLut->setContrastOffset(value);
}

float ImageManipSettings::interpolateValue_defaultValue_range(float value, float defaultValue, std::pair<float, float> range)
{
    // A position of 0 or more mixes from the default toward range.second, a negative one toward
    // range.first, by its size; contrastGain gives 15 at 1, -10 at -1 and 7.5 at 0.5.
    if (value >= 0)
        return mix_float(defaultValue, range.second, value);
    return mix_float(defaultValue, range.first, -value);
}

float ImageManipSettings::expoBright() const
{
    return interpolateValue_defaultValue_range(m_sliders.expoBrightSliderValue, 0, { -3, 3 });
}

float ImageManipSettings::contrastGain() const
{
    return interpolateValue_defaultValue_range(m_sliders.contrastGainSliderValue, 0, { -10, 15 });
}

float ImageManipSettings::shadows() const
{
    return interpolateValue_defaultValue_range(m_sliders.shadowsSliderValue, 0, { -0.25f, 0.5f });
}

float ImageManipSettings::saturation() const
{
    return interpolateValue_defaultValue_range(m_sliders.saturationSliderValue, 1, { 0.5f, 2.5f });
}

float ImageManipSettings::whiteBalance() const
{
    return interpolateValue_defaultValue_range(m_sliders.whiteBalanceSliderValue, 0.5f, { 0.15f, 1 });
}

float ImageManipSettings::greyTint() const
{
    return interpolateValue_defaultValue_range(m_sliders.greyTintSliderValue, 0, { -0.8f, 0.8f });
}

float ImageManipSettings::colorTemperature() const
{
    // At the default white balance of 0.5, 0.5^2.74 ≈ 0.150, so 0.150 × 21750 + 3250 ≈ 6506 K; the
    // slider's ends give about 3370 K (0.15) and 25000 K (1).
    return std::pow(whiteBalance(), 2.74f) * 21750.0f + 3250.0f;
}

RGBColor ImageManipSettings::whiteBalanceColor() const { return white_balance_color_for_temperature(colorTemperature(), 0); }

RGBColor ImageManipSettings::whiteBalanceColorSrgb() const
{
    RGBColor linear = whiteBalanceColor();
    // The white balance colour is linear; each channel is encoded to sRGB separately.
    return { linear_to_srgb(linear.r), linear_to_srgb(linear.g), linear_to_srgb(linear.b) };
}

RGBColor ImageManipSettings::greyBlendColor() const
{
    // setGreyBlendMode does not check its value, so an out-of-range mode reads as mode 0 here.
    if (m_sliders.greyBlendMode < 0 || m_sliders.greyBlendMode >= greyBlendModeCount)
        return m_greyBlendModes[0];
    return m_greyBlendModes[size_t(m_sliders.greyBlendMode)];
}

RGBColor ImageManipSettings::greyTintColor() const
{
    // A slider at 0 or above tints toward selenium and a negative one toward sepia; t is the tint
    // strength, 0..0.8.
    const bool selenium = m_sliders.greyTintSliderValue >= 0;
    const RGBColor& c = selenium ? m_seleniumColor : m_sepiaColor;
    const float t = selenium ? greyTint() : -greyTint();
    // Each channel is blended from 1 (no tint) toward the tint colour: at t = 0.8 a channel is 0.2
    // + 0.8 × c.
    return { (1.0f - t) + c.r * t, (1.0f - t) + c.g * t, (1.0f - t) + c.b * t };
}

float ImageManipSettings::hueShift() const
{
    const float h = interpolateValue_defaultValue_range(m_sliders.hueShiftSliderValue, 0, { -0.5f, 0.5f });
    // A cubic, so the middle of the slider turns the hue gently and its ends reach half a turn.
    const float turns = h / 3.0f + 8.0f * h * h * h / 3.0f;
    // h = 0.5 gives 0.5/3 + 1/3 = 0.5 turn (π radians); h = 0.25 gives about 0.083 + 0.042 = 0.125
    // turn.
    return float(double(turns) * 2.0 * std::numbers::pi);
}

std::array<float, 9> ImageManipSettings::hueShiftRotationMatrix() const
{
    // The luma row and the two chroma rows of YIQ, each stored as one column.
    platform::GLKMatrix3 yiq;
    yiq.m = { 0.299f, 0.587f, 0.114f, 0.595716f, -0.274453f, -0.321263f, 0.211456f, -0.522591f, 0.311135f };
    const float angle = hueShift();
    const float c = std::cos(angle), s = std::sin(angle);
    platform::GLKMatrix3 rotation;
    // A rotation in the two chroma components that leaves the first (luma) component unchanged.
    rotation.m = { 1, 0, 0, 0, c, s, 0, -s, c };
    // The rotation is conjugated by the YIQ matrix, so the hue turns in the chroma plane and the
    // result applies directly to RGB.
    return platform::GLKMatrix3Multiply(yiq, platform::GLKMatrix3Multiply(rotation, inverse(yiq))).m;
}

void ImageManipSettings::setToDefaultValues()
{
    // The defaults go through the setters so the LUT also receives the neutral parameters; the
    // contrast offset is left as it is.
    setExpoBrightSliderValue(0);
    setContrastGainSliderValue(0);
    setShadowsSliderValue(0);
    setSaturationSliderValue(0);
    setWhiteBalanceSliderValue(0);
    setGreyTintSliderValue(0);
    setGreyBlendMode(0);
    setHueShiftSliderValue(0);
}

// The contrast offset is not part of this comparison, only the slider values.
bool ImageManipSettings::hasDefaultValues() const { return m_sliders == SliderValues {}; }

SliderValues ImageManipSettings::currentSliderValues() const { return m_sliders; }

// Each value goes through its setter so the LUT follows; unlike decoding, no range check is made
// here.
void ImageManipSettings::setSliderValues(const SliderValues& values)
{
    setExpoBrightSliderValue(values.expoBrightSliderValue);
    setContrastGainSliderValue(values.contrastGainSliderValue);
    setShadowsSliderValue(values.shadowsSliderValue);
    setSaturationSliderValue(values.saturationSliderValue);
    setWhiteBalanceSliderValue(values.whiteBalanceSliderValue);
    setGreyTintSliderValue(values.greyTintSliderValue);
    setGreyBlendMode(values.greyBlendMode);
    setHueShiftSliderValue(values.hueShiftSliderValue);
}

void ImageManipSettings::setContrastOffsetFromTexture(const std::shared_ptr<ImageTexture>& texture)
{
    if (!texture) {
        platform::SystemLog::error("rendering", "ImageManipSettings: no colour texture to measure the contrast offset from");
        return;
    }
    // The texture is read back reduced to 200 × 200; any other byte count means the read failed,
    // and the offset keeps its earlier value.
    const platform::Data pixels = texture->newRGBAPixelDataWithSize(platform::CGSizeMake(histogramSide, histogramSide));
    const size_t pixelCount = size_t(histogramSide) * size_t(histogramSide);
    if (pixels.size() != pixelCount * 4) {
        platform::SystemLog::error("rendering", "ImageManipSettings: cannot read the colour texture to measure the contrast offset");
        return;
    }

    std::array<uint32_t, 256> histogram {};
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = pixels.data() + i * 4;
        // A cheap luma, (2 R + 5 G + B) / 8, never above 255.
        ++histogram[(2u * p[0] + 5u * p[1] + p[2]) >> 3];
    }

    // The median level: the first bin at which more than half of the pixels are counted.
    float key = 1;
    uint64_t sum = 0;
    for (size_t bin = 0; bin < histogram.size(); ++bin) {
        sum += histogram[bin];
        // With 40000 pixels, the key is the first bin where the running count exceeds 20000. The
        // total always passes half, so key is always set from a bin and lies in 0..255/256.
        if (sum > pixelCount / 2) {
            key = float(bin) / 256.0f;
            break;
        }
    }
    // The contrast curve is centred 0.3136 above the key level in linear light; the curve of less
    // contrast takes the 0.1864 off again.
    setContrastOffset(float(double(srgb_to_linear(key)) - 0.1864 + 0.5));
}

std::vector<std::string> ImageManipSettings::archivedClassNames() const { return { "ImageManipSettings", "NSObject" }; }

void ImageManipSettings::encodeWithCoder(platform::NSKeyedArchiver& coder) const
{
    // Version 1 is written, but initWithCoder does not read it back.
    coder.encodeInt32_forKey(1, versionKey);
    coder.encodeFloat_forKey(m_contrastOffset, contrastOffsetKey);
    coder.encodeFloat_forKey(m_sliders.expoBrightSliderValue, expoBrightKey);
    coder.encodeFloat_forKey(m_sliders.contrastGainSliderValue, contrastGainKey);
    coder.encodeFloat_forKey(m_sliders.shadowsSliderValue, shadowsKey);
    coder.encodeFloat_forKey(m_sliders.saturationSliderValue, saturationKey);
    coder.encodeFloat_forKey(m_sliders.whiteBalanceSliderValue, whiteBalanceKey);
    coder.encodeInt32_forKey(m_sliders.greyBlendMode, greyBlendModeKey);
    coder.encodeFloat_forKey(m_sliders.greyTintSliderValue, greyTintKey);
    coder.encodeFloat_forKey(m_sliders.hueShiftSliderValue, hueShiftKey);
}

std::shared_ptr<ImageManipSettings> ImageManipSettings::initWithCoder(platform::NSKeyedUnarchiver& decoder)
{
    auto settings = init();
    // The version is not read: every version so far has the same keys.
    auto decodeFloat = [&](const char* key) { return sliderPosition(decoder.decodeFloatForKey(key), key); };
    // The contrast offset is not a slider position, so it is only checked for being finite, not
    // clamped.
    settings->setContrastOffset(finiteOrZero(decoder.decodeFloatForKey(contrastOffsetKey), contrastOffsetKey));
    settings->setExpoBrightSliderValue(decodeFloat(expoBrightKey));
    settings->setContrastGainSliderValue(decodeFloat(contrastGainKey));
    settings->setShadowsSliderValue(decodeFloat(shadowsKey));
    settings->setSaturationSliderValue(decodeFloat(saturationKey));
    settings->setWhiteBalanceSliderValue(decodeFloat(whiteBalanceKey));
    // Read wide, so that a mode too large for 32 bits is refused like any other unknown mode.
    int64_t mode = decoder.decodeInt64ForKey(greyBlendModeKey);
    // A negative mode or one of 5 or more is logged and read as mode 0.
    if (mode < 0 || mode >= greyBlendModeCount) {
        platform::SystemLog::error("storage", "ImageManipSettings: unknown grey blend mode ", std::to_string(mode), "; reading 0");
        mode = 0;
    }
    settings->setGreyBlendMode(int32_t(mode));
    settings->setGreyTintSliderValue(decodeFloat(greyTintKey));
    settings->setHueShiftSliderValue(decodeFloat(hueShiftKey));
    return settings;
}

void ImageManipSettings::registerForUnarchiving()
{
    // The once_flag means that repeated or concurrent calls register the decoder only once per
    // process.
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::NSKeyedUnarchiver::registerClass("ImageManipSettings", [](platform::NSKeyedUnarchiver& decoder) {
            // The unarchiver's factory returns the decoded settings through the NSCoding base
            // pointer.
            return std::shared_ptr<platform::NSCoding>(initWithCoder(decoder));
        });
    });
}
