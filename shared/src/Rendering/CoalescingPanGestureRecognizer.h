#pragma once

#include "UIPanGestureRecognizer.h"

#include <memory>

// The pan recogniser that paints: for every touch event it keeps the coalesced touches of the one
// touch it tracks (every sample taken between two deliveries, the latest last), the predicted
// ones, and the event's time stamp, so the stroke loses no sample and can draw ahead of the
// finger. A mouse's or a pen's drag keeps every sample from the press on until the pan begins, so
// that its stroke starts where the button went down rather than where the pan was recognised.
// Main thread only.
class CoalescingPanGestureRecognizer : public platform::UIPanGestureRecognizer {
public:
    static std::shared_ptr<CoalescingPanGestureRecognizer> initWithTarget(Action action);

    const platform::UITouchSet& recentTouches() const { return m_recentTouches; }
    const platform::UITouchSet& predictedTouches() const { return m_predictedTouches; }
    // Seconds of clock uptime.
    double touchEventTimeStamp() const { return m_touchEventTimeStamp; }
    // Whether the tracked touch is a pointer's (a mouse or a pen), whose recentTouches reach back
    // to the press until the pan begins: the first one's previous location is the press.
    bool gathersFromPress() const { return m_gathersFromPress; }

    void extractCoalescedAndPredictedTouchesforTouches_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event);

    void touchesBegan_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event) override;
    void touchesMoved_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event) override;
    void touchesEnded_withEvent(const platform::UITouchSet& touches, platform::UIEvent* event) override;

protected:
    CoalescingPanGestureRecognizer() = default;
    void reset() override;

private:
    platform::UITouchSet m_recentTouches;
    platform::UITouchSet m_predictedTouches;
    double m_touchEventTimeStamp = 0;
    bool m_gathersFromPress = false;
    // Motion samples have been gathered since the press.
    bool m_gatheredMotion = false;
};
