/*
 * Keeps a control's enabled, selected and highlighted flags, turns one tracked touch into control
 * events, and calls the registered actions for them. A touch runs from touchesBegan through
 * touchesMoved to touchesEnded or touchesCancelled. m_touch, m_touchActive, m_tracking and
 * m_touchInside carry the state between those calls, and finishTracking resets it.
 */
#include "UIControl.h"

#include "UIKitMainThread.h"
#include "UITouch.h"

#include <algorithm>

namespace platform {

std::shared_ptr<UIControl> UIControl::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UIControl>(new UIControl(frame));
}

UIControl::UIControl(CGRect frame)
    : UIView(frame)
{
}

UIControl::~UIControl() = default;

void UIControl::setEnabled(bool enabled)
{
    // Unchanged values return early, so no redraw is requested.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // The highlight is cleared directly rather than through setHighlighted, so stateDidChange runs
    // once for both changes.
    if (!enabled)
        m_highlighted = false;
    stateDidChange();
}

void UIControl::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    stateDidChange();
}

void UIControl::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    stateDidChange();
}

UIControlState UIControl::state() const
{
    // The bits combine: a highlighted, selected control reports 1 | 4 = 5.
    UIControlState state = UIControlStateNormal;
    if (m_highlighted)
        state |= UIControlStateHighlighted;
    if (!m_enabled)
        state |= UIControlStateDisabled;
    if (m_selected)
        state |= UIControlStateSelected;
    return state;
}

void UIControl::stateDidChange() { setNeedsDisplay(); }

void UIControl::setContentHorizontalAlignment(UIControlContentHorizontalAlignment alignment)
{
    if (alignment == m_horizontalAlignment)
        return;
    m_horizontalAlignment = alignment;
    setNeedsLayout();
    setNeedsDisplay();
}

void UIControl::setContentVerticalAlignment(UIControlContentVerticalAlignment alignment)
{
    if (alignment == m_verticalAlignment)
        return;
    m_verticalAlignment = alignment;
    setNeedsLayout();
    setNeedsDisplay();
}

size_t UIControl::addTarget_forControlEvents(Action action, UIControlEvents events)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!action || events == 0)
        return 0;
    // Identifiers start at 1 and are never reused. That leaves 0 free to mean "nothing registered"
    // here and "every action" in removal.
    const size_t identifier = m_nextIdentifier++;
    m_targets.push_back({ identifier, std::move(action), events });
    return identifier;
}

void UIControl::removeTarget_forControlEvents(size_t identifier, UIControlEvents events)
{
    for (auto& target : m_targets) {
        // Only the given events are cleared: removing TouchDown from an action registered for
        // TouchDown | TouchUpInside leaves it on TouchUpInside.
        if (identifier == 0 || target.identifier == identifier)
            target.events &= ~events;
    }
    std::erase_if(m_targets, [](const Target& target) { return target.events == 0; });
}

UIControlEvents UIControl::allControlEvents() const
{
    UIControlEvents events = 0;
    for (const auto& target : m_targets)
        events |= target.events;
    return events;
}

void UIControl::sendActions(UIControlEvents events, UIEvent* event)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // The actions may remove themselves or drop the last reference to the control.
    const auto keep = shared_from_this();
    // The copy means that actions added or removed during this loop count only from the next
    // event.
    const auto targets = m_targets;
    for (const auto& target : targets) {
        if (target.events & events)
            target.action(*this, event);
    }
}

bool UIControl::pointInsideTrackingArea(CGPoint point) const
{
    // Negative insets grow the bounds: a 100 x 40 control tracks from -70 to 170 across and from
    // -70 to 110 down.
    return CGRectContainsPoint(CGRectInset(bounds(), -touchDragMargin, -touchDragMargin), point);
}

bool UIControl::beginTrackingWithTouch_withEvent(UITouch&, UIEvent*) { return true; }
bool UIControl::continueTrackingWithTouch_withEvent(UITouch&, UIEvent*) { return true; }
void UIControl::endTrackingWithTouch_withEvent(UITouch*, UIEvent*) { }
void UIControl::cancelTrackingWithEvent(UIEvent*) { }

void UIControl::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // A disabled control passes the touches on as a plain view would. An enabled control that is
    // already tracking, or that gets an empty set, ignores them.
    if (!m_enabled || m_touchActive || touches.empty()) {
        if (!m_enabled)
            UIView::touchesBegan_withEvent(touches, event);
        return;
    }
    const auto keep = shared_from_this();
    // Only the first touch of the set is followed. It is held weakly, so the control does not keep
    // it alive.
    const auto& touch = touches.front();
    m_touch = touch;
    m_touchActive = true;
    m_touchInside = true;
    // Highlighting comes before beginTracking, so a subclass sees it there. The hook's answer
    // governs only the later hooks; TouchDown is sent either way.
    setHighlighted(true);
    m_tracking = beginTrackingWithTouch_withEvent(*touch, event);
    sendActions(touch->tapCount() > 1 ? UIControlEventTouchDown | UIControlEventTouchDownRepeat : UIControlEventTouchDown,
                event);
}

void UIControl::touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event)
{
    const auto touch = m_touch.lock();
    // Touches other than the tracked one are ignored, as are all touches once the tracked touch
    // object is gone. Only a disabled, idle control forwards them.
    if (!m_touchActive || !touch || std::find(touches.begin(), touches.end(), touch) == touches.end()) {
        if (!m_enabled && !m_touchActive)
            UIView::touchesMoved_withEvent(touches, event);
        return;
    }
    const auto keep = shared_from_this();
    const bool wasInside = m_touchInside;
    m_touchInside = pointInsideTrackingArea(touch->locationInView(this));
    setHighlighted(m_touchInside);
    if (m_tracking)
        m_tracking = continueTrackingWithTouch_withEvent(*touch, event);
    UIControlEvents events = m_touchInside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
    // Crossing the edge adds the enter or exit bit, so moving out sends DragOutside | DragExit in
    // one call.
    if (wasInside != m_touchInside)
        events |= m_touchInside ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
    sendActions(events, event);
}

void UIControl::touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event)
{
    const auto touch = m_touch.lock();
    if (!m_touchActive || !touch || std::find(touches.begin(), touches.end(), touch) == touches.end()) {
        if (!m_enabled && !m_touchActive)
            UIView::touchesEnded_withEvent(touches, event);
        return;
    }
    const auto keep = shared_from_this();
    // The final location decides inside or outside. endTracking runs before finishTracking, so the
    // hook still sees isTracking and isTouchInside unchanged.
    m_touchInside = pointInsideTrackingArea(touch->locationInView(this));
    if (m_tracking)
        endTrackingWithTouch_withEvent(touch.get(), event);
    // Captured here because finishTracking clears m_touchInside.
    const bool inside = m_touchInside;
    finishTracking();
    UIControlEvents events = UIControlEventTouchUpOutside;
    if (inside)
        events = UIControlEventTouchUpInside | (m_primaryActionOnTouchUpInside ? UIControlEventPrimaryActionTriggered : 0);
    sendActions(events, event);
}

void UIControl::touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event)
{
    const auto touch = m_touch.lock();
    // Unlike moved and ended, this still proceeds when the tracked touch object is gone, so the
    // tracking state is cleared anyway.
    if (!m_touchActive || (touch && std::find(touches.begin(), touches.end(), touch) == touches.end())) {
        if (!m_enabled && !m_touchActive)
            UIView::touchesCancelled_withEvent(touches, event);
        return;
    }
    const auto keep = shared_from_this();
    if (m_tracking)
        cancelTrackingWithEvent(event);
    finishTracking();
    sendActions(UIControlEventTouchCancel, event);
}

void UIControl::finishTracking()
{
    m_touchActive = false;
    m_tracking = false;
    m_touchInside = false;
    m_touch.reset();
    setHighlighted(false);
}

} // namespace platform
