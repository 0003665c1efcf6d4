#pragma once

#include <memory>

namespace platform {

class UIColor;

// The platform's blur styles, numbered as the platform numbers them.
enum class UIBlurEffectStyle {
    ExtraLight = 0,
    Light = 1,
    Dark = 2,
    ExtraDark = 3,
    Regular = 4,
    Prominent = 5,
    SystemUltraThinMaterial = 6,
    SystemThinMaterial = 7,
    SystemMaterial = 8,
    SystemThickMaterial = 9,
    SystemChromeMaterial = 10,
    SystemUltraThinMaterialLight = 11,
    SystemThinMaterialLight = 12,
    SystemMaterialLight = 13,
    SystemThickMaterialLight = 14,
    SystemChromeMaterialLight = 15,
    SystemUltraThinMaterialDark = 16,
    SystemThinMaterialDark = 17,
    SystemMaterialDark = 18,
    SystemThickMaterialDark = 19,
    SystemChromeMaterialDark = 20,
};

// A blur material for the background of bars and panels. Views drawn with cairo cannot read
// what lies behind them, so a material is drawn as its tint: the light or dark veil the platform
// lays over the blurred backdrop, thinner for the thinner materials. Immutable.
class UIBlurEffect {
public:
    static std::shared_ptr<UIBlurEffect> effectWithStyle(UIBlurEffectStyle style);

    UIBlurEffectStyle style() const { return m_style; }
    // The veil drawn in place of the blurred backdrop.
    std::shared_ptr<UIColor> tintColor() const;

private:
    explicit UIBlurEffect(UIBlurEffectStyle style)
        : m_style(style)
    {
    }
    UIBlurEffectStyle m_style;
};

} // namespace platform
