#pragma once

#include "CGGeometry.h"
#include "TouchGestureHandlerDelegates.h"
#include "TouchPoint.h"
#include "UIGestureRecognizerDelegate.h"
#include "UIKitForward.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace platform {
class NotificationObserverToken;
class UIGestureRecognizer;
class UIPanGestureRecognizer;
class UIPinchGestureRecognizer;
class UIRotationGestureRecognizer;
class UITapGestureRecognizer;
class UITouch;
class UIView;
}
class CoalescingPanGestureRecognizer;

// Turns the touches on the canvas into three streams: taps for the editor screen, view
// transforms (pinch, pan and, when enabled, rotation) and paint strokes (one-finger drags as
// paths of touch samples with force, every coalesced sample included) for the canvas. It owns
// the recognisers, attaches them to the editor view, decides which may run together, and knows
// whether the user paints (recognition mode 1) or only moves the view (any other mode).
//
// Transform changes are coalesced: however many recognisers fire in one pass of the run loop,
// the transform delegate hears one change, on a later pass. The editor screen makes the handler
// on the canvas, becomes its tap delegate and, once the session can draw, makes the canvas the
// transform and paint delegate. Main thread only.
class TouchGestureHandler : public platform::UIGestureRecognizerDelegate,
                            public std::enable_shared_from_this<TouchGestureHandler> {
public:
    static constexpr const char* TouchTransformChangeNotification = "TouchTransformChangeNotification";
    static constexpr const char* TouchTransformEndedNotification = "TouchTransformEndedNotification";

    static std::shared_ptr<TouchGestureHandler> initWithEditorView(const std::shared_ptr<platform::UIView>& editorView);
    ~TouchGestureHandler() override;
    TouchGestureHandler(const TouchGestureHandler&) = delete;
    TouchGestureHandler& operator=(const TouchGestureHandler&) = delete;

    // 1 paints with one finger and moves the view with two; any other value moves it with one.
    int32_t recognitionMode() const { return m_recognitionMode; }
    void setRecognitionMode(int32_t mode);
    bool enableRotation() const { return m_enableRotation; }
    void setEnableRotation(bool enable);
    // While not enabled no recogniser may begin.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // The smallest pinch scale accepted, relative to the scale where the pinch began; 0: no bound.
    float minimumZoomFactor() const { return m_minimumZoomFactor; }
    void setMinimumZoomFactor(float factor) { m_minimumZoomFactor = factor; }
    // Whether the user has touched the canvas (set by every tap, transform and paint callback).
    bool touchHasBeenHandled() const { return m_touchHasBeenHandled; }
    void setTouchHasBeenHandled(bool handled) { m_touchHasBeenHandled = handled; }

    std::shared_ptr<TouchGestureHandlerTapDelegate> tapDelegate() const { return m_tapDelegate.lock(); }
    void setTapDelegate(std::weak_ptr<TouchGestureHandlerTapDelegate> delegate) { m_tapDelegate = std::move(delegate); }
    std::shared_ptr<TouchGestureHandlerTransformDelegate> transformDelegate() const { return m_transformDelegate.lock(); }
    void setTransformDelegate(std::weak_ptr<TouchGestureHandlerTransformDelegate> delegate)
    {
        m_transformDelegate = std::move(delegate);
    }
    std::shared_ptr<TouchGestureHandlerPaintDelegate> paintDelegate() const { return m_paintDelegate.lock(); }
    void setPaintDelegate(std::weak_ptr<TouchGestureHandlerPaintDelegate> delegate) { m_paintDelegate = std::move(delegate); }

    // Rotation, then zoom, then pan.
    platform::CGAffineTransform totalTransform() const;
    // How many of the rotation, pan and pinch recognisers are in the began or changed state.
    int32_t numberOfActiveTransformRecognizers() const;
    bool transformGesturesActive() const { return m_transformGesturesActive; }

    // The samples of the touches, joined to where the previous event left the first touch.
    TouchPath pathFromTouches_inView(const platform::UITouchSet& touches, const platform::UIView* view) const;
    bool is3DTouchSupported() const;
    static bool touchIsPencilTouch(const platform::UITouch* touch);
    static TouchPath pathWithEndPoint_andTranslation(platform::CGPoint point, platform::CGPoint translation);

    // Whether the screen measures the force of fingers (a pressure-sensitive touchscreen); the
    // tablet's does not. The desktop host sets it.
    static void setForceTouchCapabilityAvailable(bool available);
    static bool forceTouchCapabilityAvailable();
    // Forgets that a pencil was seen in this process (tests).
    static void resetPencilDetectionForTesting();

    // UIGestureRecognizerDelegate.
    bool gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(platform::UIGestureRecognizer& recognizer,
                                                                               platform::UIGestureRecognizer& other) override;
    bool gestureRecognizerShouldBegin(platform::UIGestureRecognizer& recognizer) override;
    bool gestureRecognizer_shouldReceiveTouch(platform::UIGestureRecognizer& recognizer, platform::UITouch& touch) override;

    // The recognisers' and notifications' actions.
    void handleSingleTap(platform::UIGestureRecognizer& recognizer);
    void handleDoubleTap(platform::UIGestureRecognizer& recognizer);
    void handleMultiFingerTap(platform::UIGestureRecognizer& recognizer);
    void handleTransformGesture(platform::UIGestureRecognizer& recognizer);
    void handlePainting(platform::UIGestureRecognizer& recognizer);
    void touchTransformChangeEvent();
    void touchTransformEndedEvent();

    const std::shared_ptr<platform::UITapGestureRecognizer>& singleTapGestureRecognizer() const { return m_singleTap; }
    const std::shared_ptr<platform::UITapGestureRecognizer>& doubleTapGestureRecognizer() const { return m_doubleTap; }
    const std::shared_ptr<platform::UITapGestureRecognizer>& twoFingerTapRecognizer() const { return m_twoFingerTap; }
    const std::shared_ptr<platform::UITapGestureRecognizer>& threeFingerTapRecognizer() const { return m_threeFingerTap; }
    const std::shared_ptr<CoalescingPanGestureRecognizer>& fingerPaintRecognizer() const { return m_fingerPaint; }
    const std::shared_ptr<platform::UIPanGestureRecognizer>& panRecognizer() const { return m_pan; }
    const std::shared_ptr<platform::UIRotationGestureRecognizer>& rotationRecognizer() const { return m_rotation; }
    const std::shared_ptr<platform::UIPinchGestureRecognizer>& zoomRecognizer() const { return m_zoom; }

private:
    TouchGestureHandler() = default;
    void buildRecognizers(platform::UIView& view);
    // Posts the notification to this handler on a later pass of the run loop, once however many
    // times it is queued before then.
    void queueNotification(const std::string& name);
    double forceOf(const platform::UITouch& touch, bool forceUsed) const;

    // The canvas, which owns the recognisers (and, through the editor screen, this handler).
    std::weak_ptr<platform::UIView> m_editorView;

    std::shared_ptr<platform::UITapGestureRecognizer> m_singleTap;
    std::shared_ptr<platform::UITapGestureRecognizer> m_doubleTap;
    std::shared_ptr<platform::UITapGestureRecognizer> m_twoFingerTap;
    std::shared_ptr<platform::UITapGestureRecognizer> m_threeFingerTap;
    std::shared_ptr<CoalescingPanGestureRecognizer> m_fingerPaint;
    std::shared_ptr<platform::UIPanGestureRecognizer> m_pan;
    std::shared_ptr<platform::UIRotationGestureRecognizer> m_rotation;
    std::shared_ptr<platform::UIPinchGestureRecognizer> m_zoom;

    platform::CGAffineTransform m_zoomTransform = platform::CGAffineTransformIdentity;
    platform::CGAffineTransform m_rotationTransform = platform::CGAffineTransformIdentity;
    platform::CGAffineTransform m_panTransform = platform::CGAffineTransformIdentity;
    platform::CGPoint m_zoomCenter {};
    platform::CGPoint m_rotationCenter {};

    bool m_transformGesturesActive = false;
    bool m_enableRotation = false;
    bool m_enabled = true;
    bool m_touchHasBeenHandled = false;
    int32_t m_recognitionMode = 0;
    float m_minimumZoomFactor = 0;

    std::weak_ptr<TouchGestureHandlerTapDelegate> m_tapDelegate;
    std::weak_ptr<TouchGestureHandlerTransformDelegate> m_transformDelegate;
    std::weak_ptr<TouchGestureHandlerPaintDelegate> m_paintDelegate;

    std::set<std::string> m_queuedNotifications;
    std::unique_ptr<platform::NotificationObserverToken> m_changeObservation;
    std::unique_ptr<platform::NotificationObserverToken> m_endedObservation;
};
