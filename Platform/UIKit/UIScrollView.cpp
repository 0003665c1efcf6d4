/*
 * Scrolls by moving bounds.origin, which is the content offset, through a private pan recogniser,
 * a motion engine driven by a display link, and the mouse wheel. A vertical indicator shows while
 * the content moves and hides after a delay. During a drag, handlePan sets the offset from the pan
 * translation with rubber-banding. On release it computes a target from the velocity or the
 * paging, which the delegate may change. startDeceleration then sets a Decay or Spring motion per
 * axis, which motionFrame steps each frame through stepAxis until both axes rest, and finishMotion
 * tells the delegate. Animated offsets use eased Animation axes, and wheel notches use fast Decay
 * glides. m_motion, m_axes, m_dragging, m_decelerating and m_tracking are the shared state that
 * each entry point checks and resets.
 */
#include "UIScrollView.h"

#include "CADisplayLink.h"
#include "Clock.h"
#include "NSTimer.h"
#include "RunLoop.h"
#include "UIColor.h"
#include "UIKitMainThread.h"
#include "UIPanGestureRecognizer.h"
#include "UITouch.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// How stiff the spring that brings content back from beyond an edge is (per second): critically
// damped, so it comes back without swinging past the edge.
constexpr double springStiffness = 12;
// Motion ends when it is this close to its rest (points) and, for springs, this slow (points/s).
constexpr double restDistance = 0.5;
// Springs must be under both this speed and restDistance to stop; a decay only checks the
// distance.
constexpr double restSpeed = 20;
// The share of a drag past an edge that the content follows, shrinking as it goes further.
constexpr double rubberBandFactor = 0.55;

// Turns a per-millisecond retention factor into an exponential decay rate per second. For example,
// 0.998 gives -1000*ln(0.998), about 2.0 per second, so velocity/rate is the whole distance a
// flick travels.
double ratePerSecond(double perMillisecond) { return -1000 * std::log(perMillisecond); }

} // namespace

// The scroll view's pan: it tells the scroll view when a finger comes down and lifts (to stop and
// settle moving content), and fails at once when there is nothing to scroll, so the touches stay
// with the content.
class UIScrollView::ScrollPanGestureRecognizer : public UIPanGestureRecognizer {
public:
    // The owner is a raw back pointer. The scroll view clears it in its destructor, and every use
    // checks it for null.
    explicit ScrollPanGestureRecognizer(UIScrollView* owner)
        : m_owner(owner)
    {
    }
    UIScrollView* owner() const { return m_owner; }
    void forgetOwner() { m_owner = nullptr; }

    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        // Taken before the base call: true when no more touches are tracked than arrive now, which
        // is read as the first finger of a gesture.
        const bool first = trackedTouches().size() <= touches.size();
        UIPanGestureRecognizer::touchesBegan_withEvent(touches, event);
        if (first && m_owner)
            m_owner->touchDown();
    }
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        // Failing early while Possible leaves the touches with the content when there is nothing
        // to scroll.
        if (state() == UIGestureRecognizerState::Possible && m_owner && !m_owner->canScroll()) {
            setState(UIGestureRecognizerState::Failed);
            return;
        }
        UIPanGestureRecognizer::touchesMoved_withEvent(touches, event);
    }
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        UIPanGestureRecognizer::touchesEnded_withEvent(touches, event);
        // touchUp runs only once every tracked touch has ended or been cancelled.
        liftedIfLast();
    }
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override
    {
        UIPanGestureRecognizer::touchesCancelled_withEvent(touches, event);
        liftedIfLast();
    }

private:
    void liftedIfLast()
    {
        for (const auto& touch : trackedTouches()) {
            if (touch->phase() != UITouchPhase::Ended && touch->phase() != UITouchPhase::Cancelled)
                return;
        }
        if (m_owner)
            m_owner->touchUp();
    }

    UIScrollView* m_owner;
};

std::shared_ptr<UIScrollView> UIScrollView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UIScrollView>(new UIScrollView(frame));
}

UIScrollView::UIScrollView(CGRect frame)
    : UIView(frame)
{
    setClipsToBounds(true);
    // The target reaches the view through the recogniser's owner rather than a captured pointer,
    // so it stops acting once forgetOwner has run.
    auto pan = std::make_shared<ScrollPanGestureRecognizer>(this);
    pan->addTarget([](UIGestureRecognizer& recognizer) {
        if (auto* owner = static_cast<ScrollPanGestureRecognizer&>(recognizer).owner())
            owner->handlePan();
    });
    m_pan = pan;
    addGestureRecognizer(m_pan);
}

UIScrollView::~UIScrollView()
{
    // Cuts the recogniser's back pointer first, so no later callback reaches this view once it is
    // destroyed.
    static_cast<ScrollPanGestureRecognizer&>(*m_pan).forgetOwner();
    stopLink();
    stopIndicatorTimer();
}

void UIScrollView::setBounds(CGRect bounds)
{
    const CGPoint old = this->bounds().origin;
    UIView::setBounds(bounds);
    // Changes of size alone neither move the indicator nor tell the delegate.
    if (this->bounds().origin == old)
        return;
    // Scrolling a person sees (a drag, its deceleration, an animation) shows where the page is.
    if (m_tracking || m_dragging || m_decelerating || m_motion != Motion::None)
        showVerticalIndicator();
    else if (m_verticalIndicator && !m_verticalIndicator->isHidden())
        placeVerticalIndicator();
    // Every change of origin, whatever its source, reaches scrollViewDidScroll. The delegate may
    // re-enter from there and start or stop a motion.
    if (auto delegate = m_delegate.lock())
        delegate->scrollViewDidScroll(*this);
}

void UIScrollView::setShowsVerticalScrollIndicator(bool shows)
{
    m_showsVerticalIndicator = shows;
    if (!shows && m_verticalIndicator)
        m_verticalIndicator->setHidden(true);
}

bool UIScrollView::contentExceedsHeight() const
{
    const UIEdgeInsets inset = adjustedContentInset();
    // Half a point of slack, so that rounding does not bring up an indicator for content that fits
    // exactly.
    return m_contentSize.height > bounds().height() - inset.top - inset.bottom + 0.5;
}

void UIScrollView::flashScrollIndicators() { showVerticalIndicator(); }

std::shared_ptr<UIView> UIScrollView::visibleVerticalIndicator() const
{
    return m_verticalIndicator && !m_verticalIndicator->isHidden() ? m_verticalIndicator : nullptr;
}

void UIScrollView::showVerticalIndicator()
{
    if (!m_showsVerticalIndicator || !contentExceedsHeight())
        return;
    if (!m_verticalIndicator) {
        m_verticalIndicator = UIView::init();
        // Grey in between, so that it shows on dark pages and light ones alike.
        m_verticalIndicator->setBackgroundColor(UIColor::colorWithWhite_alpha(0.55, 0.75));
        m_verticalIndicator->setUserInteractionEnabled(false);
    }
    // Added again when it is not the last subview, which keeps the indicator drawn above any
    // content added since.
    if (m_verticalIndicator->superview() != this || subviews().back() != m_verticalIndicator)
        addSubview(m_verticalIndicator);
    m_verticalIndicator->setHidden(false);
    placeVerticalIndicator();
    hideVerticalIndicatorLater();
}

void UIScrollView::placeVerticalIndicator()
{
    constexpr CGFloat width = 3, margin = 3, shortest = 36;
    const UIEdgeInsets inset = adjustedContentInset();
    const CGFloat top = inset.top + m_scrollIndicatorInsets.top + margin;
    const CGFloat track = std::max<CGFloat>(0, bounds().height() - top - inset.bottom - m_scrollIndicatorInsets.bottom - margin);
    const CGFloat visible = bounds().height() - inset.top - inset.bottom;
    const CGFloat content = std::max<CGFloat>(m_contentSize.height, 1);
    // Example: a height of 768 with no insets and content of 3072 gives top 3, track 762 and
    // visible 768. The length is then max(36, 762*768/3072 = 190.5) = 190.5. Halfway through the
    // range, progress 0.5 places it 3 + 285.75 below the offset.
    const CGFloat length = std::min(track, std::max(shortest, track * visible / content));
    const CGPoint lowest = minimumContentOffset(), highest = maximumContentOffset();
    const CGFloat range = highest.y - lowest.y;
    // A zero range, where the content fits, leaves progress at 0.
    const CGFloat progress = range > 0 ? std::clamp((contentOffset().y - lowest.y) / range, 0.0, 1.0) : 0.0;
    UIView::performWithoutAnimation([&] {
        // The frame is in content coordinates, hence the added contentOffset().y, which keeps the
        // indicator pinned to the visible area.
        m_verticalIndicator->setFrame(CGRectMake(bounds().maxX() - m_scrollIndicatorInsets.right - margin - width,
                                                 contentOffset().y + top + (track - length) * progress, width, length));
    });
    m_verticalIndicator->setCornerRadius(width / 2);
}

void UIScrollView::hideVerticalIndicatorLater()
{
    if (m_indicatorTimer)
        m_indicatorTimer->invalidate();
    UIScrollView* self = this; // the timer goes with the view (destructor, leaving the window)
    m_indicatorTimer = NSTimer::scheduledTimerWithTimeInterval(indicatorHideDelay, false, [self](NSTimer&) {
        // Cleared first, so that rescheduling from inside this callback does not invalidate the
        // timer that is running.
        self->m_indicatorTimer.reset();
        // While any motion continues, the hide is put off by another delay.
        if (self->m_dragging || self->m_decelerating || self->m_motion != Motion::None)
            self->hideVerticalIndicatorLater();
        else if (self->m_verticalIndicator)
            self->m_verticalIndicator->setHidden(true);
    });
}

void UIScrollView::stopIndicatorTimer()
{
    if (m_indicatorTimer)
        m_indicatorTimer->invalidate();
    m_indicatorTimer.reset();
}

void UIScrollView::didMoveToWindow()
{
    UIView::didMoveToWindow();
    // Only leaving the window stops the timer and hides the indicator.
    if (window())
        return;
    stopIndicatorTimer();
    if (m_verticalIndicator)
        m_verticalIndicator->setHidden(true);
}

void UIScrollView::setContentOffset(CGPoint offset)
{
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y))
        return;
    // Only the origin changes; setBounds then handles the indicator and the delegate.
    setBounds({ offset, bounds().size });
}

void UIScrollView::setContentOffset_animated(CGPoint offset, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y))
        return;
    // A non-animated change cancels any running motion first, without a delegate callback, so that
    // the next frame does not overwrite the offset.
    if (!animated) {
        stopMotion();
        setContentOffset(offset);
        return;
    }
    // An animated change to the same offset does nothing and leaves any running motion alone.
    if (offset == contentOffset())
        return;
    startAnimation(offset);
}

void UIScrollView::scrollRectToVisible_animated(CGRect rect, bool animated)
{
    if (CGRectIsNull(rect) || !std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y)
        || !std::isfinite(rect.size.width) || !std::isfinite(rect.size.height))
        return;
    rect = CGRectStandardize(rect);
    const CGRect visible = UIEdgeInsetsInsetRect(bounds(), adjustedContentInset());
    CGPoint offset = contentOffset();
    // Moves each axis by the least that shows the rectangle. For example, with visible 0..500, a
    // rect of 450..550 adds min(50, 450) = 50. A rect of 100..900, larger than the view, adds
    // min(400, 100) = 100, which puts its start at the visible top.
    auto scrollAxis = [](CGFloat& value, CGFloat rectMin, CGFloat rectMax, CGFloat visibleMin, CGFloat visibleMax) {
        if (rectMin < visibleMin)
            value -= visibleMin - rectMin;
        else if (rectMax > visibleMax)
            value += std::min(rectMax - visibleMax, rectMin - visibleMin); // a large rectangle shows its start
    };
    scrollAxis(offset.x, rect.minX(), rect.maxX(), visible.minX(), visible.maxX());
    scrollAxis(offset.y, rect.minY(), rect.maxY(), visible.minY(), visible.maxY());
    // Clamped, so a rectangle near the end does not scroll past the content.
    setContentOffset_animated(clampedOffset(offset), animated);
}

void UIScrollView::setContentSize(CGSize size)
{
    if (!std::isfinite(size.width) || !std::isfinite(size.height))
        return;
    // Negative sizes are clamped to zero.
    size.width = std::max<CGFloat>(0, size.width);
    size.height = std::max<CGFloat>(0, size.height);
    if (size == m_contentSize)
        return;
    m_contentSize = size;
    // A change of size can change which axes take the safe-area inset, so the adjusted inset is
    // worked out again.
    safeAreaInsetsDidChange();
}

void UIScrollView::setContentInset(UIEdgeInsets insets)
{
    if (insets == m_contentInset)
        return;
    m_contentInset = insets;
    safeAreaInsetsDidChange();
}

void UIScrollView::setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentBehavior behavior)
{
    m_insetBehavior = behavior;
    safeAreaInsetsDidChange();
}

// A hook for subclasses, called after the offset has been adjusted.
void UIScrollView::adjustedContentInsetDidChange() { }

UIEdgeInsets UIScrollView::adjustedContentInset() const
{
    UIEdgeInsets insets = m_contentInset;
    if (m_insetBehavior == UIScrollViewContentInsetAdjustmentBehavior::Never)
        return insets;
    const UIEdgeInsets safe = safeAreaInsets();
    const bool always = m_insetBehavior == UIScrollViewContentInsetAdjustmentBehavior::Always;
    const CGSize size = bounds().size;
    // Under Always, both axes take the safe area. Under other behaviours, an axis takes it only
    // when the content plus its own insets overflows the bounds, or when bouncing is forced on
    // that axis. For example, content 500 high in a view 768 high takes no top or bottom safe
    // inset.
    const bool vertical = always || m_contentSize.height + m_contentInset.top + m_contentInset.bottom > size.height
        || (m_alwaysBounceVertical && m_bounces);
    const bool horizontal = always || m_contentSize.width + m_contentInset.left + m_contentInset.right > size.width
        || (m_alwaysBounceHorizontal && m_bounces);
    if (vertical) {
        insets.top += safe.top;
        insets.bottom += safe.bottom;
    }
    if (horizontal) {
        insets.left += safe.left;
        insets.right += safe.right;
    }
    return insets;
}

void UIScrollView::safeAreaInsetsDidChange()
{
    UIView::safeAreaInsetsDidChange();
    const UIEdgeInsets adjusted = adjustedContentInset();
    if (adjusted == m_lastAdjustedInset)
        return;
    const UIEdgeInsets old = m_lastAdjustedInset;
    m_lastAdjustedInset = adjusted;
    // The old inset is passed so that the offset can follow the edge it rested on.
    adjustOffsetForInsetChange(old);
    adjustedContentInsetDidChange();
}

// Content resting at its top or left edge stays there when the inset there changes (a bar or
// the status bar comes or goes), as on the platform.
void UIScrollView::adjustOffsetForInsetChange(UIEdgeInsets old)
{
    // Moving content is left alone, so an inset change does not jerk a drag, a deceleration or an
    // animation.
    if (m_dragging || m_decelerating || m_motion != Motion::None)
        return;
    CGPoint offset = contentOffset();
    // Exact equality: only content resting at the old edge follows. For example, an offset of -20
    // with the top inset going from 20 to 64 becomes -64.
    if (offset.y == -old.top)
        offset.y = -m_lastAdjustedInset.top;
    if (offset.x == -old.left)
        offset.x = -m_lastAdjustedInset.left;
    setContentOffset(offset);
}

void UIScrollView::setScrollEnabled(bool enabled)
{
    m_scrollEnabled = enabled;
    m_pan->setEnabled(enabled);
}

// Rates outside (0, 1) are ignored, because ratePerSecond needs a logarithm of a value in that
// range to give a positive rate.
void UIScrollView::setDecelerationRate(double rate)
{
    if (rate > 0 && rate < 1)
        m_decelerationRate = rate;
}

bool UIScrollView::canCancelContentTouches() const { return m_pan->cancelsTouchesInView(); }
void UIScrollView::setCanCancelContentTouches(bool cancels) { m_pan->setCancelsTouchesInView(cancels); }

CGPoint UIScrollView::minimumContentOffset() const
{
    const UIEdgeInsets insets = adjustedContentInset();
    return { -insets.left, -insets.top };
}

CGPoint UIScrollView::maximumContentOffset() const
{
    const UIEdgeInsets insets = adjustedContentInset();
    const CGPoint minimum = minimumContentOffset();
    // Never below the minimum, so content smaller than the view has a range of zero length.
    return { std::max(minimum.x, m_contentSize.width + insets.right - bounds().width()),
             std::max(minimum.y, m_contentSize.height + insets.bottom - bounds().height()) };
}

CGFloat UIScrollView::verticalOffsetPlacingRect(CGRect rect, VerticalPlacement placement) const
{
    const UIEdgeInsets insets = adjustedContentInset();
    const CGFloat visible = bounds().height() - insets.top - insets.bottom;
    CGFloat offset = contentOffset().y;
    // Top puts the rectangle's top at the visible top, Middle centres it, Bottom puts its bottom
    // at the visible bottom, and Nearest moves only as far as needed, if at all.
    switch (placement) {
    case VerticalPlacement::Top:
        offset = rect.minY() - insets.top;
        break;
    case VerticalPlacement::Middle:
        offset = rect.minY() - insets.top - (visible - rect.height()) / 2;
        break;
    case VerticalPlacement::Bottom:
        offset = rect.maxY() - insets.top - visible;
        break;
    case VerticalPlacement::Nearest:
        if (rect.minY() < offset + insets.top)
            offset = rect.minY() - insets.top;
        else if (rect.maxY() > offset + insets.top + visible)
            offset = rect.maxY() - insets.top - visible;
        break;
    }
    // The result is always an offset that the content can rest at.
    return std::clamp(offset, minimumContentOffset().y, maximumContentOffset().y);
}

bool UIScrollView::canScrollHorizontally() const
{
    if (!m_scrollEnabled)
        return false;
    // alwaysBounce lets a drag move content that fits only when bounces is also on.
    return maximumContentOffset().x > minimumContentOffset().x || (m_alwaysBounceHorizontal && m_bounces);
}

bool UIScrollView::canScrollVertically() const
{
    if (!m_scrollEnabled)
        return false;
    return maximumContentOffset().y > minimumContentOffset().y || (m_alwaysBounceVertical && m_bounces);
}

CGPoint UIScrollView::clampedOffset(CGPoint offset) const
{
    const CGPoint minimum = minimumContentOffset(), maximum = maximumContentOffset();
    return { std::clamp(offset.x, minimum.x, maximum.x), std::clamp(offset.y, minimum.y, maximum.y) };
}

// Past an edge the content follows the finger less and less, never further than the view's size.
CGFloat UIScrollView::rubberBand(CGFloat offset, CGFloat minimum, CGFloat maximum, CGFloat dimension) const
{
    // Without bouncing the offset stops hard at the edge.
    if (!m_bounces)
        return std::clamp(offset, minimum, maximum);
    auto band = [dimension](CGFloat distance) {
        if (dimension <= 0)
            return CGFloat(0);
        // The result approaches the dimension but never reaches it. For example, with a dimension
        // of 768 and 400 points past the edge: 220/768 + 1 = 1.2865, and (1 - 1/1.2865)*768 is
        // about 171 points.
        return (1 - 1 / (distance * rubberBandFactor / dimension + 1)) * dimension;
    };
    if (offset < minimum)
        return minimum - band(minimum - offset);
    if (offset > maximum)
        return maximum + band(offset - maximum);
    return offset;
}

void UIScrollView::touchDown()
{
    m_tracking = true;
    if (m_motion != Motion::None) {
        // Records only whether a deceleration was cut short; an animation stopped by a touch does
        // not settle when the finger lifts.
        m_stoppedByTouch = m_motion == Motion::Deceleration;
        m_motion = Motion::None;
        m_axes = {};
        stopLink();
    }
}

void UIScrollView::touchUp()
{
    m_tracking = false;
    // A drag handles its own end in handlePan, and a tap that stopped nothing has nothing to
    // settle.
    if (m_dragging || !m_stoppedByTouch)
        return;
    // Stopped mid-way by a touch that did not drag: settle where the content may rest.
    m_stoppedByTouch = false;
    const CGPoint offset = contentOffset();
    // Settles on the nearest page with zero velocity, or simply back inside the edges.
    const CGPoint target = m_pagingEnabled ? pagedTarget(offset, {}) : clampedOffset(offset);
    if (target == offset) {
        m_decelerating = false;
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewDidEndDecelerating(*this);
        return;
    }
    // m_decelerating is still true from the deceleration the touch caught, which is why both exits
    // report scrollViewDidEndDecelerating.
    startDeceleration({}, target, m_pagingEnabled);
    // startDeceleration may find nothing to move, and the deceleration is then reported as ended
    // here.
    if (m_motion == Motion::None) {
        m_decelerating = false;
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewDidEndDecelerating(*this);
    }
}

CGPoint UIScrollView::pagedTarget(CGPoint offset, CGPoint velocity) const
{
    auto axis = [](CGFloat value, CGFloat speed, CGFloat start, CGFloat size) {
        if (size <= 0)
            return value;
        // Example with pages 1024 wide: an offset of 1300 is position 1.27, which rounds to page
        // 1. A flick faster than pagingFlickVelocity towards larger offsets gives floor + 1 = 2,
        // which is then clamped to within one page of the start.
        const double position = value / size;
        double page = std::round(position);
        if (speed > pagingFlickVelocity)
            page = std::floor(position) + 1;
        else if (speed < -pagingFlickVelocity)
            page = std::ceil(position) - 1;
        // A flick turns one page from where the drag began, however far it flew.
        const double startPage = std::round(start / size);
        page = std::clamp(page, startPage - 1, startPage + 1);
        return CGFloat(page * size);
    };
    const CGPoint paged { axis(offset.x, velocity.x, m_dragStartOffset.x, bounds().width()),
                          axis(offset.y, velocity.y, m_dragStartOffset.y, bounds().height()) };
    return clampedOffset(paged);
}

void UIScrollView::handlePan()
{
    // Held so the view survives delegate callbacks that could drop the last other owner.
    const auto keep = shared_from_this();
    switch (m_pan->state()) {
    case UIGestureRecognizerState::Began: {
        m_motion = Motion::None;
        m_axes = {};
        stopLink();
        m_stoppedByTouch = false;
        m_decelerating = false;
        m_dragging = true;
        // The translation is measured from the start of the gesture, so each offset is worked out
        // from this fixed origin rather than added up.
        m_dragStartOffset = contentOffset();
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewWillBeginDragging(*this);
        [[fallthrough]];
    }
    case UIGestureRecognizerState::Changed: {
        // Guards against a Changed state arriving without a Began that this view saw.
        if (!m_dragging)
            return;
        const CGPoint translation = m_pan->translationInView(this);
        const CGPoint minimum = minimumContentOffset(), maximum = maximumContentOffset();
        CGPoint offset = contentOffset();
        if (canScrollHorizontally())
            offset.x = rubberBand(m_dragStartOffset.x - translation.x, minimum.x, maximum.x, bounds().width());
        if (canScrollVertically())
            offset.y = rubberBand(m_dragStartOffset.y - translation.y, minimum.y, maximum.y, bounds().height());
        setContentOffset(offset);
        return;
    }
    case UIGestureRecognizerState::Ended:
    case UIGestureRecognizerState::Cancelled: {
        if (!m_dragging)
            return;
        m_dragging = false;
        CGPoint velocity {};
        if (m_pan->state() == UIGestureRecognizerState::Ended) {
            const CGPoint fingers = m_pan->velocityInView(this);
            // The offset moves against the fingers, so their velocity is negated. A cancelled pan
            // keeps zero velocity.
            velocity = { canScrollHorizontally() ? -fingers.x : 0, canScrollVertically() ? -fingers.y : 0 };
        }
        const CGPoint offset = contentOffset();
        CGPoint natural;
        if (m_pagingEnabled) {
            natural = pagedTarget(offset, velocity);
        } else {
            const double rate = ratePerSecond(m_decelerationRate);
            // Without paging, the natural stop is where an exponential decay would carry the
            // content, then clamped. For example, 2000 points per second at a rate of 2 per second
            // travels 1000 points.
            natural = clampedOffset({ offset.x + velocity.x / rate, offset.y + velocity.y / rate });
        }
        CGPoint target = natural;
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewWillEndDragging_withVelocity_targetContentOffset(
                *this, { velocity.x / 1000, velocity.y / 1000 }, &target);
        if (!std::isfinite(target.x) || !std::isfinite(target.y))
            target = natural;
        // Paging, or a target the delegate changed, must land exactly, so the decay heads to it
        // rather than flying freely.
        startDeceleration(velocity, target, m_pagingEnabled || !(target == natural));
        const bool decelerate = m_motion == Motion::Deceleration;
        if (decelerate)
            m_decelerating = true;
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewDidEndDragging_willDecelerate(*this, decelerate);
        if (decelerate) {
            if (auto delegate = m_delegate.lock())
                delegate->scrollViewWillBeginDecelerating(*this);
        }
        return;
    }
    default:
        return;
    }
}

UIScrollView::AxisMotion UIScrollView::decelerationFor(double value, double velocity, double target, double minimum,
                                                       double maximum, bool exactTarget) const
{
    AxisMotion axis;
    axis.start = value;
    axis.velocity = velocity;
    // A tiny tolerance, so floating-point noise at an edge does not count as outside.
    const bool outside = value < minimum - 1e-9 || value > maximum + 1e-9;
    // Released beyond an edge with no fixed target: a spring takes the content back to the nearer
    // edge, starting from the release velocity.
    if (outside && !exactTarget) {
        axis.kind = AxisMotion::Kind::Spring;
        axis.target = value < minimum ? minimum : maximum;
        return axis;
    }
    if (exactTarget) {
        // Already at the exact target, so the axis stays None.
        if (std::fabs(target - value) < 1e-9)
            return axis;
        axis.kind = AxisMotion::Kind::Decay;
        axis.target = target;
        // Paging lands at the fast rate; other exact targets use the view's own rate.
        axis.rate = ratePerSecond(m_pagingEnabled ? UIScrollViewDecelerationRateFast : m_decelerationRate);
        return axis;
    }
    // No velocity and no fixed target means the axis stays where it is.
    if (velocity == 0)
        return axis;
    axis.kind = AxisMotion::Kind::Decay;
    axis.rate = ratePerSecond(m_decelerationRate);
    const double free = value + velocity / axis.rate;
    // Bouncing lets the content fly past the edge and spring back; otherwise it stops there.
    axis.freeDecay = m_bounces;
    axis.target = m_bounces ? free : std::clamp(free, minimum, maximum);
    // A clamped target less than half a point away is not worth moving to. With bouncing the axis
    // still runs, so that stepAxis can catch an edge.
    if (std::fabs(axis.target - value) < restDistance && !m_bounces)
        axis.kind = AxisMotion::Kind::None;
    return axis;
}

void UIScrollView::startDeceleration(CGPoint velocity, CGPoint target, bool exactTarget)
{
    // A deceleration started here is not a wheel glide, so a later wheel turn starts from the
    // current offset.
    m_wheelGlide = false;
    const CGPoint offset = contentOffset();
    const CGPoint minimum = minimumContentOffset(), maximum = maximumContentOffset();
    m_axes[0] = decelerationFor(offset.x, velocity.x, target.x, minimum.x, maximum.x, exactTarget);
    m_axes[1] = decelerationFor(offset.y, velocity.y, target.y, minimum.y, maximum.y, exactTarget);
    // When neither axis moves, no link is started and m_decelerating is left as it was.
    if (m_axes[0].kind == AxisMotion::Kind::None && m_axes[1].kind == AxisMotion::Kind::None) {
        m_motion = Motion::None;
        return;
    }
    const double now = Clock::current()->uptime();
    // Both axes share one start time.
    m_axes[0].phaseStart = m_axes[1].phaseStart = now;
    m_motion = Motion::Deceleration;
    m_decelerating = true;
    startLink();
}

void UIScrollView::startAnimation(CGPoint target)
{
    m_wheelGlide = false;
    const CGPoint offset = contentOffset();
    const double now = Clock::current()->uptime();
    // A running deceleration is reported ended before the animation replaces it.
    if (m_motion == Motion::Deceleration) {
        m_decelerating = false;
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewDidEndDecelerating(*this);
    }
    const double starts[2] = { offset.x, offset.y };
    const double targets[2] = { target.x, target.y };
    for (size_t i = 0; i < 2; ++i) {
        m_axes[i] = {};
        m_axes[i].kind = AxisMotion::Kind::Animation;
        m_axes[i].start = starts[i];
        m_axes[i].target = targets[i];
        m_axes[i].duration = scrollAnimationDuration;
        m_axes[i].phaseStart = now;
    }
    m_motion = Motion::Animation;
    startLink();
}

bool UIScrollView::scrollWheelWithDelta(double horizontalNotches, double verticalNotches)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Returns false when an input is not finite, scrolling is disabled or a drag is under way.
    if (!std::isfinite(horizontalNotches) || !std::isfinite(verticalNotches) || !m_scrollEnabled || m_dragging)
        return false;
    const CGPoint minimum = minimumContentOffset(), maximum = maximumContentOffset();
    const bool roomX = maximum.x > minimum.x, roomY = maximum.y > minimum.y;
    // Away from the user is up the page; a view that only scrolls sideways takes the wheel for that.
    double dx = horizontalNotches, dy = -verticalNotches;
    // Example: with room only sideways, vertical 1 and horizontal 0 give dx = -1, which moves
    // towards the left edge.
    if (!roomY && roomX && dx == 0) {
        dx = -verticalNotches;
        dy = 0;
    }
    if (!roomX)
        dx = 0;
    if (!roomY)
        dy = 0;
    if (dx == 0 && dy == 0)
        return false;
    const auto keep = shared_from_this();
    // Successive notches during a glide count from the previous target, not from wherever the
    // content is midway. For example, three quick notches of step s move 3s in all.
    const bool gliding = m_wheelGlide && m_motion == Motion::Deceleration;
    const CGPoint from = gliding ? m_wheelTarget : clampedOffset(contentOffset());
    CGPoint target;
    if (m_pagingEnabled) {
        auto page = [](double value, double delta, double size) {
            if (size <= 0 || delta == 0)
                return value;
            // Rounds to the nearest page, then steps one page in the wheel's direction.
            return (std::round(value / size) + (delta > 0 ? 1 : -1)) * size;
        };
        target = clampedOffset({ page(from.x, dx, bounds().width()), page(from.y, dy, bounds().height()) });
    } else {
        const double step = scrollDistancePerWheelNotch();
        target = clampedOffset({ from.x + dx * step, from.y + dy * step });
    }
    startWheelGlide(target);
    return true;
}

void UIScrollView::startWheelGlide(CGPoint target)
{
    const CGPoint offset = contentOffset();
    const double now = Clock::current()->uptime();
    const double starts[2] = { offset.x, offset.y };
    const double targets[2] = { target.x, target.y };
    const bool wasDecelerating = m_motion == Motion::Deceleration;
    for (size_t i = 0; i < 2; ++i) {
        m_axes[i] = {};
        // Axes that are already at their target stay None.
        if (std::fabs(targets[i] - starts[i]) < 1e-9)
            continue;
        m_axes[i].kind = AxisMotion::Kind::Decay;
        m_axes[i].start = starts[i];
        m_axes[i].target = targets[i];
        // Glides use the fast rate whatever decelerationRate is set to.
        m_axes[i].rate = ratePerSecond(UIScrollViewDecelerationRateFast);
        m_axes[i].phaseStart = now;
    }
    // An animation cut short by the wheel is reported ended.
    if (m_motion == Motion::Animation) {
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewDidEndScrollingAnimation(*this);
    }
    m_wheelGlide = true;
    m_wheelTarget = target;
    m_motion = Motion::Deceleration;
    m_decelerating = true;
    // Continuing a glide or an earlier deceleration does not report a new beginning.
    if (!wasDecelerating) {
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewWillBeginDecelerating(*this);
    }
    startLink();
    // A turn against the end: nothing moves, and the deceleration ends at the next frame.
}

// Moves one axis to its value at `now`; false once it has come to rest.
bool UIScrollView::stepAxis(AxisMotion& axis, double now, double minimum, double maximum, double& value) const
{
    // Clamped at zero, so a clock earlier than phaseStart gives the start value.
    const double t = std::max(0.0, now - axis.phaseStart);
    switch (axis.kind) {
    case AxisMotion::Kind::None:
        return false;
    case AxisMotion::Kind::Animation: {
        const double p = axis.duration > 0 ? std::min(1.0, t / axis.duration) : 1;
        // Smoothstep easing: it starts and ends at zero speed, and halfway in time is halfway in
        // distance.
        const double eased = p * p * (3 - 2 * p);
        value = axis.start + (axis.target - axis.start) * eased;
        if (p >= 1) {
            value = axis.target;
            axis.kind = AxisMotion::Kind::None;
            return false;
        }
        return true;
    }
    case AxisMotion::Kind::Decay: {
        // An exponential approach, in which the remaining distance shrinks by e^(-rate·t). For
        // example, a rate of 2 leaves about 13.5% of the distance after 1 s.
        const double decay = std::exp(-axis.rate * t);
        const double distance = (axis.start - axis.target) * decay;
        value = axis.target + distance;
        // The derivative of the decay, carried into the spring as its starting velocity if an edge
        // is crossed.
        const double velocity = -axis.rate * distance;
        // Only free flights switch to a spring; an exact target outside the range is simply
        // decayed to.
        if (axis.freeDecay && (value < minimum || value > maximum)) {
            const double edge = value < minimum ? minimum : maximum;
            // Arrived at the edge at speed: from here a spring takes it back.
            axis.kind = AxisMotion::Kind::Spring;
            axis.start = value;
            axis.velocity = velocity;
            axis.target = edge;
            axis.phaseStart = now;
            return true;
        }
        if (std::fabs(distance) < restDistance) {
            value = axis.target;
            axis.kind = AxisMotion::Kind::None;
            return false;
        }
        return true;
    }
    case AxisMotion::Kind::Spring: {
        const double x0 = axis.start - axis.target;
        // A critically damped spring x(t) = (x0 + b·t)·e^(-k·t), with b chosen so that x'(0)
        // equals the carried velocity: b = v + k·x0.
        const double b = axis.velocity + springStiffness * x0;
        const double decay = std::exp(-springStiffness * t);
        const double x = (x0 + b * t) * decay;
        const double velocity = (b - springStiffness * (x0 + b * t)) * decay;
        value = axis.target + x;
        if (std::fabs(x) < restDistance && std::fabs(velocity) < restSpeed) {
            value = axis.target;
            axis.kind = AxisMotion::Kind::None;
            return false;
        }
        return true;
    }
    }
    return false;
}

void UIScrollView::motionFrame()
{
    // A frame that arrives after the motion has stopped only stops the link.
    if (m_motion == Motion::None) {
        stopLink();
        return;
    }
    // setContentOffset calls the delegate, which could drop the last other owner.
    const auto keep = shared_from_this();
    const double now = Clock::current()->uptime();
    const CGPoint minimum = minimumContentOffset(), maximum = maximumContentOffset();
    const CGPoint offset = contentOffset();
    double x = offset.x, y = offset.y;
    const bool movingX = stepAxis(m_axes[0], now, minimum.x, maximum.x, x);
    const bool movingY = stepAxis(m_axes[1], now, minimum.y, maximum.y, y);
    // Captured before setContentOffset, so that a motion the delegate changes is detected.
    const Motion motion = m_motion;
    setContentOffset({ x, y });
    // The delegate may have started or stopped a motion while told of the scroll.
    if (m_motion != motion || movingX || movingY)
        return;
    finishMotion();
}

void UIScrollView::finishMotion()
{
    const Motion motion = m_motion;
    // The state is cleared before the delegate is told, so its callbacks may start a new motion.
    m_motion = Motion::None;
    m_axes = {};
    stopLink();
    if (motion == Motion::Deceleration) {
        m_decelerating = false;
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewDidEndDecelerating(*this);
    } else if (motion == Motion::Animation) {
        if (auto delegate = m_delegate.lock())
            delegate->scrollViewDidEndScrollingAnimation(*this);
    }
}

void UIScrollView::stopMotion()
{
    // Unlike finishMotion, this sends no delegate callback.
    m_motion = Motion::None;
    m_axes = {};
    m_decelerating = false;
    m_stoppedByTouch = false;
    stopLink();
}

void UIScrollView::startLink()
{
    // There is at most one link; later starts reuse it.
    if (m_link)
        return;
    // Weak capture, so a running link never keeps the view alive, and a frame after destruction
    // does nothing.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    m_link = CADisplayLink::displayLinkWithBlock([weak](CADisplayLink&) {
        if (auto self = weak.lock())
            static_cast<UIScrollView&>(*self).motionFrame();
    });
    m_link->addToRunLoop(RunLoop::main());
}

void UIScrollView::stopLink()
{
    if (!m_link)
        return;
    m_link->invalidate();
    m_link.reset();
}

} // namespace platform
