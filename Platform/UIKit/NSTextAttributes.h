#pragma once

#include "CGGeometry.h"
#include "NSParagraphStyle.h"
#include "UIColor.h"
#include "UIFont.h"

#include <memory>
#include <optional>

namespace platform {

// A drop shadow under drawn text: the glyphs again in the shadow colour, moved by the offset.
// The blur radius is kept for callers that set it; text shadows are drawn sharp.
struct NSShadow {
    std::shared_ptr<UIColor> shadowColor;
    CGSize shadowOffset { 0, -3 };
    CGFloat shadowBlurRadius = 0;

    bool operator==(const NSShadow& other) const
    {
        return UIColor::isEqual(shadowColor, other.shadowColor) && shadowOffset == other.shadowOffset
            && shadowBlurRadius == other.shadowBlurRadius;
    }
};

enum class NSUnderlineStyle {
    None = 0,
    Single = 1,
    Thick = 2,
    Double = 9,
};

// The attributes of drawn text, the platform's attribute dictionary as a record: what string
// drawing, labels and the title text attributes of bars and bar buttons take. An absent font is
// the platform's default (the system font at 12 points), an absent colour black, an absent
// paragraph style the default one (natural alignment, word wrapping).
struct NSTextAttributes {
    std::shared_ptr<UIFont> font;
    std::shared_ptr<UIColor> foregroundColor;
    std::optional<NSParagraphStyle> paragraphStyle;
    std::optional<NSShadow> shadow;
    NSUnderlineStyle underlineStyle = NSUnderlineStyle::None;
    // False for text that is data (see TextLayoutParameters).
    bool contextualAlternates = true;

    bool operator==(const NSTextAttributes& other) const
    {
        return UIFont::isEqual(font, other.font) && UIColor::isEqual(foregroundColor, other.foregroundColor)
            && paragraphStyle == other.paragraphStyle && shadow == other.shadow
            && underlineStyle == other.underlineStyle && contextualAlternates == other.contextualAlternates;
    }
};

} // namespace platform
