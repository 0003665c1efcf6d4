/*
 * Setters here adjust their input, return early when nothing changes, and otherwise ask for a
 * redraw through changed(). Measuring, drawing and hit testing share one path: layoutParameters
 * turns the label's state plus a box, a line count and a font into TextLayoutParameters, and
 * TextLayout lays them out. fontForWidth picks the drawn font, shrinking it for a one-line label
 * that adjusts to its width. Drawing, hit testing and textRectForBounds use that font, while
 * sizeThatFits measures with the full-size font. centredTextRect places the laid-out block for
 * both drawing and hit testing, so a point maps to the character drawn under it.
 */
#include "UILabel.h"

#include "UIColor.h"
#include "UIFont.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// How far a label that adjusts its font to the width may shrink it when no minimum scale factor
// is set.
constexpr CGFloat kSmallestAdjustedScale = 0.25;
// The font size steps tried when shrinking to fit.
constexpr CGFloat kFontSizeStep = 0.5;
// A disabled label's text, as a share of its colour's alpha.
constexpr double kDisabledAlpha = 0.5;

// Sides that are not positive and finite become INFINITY, meaning unbounded in that direction:
// boundedSide(120) stays 120, while 0, -5 or NaN become INFINITY.
CGFloat boundedSide(CGFloat side) { return std::isfinite(side) && side > 0 ? side : INFINITY; }

// Rounds each side up to a whole point, e.g. {40.2, 20} becomes {41, 20}, so a frame set from the
// result is at least as large as the laid-out text.
CGSize ceiled(CGSize size) { return { std::ceil(size.width), std::ceil(size.height) }; }

} // namespace

// The constructor is protected, so every label is made here and is owned by a shared_ptr from the
// start.
std::shared_ptr<UILabel> UILabel::initWithFrame(CGRect frame) { return std::shared_ptr<UILabel>(new UILabel(frame)); }

UILabel::UILabel(CGRect frame)
    : UIView(frame)
    , m_font(UIFont::systemFontOfSize(UIFont::labelFontSize()))
    , m_textColor(UIColor::blackColor())
{
    // Labels take no touches, so a tap goes to whatever view is behind them.
    setUserInteractionEnabled(false);
    // Not opaque because the label draws no background, only its text.
    setOpaque(false);
    setContentMode(UIViewContentMode::Redraw);
}

// Every setter ends here. It only marks the view for redrawing; the layout is built again from the
// current state when the label next draws.
void UILabel::changed() { setNeedsDisplay(); }

void UILabel::setText(std::string text)
{
    if (text == m_text)
        return;
    m_text = std::move(text);
    changed();
}

void UILabel::setFont(std::shared_ptr<UIFont> font)
{
    // Null becomes the default font before the comparison, so both sides of the dereference below
    // are non-null and m_font is never null.
    if (!font)
        font = UIFont::systemFontOfSize(UIFont::labelFontSize());
    if (*font == *m_font)
        return;
    m_font = std::move(font);
    changed();
}

void UILabel::setTextColor(std::shared_ptr<UIColor> color)
{
    if (!color)
        color = UIColor::blackColor();
    if (*color == *m_textColor)
        return;
    m_textColor = std::move(color);
    changed();
}

void UILabel::setHighlightedTextColor(std::shared_ptr<UIColor> color)
{
    // isEqual is used because either colour may be null, and null means the plain text colour is
    // used.
    if (UIColor::isEqual(color, m_highlightedTextColor))
        return;
    m_highlightedTextColor = std::move(color);
    // The highlighted colour is only drawn while highlighted, so a change made while not
    // highlighted needs no redraw.
    if (m_highlighted)
        changed();
}

void UILabel::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    changed();
}

void UILabel::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    changed();
}

void UILabel::setTextAlignment(NSTextAlignment alignment)
{
    if (alignment == m_textAlignment)
        return;
    m_textAlignment = alignment;
    changed();
}

void UILabel::setNumberOfLines(int64_t lines)
{
    // A negative count is clamped to 0, meaning no line limit: setNumberOfLines(-3) stores 0.
    lines = std::max<int64_t>(lines, 0);
    if (lines == m_numberOfLines)
        return;
    m_numberOfLines = lines;
    changed();
}

void UILabel::setLineBreakMode(NSLineBreakMode mode)
{
    if (mode == m_lineBreakMode)
        return;
    m_lineBreakMode = mode;
    changed();
}

void UILabel::setShadowColor(std::shared_ptr<UIColor> color)
{
    if (UIColor::isEqual(color, m_shadowColor))
        return;
    m_shadowColor = std::move(color);
    changed();
}

void UILabel::setShadowOffset(CGSize offset)
{
    if (offset == m_shadowOffset)
        return;
    m_shadowOffset = offset;
    changed();
}

void UILabel::setAdjustsFontSizeToFitWidth(bool adjusts)
{
    if (adjusts == m_adjustsFontSizeToFitWidth)
        return;
    m_adjustsFontSizeToFitWidth = adjusts;
    changed();
}

void UILabel::setMinimumScaleFactor(CGFloat factor)
{
    // NaN and infinities become 0 (the quarter-size default). Other values are clamped to [0, 1],
    // so 1.5 becomes 1 and -0.2 becomes 0.
    factor = std::isfinite(factor) ? std::clamp(factor, CGFloat(0), CGFloat(1)) : 0;
    if (factor == m_minimumScaleFactor)
        return;
    m_minimumScaleFactor = factor;
    changed();
}

void UILabel::setShowsDataText(bool data)
{
    if (data == m_showsDataText)
        return;
    m_showsDataText = data;
    changed();
}

// Each layout of the label is described here. The caller picks the line count and font, so
// measuring, shrinking and drawing can each pass their own while sharing text, alignment, break
// mode and run styles.
TextLayoutParameters UILabel::layoutParameters(
    CGSize box, int64_t numberOfLines, const std::shared_ptr<UIFont>& font) const
{
    TextLayoutParameters parameters;
    parameters.text = m_text;
    parameters.font = font;
    parameters.width = boundedSide(box.width);
    parameters.height = boundedSide(box.height);
    parameters.maximumNumberOfLines = numberOfLines;
    parameters.lineBreakMode = m_lineBreakMode;
    parameters.alignment = m_textAlignment;
    // A one-line label that truncates or clips keeps its text on the line; one that wraps shows
    // the words (or characters) that fit.
    parameters.wrapsLines = !(numberOfLines == 1
        && (lineBreakModeTruncates(m_lineBreakMode) || m_lineBreakMode == NSLineBreakMode::ByClipping));
    parameters.runs = textRunStyles();
    // Data text is laid out without the font's contextual alternates, so it shows exactly its
    // characters.
    parameters.contextualAlternates = !m_showsDataText;
    return parameters;
}

// Returns m_font unchanged unless the label adjusts to its width, has exactly one line, has text,
// and the width is positive and finite.
std::shared_ptr<UIFont> UILabel::fontForWidth(CGFloat width) const
{
    if (!m_adjustsFontSizeToFitWidth || m_numberOfLines != 1 || m_text.empty() || !(width > 0) || !std::isfinite(width))
        return m_font;
    auto oneLineWidth = [&](const std::shared_ptr<UIFont>& font) {
        // Measures the text as a single unbounded line in the candidate font.
        return TextLayout::layoutWithParameters(layoutParameters({ INFINITY, INFINITY }, 1, font))->size().width;
    };
    const CGFloat natural = oneLineWidth(m_font);
    if (natural <= width)
        return m_font;
    const CGFloat pointSize = m_font->pointSize();
    // The shrinking floor is the minimum scale factor or, when that is 0, a quarter: 17 points
    // gives 4.25.
    const CGFloat smallest = pointSize * (m_minimumScaleFactor > 0 ? m_minimumScaleFactor : kSmallestAdjustedScale);
    // Text widths grow in proportion to the size (metrics are not hinted), so the proportional
    // size nearly fits; the steps below take care of the rest.
    CGFloat size = std::max(smallest, std::floor(pointSize * width / natural / kFontSizeStep) * kFontSizeStep);
    // Example: pointSize 17, width 100, natural 150 gives 17*100/150 = 11.33, floored to the 0.5
    // step as 11, which is above 4.25, so the first try is 11 points.
    std::shared_ptr<UIFont> font = m_font->fontWithSize(size);
    // Steps down by 0.5 while the text is still too wide and the next step stays at or above the
    // floor. The result may still be too wide, and the layout then applies the label's line-break
    // mode.
    while (oneLineWidth(font) > width && size - kFontSizeStep >= smallest) {
        size -= kFontSizeStep;
        font = m_font->fontWithSize(size);
    }
    return font;
}

// Uses the bounds width, the same width drawRect passes to drawTextInRect.
std::shared_ptr<UIFont> UILabel::fontForDrawing() const { return fontForWidth(bounds().size.width); }

std::shared_ptr<const TextLayout> UILabel::layoutInRect(CGRect rect) const
{
    return TextLayout::layoutWithParameters(
        layoutParameters(rect.size, m_numberOfLines, fontForWidth(rect.size.width)));
}

std::shared_ptr<const TextLayout> UILabel::textLayoutInBounds() const { return layoutInRect(bounds()); }

// Keeps the full width, so horizontal alignment is left to the layout, and centres the text's
// height: rect height 44 and text height 20 give y + 12. Taller text gets a negative offset and
// spills out equally above and below.
CGRect UILabel::centredTextRect(CGRect rect, const TextLayout& layout) const
{
    const CGFloat height = layout.size().height;
    return { { rect.origin.x, rect.origin.y + (rect.size.height - height) / 2 }, { rect.size.width, height } };
}

CGRect UILabel::textRectForBounds_limitedToNumberOfLines(CGRect bounds, int64_t numberOfLines) const
{
    // An empty label takes no room: the size is zero at the bounds' origin.
    if (m_text.empty())
        return { bounds.origin, { 0, 0 } };
    const auto layout = TextLayout::layoutWithParameters(
        layoutParameters(bounds.size, std::max<int64_t>(numberOfLines, 0), fontForWidth(bounds.size.width)));
    return { bounds.origin, ceiled(layout->size()) };
}

void UILabel::drawRect(cairo_t* cr, CGRect rect)
{
    (void)rect;
    // The dirty rect is ignored and the whole text is drawn in the bounds, since its layout
    // depends on the full bounds.
    drawTextInRect(cr, bounds());
}

void UILabel::drawTextInRect(cairo_t* cr, CGRect rect)
{
    // Draws nothing for empty text or a null cairo context.
    if (m_text.empty() || !cr)
        return;
    const auto layout = layoutInRect(rect);
    // The highlighted colour applies only when one is set; otherwise the text colour is used while
    // highlighted too.
    std::shared_ptr<UIColor> color = m_highlighted && m_highlightedTextColor ? m_highlightedTextColor : m_textColor;
    if (!m_enabled)
        color = color->colorWithAlphaComponent(color->alpha() * kDisabledAlpha);
    std::optional<NSShadow> shadow;
    // A shadow is drawn only when a shadow colour is set, using the stored offset (default {0,
    // -1}).
    if (m_shadowColor)
        shadow = NSShadow { m_shadowColor, m_shadowOffset, 0 };
    layout->drawInRect(cr, centredTextRect(rect, *layout), color.get(), shadow ? &*shadow : nullptr);
}

std::optional<size_t> UILabel::characterIndexAtPoint(CGPoint point) const
{
    const auto layout = textLayoutInBounds();
    // Uses the same layout and centred rect as drawing, so the index found is the character drawn
    // under the point.
    return layout->characterIndexAtPoint_inRect(point, centredTextRect(bounds(), *layout));
}

CGSize UILabel::sizeThatFits(CGSize size) const
{
    if (m_text.empty())
        return { 0, 0 };
    // A one-line label is measured at unbounded width, so the result is the whole line's width.
    // Other labels wrap at the offered width, or stay unbounded when it is not above 0.
    const CGFloat width = m_numberOfLines == 1 ? INFINITY : boundedSide(size.width);
    // Measures with m_font, not the shrunk font, so the size is that of the text at full size.
    return ceiled(
        TextLayout::layoutWithParameters(layoutParameters({ width, INFINITY }, m_numberOfLines, m_font))->size());
}

// A preferred width of 0 passes through boundedSide as unbounded.
CGSize UILabel::intrinsicContentSize() const { return sizeThatFits({ m_preferredMaxLayoutWidth, 0 }); }

} // namespace platform
