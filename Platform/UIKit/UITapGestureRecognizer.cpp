/*
 * Recognises taps by following one tap's fingers at a time. touchesBegan collects the fingers and
 * their window start points in m_tap. touchesMoved fails the gesture when a finger strays too far.
 * touchesEnded checks the finished tap, counts it, and then either ends the gesture or clears
 * m_tap and starts a timer that fails it unless another tap begins in time. fail and reset both
 * stop that timer, and reset clears the per-gesture state.
 */
#include "UITapGestureRecognizer.h"

#include "Clock.h"
#include "NSTimer.h"
#include "UIEvent.h"
#include "UITouch.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

CGFloat distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

} // namespace

std::shared_ptr<UITapGestureRecognizer> UITapGestureRecognizer::init()
{
    return std::shared_ptr<UITapGestureRecognizer>(new UITapGestureRecognizer);
}

std::shared_ptr<UITapGestureRecognizer> UITapGestureRecognizer::initWithTarget(Action action)
{
    auto recognizer = init();
    recognizer->addTarget(std::move(action));
    return recognizer;
}

UITapGestureRecognizer::~UITapGestureRecognizer() { stopTimer(); }

CGPoint UITapGestureRecognizer::locationInView(const UIView* view) const
{
    // Between taps, or before any finger comes down, there are no fingers to average, so the base
    // class answers.
    if (m_tap.empty())
        return UIGestureRecognizer::locationInView(view);
    CGPoint sum {};
    for (const auto& finger : m_tap) {
        CGPoint p = finger.touch->locationInView(view);
        sum.x += p.x;
        sum.y += p.y;
    }
    auto n = static_cast<CGFloat>(m_tap.size());
    return { sum.x / n, sum.y / n };
}

size_t UITapGestureRecognizer::numberOfTouches() const { return m_tap.size(); }

CGPoint UITapGestureRecognizer::locationOfTouch_inView(size_t index, const UIView* view) const
{
    if (index >= m_tap.size())
        return {};
    return m_tap[index].touch->locationInView(view);
}

bool UITapGestureRecognizer::tapTouchesAllLifted() const
{
    return std::all_of(m_tap.begin(), m_tap.end(), [](const TapTouch& finger) {
        return finger.touch->phase() == UITouchPhase::Ended || finger.touch->phase() == UITouchPhase::Cancelled;
    });
}

void UITapGestureRecognizer::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    if (state() != UIGestureRecognizerState::Possible)
        return;
    // The next tap came in time.
    stopTimer();
    // Only the first finger of a tap stamps its start, so fingers that join later do not extend
    // the allowed duration.
    if (m_tap.empty())
        m_tapBegan = timestampOf(event);
    for (const auto& touch : touches) {
        CGPoint start = touch->locationInView(nullptr);
        // The first tap has no anchor yet; later taps are measured from the centroid of the first
        // tap's start points.
        if (m_tapsCompleted > 0 && distance(start, m_firstTapLocation) > maximumTapSeparation) {
            fail();
            return;
        }
        m_tap.push_back({ touch, start });
    }
    // For example, with two fingers required, a third finger coming down makes the size 3, which
    // is more than 2, so the gesture fails.
    if (m_tap.size() > m_numberOfTouchesRequired)
        fail();
}

void UITapGestureRecognizer::touchesMoved_withEvent(const UITouchSet& touches, UIEvent*)
{
    if (state() != UIGestureRecognizerState::Possible)
        return;
    for (const auto& touch : touches) {
        for (const auto& finger : m_tap) {
            if (finger.touch == touch && distance(touch->locationInView(nullptr), finger.start) > m_allowableMovement) {
                fail();
                return;
            }
        }
    }
}

void UITapGestureRecognizer::touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // The movement check runs again so that a finger which moved and lifted in the same event
    // still fails the tap.
    touchesMoved_withEvent(touches, event);
    if (state() != UIGestureRecognizerState::Possible || !tapTouchesAllLifted())
        return;
    // For example, a tap that began at 10.0 and lifts at 11.6 lasted 1.6, which is more than 1.5,
    // so it fails.
    if (m_tap.size() != m_numberOfTouchesRequired || timestampOf(event) - m_tapBegan > maximumTapDuration) {
        fail();
        return;
    }
    if (m_tapsCompleted == 0) {
        CGPoint sum {};
        for (const auto& finger : m_tap) {
            sum.x += finger.start.x;
            sum.y += finger.start.y;
        }
        auto n = static_cast<CGFloat>(m_tap.size());
        m_firstTapLocation = { sum.x / n, sum.y / n };
    }
    ++m_tapsCompleted;
    if (m_tapsCompleted >= m_numberOfTapsRequired) {
        setState(UIGestureRecognizerState::Ended);
        return;
    }
    // The fingers are dropped so the next tap starts with an empty set, and the interval timer
    // starts counting toward failure.
    m_tap.clear();
    startIntervalTimer();
}

void UITapGestureRecognizer::touchesCancelled_withEvent(const UITouchSet&, UIEvent*)
{
    if (state() == UIGestureRecognizerState::Possible)
        fail();
}

void UITapGestureRecognizer::fail()
{
    stopTimer();
    setState(UIGestureRecognizerState::Failed);
}

void UITapGestureRecognizer::startIntervalTimer()
{
    stopTimer();
    // The timer holds a weak reference, so it does not keep the recogniser alive; if the
    // recogniser is gone, the callback does nothing.
    std::weak_ptr<UIGestureRecognizer> weak = weak_from_this();
    m_timer = NSTimer::scheduledTimerWithTimeInterval(maximumIntervalBetweenSuccessiveTaps, false, [weak](NSTimer&) {
        auto self = std::static_pointer_cast<UITapGestureRecognizer>(weak.lock());
        if (!self)
            return;
        // The handle is dropped first, so the stopTimer inside fail does not invalidate the timer
        // that is firing now.
        self->m_timer.reset();
        if (self->state() == UIGestureRecognizerState::Possible)
            self->fail();
    });
}

void UITapGestureRecognizer::stopTimer()
{
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}

void UITapGestureRecognizer::reset()
{
    stopTimer();
    m_tap.clear();
    m_tapsCompleted = 0;
    m_tapBegan = 0;
    m_firstTapLocation = {};
    UIGestureRecognizer::reset();
}

} // namespace platform
