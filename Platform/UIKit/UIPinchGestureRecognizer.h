#pragma once

#include "UIGestureRecognizer.h"

#include <deque>
#include <memory>

namespace platform {

// A continuous recogniser of two fingers moving apart or together. It begins once the distance
// between them has changed by more than the hysteresis; scale is the distance relative to the
// distance when the two fingers were first down (or rebased by setScale), velocity the scale's
// change per second. Further fingers are ignored; it ends when one of the two lifts.
class UIPinchGestureRecognizer : public UIGestureRecognizer {
public:
    static constexpr CGFloat hysteresis = 8;

    static std::shared_ptr<UIPinchGestureRecognizer> init();
    static std::shared_ptr<UIPinchGestureRecognizer> initWithTarget(Action action);
    ~UIPinchGestureRecognizer() override;

    CGFloat scale() const;
    void setScale(CGFloat scale);
    CGFloat velocity() const;

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

protected:
    UIPinchGestureRecognizer() = default;
    void reset() override;

private:
    // How many of the recogniser's touches are still down.
    size_t touchesDown() const;
    struct Sample {
        double time;
        CGFloat scale;
    };
    CGFloat distance() const;

    CGFloat m_initialDistance = 0;
    CGFloat m_scaleBase = 1; // scale = m_scaleBase * distance / m_baseDistance
    CGFloat m_baseDistance = 0;
    std::deque<Sample> m_samples;
};

} // namespace platform
