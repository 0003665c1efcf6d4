/*
 * Measures and draws strings by turning attributes, a size and option bits into
 * TextLayoutParameters and building a TextLayout from them. Every operation goes through
 * layoutParameters, so measuring and drawing with the same inputs lay out the same lines. Without
 * NSStringDrawingUsesLineFragmentOrigin, results are shifted up by the font's ascender so that the
 * given point is the first baseline.
 */
#include "NSStringDrawing.h"

#include <cmath>

namespace platform {

namespace {

// A zero, negative, NaN or infinite side becomes unbounded: 0 gives INFINITY, while 120 stays 120.
CGFloat boundedSide(CGFloat side) { return std::isfinite(side) && side > 0 ? side : INFINITY; }

} // namespace

TextLayoutParameters NSStringDrawing::layoutParameters(
    const std::string& text, CGSize size, uint32_t options, const NSTextAttributes& attributes)
{
    const NSParagraphStyle style = attributes.paragraphStyle.value_or(NSParagraphStyle {});
    TextLayoutParameters parameters;
    parameters.text = text;
    parameters.font = attributes.font;
    parameters.lineBreakMode = style.lineBreakMode;
    parameters.alignment = style.alignment;
    parameters.underlineStyle = attributes.underlineStyle;
    parameters.contextualAlternates = attributes.contextualAlternates;
    if (options & NSStringDrawingUsesLineFragmentOrigin) {
        parameters.width = boundedSide(size.width);
        parameters.height = boundedSide(size.height);
        // Only the wrapping mode and character wrapping wrap lines. The truncating modes keep each
        // paragraph on one line and shorten it, and clipping cuts it off.
        parameters.wrapsLines
            = !lineBreakModeTruncates(style.lineBreakMode) && style.lineBreakMode != NSLineBreakMode::ByClipping;
        // With this option the truncating modes wrap too, and only the last line that fits is
        // shortened; clipping still never wraps.
        if (options & NSStringDrawingTruncatesLastVisibleLine)
            parameters.wrapsLines = style.lineBreakMode != NSLineBreakMode::ByClipping;
    } else {
        // One line per paragraph. The width is bounded only when the mode truncates, so that the
        // ellipsis has a width to fit.
        parameters.width = lineBreakModeTruncates(style.lineBreakMode) ? boundedSide(size.width) : INFINITY;
        parameters.wrapsLines = false;
    }
    return parameters;
}

CGSize NSStringDrawing::sizeWithAttributes(const std::string& text, const NSTextAttributes& attributes)
{
    TextLayoutParameters parameters = layoutParameters(text, { INFINITY, INFINITY }, 0, attributes);
    return TextLayout::layoutWithParameters(parameters)->size();
}

CGRect NSStringDrawing::boundingRectWithSize_options_attributes(
    const std::string& text, CGSize size, uint32_t options, const NSTextAttributes& attributes)
{
    const auto layout = TextLayout::layoutWithParameters(layoutParameters(text, size, options, attributes));
    CGRect rect { { 0, 0 }, layout->size() };
    // Empty text has no lines and keeps y at 0. Otherwise, an ascender of 11 gives y −11, putting
    // the box's top above the baseline.
    if (!(options & NSStringDrawingUsesLineFragmentOrigin) && layout->numberOfLines() > 0) {
        // The system font at 12 points matches the default that an absent font stands for.
        const auto font = attributes.font ? attributes.font : UIFont::systemFontOfSize(12);
        rect.origin.y = -font->ascender();
    }
    return rect;
}

void NSStringDrawing::drawAtPoint_withAttributes(
    cairo_t* cr, const std::string& text, CGPoint point, const NSTextAttributes& attributes)
{
    const auto layout = TextLayout::layoutWithParameters(layoutParameters(text, { INFINITY, INFINITY }, 0, attributes));
    // An infinite box never wraps or cuts the text.
    layout->drawInRect(cr, { point, { INFINITY, INFINITY } }, attributes.foregroundColor.get(),
        attributes.shadow ? &*attributes.shadow : nullptr);
}

void NSStringDrawing::drawInRect_withAttributes(
    cairo_t* cr, const std::string& text, CGRect rect, const NSTextAttributes& attributes)
{
    // Always uses the line fragment origin, so the text wraps from the rectangle's top.
    drawWithRect_options_attributes(cr, text, rect, NSStringDrawingUsesLineFragmentOrigin, attributes);
}

void NSStringDrawing::drawWithRect_options_attributes(
    cairo_t* cr, const std::string& text, CGRect rect, uint32_t options, const NSTextAttributes& attributes)
{
    const auto layout = TextLayout::layoutWithParameters(layoutParameters(text, rect.size, options, attributes));
    CGRect box = rect;
    if (!(options & NSStringDrawingUsesLineFragmentOrigin)) {
        // The rectangle's origin is the first baseline's.
        const auto font = attributes.font ? attributes.font : UIFont::systemFontOfSize(12);
        box.origin.y -= font->ascender();
    }
    layout->drawInRect(cr, box, attributes.foregroundColor.get(), attributes.shadow ? &*attributes.shadow : nullptr);
}

} // namespace platform
