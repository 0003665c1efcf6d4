/*
 * Measures how far two fingers have moved apart or together as a scale and its rate of change.
 * Scale is always m_scaleBase * current distance / m_baseDistance, and m_samples holds timed scale
 * values from roughly the last second for velocity(). touchesBegan fixes the starting distance
 * once two fingers are down. touchesMoved adds a sample and moves the state from Possible to Began
 * once the distance has changed by more than the hysteresis. touchesEnded and touchesCancelled
 * close or fail the gesture, and reset clears the fields for the next one.
 */
#include "UIPinchGestureRecognizer.h"

#include "Clock.h"
#include "UIEvent.h"
#include "UITouch.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<UIPinchGestureRecognizer> UIPinchGestureRecognizer::init()
{
    return std::shared_ptr<UIPinchGestureRecognizer>(new UIPinchGestureRecognizer);
}

std::shared_ptr<UIPinchGestureRecognizer> UIPinchGestureRecognizer::initWithTarget(Action action)
{
    auto recognizer = init();
    recognizer->addTarget(std::move(action));
    return recognizer;
}

UIPinchGestureRecognizer::~UIPinchGestureRecognizer() = default;

size_t UIPinchGestureRecognizer::touchesDown() const
{
    const UITouchSet& tracked = trackedTouches();
    return size_t(std::count_if(tracked.begin(), tracked.end(), [](const auto& touch) { return touchIsDown(*touch); }));
}

CGFloat UIPinchGestureRecognizer::distance() const
{
    // Zero when fewer than two tracked touches are down, which the callers treat as "no distance
    // yet".
    auto two = firstTwoTouchesDown(trackedTouches());
    if (two.size() < 2)
        return 0;
    CGPoint a = two[0]->locationInView(nullptr);
    CGPoint b = two[1]->locationInView(nullptr);
    return std::hypot(b.x - a.x, b.y - a.y);
}

CGFloat UIPinchGestureRecognizer::scale() const
{
    // Before the first sample exists, scale() is whatever setScale or reset left in m_scaleBase.
    return m_samples.empty() ? m_scaleBase : m_samples.back().scale;
}

// Rebases the gesture at the current separation: after setScale(1) with fingers 200 apart, moving
// them to 300 gives a scale of 1.5. Non-finite values are ignored.
void UIPinchGestureRecognizer::setScale(CGFloat scale)
{
    if (!std::isfinite(scale))
        return;
    m_scaleBase = scale;
    m_baseDistance = distance();
    if (!m_samples.empty())
        m_samples.back().scale = scale;
}

CGFloat UIPinchGestureRecognizer::velocity() const
{
    // Uses the samples within 0.1 s of the newest one. With samples (0.00, 1.0), (0.05, 1.1) and
    // (0.12, 1.3), the window starts at 0.05, so the velocity is 0.2 / 0.07, about 2.86 per
    // second.
    if (m_samples.size() < 2)
        return 0;
    const Sample& last = m_samples.back();
    size_t first = m_samples.size() - 1;
    while (first > 0 && last.time - m_samples[first - 1].time <= 0.1)
        --first;
    // When no earlier sample is within 0.1 s, the one just before the newest is used anyway.
    if (first == m_samples.size() - 1)
        --first;
    double dt = last.time - m_samples[first].time;
    return dt > 0 ? (last.scale - m_samples[first].scale) / dt : 0;
}

void UIPinchGestureRecognizer::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // Two fingers make the gesture; later ones are not followed.
    for (auto it = touches.rbegin(); it != touches.rend() && touchesDown() > 2; ++it)
        ignoreTouch_forEvent(*it, event);
    // Runs only while no start distance is set, and seeds one sample at scale 1 so that velocity
    // has a starting point.
    if (m_initialDistance <= 0 && touchesDown() == 2) {
        m_initialDistance = distance();
        m_baseDistance = m_initialDistance;
        m_scaleBase = 1;
        m_samples.clear();
        m_samples.push_back({ timestampOf(event), 1 });
    }
}

void UIPinchGestureRecognizer::touchesMoved_withEvent(const UITouchSet&, UIEvent* event)
{
    if (touchesDown() < 2)
        return;
    CGFloat d = distance();
    // The move that sets the start distance adds no sample and cannot begin the gesture.
    if (m_initialDistance <= 0) {
        // Two fingers that came down on one point: the pinch starts from where they part.
        m_initialDistance = m_baseDistance = d;
        return;
    }
    // m_baseDistance is 0 when setScale ran while fewer than two fingers were down; the first move
    // then rebases there.
    if (m_baseDistance <= 0)
        m_baseDistance = d;
    // Example: a base of 1, a base distance of 100 and a current distance of 150 give a scale of
    // 1.5.
    CGFloat current = m_baseDistance > 0 ? m_scaleBase * d / m_baseDistance : m_scaleBase;
    m_samples.push_back({ timestampOf(event), current });
    // Samples older than one second are dropped, but two are always kept so velocity can still be
    // computed.
    while (m_samples.size() > 2 && timestampOf(event) - m_samples.front().time > 1.0)
        m_samples.pop_front();

    if (state() == UIGestureRecognizerState::Possible) {
        // Either direction counts: with the start at 100, a separation above 108 or below 92
        // begins the gesture.
        if (std::fabs(d - m_initialDistance) > hysteresis)
            setState(UIGestureRecognizerState::Began);
    } else if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
        setState(UIGestureRecognizerState::Changed);
    }
}

void UIPinchGestureRecognizer::touchesEnded_withEvent(const UITouchSet&, UIEvent*)
{
    // Counted after the lift, so a value of 1 means one of the two fingers has left.
    size_t down = touchesDown();
    if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
        if (down < 2)
            setState(UIGestureRecognizerState::Ended);
    } else if (state() == UIGestureRecognizerState::Possible) {
        if (down == 0)
            setState(UIGestureRecognizerState::Failed);
        else if (down < 2)
            m_initialDistance = 0; // a new second finger starts the pinch afresh
    }
}

void UIPinchGestureRecognizer::touchesCancelled_withEvent(const UITouchSet&, UIEvent*)
{
    if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
        setState(UIGestureRecognizerState::Cancelled);
    else if (state() == UIGestureRecognizerState::Possible)
        setState(UIGestureRecognizerState::Failed);
}

// The pinch fields are cleared before the base reset runs.
void UIPinchGestureRecognizer::reset()
{
    m_initialDistance = 0;
    m_scaleBase = 1;
    m_baseDistance = 0;
    m_samples.clear();
    UIGestureRecognizer::reset();
}

} // namespace platform
