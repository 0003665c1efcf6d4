/*
 * Maps the desktop window's mouse, wheel, touchscreen and pen events onto touches, sent through
 * one TouchSynthesizer made per window. handleEvent routes SDL events by type: mouse presses start
 * one or two mapped fingers, and the wheel goes to a UIScrollWheelInput responder or else becomes
 * a timed two-finger pinch. Screen fingers get identifiers counting up from firstScreenFinger.
 * Motion of every kind is only queued per touch identifier, and flush() sends it as one Moved
 * event. Each Began or Ended step flushes first, so queued motion never arrives after its touch
 * has changed phase. The pen's methods share that queue and end the mouse's gestures when the tip
 * lands.
 */
#include "DesktopTouchInput.h"

#include "NSTimer.h"
#include "UIPinchGestureRecognizer.h"
#include "UIScrollWheelInput.h"
#include "UIWindow.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// A touchscreen's pressure runs from 0 to 1; that range is the touch's force.
constexpr CGFloat screenFingerMaximumForce = 1;
// The narrowest gap tried between two mapped fingers, and the most a wheel pinch may open.
constexpr CGFloat narrowestHalfGap = 2;
constexpr CGFloat widestWheelGap = 20000;

} // namespace

DesktopTouchInput::DesktopTouchInput() = default;

DesktopTouchInput::~DesktopTouchInput()
{
    if (m_wheelTimer)
        m_wheelTimer->invalidate();
}

void DesktopTouchInput::setWindow(const std::shared_ptr<UIWindow>& window)
{
    // Nothing happens when the window is unchanged and already has its synthesizer, or when old
    // and new are both null. Otherwise the old synthesizer's touches are cancelled before it is
    // dropped.
    if (window == m_window.lock() && (m_synthesizer || !window))
        return;
    cancelAll();
    m_window = window;
    m_synthesizer.reset();
    if (window) {
        m_synthesizer = std::make_unique<TouchSynthesizer>(window);
        // A screen finger's force is its pressure, so the synthesizer is told that direct touches
        // top out at 1.
        m_synthesizer->setMaximumPossibleForce(UITouchType::Direct, screenFingerMaximumForce);
    }
}

void DesktopTouchInput::setGeometry(double pointsPerWindowUnit, CGSize sizeInPoints)
{
    // A zero, negative or non-finite scale is ignored and the previous one kept; the size is taken
    // as it comes.
    if (std::isfinite(pointsPerWindowUnit) && pointsPerWindowUnit > 0)
        m_pointsPerWindowUnit = pointsPerWindowUnit;
    m_sizeInPoints = sizeInPoints;
}

CGPoint DesktopTouchInput::windowPoint(int x, int y) const
{
    // SDL coordinates are scaled uniformly: (100, 40) at 2 points per unit becomes (200, 80).
    return { CGFloat(x) * m_pointsPerWindowUnit, CGFloat(y) * m_pointsPerWindowUnit };
}

void DesktopTouchInput::handleEvent(const SDL_Event& event)
{
    if (!m_synthesizer)
        return;
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
        // Touchscreens also report themselves as a mouse; their fingers come as finger events.
        if (event.button.which == SDL_TOUCH_MOUSEID || isPenEcho(event.button.button, true) || m_penDown
            || m_mouseMode != MouseMode::None)
            return;
        // A press gets here only when no gesture, pen touch or pen echo claims it, so a second
        // button cannot start a second gesture. Pending motion is sent before the new touch
        // begins.
        flush();
        // The left button alone makes one finger and with Shift two; right or middle always makes
        // two; any other button starts nothing.
        if (event.button.button == SDL_BUTTON_LEFT) {
            m_mouseButton = event.button.button;
            mouseDown(windowPoint(event.button.x, event.button.y), (SDL_GetModState() & KMOD_SHIFT) != 0);
        } else if (event.button.button == SDL_BUTTON_RIGHT || event.button.button == SDL_BUTTON_MIDDLE) {
            m_mouseButton = event.button.button;
            mouseDown(windowPoint(event.button.x, event.button.y), true);
        }
        return;
    case SDL_MOUSEMOTION:
        if (event.motion.which == SDL_TOUCH_MOUSEID)
            return;
        m_pointer = windowPoint(event.motion.x, event.motion.y);
        if (m_mouseMode != MouseMode::None)
            mouseMoved(m_pointer);
        return;
    case SDL_MOUSEBUTTONUP:
        if (event.button.which == SDL_TOUCH_MOUSEID || isPenEcho(event.button.button, false)
            || m_mouseMode == MouseMode::None
            || event.button.button != m_mouseButton)
            return;
        flush();
        mouseUp();
        return;
    case SDL_MOUSEWHEEL: {
        if (event.wheel.which == SDL_TOUCH_MOUSEID || m_mouseMode != MouseMode::None)
            return;
        double horizontal = event.wheel.preciseX;
        double vertical = event.wheel.preciseY;
        // A flipped (natural scrolling) report carries negated amounts; they are turned back so
        // that a turn means the same either way.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            horizontal = -horizontal;
            vertical = -vertical;
        }
        flush();
        wheel(windowPoint(event.wheel.mouseX, event.wheel.mouseY), horizontal, vertical);
        return;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        fingerEvent(event);
        return;
    default:
        return;
    }
}

CGFloat DesktopTouchInput::pairHalfGap(CGPoint center) const
{
    auto window = m_window.lock();
    if (!window)
        return twoFingerSpread / 2;
    const auto target = window->hitTest_withEvent(center, nullptr);
    CGFloat half = twoFingerSpread / 2;
    // The half gap halves from twoFingerSpread / 2 while it is above narrowestHalfGap: 100, 50,
    // 25, 12.5, 6.25, 3.125. If none of these lands both fingers on the centre's view, 2 is used.
    for (; half > narrowestHalfGap; half /= 2) {
        if (window->hitTest_withEvent({ center.x - half, center.y }, nullptr) == target
            && window->hitTest_withEvent({ center.x + half, center.y }, nullptr) == target)
            return half;
    }
    return narrowestHalfGap;
}

void DesktopTouchInput::mouseDown(CGPoint location, bool twoFingers)
{
    // A wheel pinch still down is lifted first so that its fingers do not mix with the mouse's.
    endWheelPinch();
    m_pointer = location;
    if (!twoFingers) {
        m_mouseMode = MouseMode::OneFinger;
        m_synthesizer->down(mouseFinger, location, UITouchType::Indirect);
        return;
    }
    m_mouseMode = MouseMode::TwoFingers;
    // The gap is fixed at the press; each motion moves both fingers by the same amount, so the
    // pair pans without pinching.
    m_pairHalfGap = pairHalfGap(location);
    TouchSynthesizer::Input first;
    first.identifier = pairFirst;
    first.phase = UITouchPhase::Began;
    first.type = UITouchType::Indirect;
    first.sample.location = { location.x - m_pairHalfGap, location.y };
    TouchSynthesizer::Input second = first;
    second.identifier = pairSecond;
    second.sample.location = { location.x + m_pairHalfGap, location.y };
    m_synthesizer->send({ first, second });
}

void DesktopTouchInput::mouseMoved(CGPoint location)
{
    if (m_mouseMode == MouseMode::OneFinger) {
        queueMotion(mouseFinger, location, 0);
    } else if (m_mouseMode == MouseMode::TwoFingers) {
        queueMotion(pairFirst, { location.x - m_pairHalfGap, location.y }, 0);
        queueMotion(pairSecond, { location.x + m_pairHalfGap, location.y }, 0);
    }
}

void DesktopTouchInput::mouseUp()
{
    const MouseMode mode = std::exchange(m_mouseMode, MouseMode::None);
    m_mouseButton = 0;
    if (mode == MouseMode::OneFinger) {
        m_synthesizer->up(mouseFinger);
    } else if (mode == MouseMode::TwoFingers) {
        TouchSynthesizer::Input first;
        first.identifier = pairFirst;
        first.phase = UITouchPhase::Ended;
        TouchSynthesizer::Input second = first;
        second.identifier = pairSecond;
        // Each finger of the pair ends where the synthesizer last placed it; a touch it no longer
        // has ends at the default location.
        if (auto t = m_synthesizer->touch(pairFirst))
            first.sample.location = t->locationInView(nullptr);
        if (auto t = m_synthesizer->touch(pairSecond))
            second.sample.location = t->locationInView(nullptr);
        m_synthesizer->send({ first, second });
    }
}

namespace {

// Whether the view or one of its ancestors has a pinch recogniser that may take two fingers.
bool takesPinches(const UIView* view)
{
    for (; view; view = view->superview()) {
        // A view with interaction disabled ends the search with false, so its ancestors'
        // recognisers are not counted.
        if (!view->isUserInteractionEnabled())
            return false;
        for (const auto& recognizer : view->gestureRecognizers()) {
            if (recognizer->isEnabled() && dynamic_cast<const UIPinchGestureRecognizer*>(recognizer.get()))
                return true;
        }
    }
    return false;
}

} // namespace

void DesktopTouchInput::wheel(CGPoint location, double horizontal, double vertical)
{
    // Non-finite or all-zero amounts are dropped before any hit test.
    if (!std::isfinite(horizontal) || !std::isfinite(vertical) || (horizontal == 0 && vertical == 0))
        return;
    // What lies under the pointer and takes the wheel (a slider, a list) gets it. Else the wheel
    // pinches a view that zooms by pinching (the canvas); anywhere else it does nothing: a turn of
    // the wheel is never a touch of a control.
    if (!m_wheelPinchDown) {
        auto window = m_window.lock();
        if (!window)
            return;
        auto view = window->hitTest_withEvent(location, nullptr);
        for (UIResponder* responder = view.get(); responder; responder = responder->nextResponder()) {
            auto* input = dynamic_cast<UIScrollWheelInput*>(responder);
            if (input && input->scrollWheelWithDelta(horizontal, vertical))
                return;
        }
        // A horizontal-only turn never starts a pinch, and neither does a spot whose view and
        // ancestors have no enabled pinch recogniser.
        if (vertical == 0 || !takesPinches(view.get()))
            return;
    }
    // Once a pinch is down, the hit test above is skipped, so every notch goes to the pinch
    // wherever the pointer is. Horizontal-only amounts stop here, since only vertical notches
    // scale the gap.
    const double notches = vertical;
    if (notches == 0)
        return;
    if (!m_wheelPinchDown) {
        // The centre stays where the pinch began; later notches spread the fingers symmetrically
        // about it.
        m_wheelCenter = location;
        const CGFloat half = pairHalfGap(location);
        m_wheelGap = 2 * half;
        TouchSynthesizer::Input first;
        first.identifier = wheelFirst;
        first.phase = UITouchPhase::Began;
        first.type = UITouchType::Indirect;
        first.sample.location = { location.x - half, location.y };
        TouchSynthesizer::Input second = first;
        second.identifier = wheelSecond;
        second.sample.location = { location.x + half, location.y };
        // If the synthesizer refuses the two fingers, no pinch is recorded, and the next notch
        // tries again.
        if (!m_synthesizer->send({ first, second }))
            return;
        m_wheelPinchDown = true;
    }
    // Each notch multiplies the gap by wheelZoomStep: 100 becomes 110 for +1, 121 for +2 and about
    // 90.9 for -1. The result is clamped between 1 and widestWheelGap.
    m_wheelGap = std::clamp(CGFloat(m_wheelGap * std::pow(wheelZoomStep, notches)), CGFloat(1), widestWheelGap);
    const CGFloat half = m_wheelGap / 2;
    m_synthesizer->moveAll({ { int(wheelFirst), { m_wheelCenter.x - half, m_wheelCenter.y } },
                             { int(wheelSecond), { m_wheelCenter.x + half, m_wheelCenter.y } } });

    // Every notch restarts the timer, so the fingers lift wheelPinchEndDelay seconds after the
    // last one.
    if (m_wheelTimer)
        m_wheelTimer->invalidate();
    m_wheelTimer = NSTimer::scheduledTimerWithTimeInterval(wheelPinchEndDelay, false, [this](NSTimer&) {
        // The lambda captures this, and the destructor invalidates the timer. The reference is
        // dropped first so that endWheelPinch does not invalidate the timer that is firing.
        m_wheelTimer.reset();
        endWheelPinch();
    });
}

void DesktopTouchInput::endWheelPinch()
{
    if (m_wheelTimer) {
        m_wheelTimer->invalidate();
        m_wheelTimer.reset();
    }
    if (!m_wheelPinchDown)
        return;
    m_wheelPinchDown = false;
    // Without a synthesizer the flag is still cleared, but no Ended input can be sent.
    if (!m_synthesizer)
        return;
    TouchSynthesizer::Input first;
    first.identifier = wheelFirst;
    first.phase = UITouchPhase::Ended;
    first.sample.location = { m_wheelCenter.x - m_wheelGap / 2, m_wheelCenter.y };
    TouchSynthesizer::Input second = first;
    second.identifier = wheelSecond;
    second.sample.location = { m_wheelCenter.x + m_wheelGap / 2, m_wheelCenter.y };
    m_synthesizer->send({ first, second });
}

void DesktopTouchInput::fingerEvent(const SDL_Event& event)
{
    const SDL_TouchFingerEvent& finger = event.tfinger;
    // Only a screen's touches have a place on the window; a touchpad's are movements of a pointer.
    const SDL_TouchDeviceType device = SDL_GetTouchDeviceType(finger.touchId);
    if (device == SDL_TOUCH_DEVICE_INDIRECT_ABSOLUTE || device == SDL_TOUCH_DEVICE_INDIRECT_RELATIVE)
        return;
    const auto key = std::make_pair(int64_t(finger.touchId), int64_t(finger.fingerId));
    // SDL gives positions as fractions of the window: x 0.25 on an 800-point-wide window is 200.
    const CGPoint location { CGFloat(finger.x) * m_sizeInPoints.width, CGFloat(finger.y) * m_sizeInPoints.height };
    const CGFloat force = std::isfinite(finger.pressure) ? CGFloat(finger.pressure) : 0;
    auto found = m_screenFingers.find(key);
    if (event.type == SDL_FINGERDOWN) {
        // A second down for a finger that is already mapped is ignored.
        if (found != m_screenFingers.end())
            return;
        flush();
        // The identifier is used up even if the synthesizer refuses the touch. Only an accepted
        // finger is mapped, so a refused finger's motion and lift are dropped.
        const int identifier = m_nextScreenFinger++;
        if (m_synthesizer->down(identifier, location, UITouchType::Direct, force))
            m_screenFingers.emplace(key, identifier);
        return;
    }
    if (found == m_screenFingers.end())
        return;
    if (event.type == SDL_FINGERMOTION) {
        queueMotion(found->second, location, force);
        return;
    }
    // Any other type here is a lift: queued motion is sent, then the mapping is removed before the
    // Ended input goes out.
    flush();
    TouchSynthesizer::Input input;
    input.identifier = found->second;
    input.phase = UITouchPhase::Ended;
    input.sample.location = location;
    m_screenFingers.erase(found);
    m_synthesizer->send({ input });
    // The counter restarts only when no screen finger remains, so a new identifier cannot equal
    // one still down.
    if (m_screenFingers.empty())
        m_nextScreenFinger = firstScreenFinger;
}

void DesktopTouchInput::queueMotion(int identifier, CGPoint location, CGFloat force)
{
    TouchSynthesizer::Sample sample;
    sample.location = location;
    sample.force = force;
    queueSample(identifier, sample);
}

void DesktopTouchInput::queueSample(int identifier, const TouchSynthesizer::Sample& sample)
{
    auto& pending = m_pending[identifier];
    // A touch joins the order with its first sample since the last flush, so flush sends touches
    // in the order they first moved.
    if (pending.samples.empty())
        m_pendingOrder.push_back(identifier);
    pending.samples.push_back(sample);
}

void DesktopTouchInput::penDown(const TouchSynthesizer::Sample& sample)
{
    if (!m_synthesizer || m_penDown)
        return;
    flush();
    // The pen takes over from whatever the mouse was doing.
    if (m_mouseMode != MouseMode::None)
        mouseUp();
    endWheelPinch();
    TouchSynthesizer::Input input;
    input.identifier = penTouch;
    input.phase = UITouchPhase::Began;
    input.type = UITouchType::Pencil;
    input.sample = sample;
    // The pen counts as down only if the synthesizer accepted its Began input; otherwise its
    // motion and lift are ignored.
    m_penDown = m_synthesizer->send({ input }) != nullptr;
}

void DesktopTouchInput::penMoved(const TouchSynthesizer::Sample& sample)
{
    if (m_penDown)
        queueSample(penTouch, sample);
}

void DesktopTouchInput::penUp(const TouchSynthesizer::Sample& sample)
{
    if (!m_penDown || !m_synthesizer)
        return;
    flush();
    m_penDown = false;
    TouchSynthesizer::Input input;
    input.identifier = penTouch;
    input.phase = UITouchPhase::Ended;
    input.sample = sample;
    m_synthesizer->send({ input });
}

void DesktopTouchInput::penButtonChanged(uint8_t button, bool down)
{
    // The pen's echoes come right after its own events; a few are enough to keep.
    if (m_penEchoes.size() >= 8)
        m_penEchoes.erase(m_penEchoes.begin());
    // At most 8 changes are kept, and the oldest is dropped first.
    m_penEchoes.emplace_back(button, down);
}

bool DesktopTouchInput::isPenEcho(uint8_t button, bool down)
{
    if (m_penEchoes.empty())
        return false;
    // Echoes are matched strictly in order: the oldest expected change must equal this button and
    // direction.
    if (m_penEchoes.front() == std::make_pair(button, down)) {
        m_penEchoes.erase(m_penEchoes.begin());
        return true;
    }
    // Not the echo that was due: the server sent none, and this is the mouse's own.
    m_penEchoes.clear();
    return false;
}

void DesktopTouchInput::flush()
{
    if (m_pendingOrder.empty())
        return;
    std::vector<TouchSynthesizer::Input> inputs;
    for (int identifier : m_pendingOrder) {
        auto& samples = m_pending[identifier].samples;
        // A touch that ended or was cancelled after its motion was queued is skipped.
        if (samples.empty() || !m_synthesizer || !m_synthesizer->touch(identifier))
            continue;
        TouchSynthesizer::Input input;
        input.identifier = identifier;
        input.phase = UITouchPhase::Moved;
        // The newest sample is the event's own, and the earlier ones go along as coalesced
        // samples. With A, B and C queued, C is sent with A and B coalesced.
        input.sample = samples.back();
        samples.pop_back();
        input.coalesced = std::move(samples);
        inputs.push_back(std::move(input));
    }
    // The whole queue is cleared, including the entries skipped above.
    m_pending.clear();
    m_pendingOrder.clear();
    if (!inputs.empty())
        m_synthesizer->send(inputs);
}

void DesktopTouchInput::cancelAll()
{
    m_pending.clear();
    m_pendingOrder.clear();
    if (m_wheelTimer) {
        m_wheelTimer->invalidate();
        m_wheelTimer.reset();
    }
    m_wheelPinchDown = false;
    m_mouseMode = MouseMode::None;
    m_mouseButton = 0;
    m_penDown = false;
    m_penEchoes.clear();
    m_screenFingers.clear();
    m_nextScreenFinger = firstScreenFinger;
    // The synthesizer is asked to cancel only when it has touches down.
    if (m_synthesizer && m_synthesizer->touchCount() > 0)
        m_synthesizer->cancelAll();
}

} // namespace platform
