#pragma once

#include "UIScrollViewDelegate.h"
#include "UIScrollWheelInput.h"
#include "UIView.h"

#include <array>
#include <memory>

namespace platform {

class CADisplayLink;
class NSTimer;
class UIPanGestureRecognizer;

// How the safe area adds to the content inset (values as the platform numbers them).
enum class UIScrollViewContentInsetAdjustmentBehavior {
    Automatic = 0, // as ScrollableAxes
    ScrollableAxes = 1, // on the axes that scroll (content larger than the view, or always bouncing)
    Never = 2,
    Always = 3,
};

// Deceleration per millisecond, as the platform's constants.
inline constexpr double UIScrollViewDecelerationRateNormal = 0.998;
inline constexpr double UIScrollViewDecelerationRateFast = 0.99;

// A view whose content (its subviews) is larger than itself and is moved by dragging: the content
// offset is the bounds' origin. A pan recogniser of its own (panGestureRecognizer) drives it; when
// the pan begins, touches in the content are cancelled (buttons get touch cancel). On release the
// offset decelerates with the pan's velocity at decelerationRate per millisecond, rubber-bands past
// the edges when bouncing and springs back, or with paging settles on the nearest page (one page
// further for a flick). Deceleration and animations run on the main run loop's display link
// against the run loop's clock and stop the link when they come to rest; a touch that comes down
// while the content moves stops it where it is.
//
// The desktop's wheel moves the content too: each turn glides to where it points, clamped to the
// content's range, as a deceleration (the delegate hears will begin decelerating, every scroll,
// then did end decelerating), so whatever follows a drag's deceleration follows a turn of the
// wheel. A turn that comes while the last one still glides adds to its destination.
//
// The delegate (not owned) hears of every offset change, whoever makes it, and of dragging and
// decelerating as the platform tells them. Main thread only.
class UIScrollView : public UIView, public UIScrollWheelInput {
public:
    // The duration of setContentOffset_animated and scrollRectToVisible_animated.
    static constexpr double scrollAnimationDuration = 0.3;
    // A release faster than this (points per second) on a paging view turns the page.
    static constexpr double pagingFlickVelocity = 300;

    static std::shared_ptr<UIScrollView> initWithFrame(CGRect frame);
    static std::shared_ptr<UIScrollView> init() { return initWithFrame(CGRectZero); }
    ~UIScrollView() override;

    std::shared_ptr<UIScrollViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UIScrollViewDelegate> delegate) { m_delegate = std::move(delegate); }

    CGSize contentSize() const { return m_contentSize; }
    void setContentSize(CGSize size);
    CGPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(CGPoint offset);
    // Animated: moves there over scrollAnimationDuration (didScroll every frame, then
    // didEndScrollingAnimation); not animated: there at once, stopping any motion.
    void setContentOffset_animated(CGPoint offset, bool animated);
    // The least scrolling that shows the rectangle (content coordinates) inside the insets.
    void scrollRectToVisible_animated(CGRect rect, bool animated);

    UIEdgeInsets contentInset() const { return m_contentInset; }
    void setContentInset(UIEdgeInsets insets);
    // The content inset plus the safe area, as the adjustment behaviour says.
    UIEdgeInsets adjustedContentInset() const;
    UIScrollViewContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior() const { return m_insetBehavior; }
    void setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentBehavior behavior);
    // Called when the adjusted inset changed (nothing by default).
    virtual void adjustedContentInsetDidChange();
    UIEdgeInsets scrollIndicatorInsets() const { return m_scrollIndicatorInsets; }
    void setScrollIndicatorInsets(UIEdgeInsets insets) { m_scrollIndicatorInsets = insets; }
    bool showsVerticalScrollIndicator() const { return m_showsVerticalIndicator; }
    void setShowsVerticalScrollIndicator(bool shows);
    // Shows the vertical indicator for a moment when the content is taller than the view, so a
    // person sees there is more; it also shows while the content scrolls (dragged, decelerating
    // or animated), and fades indicatorHideDelay seconds after.
    void flashScrollIndicators();
    static constexpr double indicatorHideDelay = 0.75;
    // The indicator bar while it is shown (null when it is not), for tests.
    std::shared_ptr<UIView> visibleVerticalIndicator() const;
    bool showsHorizontalScrollIndicator() const { return m_showsHorizontalIndicator; }
    void setShowsHorizontalScrollIndicator(bool shows) { m_showsHorizontalIndicator = shows; }
    bool scrollsToTop() const { return m_scrollsToTop; }
    void setScrollsToTop(bool scrolls) { m_scrollsToTop = scrolls; }

    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled);
    bool isPagingEnabled() const { return m_pagingEnabled; }
    void setPagingEnabled(bool enabled) { m_pagingEnabled = enabled; }
    bool bounces() const { return m_bounces; }
    void setBounces(bool bounces) { m_bounces = bounces; }
    bool alwaysBounceVertical() const { return m_alwaysBounceVertical; }
    void setAlwaysBounceVertical(bool bounces) { m_alwaysBounceVertical = bounces; }
    bool alwaysBounceHorizontal() const { return m_alwaysBounceHorizontal; }
    void setAlwaysBounceHorizontal(bool bounces) { m_alwaysBounceHorizontal = bounces; }
    double decelerationRate() const { return m_decelerationRate; }
    // Kept within (0, 1); other values are ignored.
    void setDecelerationRate(double rate);
    // Whether a pan that begins cancels the touches of the content (on by default).
    bool canCancelContentTouches() const;
    void setCanCancelContentTouches(bool cancels);

    // A finger is down on the view (possibly before the pan began).
    bool isTracking() const { return m_tracking; }
    // The content follows a finger.
    bool isDragging() const { return m_dragging; }
    // The content moves on after the finger lifted (deceleration or bounce back).
    bool isDecelerating() const { return m_decelerating; }

    const std::shared_ptr<UIPanGestureRecognizer>& panGestureRecognizer() const { return m_pan; }

    // The offsets the content may rest at: from minus the adjusted top-left inset to the content
    // size less the bounds plus the adjusted bottom-right inset (never below the minimum).
    CGPoint minimumContentOffset() const;
    CGPoint maximumContentOffset() const;

    // The wheel: vertical turns scroll vertically (horizontally when only that axis scrolls),
    // horizontal ones horizontally, each notch by scrollDistancePerWheelNotch (a fraction of a
    // notch, from a touchpad, by as much less); a paging view turns one page per turn. Taken when
    // the content can move on that axis, even when it is already at the end.
    bool scrollWheelWithNotches(double notches) override { return scrollWheelWithDelta(0, notches); }
    bool scrollWheelWithDelta(double horizontalNotches, double verticalNotches) override;
    // Points a notch scrolls: a few rows.
    virtual CGFloat scrollDistancePerWheelNotch() const { return defaultWheelNotchDistance; }
    static constexpr CGFloat defaultWheelNotchDistance = 120;

    // Reports every change of the bounds' origin to the delegate.
    void setBounds(CGRect bounds) override;
    void safeAreaInsetsDidChange() override;
    void didMoveToWindow() override;

protected:
    explicit UIScrollView(CGRect frame);

    // Where a row or item of the content may be brought to by scrolling.
    enum class VerticalPlacement { Nearest, Top, Middle, Bottom };
    // The vertical offset, within the content's range, that shows the rectangle (content
    // coordinates) at the placement inside the insets; Nearest is the least scrolling that shows it.
    CGFloat verticalOffsetPlacingRect(CGRect rect, VerticalPlacement placement) const;

private:
    class ScrollPanGestureRecognizer;
    friend class ScrollPanGestureRecognizer;

    // One axis of the motion after release or of an animation.
    struct AxisMotion {
        enum class Kind { None, Decay, Spring, Animation } kind = Kind::None;
        double start = 0; // value at phaseStart
        double velocity = 0; // points per second at phaseStart
        double target = 0; // where Decay and Animation end; the edge a Spring returns to
        double rate = 0; // Decay: exponential rate per second
        double duration = 0; // Animation
        bool freeDecay = false; // Decay that turns into a Spring when it crosses an edge
        double phaseStart = 0;
    };
    enum class Motion { None, Deceleration, Animation };

    void handlePan();
    void touchDown();
    void touchUp();
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    bool canScroll() const { return canScrollHorizontally() || canScrollVertically(); }
    CGFloat rubberBand(CGFloat offset, CGFloat minimum, CGFloat maximum, CGFloat dimension) const;
    CGPoint clampedOffset(CGPoint offset) const;
    CGPoint pagedTarget(CGPoint offset, CGPoint velocity) const;
    void startDeceleration(CGPoint velocity, CGPoint target, bool targetChanged);
    void startAnimation(CGPoint target);
    void startWheelGlide(CGPoint target);
    AxisMotion decelerationFor(double value, double velocity, double target, double minimum, double maximum,
                               bool exactTarget) const;
    bool stepAxis(AxisMotion& axis, double now, double minimum, double maximum, double& value) const;
    void motionFrame();
    void stopMotion();
    void finishMotion();
    void startLink();
    void stopLink();
    void adjustOffsetForInsetChange(UIEdgeInsets old);
    bool contentExceedsHeight() const;
    void showVerticalIndicator();
    void placeVerticalIndicator();
    void hideVerticalIndicatorLater();
    void stopIndicatorTimer();

    std::weak_ptr<UIScrollViewDelegate> m_delegate;
    CGSize m_contentSize {};
    UIEdgeInsets m_contentInset {};
    UIEdgeInsets m_scrollIndicatorInsets {};
    UIEdgeInsets m_lastAdjustedInset {};
    UIScrollViewContentInsetAdjustmentBehavior m_insetBehavior = UIScrollViewContentInsetAdjustmentBehavior::Automatic;
    bool m_showsVerticalIndicator = true;
    bool m_showsHorizontalIndicator = true;
    bool m_scrollsToTop = true;
    bool m_scrollEnabled = true;
    bool m_pagingEnabled = false;
    bool m_bounces = true;
    bool m_alwaysBounceVertical = false;
    bool m_alwaysBounceHorizontal = false;
    double m_decelerationRate = UIScrollViewDecelerationRateNormal;

    bool m_tracking = false;
    bool m_dragging = false;
    bool m_decelerating = false;
    // A touch stopped moving content; when it lifts without dragging, the content settles.
    bool m_stoppedByTouch = false;
    CGPoint m_dragStartOffset {};

    std::shared_ptr<UIPanGestureRecognizer> m_pan;
    std::shared_ptr<CADisplayLink> m_link;
    Motion m_motion = Motion::None;
    std::array<AxisMotion, 2> m_axes {};
    // The deceleration under way is the wheel's, gliding to m_wheelTarget.
    bool m_wheelGlide = false;
    CGPoint m_wheelTarget {};
    // The indicator is a subview made on first show, kept above the content whenever shown.
    std::shared_ptr<UIView> m_verticalIndicator;
    std::shared_ptr<NSTimer> m_indicatorTimer;
};

} // namespace platform
