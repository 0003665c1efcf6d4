#pragma once

#include "UIGestureRecognizer.h"

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>

namespace platform {

// A continuous recogniser of dragging: it begins once the centroid of between
// minimumNumberOfTouches and maximumNumberOfTouches fingers has moved further than the
// hysteresis, changes with every move, and ends when fewer than the minimum remain. Touches
// beyond the maximum that come down while it recognises are ignored. Translation and velocity
// follow the centroid; a finger that comes or goes does not make them jump.
class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    // Points the fingers move before the pan begins.
    static constexpr CGFloat hysteresis = 10;
    // A mouse or a pen does not tremble as a finger does: a pan of such pointers begins once they
    // have moved this many pixels of the screen, so that a drag starts where the button went down.
    static constexpr CGFloat pointerHysteresisPixels = 2;
    // The distance that begins the pan for the touches down now (points).
    CGFloat beginningDistance() const;
    // Seconds of samples the velocity is measured over.
    static constexpr double velocitySampleWindow = 0.1;

    static std::shared_ptr<UIPanGestureRecognizer> init();
    static std::shared_ptr<UIPanGestureRecognizer> initWithTarget(Action action);
    ~UIPanGestureRecognizer() override;

    size_t minimumNumberOfTouches() const { return m_minimumNumberOfTouches; }
    void setMinimumNumberOfTouches(size_t touches) { m_minimumNumberOfTouches = touches == 0 ? 1 : touches; }
    size_t maximumNumberOfTouches() const { return m_maximumNumberOfTouches; }
    void setMaximumNumberOfTouches(size_t touches) { m_maximumNumberOfTouches = touches == 0 ? 1 : touches; }

    // How far the fingers have moved since the gesture's start (or the last setTranslation), in
    // the view's coordinates (null: the window's).
    CGPoint translationInView(const UIView* view) const;
    void setTranslation_inView(CGPoint translation, const UIView* view);
    // Points per second, from the samples of the last velocitySampleWindow seconds.
    CGPoint velocityInView(const UIView* view) const;

    // The centroid of the fingers down.
    CGPoint locationInView(const UIView* view) const override;
    size_t numberOfTouches() const override;

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

protected:
    UIPanGestureRecognizer() = default;
    void reset() override;

private:
    struct Sample {
        double time;
        CGPoint centroid; // window points, continuous across fingers coming and going
    };

    UITouchSet activeTouches() const;
    CGPoint rawCentroid() const;
    void touchSetChanged(CGPoint centroidBefore, size_t countBefore);
    void addSample(double time);
    CGPoint windowVectorToView(CGPoint vector, const UIView* view) const;
    CGPoint viewVectorToWindow(CGPoint vector, const UIView* view) const;

    size_t m_minimumNumberOfTouches = 1;
    size_t m_maximumNumberOfTouches = std::numeric_limits<size_t>::max();

    // The centroid is followed as an offset-corrected path: `m_shift` is added to the raw
    // centroid so that it does not jump when a finger comes or goes.
    CGPoint m_shift {};
    CGPoint m_start {}; // corrected centroid where the gesture started
    CGPoint m_translationOrigin {}; // corrected centroid at translation zero
    std::deque<Sample> m_samples;
    CGPoint m_lastLocation {};
};

} // namespace platform
