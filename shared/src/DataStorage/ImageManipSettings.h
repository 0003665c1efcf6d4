#pragma once

#include "ColorMaths.h"
#include "CompositorSettings.h"
#include "DataStorageForward.h"
#include "NSCoding.h"
#include "SliderValues.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ImageManipLUT;
class ImageTexture;

namespace platform {
class NSKeyedArchiver;
class NSKeyedUnarchiver;
}

// The adjustments of one photo: the seven slider positions (-1..1, 0 neutral), the grey blend mode
// and the photo's contrast offset, mapped to the parameters the compositors put into their
// shaders. Owns the tone lookup table and keeps it in step with exposure, contrast and shadows.
// The edit session makes one per photo and stores it in the session folder as a keyed archive;
// the adjustments panel writes the positions while a slider moves. Main thread only, with the GL
// context current (the lookup table is a texture).
class ImageManipSettings : public platform::NSCoding, public CompositorSettings {
public:
    // Neutral positions, grey blend mode 0, contrast offset 0, a new lookup table.
    static std::shared_ptr<ImageManipSettings> init();
    // A new object with the archive's values set through the setters, so the lookup table is
    // current. Values only a damaged archive holds read as neutral: a position or offset that is
    // not a finite number as 0, a grey blend mode outside 0..4 as mode 0.
    static std::shared_ptr<ImageManipSettings> initWithCoder(platform::NSKeyedUnarchiver& decoder);
    // Makes archives naming "ImageManipSettings" decode through initWithCoder. Any number of calls.
    static void registerForUnarchiving();
    ~ImageManipSettings() override;
    ImageManipSettings(const ImageManipSettings&) = delete;
    ImageManipSettings& operator=(const ImageManipSettings&) = delete;

    // The tone setters push the mapped value into the lookup table at once; the others store.
    void setExpoBrightSliderValue(float value);
    void setContrastGainSliderValue(float value);
    void setShadowsSliderValue(float value);
    void setContrastOffset(float value);
    void setSaturationSliderValue(float value) { m_sliders.saturationSliderValue = value; }
    void setWhiteBalanceSliderValue(float value) { m_sliders.whiteBalanceSliderValue = value; }
    void setGreyTintSliderValue(float value) { m_sliders.greyTintSliderValue = value; }
    void setHueShiftSliderValue(float value) { m_sliders.hueShiftSliderValue = value; }
    // Stored as given; greyBlendColor reads a mode outside 0..4 as mode 0.
    void setGreyBlendMode(int32_t mode) { m_sliders.greyBlendMode = mode; }

    float expoBrightSliderValue() const { return m_sliders.expoBrightSliderValue; }
    float contrastGainSliderValue() const { return m_sliders.contrastGainSliderValue; }
    float contrastOffset() const { return m_contrastOffset; }
    float shadowsSliderValue() const { return m_sliders.shadowsSliderValue; }
    float saturationSliderValue() const { return m_sliders.saturationSliderValue; }
    float whiteBalanceSliderValue() const { return m_sliders.whiteBalanceSliderValue; }
    int32_t greyBlendMode() const { return m_sliders.greyBlendMode; }
    float greyTintSliderValue() const { return m_sliders.greyTintSliderValue; }
    float hueShiftSliderValue() const { return m_sliders.hueShiftSliderValue; }

    // A position mapped linearly from the default at 0 to range.first at -1 and range.second at
    // +1; not clamped, so positions beyond -1..1 extrapolate. NaN takes the negative side.
    static float interpolateValue_defaultValue_range(float value, float defaultValue, std::pair<float, float> range);

    // The render parameters of the positions.
    float expoBright() const;
    float contrastGain() const;
    float shadows() const;
    float saturation() const override;
    float whiteBalance() const;
    float greyTint() const;
    // Kelvin: about 3370.2 at position -1, 6505.6 at 0, 25000 at +1.
    float colorTemperature() const;
    // Linear light, and the same sRGB-encoded for the shaders.
    RGBColor whiteBalanceColor() const;
    RGBColor whiteBalanceColorSrgb() const override;
    // The grey conversion weights of the grey blend mode.
    RGBColor greyBlendColor() const override;
    // White at position 0, towards selenium above and sepia below.
    RGBColor greyTintColor() const override;
    // Radians: -pi at position -1, pi at +1.
    float hueShift() const;
    // The hue rotation in YIQ space, nine floats column by column.
    std::array<float, 9> hueShiftRotationMatrix() const override;

    const std::shared_ptr<ImageManipLUT>& manipLut() const override { return m_manipLut; }

    // Neutral positions and grey blend mode, each through its setter; the contrast offset stays.
    void setToDefaultValues();
    // The seven positions and the grey blend mode are neutral; the contrast offset does not count.
    bool hasDefaultValues() const;
    SliderValues currentSliderValues() const;
    void setSliderValues(const SliderValues& values);

    // Measures the photo's key level from a 200 x 200 reduction of its colour texture and sets the
    // contrast offset from it. Leaves the offset as it is (logged) when there is no texture or its
    // pixels cannot be read.
    void setContrastOffsetFromTexture(const std::shared_ptr<ImageTexture>& texture);

    std::vector<std::string> archivedClassNames() const override;
    void encodeWithCoder(platform::NSKeyedArchiver& coder) const override;

private:
    ImageManipSettings() = default;

    std::array<RGBColor, 5> m_greyBlendModes { {
        { 0.25f, 0.625f, 0.125f },
        { 1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f },
        { 1, 0, 0 },
        { 0, 1, 0 },
        { 0, 0, 1 },
    } };
    RGBColor m_sepiaColor { 0.9f, 0.6f, 0.25f };
    RGBColor m_seleniumColor { 0.4f, 0.7f, 1.0f };
    // The seven positions and the grey blend mode.
    SliderValues m_sliders;
    float m_contrastOffset = 0;
    std::shared_ptr<ImageManipLUT> m_manipLut;
};
