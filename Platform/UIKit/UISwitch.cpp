/*
 * Draws the switch's track itself as a rounded shape in drawRect, while the thumb is a separate
 * outlined subview whose frame placeThumb derives from m_on and the bounds. setOn_animated stores
 * the new value at once, marks the track for redraw and moves the thumb, inside an animation block
 * when asked. The colour setters for the track only mark the view for redraw, whereas the thumb
 * colour goes straight to the thumb view. A touch that ends inside flips the value with animation
 * and then sends value changed together with the primary action.
 */
#include "UISwitch.h"

#include "UIColor.h"
#include "UIControlPartView.h"
#include "UITouch.h"

#include <cairo.h>

#include <cmath>

namespace platform {

namespace {
// The gap between the thumb and the track's edge on every side; the thumb's side is the height
// less twice this.
constexpr CGFloat thumbInset = 2;
}

std::shared_ptr<UISwitch> UISwitch::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UISwitch>(new UISwitch(frame));
}

UISwitch::UISwitch(CGRect frame)
    : UIControl({ frame.origin, { width, height } })
    , m_thumb(UIControlPartView::initWithFrame(CGRectZero))
{
    setOpaque(false);
    m_thumb->setOutlined(true);
    m_thumb->setFillColor(UIColor::colorWithWhite_alpha(0.95, 1));
    addSubview(m_thumb);
    // The thumb was made with a zero frame; placing it here gives it the off position before any
    // layout pass runs.
    placeThumb();
}

UISwitch::~UISwitch() = default;

// Keeps the fixed size whatever size is asked for, so the thumb arithmetic in placeThumb always
// sees a 51 x 31 box.
void UISwitch::setFrame(CGRect frame) { UIControl::setFrame({ frame.origin, { width, height } }); }

void UISwitch::setOn_animated(bool on, bool animated)
{
    // Setting the current value does nothing: no redraw and no thumb movement.
    if (on == m_on)
        return;
    m_on = on;
    setNeedsDisplay();
    // With animations disabled globally, an animated request falls through to an immediate
    // placement.
    if (animated && UIView::areAnimationsEnabled())
        UIView::animateWithDuration_animations(animationDuration, [this] { placeThumb(); });
    else
        placeThumb();
}

void UISwitch::setOnTintColor(std::shared_ptr<UIColor> color)
{
    m_onTintColor = std::move(color);
    setNeedsDisplay();
}

void UISwitch::setOffTintColor(std::shared_ptr<UIColor> color)
{
    m_offTintColor = std::move(color);
    setNeedsDisplay();
}

void UISwitch::setThumbTintColor(std::shared_ptr<UIColor> color)
{
    m_thumbTintColor = std::move(color);
    // A null colour restores the default near-white thumb rather than leaving the old colour.
    m_thumb->setFillColor(m_thumbTintColor ? m_thumbTintColor : UIColor::colorWithWhite_alpha(0.95, 1));
}

void UISwitch::tintColorDidChange()
{
    UIControl::tintColorDidChange();
    setNeedsDisplay();
}

void UISwitch::stateDidChange()
{
    UIControl::stateDidChange();
    // The thumb dims itself here; the track dims through the isEnabled check in drawRect.
    m_thumb->setAlpha(isEnabled() ? 1 : 0.5);
}

void UISwitch::placeThumb()
{
    const CGRect box = bounds();
    // With bounds 0, 0, 51 x 31 the side is 31 - 4 = 27; off puts x at 2, on puts x at 51 - 2 - 27
    // = 22.
    const CGFloat side = box.height() - 2 * thumbInset;
    const CGFloat x = m_on ? box.maxX() - thumbInset - side : box.minX() + thumbInset;
    m_thumb->setFrame({ { x, box.minY() + thumbInset }, { side, side } });
}

void UISwitch::layoutSubviews()
{
    UIControl::layoutSubviews();
    placeThumb();
}

void UISwitch::drawRect(cairo_t* cr, CGRect)
{
    const CGRect box = bounds();
    const double radius = box.height() / 2;
    cairo_new_path(cr);
    // Two half circles of radius height / 2, the left one from the bottom round to the top, the
    // right one from the top round to the bottom; closing the path joins them with straight edges
    // into a pill shape.
    cairo_arc(cr, box.minX() + radius, box.minY() + radius, radius, M_PI / 2, 3 * M_PI / 2);
    cairo_arc(cr, box.maxX() - radius, box.minY() + radius, radius, -M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    std::shared_ptr<UIColor> fill;
    if (m_on)
        fill = m_onTintColor ? m_onTintColor : tintColor();
    else
        fill = m_offTintColor ? m_offTintColor : UIColor::colorWithWhite_alpha(0.25, 1);
    // A disabled switch draws its track at half opacity.
    fill->setSourceOn(cr, isEnabled() ? 1 : 0.5);
    cairo_fill(cr);
}

void UISwitch::endTrackingWithTouch_withEvent(UITouch* touch, UIEvent* event)
{
    // Without a touch, or when the touch ended outside the control, the value stays and no action
    // is sent.
    if (!touch || !isTouchInside())
        return;
    // The value flips before the actions go out, so targets that read isOn see the new state.
    setOn_animated(!m_on, true);
    sendActions(UIControlEventValueChanged | UIControlEventPrimaryActionTriggered, event);
}

} // namespace platform
