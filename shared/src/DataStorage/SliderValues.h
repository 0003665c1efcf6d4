#pragma once

#include <cstdint>

// The seven slider positions of the adjustments and the grey blend mode, as one plain record: the
// edit session's last committed adjustment state and the undo step of an adjustment change. A new
// record is all zero, the neutral state.
struct SliderValues {
    float expoBrightSliderValue = 0;
    float contrastGainSliderValue = 0;
    float shadowsSliderValue = 0;
    float saturationSliderValue = 0;
    float whiteBalanceSliderValue = 0;
    float greyTintSliderValue = 0;
    float hueShiftSliderValue = 0;
    int32_t greyBlendMode = 0;

    bool operator==(const SliderValues&) const = default;
};
