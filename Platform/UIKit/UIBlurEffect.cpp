/*
 * Gives each blur style a flat tint in place of a real blur. effectWithStyle wraps the style in a
 * shared effect that never changes. tintColor turns that style into a grey level and an alpha
 * through a switch, building the colour with UIColor::colorWithWhite_alpha. The plain system
 * materials and their Light variants share cases, so each pair falls through to one return. Among
 * the materials, only the alpha changes from one thickness to the next.
 */
#include "UIBlurEffect.h"

#include "UIColor.h"

namespace platform {

// Uses a raw new because the constructor is private, and std::make_shared could not reach it.
std::shared_ptr<UIBlurEffect> UIBlurEffect::effectWithStyle(UIBlurEffectStyle style)
{
    return std::shared_ptr<UIBlurEffect>(new UIBlurEffect(style));
}

std::shared_ptr<UIColor> UIBlurEffect::tintColor() const
{
    // Light veils for the light and adaptive styles (the interface runs in light mode), dark
    // ones for the dark styles; the material's thickness sets the veil's alpha.
    switch (m_style) {
    // The light styles use grey level 0.97 and differ only in alpha: Light at 0.6 lets the most
    // through, Prominent at 0.82 the least.
    case UIBlurEffectStyle::ExtraLight: return UIColor::colorWithWhite_alpha(0.97, 0.8);
    case UIBlurEffectStyle::Light: return UIColor::colorWithWhite_alpha(0.97, 0.6);
    case UIBlurEffectStyle::Dark: return UIColor::colorWithWhite_alpha(0.11, 0.73);
    case UIBlurEffectStyle::ExtraDark: return UIColor::colorWithWhite_alpha(0.07, 0.8);
    case UIBlurEffectStyle::Regular: return UIColor::colorWithWhite_alpha(0.97, 0.7);
    case UIBlurEffectStyle::Prominent: return UIColor::colorWithWhite_alpha(0.97, 0.82);
    case UIBlurEffectStyle::SystemUltraThinMaterial:
    case UIBlurEffectStyle::SystemUltraThinMaterialLight: return UIColor::colorWithWhite_alpha(0.97, 0.3);
    case UIBlurEffectStyle::SystemThinMaterial:
    case UIBlurEffectStyle::SystemThinMaterialLight: return UIColor::colorWithWhite_alpha(0.97, 0.5);
    case UIBlurEffectStyle::SystemMaterial:
    case UIBlurEffectStyle::SystemMaterialLight: return UIColor::colorWithWhite_alpha(0.97, 0.7);
    case UIBlurEffectStyle::SystemThickMaterial:
    case UIBlurEffectStyle::SystemThickMaterialLight: return UIColor::colorWithWhite_alpha(0.97, 0.85);
    case UIBlurEffectStyle::SystemChromeMaterial:
    case UIBlurEffectStyle::SystemChromeMaterialLight: return UIColor::colorWithWhite_alpha(0.97, 0.8);
    // The dark materials use grey level 0.1, with alpha rising with thickness from 0.4 to 0.85;
    // chrome sits at 0.8.
    case UIBlurEffectStyle::SystemUltraThinMaterialDark: return UIColor::colorWithWhite_alpha(0.1, 0.4);
    case UIBlurEffectStyle::SystemThinMaterialDark: return UIColor::colorWithWhite_alpha(0.1, 0.55);
    case UIBlurEffectStyle::SystemMaterialDark: return UIColor::colorWithWhite_alpha(0.1, 0.7);
    case UIBlurEffectStyle::SystemThickMaterialDark: return UIColor::colorWithWhite_alpha(0.1, 0.85);
    case UIBlurEffectStyle::SystemChromeMaterialDark: return UIColor::colorWithWhite_alpha(0.1, 0.8);
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer the enum
    // does not name; that value gets a mid grey at half alpha.
    return UIColor::colorWithWhite_alpha(0.5, 0.5);
}

} // namespace platform
