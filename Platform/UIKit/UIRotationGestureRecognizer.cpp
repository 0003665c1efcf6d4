/*
 * Tracks the angle of the line through the first two touches that are down, and adds up its
 * unwrapped change into a rotation. That rotation drives the state from Possible to Began and
 * Changed, and then to Ended, Cancelled or Failed. touchesBegan starts tracking once exactly two
 * fingers are down and ignores any extra ones. touchesMoved adds each angle step to m_turned and
 * keeps timestamped samples for velocity. setRotation rebases the reported value without
 * disturbing the accumulated turn, and reset clears all of this state before the base reset runs.
 */
#include "UIRotationGestureRecognizer.h"

#include "Clock.h"
#include "UIEvent.h"
#include "UITouch.h"

#include <cmath>
#include <numbers>

namespace platform {

std::shared_ptr<UIRotationGestureRecognizer> UIRotationGestureRecognizer::init()
{
    return std::shared_ptr<UIRotationGestureRecognizer>(new UIRotationGestureRecognizer);
}

std::shared_ptr<UIRotationGestureRecognizer> UIRotationGestureRecognizer::initWithTarget(Action action)
{
    auto recognizer = init();
    recognizer->addTarget(std::move(action));
    return recognizer;
}

UIRotationGestureRecognizer::~UIRotationGestureRecognizer() = default;

CGFloat UIRotationGestureRecognizer::angle() const
{
    // With fewer than two fingers down the last measured angle is returned, so such a frame adds
    // no turn.
    auto two = firstTwoTouchesDown(trackedTouches());
    if (two.size() < 2)
        return m_lastAngle;
    CGPoint a = two[0]->locationInView(nullptr);
    CGPoint b = two[1]->locationInView(nullptr);
    // atan2 of the vector from the first touch to the second in window coordinates, in the range
    // (-pi, pi]. Because y grows downwards, a clockwise turn on screen increases it.
    return std::atan2(b.y - a.y, b.x - a.x);
}

void UIRotationGestureRecognizer::setRotation(CGFloat rotation)
{
    if (!std::isfinite(rotation))
        return;
    // rotation() then reports rotation + (m_turned - m_turnedAtBase). For example, setRotation(0)
    // after turning 0.5 reports 0, and then 0.1 after a further turn of 0.1.
    m_rotationBase = rotation;
    m_turnedAtBase = m_turned;
}

CGFloat UIRotationGestureRecognizer::velocity() const
{
    if (m_samples.size() < 2)
        return 0;
    const Sample& last = m_samples.back();
    size_t first = m_samples.size() - 1;
    // Walks back to the oldest sample within 0.1 s of the newest. For example, samples at 0.00,
    // 0.08, 0.12 and 0.15 give first at 0.08, so the rate is taken over 0.07 s.
    while (first > 0 && last.time - m_samples[first - 1].time <= 0.1)
        --first;
    // If even the previous sample is older than 0.1 s, it is used anyway, so two samples always
    // give a rate.
    if (first == m_samples.size() - 1)
        --first;
    double dt = last.time - m_samples[first].time;
    // Equal timestamps give 0 rather than a division by zero.
    return dt > 0 ? (last.rotation - m_samples[first].rotation) / dt : 0;
}

void UIRotationGestureRecognizer::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // Two fingers make the gesture; later ones are not followed.
    size_t fingers = 0;
    // Counts the tracked touches that are still down, including any that arrive now if they are
    // already tracked.
    for (const auto& touch : trackedTouches())
        fingers += touchIsDown(*touch) ? 1 : 0;
    // Walks the new touches from the back, ignoring one per step while more than two are counted.
    // For example, four counted with two new ones ignores both new ones.
    for (auto it = touches.rbegin(); it != touches.rend() && fingers > 2; ++it, --fingers)
        ignoreTouch_forEvent(*it, event);
    // Tracking starts once, when exactly two fingers are down. The angle baseline and the first
    // velocity sample are taken here, so the first move measures from this position.
    if (!m_tracking && fingers == 2) {
        m_tracking = true;
        m_lastAngle = angle();
        m_samples.clear();
        m_samples.push_back({ timestampOf(event), rotation() });
    }
}

void UIRotationGestureRecognizer::touchesMoved_withEvent(const UITouchSet&, UIEvent* event)
{
    // Moves before tracking has started, or while fewer than two fingers are down, change nothing.
    if (!m_tracking || firstTwoTouchesDown(trackedTouches()).size() < 2)
        return;
    CGFloat a = angle();
    // Example: a last angle of 3.1 and a new one of -3.1 give a raw delta of -6.2, which wraps to
    // about 0.083. That is a small continued turn rather than nearly a full turn back.
    CGFloat delta = a - m_lastAngle;
    // The angle wraps at half a turn; the rotation goes on past it.
    while (delta > std::numbers::pi)
        delta -= 2 * std::numbers::pi;
    while (delta <= -std::numbers::pi)
        delta += 2 * std::numbers::pi;
    m_turned += delta;
    m_lastAngle = a;
    m_samples.push_back({ timestampOf(event), rotation() });
    // Samples older than a second are dropped, but at least two are kept so velocity can still be
    // computed.
    while (m_samples.size() > 2 && timestampOf(event) - m_samples.front().time > 1.0)
        m_samples.pop_front();

    if (state() == UIGestureRecognizerState::Possible) {
        // The gesture begins only after the accumulated turn exceeds the hysteresis in either
        // direction. Small jitter while two fingers rest leaves it Possible.
        if (std::fabs(m_turned) > hysteresis)
            setState(UIGestureRecognizerState::Began);
    } else if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
        // Every later move reports Changed, even one whose angle step was zero.
        setState(UIGestureRecognizerState::Changed);
    }
}

void UIRotationGestureRecognizer::touchesEnded_withEvent(const UITouchSet&, UIEvent*)
{
    // Counts the fingers still down among the first two.
    size_t down = firstTwoTouchesDown(trackedTouches()).size();
    if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed) {
        // Losing either finger of a recognised rotation ends it.
        if (down < 2)
            setState(UIGestureRecognizerState::Ended);
    } else if (state() == UIGestureRecognizerState::Possible) {
        // All fingers went up before the turn passed the hysteresis, so the gesture fails.
        if (down == 0) {
            setState(UIGestureRecognizerState::Failed);
        } else if (down < 2) {
            // A new second finger starts the rotation afresh.
            m_tracking = false;
            // m_turned is zeroed but m_lastAngle is kept. touchesBegan takes the baseline again
            // when a second finger comes down.
            m_turned = 0;
        }
    }
}

void UIRotationGestureRecognizer::touchesCancelled_withEvent(const UITouchSet&, UIEvent*)
{
    // A recognised rotation is cancelled, while one not yet begun fails instead.
    if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
        setState(UIGestureRecognizerState::Cancelled);
    else if (state() == UIGestureRecognizerState::Possible)
        setState(UIGestureRecognizerState::Failed);
}

void UIRotationGestureRecognizer::reset()
{
    // Clears all per-gesture state, including the setRotation base, before the base class resets
    // its own state for the next gesture.
    m_tracking = false;
    m_lastAngle = 0;
    m_turned = 0;
    m_rotationBase = 0;
    m_turnedAtBase = 0;
    m_samples.clear();
    UIGestureRecognizer::reset();
}

} // namespace platform
