/*
 * Holds one moment's touches together with each touch's coalesced and predicted samples, keyed by
 * the touch's address. The factory seeds each touch's coalesced list with a snapshot taken at
 * creation, which the event source may then replace. The setters and getters act only for touches
 * that belong to the event, and the view, window and recognizer queries filter the touch list in
 * its own order.
 */
#include "UIEvent.h"

#include "UIGestureRecognizer.h"
#include "UITouch.h"
#include "UIWindow.h"

#include <algorithm>

namespace platform {

UIEvent::UIEvent(UITouchSet touches, double timestamp)
    : m_touches(std::move(touches))
    , m_timestamp(timestamp)
{
    // Null entries are removed, so the loops below dereference each touch without a check.
    std::erase(m_touches, nullptr);
}

UIEvent::~UIEvent() = default;

std::shared_ptr<UIEvent> UIEvent::initWithTouches_timestamp(UITouchSet touches, double timestamp)
{
    // Built with new because the constructor is private.
    std::shared_ptr<UIEvent> event(new UIEvent(std::move(touches), timestamp));
    // The default samples are taken now, while the touches hold this moment's values.
    for (const auto& touch : event->m_touches)
        event->m_coalesced[touch.get()] = { touch->snapshot() };
    return event;
}

bool UIEvent::contains(const UITouch* touch) const
{
    // Compares by address, so only the very same touch object matches.
    return std::any_of(m_touches.begin(), m_touches.end(), [&](const auto& t) { return t.get() == touch; });
}

UITouchSet UIEvent::touchesForView(const UIView* view) const
{
    UITouchSet touches;
    if (!view)
        return touches;
    for (const auto& touch : m_touches) {
        UIView* touchView = touch->view();
        // A touch that has no view is skipped.
        if (touchView && touchView->isDescendantOfView(view))
            touches.push_back(touch);
    }
    return touches;
}

UITouchSet UIEvent::touchesForWindow(const UIWindow* window) const
{
    UITouchSet touches;
    if (!window)
        return touches;
    for (const auto& touch : m_touches) {
        if (touch->window() == window)
            touches.push_back(touch);
    }
    return touches;
}

UITouchSet UIEvent::touchesForGestureRecognizer(const UIGestureRecognizer* recognizer) const
{
    UITouchSet touches;
    if (!recognizer)
        return touches;
    for (const auto& touch : m_touches) {
        // The break adds a touch only once, even if the recognizer appears twice in its list.
        for (const auto& r : touch->gestureRecognizers()) {
            if (r.get() == recognizer) {
                touches.push_back(touch);
                break;
            }
        }
    }
    return touches;
}

UITouchSet UIEvent::coalescedTouchesForTouch(const std::shared_ptr<UITouch>& touch) const
{
    auto found = m_coalesced.find(touch.get());
    // A null touch or one outside the event yields an empty list rather than a stale entry.
    if (!touch || found == m_coalesced.end() || !contains(touch.get()))
        return {};
    return found->second;
}

UITouchSet UIEvent::predictedTouchesForTouch(const std::shared_ptr<UITouch>& touch) const
{
    auto found = m_predicted.find(touch.get());
    if (!touch || found == m_predicted.end() || !contains(touch.get()))
        return {};
    return found->second;
}

void UIEvent::setCoalescedTouches_forTouch(UITouchSet samples, const std::shared_ptr<UITouch>& touch)
{
    if (!touch || !contains(touch.get()))
        return;
    // Null samples are dropped first, so a list of only nulls counts as empty and falls back to
    // the touch's snapshot.
    std::erase(samples, nullptr);
    // The last sample is the touch itself; a list without samples keeps that one.
    if (samples.empty())
        samples.push_back(touch->snapshot());
    m_coalesced[touch.get()] = std::move(samples);
}

void UIEvent::setPredictedTouches_forTouch(UITouchSet samples, const std::shared_ptr<UITouch>& touch)
{
    if (!touch || !contains(touch.get()))
        return;
    std::erase(samples, nullptr);
    // Unlike the coalesced samples, an empty predicted list stays empty.
    m_predicted[touch.get()] = std::move(samples);
}

} // namespace platform
