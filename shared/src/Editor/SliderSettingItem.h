#pragma once

#include "SettingItem.h"

// A number in a range shown as a slider filling its row (its title is the section's header).
// The value is written, as a float, when the slider is released (or stepped by the wheel or a
// key); a drag cut short by a cancel writes nothing.
class SliderSettingItem : public SettingItem {
public:
    static std::shared_ptr<SliderSettingItem> init() { return std::shared_ptr<SliderSettingItem>(new SliderSettingItem); }

    float minValue() const { return m_minValue; }
    void setMinValue(float value) { m_minValue = value; }
    float maxValue() const { return m_maxValue; }
    void setMaxValue(float value) { m_maxValue = value; }

    // The key's value as the slider shows it: a number within the range (the nearest end outside
    // it); the minimum for a missing, non-numeric or NaN value.
    float storedValue() const;
    void configureCell(QMGroupedTableViewCell& cell) override;

protected:
    SliderSettingItem() = default;

private:
    float m_minValue = 0;
    float m_maxValue = 1;
};
