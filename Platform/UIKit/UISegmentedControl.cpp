/*
 * Keeps a vector of segments, each holding a title or an image, its own enabled flag and its own
 * width, together with the selected index, the segment highlighted during a touch, the momentary
 * flag and title attributes by state. Inserting and removing segments shifts the selected index so
 * it stays on the same segment, and every change of content or width goes through changed() to
 * redraw and lay out again. All geometry comes from segmentWidths: rectForSegmentAtIndex,
 * segmentAtPoint and drawRect are built on it. Touch tracking moves the highlight, and when the
 * touch ends on an enabled segment that segment is selected and the actions are sent.
 */
#include "UISegmentedControl.h"

#include "NSStringDrawing.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UITouch.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr CGFloat contentPadding = 12; // on each side of a segment's content, for sizeThatFits
constexpr CGFloat segmentCornerRadius = 6;
constexpr CGFloat lineWidth = 1;
// Applied once for a disabled control and once more for a disabled segment, so a disabled segment
// in a disabled control draws at 0.35 × 0.35 ≈ 0.12.
constexpr double disabledAlpha = 0.35;

// The default colour of the selected segment's content, so that it stands out against the
// tint-filled segment.
std::shared_ptr<UIColor> darkBackground() { return UIColor::colorWithWhite_alpha(0.12, 1); }

// Adds a closed rounded-rectangle sub-path that goes clockwise in cairo's y-down space, starting
// at the top-right corner; cairo_new_sub_path keeps a line from joining it to the current point.
void roundedRectPath(cairo_t* cr, CGRect r, double radius)
{
    // Limits the radius to half the shorter side so the arcs never overlap: a radius of 6 on a
    // rectangle 10 high becomes 5, which makes the two ends half-circles.
    radius = std::min({ radius, r.width() / 2, r.height() / 2 });
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

} // namespace

// Appends the items in order (an index equal to the size appends), then sets the frame at the
// origin to the fitted size; this has to come last because the size depends on the widest content.
std::shared_ptr<UISegmentedControl> UISegmentedControl::initWithItems(const std::vector<Item>& items)
{
    auto control = std::shared_ptr<UISegmentedControl>(new UISegmentedControl(CGRectZero));
    for (const auto& item : items)
        control->insertSegment(item, control->m_segments.size());
    control->setFrame({ {}, control->sizeThatFits(CGSizeZero) });
    return control;
}

std::shared_ptr<UISegmentedControl> UISegmentedControl::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UISegmentedControl>(new UISegmentedControl(frame));
}

UISegmentedControl::UISegmentedControl(CGRect frame)
    : UIControl(frame)
{
    // Not opaque, because the rounded corners leave the corners of the bounds unpainted.
    setOpaque(false);
}

UISegmentedControl::~UISegmentedControl() = default;

// A change of content or width changes both the drawing and the fitted size, so both a redraw and
// a layout are requested.
void UISegmentedControl::changed()
{
    setNeedsDisplay();
    setNeedsLayout();
}

void UISegmentedControl::insertSegment(Item content, size_t index)
{
    // A null image is stored as an empty title, so a segment's image is never null; contentSize
    // and drawRect call through it without checking.
    if (auto* image = std::get_if<std::shared_ptr<UIImage>>(&content); image && !*image)
        content = std::string();
    // An index past the end appends: index 10 with 3 segments inserts at 3.
    index = std::min(index, m_segments.size());
    m_segments.insert(m_segments.begin() + std::ptrdiff_t(index), Segment { std::move(content) });
    // Moves the selection along when a segment is inserted at or before it. With selected 2, an
    // insert at 2 or at 1 makes it 3, and an insert at 3 leaves it at 2.
    if (m_selectedIndex != UISegmentedControlNoSegment && size_t(m_selectedIndex) >= index)
        ++m_selectedIndex;
    changed();
}

void UISegmentedControl::insertSegmentWithTitle_atIndex_animated(std::string title, size_t index, bool)
{
    insertSegment(std::move(title), index);
}

void UISegmentedControl::insertSegmentWithImage_atIndex_animated(std::shared_ptr<UIImage> image, size_t index, bool)
{
    insertSegment(std::move(image), index);
}

// Removing the selected segment selects none, and a later selected segment moves down one. The
// highlight is cleared because its index could now name a different segment.
void UISegmentedControl::removeSegmentAtIndex_animated(size_t index, bool)
{
    if (index >= m_segments.size())
        return;
    m_segments.erase(m_segments.begin() + std::ptrdiff_t(index));
    if (m_selectedIndex == int64_t(index))
        m_selectedIndex = UISegmentedControlNoSegment;
    else if (m_selectedIndex > int64_t(index))
        --m_selectedIndex;
    m_highlightedSegment.reset();
    changed();
}

void UISegmentedControl::removeAllSegments()
{
    m_segments.clear();
    m_selectedIndex = UISegmentedControlNoSegment;
    m_highlightedSegment.reset();
    changed();
}

void UISegmentedControl::setTitle_forSegmentAtIndex(std::string title, size_t index)
{
    if (index >= m_segments.size())
        return;
    m_segments[index].content = std::move(title);
    changed();
}

std::optional<std::string> UISegmentedControl::titleForSegmentAtIndex(size_t index) const
{
    if (index >= m_segments.size())
        return std::nullopt;
    if (const auto* title = std::get_if<std::string>(&m_segments[index].content))
        return *title;
    return std::nullopt;
}

// A null image is ignored, which keeps stored images non-null.
void UISegmentedControl::setImage_forSegmentAtIndex(std::shared_ptr<UIImage> image, size_t index)
{
    if (index >= m_segments.size() || !image)
        return;
    m_segments[index].content = std::move(image);
    changed();
}

std::shared_ptr<UIImage> UISegmentedControl::imageForSegmentAtIndex(size_t index) const
{
    if (index >= m_segments.size())
        return nullptr;
    if (const auto* image = std::get_if<std::shared_ptr<UIImage>>(&m_segments[index].content))
        return *image;
    return nullptr;
}

// Only a redraw is needed here, since the enabled flag does not affect widths.
void UISegmentedControl::setEnabled_forSegmentAtIndex(bool enabled, size_t index)
{
    if (index >= m_segments.size())
        return;
    m_segments[index].enabled = enabled;
    setNeedsDisplay();
}

bool UISegmentedControl::isEnabledForSegmentAtIndex(size_t index) const
{
    return index < m_segments.size() && m_segments[index].enabled;
}

void UISegmentedControl::setWidth_forSegmentAtIndex(CGFloat width, size_t index)
{
    // A width that is not finite is ignored; a negative one becomes 0, which means the segment
    // takes an equal share.
    if (index >= m_segments.size() || !std::isfinite(width))
        return;
    m_segments[index].width = std::max<CGFloat>(0, width);
    changed();
}

CGFloat UISegmentedControl::widthForSegmentAtIndex(size_t index) const
{
    return index < m_segments.size() ? m_segments[index].width : 0;
}

// Anything out of range becomes no selection. Setting the same index again returns without a
// redraw, and no actions are sent in either case.
void UISegmentedControl::setSelectedSegmentIndex(int64_t index)
{
    if (index < 0 || size_t(index) >= m_segments.size())
        index = UISegmentedControlNoSegment;
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    setNeedsDisplay();
}

void UISegmentedControl::setSelectedSegmentTintColor(std::shared_ptr<UIColor> color)
{
    m_selectedTintColor = std::move(color);
    setNeedsDisplay();
}

// Passing nullopt removes the entry for that state, so the defaults in attributesFor apply again.
void UISegmentedControl::setTitleTextAttributes_forState(std::optional<NSTextAttributes> attributes, UIControlState state)
{
    if (attributes)
        m_titleAttributes[state] = *attributes;
    else
        m_titleAttributes.erase(state);
    changed();
}

std::optional<NSTextAttributes> UISegmentedControl::titleTextAttributesForState(UIControlState state) const
{
    auto found = m_titleAttributes.find(state);
    if (found == m_titleAttributes.end())
        return std::nullopt;
    return found->second;
}

void UISegmentedControl::tintColorDidChange()
{
    UIControl::tintColorDidChange();
    setNeedsDisplay();
}

// Starts from the normal-state attributes. For the selected segment, the font and colour of the
// selected-state entry override them when present. If there is no selected-state entry at all, the
// colour is reset so the dark default applies instead of the normal colour. A selected-state entry
// that has no colour keeps the normal colour. Whatever is still unset falls back to a 13-point
// system font, and to the dark background colour when selected or the tint otherwise.
NSTextAttributes UISegmentedControl::attributesFor(bool selected) const
{
    NSTextAttributes attributes;
    if (auto normal = titleTextAttributesForState(UIControlStateNormal))
        attributes = *normal;
    if (selected) {
        if (auto own = titleTextAttributesForState(UIControlStateSelected)) {
            if (own->font)
                attributes.font = own->font;
            if (own->foregroundColor)
                attributes.foregroundColor = own->foregroundColor;
        } else {
            attributes.foregroundColor = nullptr;
        }
    }
    if (!attributes.font)
        attributes.font = UIFont::systemFontOfSize(13);
    if (!attributes.foregroundColor)
        attributes.foregroundColor = selected ? darkBackground() : tintColor();
    // Titles are always centred and truncated at the tail, whatever the stored attributes say.
    attributes.paragraphStyle = NSParagraphStyle { NSTextAlignment::Center, NSLineBreakMode::ByTruncatingTail };
    return attributes;
}

// Measures with the unselected attributes, so the fitted size does not depend on which segment is
// selected. An empty title measures as zero.
CGSize UISegmentedControl::contentSize(const Segment& segment) const
{
    if (const auto* image = std::get_if<std::shared_ptr<UIImage>>(&segment.content))
        return (*image)->size();
    const auto& title = std::get<std::string>(segment.content);
    if (title.empty())
        return CGSizeZero;
    return NSStringDrawing::sizeWithAttributes(title, attributesFor(false));
}

// Segments with a width of their own keep it, and the rest split whatever bounds width is left
// over. For example, bounds 300 and widths [100, 0, 0] give fixed 100, shared 2, and a share of
// 100 each. When the fixed widths exceed the bounds the share is 0, and the fixed segments run
// past the right edge.
std::vector<CGFloat> UISegmentedControl::segmentWidths() const
{
    std::vector<CGFloat> widths(m_segments.size(), 0);
    CGFloat fixed = 0;
    size_t shared = 0;
    for (const auto& segment : m_segments) {
        fixed += segment.width;
        shared += segment.width > 0 ? 0 : 1;
    }
    const CGFloat share = shared ? std::max<CGFloat>(0, bounds().width() - fixed) / CGFloat(shared) : 0;
    for (size_t i = 0; i < m_segments.size(); ++i)
        widths[i] = m_segments[i].width > 0 ? m_segments[i].width : share;
    return widths;
}

// Adds up the widths before the index to find x; the rectangle always covers the full height of
// the bounds. An index out of range gives CGRectNull.
CGRect UISegmentedControl::rectForSegmentAtIndex(size_t index) const
{
    if (index >= m_segments.size())
        return CGRectNull;
    const auto widths = segmentWidths();
    CGFloat x = bounds().minX();
    for (size_t i = 0; i < index; ++i)
        x += widths[i];
    return { { x, bounds().minY() }, { widths[index], bounds().height() } };
}

std::optional<size_t> UISegmentedControl::segmentAtPoint(CGPoint point) const
{
    // A point outside the bounds hits nothing, even where a fixed-width segment runs past the
    // edge; otherwise the first segment whose rectangle contains the point wins.
    if (!CGRectContainsPoint(bounds(), point))
        return std::nullopt;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        if (CGRectContainsPoint(rectForSegmentAtIndex(i), point))
            return i;
    }
    return std::nullopt;
}

// Every shared segment is made as wide as the widest content plus 12 on each side, and fixed
// widths are added as they are. For example, titles 40 and 60 wide give widest 84 and a total of
// 168; the total is rounded up. The height is always defaultHeight, and the argument is ignored.
CGSize UISegmentedControl::sizeThatFits(CGSize) const
{
    CGFloat widest = 0;
    CGFloat fixed = 0;
    size_t shared = 0;
    for (const auto& segment : m_segments) {
        if (segment.width > 0) {
            fixed += segment.width;
            continue;
        }
        ++shared;
        widest = std::max(widest, contentSize(segment).width + 2 * contentPadding);
    }
    return { std::ceil(fixed + widest * CGFloat(shared)), defaultHeight };
}

void UISegmentedControl::drawRect(cairo_t* cr, CGRect)
{
    // Insets the box by half the line width so the 1-point outline lies wholly inside the bounds;
    // when nothing is left there is nothing to draw.
    const CGRect box = CGRectInset(bounds(), lineWidth / 2, lineWidth / 2);
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const double controlAlpha = isEnabled() ? 1 : disabledAlpha;
    const auto tint = tintColor();
    const auto selectedFill = m_selectedTintColor ? m_selectedTintColor : tint;

    // The fills are clipped to the rounded outline so the end segments follow the corners. The
    // clip is restored before stroking so the outer half of the outline is not cut away.
    cairo_save(cr);
    roundedRectPath(cr, box, segmentCornerRadius);
    cairo_clip(cr);
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const CGRect segmentRect = rectForSegmentAtIndex(i);
        const bool selected = int64_t(i) == m_selectedIndex;
        if (selected) {
            selectedFill->setSourceOn(cr, controlAlpha);
            cairo_rectangle(cr, segmentRect.minX(), segmentRect.minY(), segmentRect.width(), segmentRect.height());
            cairo_fill(cr);
        } else if (m_highlightedSegment == i) {
            tint->setSourceOn(cr, 0.2 * controlAlpha);
            cairo_rectangle(cr, segmentRect.minX(), segmentRect.minY(), segmentRect.width(), segmentRect.height());
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);

    tint->setSourceOn(cr, controlAlpha);
    cairo_set_line_width(cr, lineWidth);
    roundedRectPath(cr, box, segmentCornerRadius);
    cairo_stroke(cr);
    // A divider is drawn at the left edge of every segment after the first, and all of them go out
    // in one stroke.
    for (size_t i = 1; i < m_segments.size(); ++i) {
        const double x = rectForSegmentAtIndex(i).minX();
        cairo_move_to(cr, x, box.minY());
        cairo_line_to(cr, x, box.maxY());
    }
    cairo_stroke(cr);

    for (size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& segment = m_segments[i];
        const CGRect segmentRect = rectForSegmentAtIndex(i);
        const bool selected = int64_t(i) == m_selectedIndex;
        // Content alpha combines the control's state with the segment's, so a disabled segment in
        // an enabled control draws at 0.35.
        const double alpha = controlAlpha * (segment.enabled ? 1 : disabledAlpha);
        NSTextAttributes attributes = attributesFor(selected);
        if (const auto* image = std::get_if<std::shared_ptr<UIImage>>(&segment.content)) {
            const CGSize size = (*image)->size();
            const CGRect rect { { std::round(CGRectGetMidX(segmentRect) - size.width / 2),
                                  std::round(CGRectGetMidY(segmentRect) - size.height / 2) },
                                size };
            // Images are redrawn as templates in the title colour unless their rendering mode is
            // AlwaysOriginal.
            auto drawn = (*image)->renderingMode() == UIImageRenderingMode::AlwaysOriginal
                ? *image
                : (*image)->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate);
            drawn->drawInRect_tintColor_alpha(cr, rect, attributes.foregroundColor.get(), alpha);
            continue;
        }
        const auto& title = std::get<std::string>(segment.content);
        if (title.empty())
            continue;
        // Titles take the alpha by scaling their colour's own alpha, since the text drawing takes
        // no separate alpha.
        if (alpha < 1)
            attributes.foregroundColor = attributes.foregroundColor->colorWithAlphaComponent(
                attributes.foregroundColor->alpha() * alpha);
        const CGFloat lineHeight = attributes.font->lineHeight();
        // The title box is inset 4 on each side and centred vertically on one line height, with
        // its width never below zero.
        const CGRect textRect { { segmentRect.minX() + 4, CGRectGetMidY(segmentRect) - lineHeight / 2 },
                                { std::max<CGFloat>(0, segmentRect.width() - 8), lineHeight + 1 } };
        NSStringDrawing::drawWithRect_options_attributes(
            cr, title, textRect, NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingTruncatesLastVisibleLine, attributes);
    }
}

bool UISegmentedControl::beginTrackingWithTouch_withEvent(UITouch& touch, UIEvent* event)
{
    // Beginning is handled the same way as moving, so the segment under the first touch is
    // highlighted at once.
    return continueTrackingWithTouch_withEvent(touch, event);
}

bool UISegmentedControl::continueTrackingWithTouch_withEvent(UITouch& touch, UIEvent*)
{
    // A disabled segment under the touch counts as no segment, so it never highlights. A redraw is
    // requested only when the highlight changes, and returning true keeps tracking going even
    // outside the control.
    auto segment = segmentAtPoint(touch.locationInView(this));
    if (segment && !m_segments[*segment].enabled)
        segment.reset();
    if (segment != m_highlightedSegment) {
        m_highlightedSegment = segment;
        setNeedsDisplay();
    }
    return true;
}

void UISegmentedControl::endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event)
{
    // A null touch has no location, so the highlight is only cleared and nothing is selected.
    std::optional<size_t> segment;
    if (touch)
        segment = segmentAtPoint(touch->locationInView(this));
    m_highlightedSegment.reset();
    setNeedsDisplay();
    if (!segment || !m_segments[*segment].enabled)
        return;
    // Ending on the segment that is already selected sends nothing, unless the control is
    // momentary, where the index is normally none.
    if (!m_momentary && int64_t(*segment) == m_selectedIndex)
        return;
    // Holds a reference so that a target dropping the control while the actions run cannot destroy
    // it before this method finishes.
    const auto keep = shared_from_this();
    m_selectedIndex = int64_t(*segment);
    sendActions(UIControlEventValueChanged | UIControlEventPrimaryActionTriggered, event);
    // A momentary control drops the selection after its actions have seen it. The redraw requested
    // above then shows no selection.
    if (m_momentary)
        m_selectedIndex = UISegmentedControlNoSegment;
}

// Cancelling neither selects anything nor sends anything; it only removes the highlight.
void UISegmentedControl::cancelTrackingWithEvent(UIEvent*)
{
    m_highlightedSegment.reset();
    setNeedsDisplay();
}

} // namespace platform
