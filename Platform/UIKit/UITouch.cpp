/*
 * Answers a touch's questions from the values TouchSynthesizer and the gesture code store in it.
 * The locations are kept in window points and converted into a view's coordinates on demand. The
 * view and window are held weakly and answer null once they are gone. gestureRecognizers keeps
 * only the recognisers that are alive and still tracking this touch. snapshot makes a detached
 * copy for coalesced and predicted samples.
 */
#include "UITouch.h"

#include "UIGestureRecognizer.h"
#include "UIWindow.h"

namespace platform {

UITouch::~UITouch() = default;

// The view is held as a UIResponder; the cast answers null when it has expired or is not a UIView.
UIView* UITouch::view() const { return dynamic_cast<UIView*>(m_view.lock().get()); }

UIWindow* UITouch::window() const { return dynamic_cast<UIWindow*>(m_window.lock().get()); }

CGPoint UITouch::fromWindow(CGPoint point, const UIView* view) const
{
    if (!view)
        return point;
    // The stored point is in window coordinates, so it is converted from the window into the given
    // view.
    return view->convertPoint_fromView(point, window());
}

CGPoint UITouch::locationInView(const UIView* view) const { return fromWindow(m_location, view); }

CGPoint UITouch::previousLocationInView(const UIView* view) const { return fromWindow(m_previousLocation, view); }

CGPoint UITouch::preciseLocationInView(const UIView* view) const { return fromWindow(m_preciseLocation, view); }

CGPoint UITouch::precisePreviousLocationInView(const UIView* view) const
{
    return fromWindow(m_precisePreviousLocation, view);
}

std::vector<std::shared_ptr<UIGestureRecognizer>> UITouch::gestureRecognizers() const
{
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
    for (const auto& weak : m_gestureRecognizers) {
        auto recognizer = weak.lock();
        if (!recognizer)
            continue;
        // A recogniser that is alive but has dropped this touch from its m_touches is left out,
        // even though its weak entry remains here.
        for (const auto& tracked : recognizer->m_touches) {
            if (tracked.get() == this) {
                recognizers.push_back(recognizer);
                break;
            }
        }
    }
    return recognizers;
}

std::shared_ptr<UITouch> UITouch::snapshot() const
{
    // The private constructor rules out make_shared.
    std::shared_ptr<UITouch> copy(new UITouch);
    copy->m_location = m_location;
    copy->m_previousLocation = m_previousLocation;
    copy->m_preciseLocation = m_preciseLocation;
    copy->m_precisePreviousLocation = m_precisePreviousLocation;
    copy->m_force = m_force;
    copy->m_maximumPossibleForce = m_maximumPossibleForce;
    copy->m_altitudeAngle = m_altitudeAngle;
    copy->m_azimuthAngle = m_azimuthAngle;
    copy->m_type = m_type;
    copy->m_timestamp = m_timestamp;
    copy->m_phase = m_phase;
    copy->m_tapCount = m_tapCount;
    // The view and window references are copied, but the recogniser list is not, so a snapshot
    // reports no recognisers.
    copy->m_view = m_view;
    copy->m_window = m_window;
    // A snapshot is a record of values: it takes part in no delivery.
    copy->m_viewFinished = true;
    return copy;
}

} // namespace platform
