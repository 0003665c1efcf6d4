#pragma once

#include "CGGeometry.h"
#include "UIKitForward.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

// Where a touch is in its life (values as the platform numbers them).
enum class UITouchPhase {
    Began = 0,
    Moved = 1,
    Stationary = 2,
    Ended = 3,
    Cancelled = 4,
};

// What touches the screen: a finger, an indirect pointer, or a stylus (the platform's pencil).
enum class UITouchType {
    Direct = 0,
    Indirect = 1,
    Pencil = 2,
    Stylus = Pencil,
};

// One finger or stylus on the screen, from the moment it touches to the moment it lifts: where it
// is, in which phase, how hard it presses, and the view it began in. The window's event source
// (TouchSynthesizer: scripted sequences in tests, mouse, touchscreen and pen in the desktop host)
// makes and updates touches; the window chooses the view by hit testing when the touch begins
// and keeps it until the touch ends, and gives the touch to the gesture recognisers of that view
// and its ancestors. The samples of an event between two deliveries (coalesced) and the
// platform's guesses of where the touch goes next (predicted) are snapshots of this class
// (UIEvent). Main thread only.
//
// The touch does not own its view or window: a view that goes away while the touch is down
// receives nothing more, and view() answers null.
class UITouch : public std::enable_shared_from_this<UITouch> {
public:
    virtual ~UITouch();

    // Where the touch is, in the view's coordinates; a null view is the window's coordinate system.
    CGPoint locationInView(const UIView* view) const;
    // Where it was at the event before.
    CGPoint previousLocationInView(const UIView* view) const;
    // The same at the input's own resolution (a stylus reports finer than a point); equal to the
    // locations when the input has no finer resolution.
    CGPoint preciseLocationInView(const UIView* view) const;
    CGPoint precisePreviousLocationInView(const UIView* view) const;

    // How hard the touch presses; 1 is an average touch. 0 when the input measures no force, and
    // then maximumPossibleForce is 0 too.
    CGFloat force() const { return m_force; }
    CGFloat maximumPossibleForce() const { return m_maximumPossibleForce; }
    UITouchType type() const { return m_type; }
    // A stylus's tilt: the angle between the pen and the screen (pi/2 upright; fingers always
    // answer pi/2), and the direction it leans towards in the screen's plane, in radians from
    // the x axis (0 when upright or not reported). The window's coordinates are the views'
    // here: the tree has no rotated views.
    CGFloat altitudeAngle() const { return m_altitudeAngle; }
    CGFloat azimuthAngleInView(const UIView* view) const
    {
        (void)view;
        return m_azimuthAngle;
    }
    // Seconds of clock uptime (Clock::current()) of the touch's latest change.
    double timestamp() const { return m_timestamp; }
    UITouchPhase phase() const { return m_phase; }
    // 1 for a first tap, 2 when the touch began soon after and near a tap that just ended, ...
    size_t tapCount() const { return m_tapCount; }

    // The view the touch began in (hit testing), or null when it hit nothing or the view is gone.
    UIView* view() const;
    UIWindow* window() const;
    // The gesture recognisers that receive the touch.
    std::vector<std::shared_ptr<UIGestureRecognizer>> gestureRecognizers() const;

private:
    friend class TouchSynthesizer;
    friend class UIEvent;
    friend class UIGestureEnvironment;
    friend class UIGestureRecognizer;

    UITouch() = default;
    // A copy of the touch's current values, for an event's coalesced and predicted samples.
    std::shared_ptr<UITouch> snapshot() const;
    CGPoint fromWindow(CGPoint point, const UIView* view) const;

    // Values (window points).
    CGPoint m_location {};
    CGPoint m_previousLocation {};
    CGPoint m_preciseLocation {};
    CGPoint m_precisePreviousLocation {};
    CGFloat m_force = 0;
    CGFloat m_maximumPossibleForce = 0;
    CGFloat m_altitudeAngle = CGFloat(1.5707963267948966);
    CGFloat m_azimuthAngle = 0;
    UITouchType m_type = UITouchType::Direct;
    double m_timestamp = 0;
    UITouchPhase m_phase = UITouchPhase::Began;
    size_t m_tapCount = 1;
    std::weak_ptr<UIResponder> m_view;
    std::weak_ptr<UIResponder> m_window;
    std::vector<std::weak_ptr<UIGestureRecognizer>> m_gestureRecognizers;

    // Delivery to the touch's view (UIGestureEnvironment): whether the touch has been given its
    // view and recognisers, whether the view has had began and
    // whether it is done with the touch (ended, cancelled, or never to receive it), what is held
    // back by recognisers that delay touches, and whether a recogniser that cancels touches in
    // its view has taken the touch.
    bool m_hitTested = false;
    bool m_viewBeganDelivered = false;
    bool m_viewFinished = false;
    bool m_heldBegan = false;
    bool m_heldEnded = false;
    bool m_cancelledByRecognizer = false;
};

} // namespace platform
