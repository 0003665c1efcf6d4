#pragma once

#include "UIGestureRecognizer.h"

#include <memory>

namespace platform {

class NSTimer;

// A discrete recogniser of taps: numberOfTapsRequired taps in a row, each made of
// numberOfTouchesRequired fingers that come down and lift again without moving further than the
// allowable movement. A tap lasts at most maximumTapDuration, the next tap must begin within
// maximumIntervalBetweenSuccessiveTaps (on the run loop's clock) and near the first; otherwise
// the recogniser fails. More fingers than required fail it as well. It recognises when the last
// finger of the last tap lifts.
class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    static constexpr double maximumTapDuration = 1.5;
    static constexpr double maximumIntervalBetweenSuccessiveTaps = 0.35;
    // How far (points) a later tap of a multiple tap may begin from the first.
    static constexpr CGFloat maximumTapSeparation = 45;

    static std::shared_ptr<UITapGestureRecognizer> init();
    static std::shared_ptr<UITapGestureRecognizer> initWithTarget(Action action);
    ~UITapGestureRecognizer() override;

    size_t numberOfTapsRequired() const { return m_numberOfTapsRequired; }
    void setNumberOfTapsRequired(size_t taps) { m_numberOfTapsRequired = taps == 0 ? 1 : taps; }
    size_t numberOfTouchesRequired() const { return m_numberOfTouchesRequired; }
    void setNumberOfTouchesRequired(size_t touches) { m_numberOfTouchesRequired = touches == 0 ? 1 : touches; }
    // Points a finger may move from where it came down (10 by default).
    CGFloat allowableMovement() const { return m_allowableMovement; }
    void setAllowableMovement(CGFloat movement) { m_allowableMovement = movement; }

    // The centroid of the current tap's touches; their number.
    CGPoint locationInView(const UIView* view) const override;
    size_t numberOfTouches() const override;
    CGPoint locationOfTouch_inView(size_t index, const UIView* view) const override;

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

protected:
    UITapGestureRecognizer() = default;
    void reset() override;

private:
    struct TapTouch {
        std::shared_ptr<UITouch> touch;
        CGPoint start; // window points
    };

    void fail();
    void startIntervalTimer();
    void stopTimer();
    bool tapTouchesAllLifted() const;

    size_t m_numberOfTapsRequired = 1;
    size_t m_numberOfTouchesRequired = 1;
    CGFloat m_allowableMovement = 10;

    std::vector<TapTouch> m_tap; // the fingers of the current tap
    size_t m_tapsCompleted = 0;
    double m_tapBegan = 0;
    CGPoint m_firstTapLocation {};
    std::shared_ptr<NSTimer> m_timer;
};

} // namespace platform
