#pragma once

#include "UIGestureRecognizer.h"

#include <deque>
#include <memory>

namespace platform {

// A continuous recogniser of two fingers turning about each other. It begins once the line
// between them has turned by more than the hysteresis; rotation is the angle in radians since
// the two fingers were first down (or since setRotation), clockwise on the screen positive,
// velocity radians per second. Further fingers are ignored; it ends when one of the two lifts.
class UIRotationGestureRecognizer : public UIGestureRecognizer {
public:
    static constexpr CGFloat hysteresis = 0.07; // radians, about 4 degrees

    static std::shared_ptr<UIRotationGestureRecognizer> init();
    static std::shared_ptr<UIRotationGestureRecognizer> initWithTarget(Action action);
    ~UIRotationGestureRecognizer() override;

    CGFloat rotation() const { return m_rotationBase + m_turned - m_turnedAtBase; }
    void setRotation(CGFloat rotation);
    CGFloat velocity() const;

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

protected:
    UIRotationGestureRecognizer() = default;
    void reset() override;

private:
    struct Sample {
        double time;
        CGFloat rotation;
    };
    CGFloat angle() const;

    bool m_tracking = false;
    CGFloat m_lastAngle = 0;
    CGFloat m_turned = 0; // unwrapped angle turned since the fingers were down
    CGFloat m_rotationBase = 0;
    CGFloat m_turnedAtBase = 0;
    std::deque<Sample> m_samples;
};

} // namespace platform
