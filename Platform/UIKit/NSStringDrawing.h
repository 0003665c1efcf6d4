#pragma once

#include "CGGeometry.h"
#include "NSTextAttributes.h"
#include "TextLayout.h"

#include <cstdint>
#include <string>

typedef struct _cairo cairo_t;

namespace platform {

// Options of boundingRectWithSize_options_attributes and drawWithRect_options_attributes.
enum NSStringDrawingOptions : uint32_t {
    // Lines break at the box's width and stack from its top; without it the text is one line
    // per paragraph and the rectangle's origin is the first baseline's.
    NSStringDrawingUsesLineFragmentOrigin = 1 << 0,
    // Line height includes the font's leading. Lines are always spaced by the font's line height
    // here, so this changes nothing; it is accepted for the callers that pass it.
    NSStringDrawingUsesFontLeading = 1 << 1,
    NSStringDrawingUsesDeviceMetrics = 1 << 3,
    // In the truncating modes, lines still wrap and the last line that fits is shortened.
    NSStringDrawingTruncatesLastVisibleLine = 1 << 5,
};

// The platform's string measuring and drawing (its NSString additions), over TextLayout:
// measurements are pango's, in points, not rounded.
class NSStringDrawing {
public:
    // The size of the text on one line per paragraph.
    static CGSize sizeWithAttributes(const std::string& text, const NSTextAttributes& attributes);
    // The box the text takes within the size (an infinite or zero side is unbounded). With
    // NSStringDrawingUsesLineFragmentOrigin the text wraps at the width as the paragraph
    // style's line-break mode says and lines that would end below the height are left out;
    // the origin is (0, 0). (0, 0, 0, 0) for empty text.
    static CGRect boundingRectWithSize_options_attributes(
        const std::string& text, CGSize size, uint32_t options, const NSTextAttributes& attributes);

    // One line per paragraph, top left at the point.
    static void drawAtPoint_withAttributes(
        cairo_t* cr, const std::string& text, CGPoint point, const NSTextAttributes& attributes);
    // Wrapped in the rectangle, from its top, aligned as the paragraph style says; lines that
    // do not fit are not drawn.
    static void drawInRect_withAttributes(
        cairo_t* cr, const std::string& text, CGRect rect, const NSTextAttributes& attributes);
    static void drawWithRect_options_attributes(
        cairo_t* cr, const std::string& text, CGRect rect, uint32_t options, const NSTextAttributes& attributes);

    // The layout the operations above measure or draw.
    static TextLayoutParameters layoutParameters(
        const std::string& text, CGSize size, uint32_t options, const NSTextAttributes& attributes);
};

} // namespace platform
