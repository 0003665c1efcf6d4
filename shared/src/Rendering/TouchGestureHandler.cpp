/*
 * Turns touches on the editor view into taps, one combined pan, zoom and rotation transform, and
 * painting strokes, each handed to its delegate. The recognisers are built once on the view; each
 * calls back through a weak pointer, and the handler is also their delegate. Transform callbacks
 * only queue a notification that the handler posts to itself on the main run loop, one per name at
 * a time. When that notification arrives, the recognisers' current values become transforms about
 * fixed centres. Painting turns recent and predicted touches into paths with optional normalised
 * force. Pencil detection and force capability are process-wide statics shared by every handler.
 */
#include "TouchGestureHandler.h"

#include "Clock.h"
#include "CoalescingPanGestureRecognizer.h"
#include "NSNotificationCenter.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "UIDevice.h"
#include "UIPanGestureRecognizer.h"
#include "UIPinchGestureRecognizer.h"
#include "UIRotationGestureRecognizer.h"
#include "UITapGestureRecognizer.h"
#include "UITouch.h"
#include "UIView.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

// Process-wide and set only from outside, through setForceTouchCapabilityAvailable.
bool s_forceTouchCapabilityAvailable = false;
// Set on the first pencil touch, so the defaults key is written once per process, or again after
// resetPencilDetectionForTesting.
bool s_pencilDetected = false;

// A null recogniser counts as idle, and only Began and Changed count as recognising. Ended and
// Cancelled recognisers therefore drop out of numberOfActiveTransformRecognizers.
bool isRecognizing(const UIGestureRecognizer* recognizer)
{
    return recognizer
        && (recognizer->state() == UIGestureRecognizerState::Began || recognizer->state() == UIGestureRecognizerState::Changed);
}

// A transform about a point: to the point's frame, the change, and back.
CGAffineTransform aboutPoint(const CGAffineTransform& change, CGPoint center)
{
    // CGAffineTransformConcat(a, b) applies a first. For a scale of 2 about (100, 100), the point
    // (150, 100) goes to (50, 0), then (100, 0), then (200, 100), and the centre itself stays put.
    return CGAffineTransformConcat(CGAffineTransformConcat(CGAffineTransformMakeTranslation(-center.x, -center.y), change),
                                   CGAffineTransformMakeTranslation(center.x, center.y));
}

// Disabling a recogniser that recognises cancels it; enabling it again lets it take the next gesture.
void cancelRecognizer(UIGestureRecognizer& recognizer)
{
    recognizer.setEnabled(false);
    recognizer.setEnabled(true);
}

} // namespace

std::shared_ptr<TouchGestureHandler> TouchGestureHandler::initWithEditorView(const std::shared_ptr<UIView>& editorView)
{
    // The handler must be owned by a shared_ptr before buildRecognizers runs, because that call
    // uses weak_from_this.
    auto handler = std::shared_ptr<TouchGestureHandler>(new TouchGestureHandler);
    handler->m_editorView = editorView;
    // Without a view no recognisers exist; every setter and callback checks for null recognisers.
    if (editorView)
        handler->buildRecognizers(*editorView);

    // Posted by this handler to itself only, so that several handlers never hear each other.
    std::weak_ptr<TouchGestureHandler> weak = handler;
    auto& center = NSNotificationCenter::defaultCenter();
    // The observers hold only a weak pointer, so the notification centre does not keep the handler
    // alive.
    handler->m_changeObservation = center.addObserverForName(TouchTransformChangeNotification, handler.get(),
                                                             [weak](const NSNotification&) {
                                                                 if (auto self = weak.lock())
                                                                     self->touchTransformChangeEvent();
                                                             });
    handler->m_endedObservation = center.addObserverForName(TouchTransformEndedNotification, handler.get(),
                                                            [weak](const NSNotification&) {
                                                                if (auto self = weak.lock())
                                                                    self->touchTransformEndedEvent();
                                                            });
    // The handler starts with rotation off and in mode 0: no finger painting, and one finger pans.
    handler->setEnableRotation(false);
    handler->setRecognitionMode(0);
    return handler;
}

TouchGestureHandler::~TouchGestureHandler() = default;

void TouchGestureHandler::buildRecognizers(UIView& view)
{
    std::weak_ptr<TouchGestureHandler> weak = weak_from_this();
    // Turns a member function into a recogniser action. The view owns the recognisers, so a strong
    // capture would keep the handler alive; once it is gone the action does nothing.
    auto action = [weak](void (TouchGestureHandler::*handle)(UIGestureRecognizer&)) {
        return [weak, handle](UIGestureRecognizer& recognizer) {
            if (auto self = weak.lock())
                ((*self).*handle)(recognizer);
        };
    };
    const std::weak_ptr<UIGestureRecognizerDelegate> delegate = weak_from_this();

    m_doubleTap = UITapGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handleDoubleTap));
    m_doubleTap->setNumberOfTapsRequired(2);
    m_singleTap = UITapGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handleSingleTap));
    m_singleTap->setNumberOfTapsRequired(1);
    // A double tap must fail before a single tap fires, so a double tap never also reports
    // singleTap.
    m_singleTap->requireGestureRecognizerToFail(m_doubleTap);
    m_twoFingerTap = UITapGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handleMultiFingerTap));
    m_twoFingerTap->setNumberOfTouchesRequired(2);
    m_threeFingerTap = UITapGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handleMultiFingerTap));
    m_threeFingerTap->setNumberOfTouchesRequired(3);
    m_zoom = UIPinchGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handleTransformGesture));
    m_rotation = UIRotationGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handleTransformGesture));
    m_pan = UIPanGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handleTransformGesture));
    m_fingerPaint = CoalescingPanGestureRecognizer::initWithTarget(action(&TouchGestureHandler::handlePainting));
    // Painting takes one finger only; in painting mode the pan needs two, so the two never claim
    // the same touch.
    m_fingerPaint->setMaximumNumberOfTouches(1);

    const std::shared_ptr<UIGestureRecognizer> all[] = { m_doubleTap, m_singleTap, m_twoFingerTap, m_threeFingerTap,
                                                         m_zoom,      m_rotation,  m_pan,          m_fingerPaint };
    for (const auto& recognizer : all) {
        recognizer->setDelegate(delegate);
        view.addGestureRecognizer(recognizer);
    }
}

void TouchGestureHandler::setRecognitionMode(int32_t mode)
{
    // Only mode 1 paints; any other value behaves like 0.
    m_recognitionMode = mode;
    const bool painting = mode == 1;
    if (m_fingerPaint)
        m_fingerPaint->setEnabled(painting);
    if (m_pan)
        m_pan->setMinimumNumberOfTouches(painting ? 2 : 1);
}

void TouchGestureHandler::setEnableRotation(bool enable)
{
    m_enableRotation = enable;
    if (m_rotation)
        m_rotation->setEnabled(enable);
}

bool TouchGestureHandler::gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& recognizer,
                                                                                                UIGestureRecognizer& other)
{
    // Pinch, rotation, pan and painting may run together, but a tap never runs alongside another
    // recogniser.
    return !dynamic_cast<UITapGestureRecognizer*>(&recognizer) && !dynamic_cast<UITapGestureRecognizer*>(&other);
}

bool TouchGestureHandler::gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer)
{
    if (!m_enabled)
        return false;
    // A stroke cannot start during a transform, and starting a transform cancels a running stroke
    // (handleTransformGesture).
    if (&recognizer == m_fingerPaint.get())
        return !m_transformGesturesActive;
    return true;
}

bool TouchGestureHandler::gestureRecognizer_shouldReceiveTouch(UIGestureRecognizer& recognizer, UITouch& touch)
{
    (void)recognizer;
    // Only touches on the canvas itself: one that starts on a view laid over or inside it (a
    // snapshot during rotation) belongs to that view.
    const auto editorView = m_editorView.lock();
    return editorView && touch.view() == editorView.get();
}

// ---- Taps ----

void TouchGestureHandler::handleSingleTap(UIGestureRecognizer& recognizer)
{
    // Set on every callback, whatever the state, before the state check.
    m_touchHasBeenHandled = true;
    if (recognizer.state() != UIGestureRecognizerState::Recognized)
        return;
    if (auto delegate = tapDelegate())
        delegate->singleTap();
}

void TouchGestureHandler::handleDoubleTap(UIGestureRecognizer& recognizer)
{
    m_touchHasBeenHandled = true;
    if (recognizer.state() != UIGestureRecognizerState::Recognized)
        return;
    if (auto delegate = tapDelegate())
        delegate->doubleTap();
}

void TouchGestureHandler::handleMultiFingerTap(UIGestureRecognizer& recognizer)
{
    m_touchHasBeenHandled = true;
    if (recognizer.state() != UIGestureRecognizerState::Recognized)
        return;
    auto delegate = tapDelegate();
    if (!delegate)
        return;
    const size_t touches = recognizer.numberOfTouches();
    if (touches == 2)
        delegate->twoFingerTap();
    else if (touches == 3)
        delegate->threeFingerTap();
}

// ---- Transforms ----

void TouchGestureHandler::handleTransformGesture(UIGestureRecognizer& recognizer)
{
    m_touchHasBeenHandled = true;
    switch (recognizer.state()) {
    case UIGestureRecognizerState::Began:
        // Only the first transform recogniser to begin resets all three parts and tells the
        // delegate. One that joins later only sets its own centre or zero, keeping the others'
        // progress.
        if (!m_transformGesturesActive) {
            m_transformGesturesActive = true;
            m_zoomTransform = m_rotationTransform = m_panTransform = CGAffineTransformIdentity;
            if (auto delegate = transformDelegate())
                delegate->touchTransformBegan();
            // A running stroke is cancelled, and its delegate told, so painting and transforming
            // never overlap.
            if (isRecognizing(m_fingerPaint.get())) {
                cancelRecognizer(*m_fingerPaint);
                if (auto delegate = paintDelegate())
                    delegate->paintStrokeCancelled();
            }
        }
        // The centre is captured once at Began; the change event scales and rotates about this
        // point, not about the fingers' later positions.
        if (&recognizer == m_zoom.get())
            m_zoomCenter = recognizer.locationInView(recognizer.view());
        else if (&recognizer == m_rotation.get())
            m_rotationCenter = recognizer.locationInView(recognizer.view());
        else if (&recognizer == m_pan.get())
            m_pan->setTranslation_inView(CGPointZero, recognizer.view());
        // Two fingers that transform are not also a two-finger tap.
        if (recognizer.numberOfTouches() >= 2 && m_twoFingerTap)
            cancelRecognizer(*m_twoFingerTap);
        queueNotification(TouchTransformChangeNotification);
        break;
    case UIGestureRecognizerState::Changed:
        queueNotification(TouchTransformChangeNotification);
        break;
    case UIGestureRecognizerState::Ended:
    case UIGestureRecognizerState::Cancelled:
        queueNotification(TouchTransformEndedNotification);
        break;
    default:
        break;
    }
}

void TouchGestureHandler::queueNotification(const std::string& name)
{
    // While a name is queued, further requests are dropped, so many Changed callbacks within one
    // run-loop turn give a single change event.
    if (!m_queuedNotifications.insert(name).second)
        return;
    std::weak_ptr<TouchGestureHandler> weak = weak_from_this();
    RunLoop::main().post([weak, name] {
        auto self = weak.lock();
        if (!self)
            return;
        // The name is cleared before posting, so a change raised while the notification is handled
        // can queue again.
        self->m_queuedNotifications.erase(name);
        NSNotificationCenter::defaultCenter().postNotificationName(name, self.get());
    });
}

void TouchGestureHandler::touchTransformChangeEvent()
{
    if (isRecognizing(m_zoom.get())) {
        // The scale is clamped below only. For example, a pinch scale of 0.3 with a minimum of 0.5
        // becomes 0.5.
        const float scale = std::max(float(m_zoom->scale()), m_minimumZoomFactor);
        m_zoomTransform = aboutPoint(CGAffineTransformMakeScale(double(scale), double(scale)), m_zoomCenter);
    }
    // A recogniser that has stopped keeps its last transform, so the total holds until the end
    // event.
    if (isRecognizing(m_rotation.get()))
        m_rotationTransform = aboutPoint(CGAffineTransformMakeRotation(m_rotation->rotation()), m_rotationCenter);
    if (isRecognizing(m_pan.get())) {
        const CGPoint translation = m_pan->translationInView(m_pan->view());
        m_panTransform = CGAffineTransformMakeTranslation(translation.x, translation.y);
    }
    if (auto delegate = transformDelegate())
        delegate->touchTransformChangedTo(totalTransform());
}

void TouchGestureHandler::touchTransformEndedEvent()
{
    // The end is reported only once all three recognisers have stopped. If the pan ends while the
    // zoom goes on, this returns, and the zoom's own end event finishes the gesture.
    if (!m_transformGesturesActive || numberOfActiveTransformRecognizers() != 0)
        return;
    if (auto delegate = transformDelegate())
        delegate->touchTransformEnded();
    m_transformGesturesActive = false;
}

CGAffineTransform TouchGestureHandler::totalTransform() const
{
    // The parts apply in order: rotation first, then zoom, then pan.
    return CGAffineTransformConcat(CGAffineTransformConcat(m_rotationTransform, m_zoomTransform), m_panTransform);
}

int32_t TouchGestureHandler::numberOfActiveTransformRecognizers() const
{
    return int32_t(isRecognizing(m_rotation.get())) + int32_t(isRecognizing(m_pan.get())) + int32_t(isRecognizing(m_zoom.get()));
}

// ---- Painting ----

void TouchGestureHandler::handlePainting(UIGestureRecognizer& recognizer)
{
    m_touchHasBeenHandled = true;
    auto* painter = dynamic_cast<CoalescingPanGestureRecognizer*>(&recognizer);
    if (!painter)
        return;
    const UIGestureRecognizerState state = recognizer.state();
    auto delegate = paintDelegate();
    // A mouse's or a pen's stroke starts where the button went down: it begins there and paints at
    // once what the pointer drew before the pan was recognised.
    const bool fromPress = painter->gathersFromPress() && !painter->recentTouches().empty();
    if (state == UIGestureRecognizerState::Began) {
        CGPoint point = recognizer.locationInView(recognizer.view());
        // From a press, the first recent touch's previous location is where the button went down.
        if (fromPress)
            point = painter->recentTouches().front()->precisePreviousLocationInView(recognizer.view());
        else if (!painter->recentTouches().empty())
            point = painter->recentTouches().back()->locationInView(recognizer.view());
        if (delegate)
            delegate->paintStrokeBeganAtPoint(point);
    }
    // At Began a path is sent only from a press; otherwise the first path comes with Changed.
    // Ended still delivers the final path before paintStrokeEnded.
    if (state == UIGestureRecognizerState::Changed || state == UIGestureRecognizerState::Ended
        || (state == UIGestureRecognizerState::Began && fromPress)) {
        TouchPath path = pathFromTouches_inView(painter->recentTouches(), recognizer.view());
        // A segment lays its dabs a step apart after its start, so a stroke's first dab would lie
        // a step past the press, farther the faster the first motion: a segment of no length
        // before the path lays one on the press itself.
        if (state == UIGestureRecognizerState::Began && fromPress && !path.empty())
            path.insert(path.begin(), path.front());
        const TouchPath predicted = pathFromTouches_inView(painter->predictedTouches(), recognizer.view());
        // The delay is the seconds between the touch event's timestamp and now, on the uptime
        // clock.
        const double delay = Clock::current()->uptime() - painter->touchEventTimeStamp();
        if (delegate)
            delegate->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(path, predicted, delay);
    }
    if (state == UIGestureRecognizerState::Ended || state == UIGestureRecognizerState::Cancelled) {
        if (delegate)
            delegate->paintStrokeEnded();
    }
}

double TouchGestureHandler::forceOf(const UITouch& touch, bool forceUsed) const
{
    if (!forceUsed)
        return 0;
    // A touch that cannot measure force has no maximum: its force is 0, never a division by
    // zero whose infinity or NaN would become a brush size.
    const double maximum = touch.maximumPossibleForce();
    if (!(maximum > 0))
        return 0;
    // Normalises force to the touch's maximum, so full pressure gives 1.
    const double force = touch.force() / maximum;
    return std::isfinite(force) ? force : 0;
}

TouchPath TouchGestureHandler::pathFromTouches_inView(const UITouchSet& touches, const UIView* view) const
{
    if (touches.empty())
        return {};
    const UITouch& first = *touches.front();
    const bool firstIsPencil = touchIsPencilTouch(&first);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Force is decided once per path from its first touch: the defaults flag must be on, and the
    // touch must be a pencil or the device must support 3D Touch.
    const bool forceUsed = defaults.boolForKey("3DTouchBrushControlEnabledKey") && (firstIsPencil || is3DTouchSupported());
    if (firstIsPencil && !s_pencilDetected) {
        s_pencilDetected = true;
        defaults.setBool_forKey(true, "ApplePencilDetectedKey");
    }

    TouchPath path;
    path.reserve(touches.size() + 1);
    // The path starts at the first touch's previous location, so it joins the previous batch.
    // Three touches give four points.
    path.push_back({ first.precisePreviousLocationInView(view), forceOf(first, forceUsed) });
    for (const auto& touch : touches)
        path.push_back({ touch->preciseLocationInView(view), forceOf(*touch, forceUsed) });
    return path;
}

bool TouchGestureHandler::is3DTouchSupported() const { return s_forceTouchCapabilityAvailable; }

bool TouchGestureHandler::touchIsPencilTouch(const UITouch* touch)
{
    // A touch counts as a pencil only on system 9.1.0 or later.
    return UIDevice::currentDevice().systemVersionIsAtLeast("9.1.0") && touch && touch->type() == UITouchType::Pencil;
}

TouchPath TouchGestureHandler::pathWithEndPoint_andTranslation(CGPoint point, CGPoint translation)
{
    // A two-point path ending at point with zero force. For point (10, 10) and translation (3, 4),
    // it runs from (7, 6) to (10, 10).
    return { { CGPointMake(point.x - translation.x, point.y - translation.y), 0 }, { point, 0 } };
}

void TouchGestureHandler::setForceTouchCapabilityAvailable(bool available) { s_forceTouchCapabilityAvailable = available; }

bool TouchGestureHandler::forceTouchCapabilityAvailable() { return s_forceTouchCapabilityAvailable; }

void TouchGestureHandler::resetPencilDetectionForTesting() { s_pencilDetected = false; }
