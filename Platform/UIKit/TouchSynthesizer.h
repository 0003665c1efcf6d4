#pragma once

#include "CGGeometry.h"
#include "UIKitForward.h"
#include "UITouch.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// The window's touch input: turns fingers, a mouse or a pen into UITouches and touch events and
// sends them through UIWindow::sendEvent. Tests script touch sequences with it (on the virtual
// clock: advance the run loop between calls); the desktop host feeds it mouse, touchscreen and
// pen events. Each call sends one event holding the touches it changes and every other touch
// still down (stationary), stamped with the clock's uptime; the system's side of a touch (tap
// count, maximum force, previous locations) is worked out here. Main thread only.
//
// Touches are named by the caller's identifiers (a finger slot, a mouse button, a pen); an
// identifier is free again once its touch has lifted. Bad input (an identifier already down or
// not down, a location that is not a number) is refused with a log line and sends nothing.
class TouchSynthesizer {
public:
    // The stylus's maximum force, as the platform's pencil reports it.
    static constexpr CGFloat pencilMaximumPossibleForce = 4.166666666666667;

    // One sample of a touch: where (window points), how hard, and optionally where at the
    // input's finer resolution and when (clock uptime; unset: spread evenly since the touch's
    // last event, or the event's time for the current sample).
    struct Sample {
        CGPoint location {};
        CGFloat force = 0;
        std::optional<CGPoint> preciseLocation;
        std::optional<double> timestamp;
        // A stylus's tilt (UITouch::altitudeAngle, azimuthAngleInView); unset: upright.
        std::optional<CGFloat> altitudeAngle;
        std::optional<CGFloat> azimuthAngle;
    };

    // One touch's change in an event.
    struct Input {
        int identifier = 0;
        UITouchPhase phase = UITouchPhase::Moved; // Began, Moved, Ended or Cancelled
        Sample sample; // where the touch is now
        UITouchType type = UITouchType::Direct; // read when the touch begins
        // Samples the input took since the last event, oldest first, before `sample`.
        std::vector<Sample> coalesced;
        // Where the input expects the touch next, nearest first.
        std::vector<Sample> predicted;
    };

    explicit TouchSynthesizer(const std::shared_ptr<UIWindow>& window);
    ~TouchSynthesizer();
    TouchSynthesizer(const TouchSynthesizer&) = delete;
    TouchSynthesizer& operator=(const TouchSynthesizer&) = delete;

    // Sends one event with the changes; null when nothing valid was asked or the window is gone.
    std::shared_ptr<UIEvent> send(const std::vector<Input>& inputs);

    // Shortcuts for one touch.
    std::shared_ptr<UIEvent> down(int identifier, CGPoint location, UITouchType type = UITouchType::Direct,
                                  CGFloat force = 0);
    std::shared_ptr<UIEvent> move(int identifier, CGPoint location, CGFloat force = 0);
    // Lifts the touch where it is.
    std::shared_ptr<UIEvent> up(int identifier);
    std::shared_ptr<UIEvent> cancel(int identifier);
    // Several fingers down, or up, in one event (each finger's identifier is its index in the list).
    std::shared_ptr<UIEvent> downAll(const std::vector<CGPoint>& locations);
    std::shared_ptr<UIEvent> upAll();
    // Several touches moved in one event: identifier and new location.
    std::shared_ptr<UIEvent> moveAll(const std::vector<std::pair<int, CGPoint>>& moves);
    // Cancels every touch down (the window lost the input).
    std::shared_ptr<UIEvent> cancelAll();

    // The maximum force of a kind of touch: 0 (no force) for fingers and indirect pointers, as
    // on a tablet without force touch; the pencil's for a stylus. Forces are clamped to it.
    void setMaximumPossibleForce(UITouchType type, CGFloat maximum);

    // The touch of an identifier that is down, else null.
    std::shared_ptr<UITouch> touch(int identifier) const;
    size_t touchCount() const { return m_touches.size(); }

private:
    struct LastTap {
        double time = 0;
        CGPoint location {};
        size_t count = 0;
    };

    CGFloat maximumForce(UITouchType type) const;
    static bool valid(const Sample& sample);
    static void setTilt(UITouch& touch, const Sample& sample);
    std::shared_ptr<UITouch> makeSnapshot(const UITouch& touch, const Sample& sample, CGPoint previous,
                                          CGPoint precisePrevious, double time, UITouchPhase phase) const;

    std::weak_ptr<UIWindow> m_window;
    std::map<int, std::shared_ptr<UITouch>> m_touches;
    std::vector<int> m_order; // identifiers in the order their touches began
    std::map<UITouchType, CGFloat> m_maximumForce;
    std::optional<LastTap> m_lastTap;
};

} // namespace platform
