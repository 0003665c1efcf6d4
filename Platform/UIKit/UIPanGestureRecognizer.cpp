/*
 * Recognises a drag by following the centroid of the fingers that are down, with a running shift
 * added so that a finger arriving or lifting leaves the followed point in place. The began, moved
 * and ended callbacks first adjust the shift and record a timestamped sample of the corrected
 * centroid, and only then change the state. Translation is the last corrected point minus the
 * translation origin. Velocity spans the samples of the last velocitySampleWindow seconds.
 * Everything is kept in window points and converted to a view only when asked. reset clears this
 * state for the next gesture.
 */
#include "UIPanGestureRecognizer.h"

#include "Clock.h"
#include "UIEvent.h"
#include "UIScreen.h"
#include "UITouch.h"
#include "UIView.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

CGPoint centroid(const UITouchSet& touches)
{
    CGPoint sum {};
    for (const auto& touch : touches) {
        CGPoint p = touch->locationInView(nullptr);
        sum.x += p.x;
        sum.y += p.y;
    }
    // With no touches, the sum is divided by 1, so the result is the origin rather than a division
    // by zero.
    auto n = static_cast<CGFloat>(touches.empty() ? 1 : touches.size());
    return { sum.x / n, sum.y / n };
}

CGPoint minus(CGPoint a, CGPoint b) { return { a.x - b.x, a.y - b.y }; }
CGPoint plus(CGPoint a, CGPoint b) { return { a.x + b.x, a.y + b.y }; }

bool contains(const UITouchSet& touches, const std::shared_ptr<UITouch>& touch)
{
    return std::find(touches.begin(), touches.end(), touch) != touches.end();
}

} // namespace

std::shared_ptr<UIPanGestureRecognizer> UIPanGestureRecognizer::init()
{
    return std::shared_ptr<UIPanGestureRecognizer>(new UIPanGestureRecognizer);
}

std::shared_ptr<UIPanGestureRecognizer> UIPanGestureRecognizer::initWithTarget(Action action)
{
    auto recognizer = init();
    recognizer->addTarget(std::move(action));
    return recognizer;
}

UIPanGestureRecognizer::~UIPanGestureRecognizer() = default;

UITouchSet UIPanGestureRecognizer::activeTouches() const
{
    UITouchSet touches;
    for (const auto& touch : trackedTouches()) {
        // Only touches that touchIsDown accepts count, so centroids and finger counts follow the
        // fingers still down.
        if (touchIsDown(*touch))
            touches.push_back(touch);
    }
    return touches;
}

CGPoint UIPanGestureRecognizer::rawCentroid() const { return centroid(activeTouches()); }

CGPoint UIPanGestureRecognizer::locationInView(const UIView* view) const
{
    auto active = activeTouches();
    if (active.empty())
        return UIGestureRecognizer::locationInView(view);
    CGPoint window = centroid(active);
    return view ? view->convertPoint_fromView(window, touchWindow()) : window;
}

size_t UIPanGestureRecognizer::numberOfTouches() const
{
    size_t active = activeTouches().size();
    // With no finger down, the tracked count is reported instead of 0.
    return active > 0 ? active : trackedTouches().size();
}

CGPoint UIPanGestureRecognizer::windowVectorToView(CGPoint vector, const UIView* view) const
{
    if (!view)
        return vector;
    UIView* window = touchWindow();
    // A vector is converted as the difference of two converted points, so the offset between the
    // two coordinate spaces cancels out.
    return minus(view->convertPoint_fromView(vector, window), view->convertPoint_fromView(CGPointZero, window));
}

CGPoint UIPanGestureRecognizer::viewVectorToWindow(CGPoint vector, const UIView* view) const
{
    if (!view)
        return vector;
    UIView* window = touchWindow();
    return minus(view->convertPoint_toView(vector, window), view->convertPoint_toView(CGPointZero, window));
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const
{
    return windowVectorToView(minus(m_lastLocation, m_translationOrigin), view);
}

void UIPanGestureRecognizer::setTranslation_inView(CGPoint translation, const UIView* view)
{
    // Chosen so that translationInView(view) at once returns the given translation: the origin
    // becomes the last point minus the translation, in window terms.
    m_translationOrigin = minus(m_lastLocation, viewVectorToWindow(translation, view));
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* view) const
{
    if (m_samples.size() < 2)
        return {};
    const Sample& last = m_samples.back();
    // The oldest sample of the window; when the fingers rested for longer than that, the one
    // before the rest, which gives the (small) speed of the rest rather than a stale one.
    size_t first = m_samples.size() - 1;
    // Example: samples at 0, 0.05, 0.12 and 0.18 s. Stepping back from 0.18, the 0.12 sample (0.06
    // s earlier) is taken and the 0.05 sample (0.13 s earlier) is not, so the velocity spans 0.12
    // to 0.18.
    while (first > 0 && last.time - m_samples[first - 1].time <= velocitySampleWindow)
        --first;
    // Even when the previous sample is older than the window, it is used, so any two samples give
    // a speed.
    if (first == m_samples.size() - 1)
        --first;
    const Sample& from = m_samples[first];
    double dt = last.time - from.time;
    // Two samples with equal timestamps give zero velocity instead of a division by zero.
    if (dt <= 0)
        return {};
    CGPoint d = minus(last.centroid, from.centroid);
    return windowVectorToView({ d.x / dt, d.y / dt }, view);
}

void UIPanGestureRecognizer::addSample(double time)
{
    // The corrected centroid, which is the point that translation and velocity follow.
    m_lastLocation = plus(rawCentroid(), m_shift);
    m_samples.push_back({ time, m_lastLocation });
    // A second of samples is more than any velocity needs.
    while (m_samples.size() > 2 && time - m_samples.front().time > 1.0)
        m_samples.pop_front();
}

void UIPanGestureRecognizer::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // Fingers beyond the maximum that join a pan under way are not followed.
    if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
        // Only newly landed touches are ignored, last listed first, and only while the fingers
        // down exceed the maximum.
        for (auto it = touches.rbegin(); it != touches.rend() && activeTouches().size() > m_maximumNumberOfTouches; ++it)
            ignoreTouch_forEvent(*it, event);
    }
    // Example: one finger is followed at (100, 0) with no shift. A second finger lands at (200,
    // 0), so the raw centroid is (150, 0); the shift becomes (−50, 0), and the followed point
    // stays at (100, 0).
    UITouchSet before;
    for (const auto& touch : activeTouches()) {
        if (!contains(touches, touch))
            before.push_back(touch);
    }
    // The first fingers of a fresh gesture restart everything: no shift, start and translation
    // origin at the raw centroid, and no samples.
    if (before.empty() && state() == UIGestureRecognizerState::Possible) {
        m_shift = {};
        m_start = m_translationOrigin = rawCentroid();
        m_samples.clear();
    } else if (!before.empty()) {
        // Keep the followed point where it was.
        m_shift = minus(plus(centroid(before), m_shift), rawCentroid());
    }
    addSample(timestampOf(event));
}

void UIPanGestureRecognizer::touchesMoved_withEvent(const UITouchSet&, UIEvent* event)
{
    addSample(timestampOf(event));
    const size_t fingers = activeTouches().size();
    switch (state()) {
    case UIGestureRecognizerState::Possible: {
        CGPoint moved = minus(m_lastLocation, m_start);
        // Until the corrected centroid moves beyond the beginning distance from the start, the
        // state stays Possible, but the sample is already recorded for velocity.
        if (std::hypot(moved.x, moved.y) <= beginningDistance())
            return;
        // Too many fingers at the moment the threshold is crossed fail the gesture.
        if (fingers > m_maximumNumberOfTouches)
            setState(UIGestureRecognizerState::Failed);
        else if (fingers >= m_minimumNumberOfTouches)
            setState(UIGestureRecognizerState::Began);
        // With fewer fingers than the minimum the pan may still begin when more come.
        break;
    }
    case UIGestureRecognizerState::Began:
    case UIGestureRecognizerState::Changed:
        // Every move while recognising reports Changed, including the first move after Began.
        setState(UIGestureRecognizerState::Changed);
        break;
    default:
        break;
    }
}

CGFloat UIPanGestureRecognizer::beginningDistance() const
{
    const UITouchSet active = activeTouches();
    // all_of on an empty set is true, so the emptiness check keeps a gesture with no touches on
    // the finger hysteresis.
    const bool pointers = !active.empty() && std::all_of(active.begin(), active.end(), [](const auto& touch) {
        return touch->type() == UITouchType::Indirect || touch->type() == UITouchType::Pencil;
    });
    const CGFloat scale = UIScreen::mainScreen().scale();
    // A scale that is zero, negative or NaN falls back to the point hysteresis. On a 2× screen,
    // pointers begin after 1 point.
    if (!pointers || !(scale > 0))
        return hysteresis;
    return pointerHysteresisPixels / scale;
}

void UIPanGestureRecognizer::touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event)
{
    auto remaining = activeTouches();
    if (!remaining.empty()) {
        UITouchSet before = remaining;
        for (const auto& touch : touches)
            before.push_back(touch);
        // The centroid is recomputed over the remaining fingers plus the lifting ones, and the
        // shift carries the followed point from that centroid onto the remaining fingers' centroid
        // without a jump.
        m_shift = minus(plus(centroid(before), m_shift), centroid(remaining));
        addSample(timestampOf(event));
    } else if (!touches.empty()) {
        // The last fingers lift where this event found them.
        m_lastLocation = plus(centroid(touches), m_shift);
        // No finger remains for rawCentroid, so the lifting touches' point is pushed directly,
        // which skips addSample's trimming.
        m_samples.push_back({ timestampOf(event), m_lastLocation });
    }
    switch (state()) {
    case UIGestureRecognizerState::Possible:
        // Lifting every finger before the pan begins fails it. Lifting only some keeps it
        // Possible.
        if (remaining.empty())
            setState(UIGestureRecognizerState::Failed);
        break;
    case UIGestureRecognizerState::Began:
    case UIGestureRecognizerState::Changed:
        // The pan ends as soon as the fingers left fall below the minimum, even while some are
        // still down.
        if (remaining.size() < m_minimumNumberOfTouches)
            setState(UIGestureRecognizerState::Ended);
        break;
    default:
        break;
    }
}

void UIPanGestureRecognizer::touchesCancelled_withEvent(const UITouchSet&, UIEvent*)
{
    // A running pan becomes Cancelled and one not yet begun becomes Failed. Other states are left
    // unchanged.
    if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
        setState(UIGestureRecognizerState::Cancelled);
    else if (state() == UIGestureRecognizerState::Possible)
        setState(UIGestureRecognizerState::Failed);
}

void UIPanGestureRecognizer::reset()
{
    m_shift = {};
    m_start = {};
    m_translationOrigin = {};
    m_samples.clear();
    m_lastLocation = {};
    // The followed path and samples are cleared, so the next gesture's first touch starts from a
    // fresh origin.
    UIGestureRecognizer::reset();
}

} // namespace platform
