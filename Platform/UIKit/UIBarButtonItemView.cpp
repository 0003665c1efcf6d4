/*
 * Draws one title or image item and turns touches into its action. The view holds its item only
 * weakly: every method first locks it and does little or nothing if it is gone. Title attributes
 * come from the item's effective attributes. They are then darkened to contrast with the nearest
 * light bar above the view, and faded while pressed. The touch methods move a highlighted flag,
 * which picks the drawing state. A touch that ends within a wide margin of the bounds calls
 * performAction.
 */
#include "UIBarButtonItemView.h"

#include "NSStringDrawing.h"
#include "UIBarButtonItem.h"
#include "UIBarView.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UITouch.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace platform {

namespace {

// How far outside its bounds a finger may lift and still count as a tap, as for the platform's controls.
constexpr CGFloat kTouchMargin = 70;
// How much of its colour a pressed item keeps.
constexpr double kPressedAlpha = 0.2;

// Bar buttons are text to read: on a light bar they keep the contrast legibility rules ask of text.
constexpr double kMinimumContrastOnLightBars = 4.5;

// A bar item's image is a shape in the tint colour unless it asks for its own pixels.
std::shared_ptr<UIImage> shapeOf(const std::shared_ptr<UIImage>& image)
{
    // A null image, or one with an explicit rendering mode, is returned as it is. Only the
    // Automatic mode is turned into a template.
    if (!image || image->renderingMode() != UIImageRenderingMode::Automatic)
        return image;
    return image->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate);
}

} // namespace

std::shared_ptr<UIBarButtonItemView> UIBarButtonItemView::initWithItem(const std::shared_ptr<UIBarButtonItem>& item)
{
    // The view keeps a weak reference, so the bar's entry, not the view, decides how long the item
    // lives.
    auto view = std::shared_ptr<UIBarButtonItemView>(new UIBarButtonItemView);
    view->m_item = item;
    view->refresh();
    return view;
}

UIBarButtonItemView::UIBarButtonItemView()
    : UIView(CGRectZero)
{
    // Non-opaque: only the title or image is drawn, and the bar's background shows around it.
    setOpaque(false);
}

void UIBarButtonItemView::setAppearanceContainers(std::vector<std::string> containers)
{
    m_containers = std::move(containers);
    // Containers decide which proxy attributes the title takes, so a change needs a redraw.
    refresh();
}

void UIBarButtonItemView::refresh()
{
    auto item = m_item.lock();
    // A disabled item, or one that is gone, takes no touches. Clearing the highlight stops a press
    // that was under way when the item was disabled from leaving it drawn pressed.
    setUserInteractionEnabled(item && item->isEnabled());
    if (item && !item->isEnabled())
        m_highlighted = false;
    setNeedsDisplay();
}

void UIBarButtonItemView::tintColorDidChange() { setNeedsDisplay(); }

void UIBarButtonItemView::setShowsDataText(bool data)
{
    if (data == m_showsDataText)
        return;
    m_showsDataText = data;
    setNeedsDisplay();
}

NSTextAttributes UIBarButtonItemView::currentTitleTextAttributes() const
{
    auto item = m_item.lock();
    if (!item)
        return {};
    // Disabled outranks highlighted, so a disabled item is never drawn in the highlighted state.
    UIControlState state = UIControlStateNormal;
    if (!item->isEnabled())
        state = UIControlStateDisabled;
    else if (m_highlighted)
        state = UIControlStateHighlighted;
    NSTextAttributes attributes = item->effectiveTitleTextAttributesForState(state, m_containers, tintColor());
    // The contrast adjustment runs before the press fade, so the fade works on the darkened
    // colour.
    if (attributes.foregroundColor)
        attributes.foregroundColor = legibleOnBar(attributes.foregroundColor);
    if (m_showsDataText)
        attributes.contextualAlternates = false;
    // A press fades the title unless the item has its own look for it.
    if (m_highlighted && !item->titleTextAttributesForState(UIControlStateHighlighted) && attributes.foregroundColor)
        attributes.foregroundColor = attributes.foregroundColor->colorWithAlphaComponent(attributes.foregroundColor->alpha()
                                                                                         * kPressedAlpha);
    // Example: an opaque colour pressed, with no highlighted attributes set on the item, comes out
    // at alpha 0.2. Proxy attributes for highlighted do not stop this fade.
    return attributes;
}

CGSize UIBarButtonItemView::sizeThatFits(CGSize size) const
{
    auto item = m_item.lock();
    if (!item)
        return {};
    CGSize content;
    // If the item has both, the image wins, the same choice drawRect makes.
    if (item->image()) {
        content = item->image()->size();
    } else if (!item->title().empty()) {
        content = NSStringDrawing::sizeWithAttributes(item->title(), currentTitleTextAttributes());
        // Rounding up to whole points stops the title from being cut off. Example: 40.3 by 20.2
        // becomes 41 by 21.
        content = { std::ceil(content.width), std::ceil(content.height) };
    }
    // A set width above 0 replaces the content width plus padding. Example: for a 41-point title,
    // the width is 41 + 2 × 6 = 53. With a proposed height of 44 the height is max(21, 44) = 44.
    CGFloat width = item->width() > 0 ? item->width() : content.width + 2 * kHorizontalPadding;
    return { width, std::max(content.height, size.height) };
}

CGRect UIBarButtonItemView::contentRect() const
{
    auto item = m_item.lock();
    const CGRect area = bounds();
    if (!item)
        return { area.origin, { 0, 0 } };
    CGSize content;
    if (item->image())
        content = item->image()->size();
    else if (!item->title().empty())
        content = NSStringDrawing::sizeWithAttributes(item->title(), currentTitleTextAttributes());
    // The content is centred in the bounds. Unlike sizeThatFits, the title size is not rounded
    // here, so the origin can fall on a fraction of a point.
    return { { area.minX() + (area.width() - content.width) / 2, area.minY() + (area.height() - content.height) / 2 },
             content };
}

void UIBarButtonItemView::drawRect(cairo_t* cr, CGRect)
{
    auto item = m_item.lock();
    if (!item)
        return;
    const CGRect content = contentRect();
    // Returning after the image means a title is never drawn over an image.
    if (auto image = shapeOf(item->image())) {
        // The item's own tint comes before the view's inherited tint, and both go through the
        // light-bar contrast check.
        std::shared_ptr<UIColor> tint = legibleOnBar(item->tintColor() ? item->tintColor() : tintColor());
        double alpha = 1;
        // These alphas match the title's disabled fade (0.35) and press fade (kPressedAlpha).
        if (!item->isEnabled())
            alpha = 0.35;
        else if (m_highlighted)
            alpha = kPressedAlpha;
        image->drawInRect_tintColor_alpha(cr, content, tint.get(), alpha);
        return;
    }
    if (!item->title().empty())
        NSStringDrawing::drawAtPoint_withAttributes(cr, item->title(), content.origin, currentTitleTextAttributes());
}

std::shared_ptr<UIColor> UIBarButtonItemView::legibleOnBar(std::shared_ptr<UIColor> color) const
{
    if (!color)
        return color;
    // The walk stops at the nearest UIBarView ancestor. With none, the colour is returned
    // unchanged.
    for (UIView* view = superview(); view; view = view->superview()) {
        auto* bar = dynamic_cast<UIBarView*>(view);
        if (!bar)
            continue;
        const auto fill = bar->barBackground() ? bar->barBackground()->fillColor() : nullptr;
        // A dark bar's light tint reads already; a bar drawn by an image tells no colour.
        if (!fill || fill->relativeLuminance() < 0.5)
            return color;
        // Against a light fill the colour is darkened until it reaches a 4.5:1 contrast.
        return color->colorDarkenedToContrast_against(kMinimumContrastOnLightBars, *fill);
    }
    return color;
}

bool UIBarButtonItemView::touchIsInside(const UITouchSet& touches) const
{
    // Only the first touch counts. An empty set, or a null first touch, is never inside.
    if (touches.empty() || !touches.front())
        return false;
    const CGPoint point = touches.front()->locationInView(this);
    // The bounds grow by 70 points on each side. Example: a 53-point-wide view accepts x from -70
    // to 123.
    return CGRectContainsPoint(CGRectInset(bounds(), -kTouchMargin, -kTouchMargin), point);
}

void UIBarButtonItemView::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    setNeedsDisplay();
}

void UIBarButtonItemView::touchesBegan_withEvent(const UITouchSet&, UIEvent*)
{
    auto item = m_item.lock();
    // A press on a disabled item, or on one that is gone, does not highlight.
    setHighlighted(item && item->isEnabled());
}

void UIBarButtonItemView::touchesMoved_withEvent(const UITouchSet& touches, UIEvent*)
{
    auto item = m_item.lock();
    // Moving out beyond the margin removes the highlight, and moving back restores it, while the
    // finger stays down.
    setHighlighted(item && item->isEnabled() && touchIsInside(touches));
}

void UIBarButtonItemView::touchesEnded_withEvent(const UITouchSet& touches, UIEvent*)
{
    // Whether the touch was inside is read before the highlight is cleared, so the view is drawn
    // unpressed before the action runs.
    const bool inside = touchIsInside(touches);
    setHighlighted(false);
    if (!inside)
        return;
    // The action may replace the bar's items and so release this view.
    auto keepAlive = shared_from_this();
    // The item may have been released by then, and then the tap does nothing.
    if (auto item = m_item.lock())
        item->performAction();
}

// A cancelled touch only removes the highlight and never fires the action.
void UIBarButtonItemView::touchesCancelled_withEvent(const UITouchSet&, UIEvent*) { setHighlighted(false); }

} // namespace platform
