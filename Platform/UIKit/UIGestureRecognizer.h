#pragma once

#include "CGGeometry.h"
#include "UIKitForward.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class UIGestureRecognizerDelegate;

// The states of a recogniser (values as the platform numbers them). A discrete gesture (a tap)
// goes from possible to recognised (ended) or failed; a continuous one (pan, pinch, rotation)
// from possible to began, changed any number of times, then ended or cancelled, or to failed
// before it begins. After ended, cancelled or failed the recogniser is reset to possible once
// the touches it received have lifted.
enum class UIGestureRecognizerState {
    Possible = 0,
    Began = 1,
    Changed = 2,
    Ended = 3,
    Cancelled = 4,
    Failed = 5,
    Recognized = Ended,
};

// Recognises a gesture from the touches of its view and the view's subviews, and calls its
// actions at every change of state (began, changed, ended, cancelled; never for failed). The
// window gives each touch, when it begins, to the enabled recognisers of the hit view and of its
// ancestors; they see the touch's changes before the view does (UIWindow::sendEvent). A
// recogniser that recognises with cancelsTouchesInView takes its touches from the view, which
// then gets touchesCancelled.
//
// Between recognisers: by default one recogniser at a time recognises among those that share a
// touch; when one begins (or recognises), the others still possible fail, and one that would
// begin while another runs fails instead, unless a delegate allows the two together. A
// recogniser made to require another's failure holds its recognition back until the other fails
// (a single tap waits for a double tap's failure, which comes with the tap delay on the run
// loop's clock) and fails itself when the other recognises.
//
// A recogniser belongs to at most one view: UIView's addGestureRecognizer and
// removeGestureRecognizer set and clear the view, which owns it. Subclasses override the touch
// callbacks and reset, and move the state with setState. Main thread only.
class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
public:
    using Action = std::function<void(UIGestureRecognizer&)>;

    static std::shared_ptr<UIGestureRecognizer> init();
    static std::shared_ptr<UIGestureRecognizer> initWithTarget(Action action);
    virtual ~UIGestureRecognizer();

    UIGestureRecognizerState state() const { return m_state; }
    UIView* view() const { return m_view; }

    // Actions are called in the order added, once per change of state. The number identifies the
    // action for removeTarget.
    size_t addTarget(Action action);
    void removeTarget(size_t identifier);

    // A disabled recogniser receives no touches. Disabling it while it recognises cancels it
    // once the action that is running returns (at once when none is); disabling it while it is
    // still possible makes it fail silently. Enabling it again does not undo either.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    std::shared_ptr<UIGestureRecognizerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UIGestureRecognizerDelegate> delegate) { m_delegate = std::move(delegate); }

    // Whether recognising takes the touches from the view (on by default), whether the view's
    // touchesBegan waits until the recogniser fails (off), and whether its touchesEnded does
    // (on: a touch that lifts while the recogniser may still recognise is held back).
    bool cancelsTouchesInView() const { return m_cancelsTouchesInView; }
    void setCancelsTouchesInView(bool cancels) { m_cancelsTouchesInView = cancels; }
    bool delaysTouchesBegan() const { return m_delaysTouchesBegan; }
    void setDelaysTouchesBegan(bool delays) { m_delaysTouchesBegan = delays; }
    bool delaysTouchesEnded() const { return m_delaysTouchesEnded; }
    void setDelaysTouchesEnded(bool delays) { m_delaysTouchesEnded = delays; }

    // This recogniser recognises only after the other has failed, and fails when the other
    // recognises. Not owned.
    void requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other);

    // The gesture's location: the centroid of its touches (of the last event, for touches that
    // have lifted). A null view is the window's coordinate system.
    virtual CGPoint locationInView(const UIView* view) const;
    virtual size_t numberOfTouches() const;
    // One touch's location; the origin for an index out of range.
    virtual CGPoint locationOfTouch_inView(size_t index, const UIView* view) const;

    // Hooks of the relations between recognisers, for subclasses; all consulted only for
    // recognisers that share a touch.
    virtual bool canPreventGestureRecognizer(const UIGestureRecognizer& other) const;
    virtual bool canBePreventedByGestureRecognizer(const UIGestureRecognizer& other) const;
    virtual bool shouldRequireFailureOfGestureRecognizer(const UIGestureRecognizer& other) const;
    virtual bool shouldBeRequiredToFailByGestureRecognizer(const UIGestureRecognizer& other) const;

    // The touch callbacks (each with the touches of one phase in an event). Nothing by default.
    virtual void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event);

    // The recogniser no longer receives the touch (from the next callback on).
    void ignoreTouch_forEvent(const std::shared_ptr<UITouch>& touch, UIEvent* event);

protected:
    UIGestureRecognizer() = default;
    UIGestureRecognizer(const UIGestureRecognizer&) = delete;
    UIGestureRecognizer& operator=(const UIGestureRecognizer&) = delete;

    // Moves the state. From possible, began and recognised are subject to the delegate's
    // gestureRecognizerShouldBegin, failure requirements and the other recognisers (the state
    // may stay possible while a required failure is awaited, or become failed); the actions run
    // after the touch callback returns, or at once outside one. A change the state machine does
    // not allow is ignored with a log line.
    void setState(UIGestureRecognizerState state);
    // Called when the recogniser goes back to possible; subclasses forget their gesture here and
    // call the base.
    virtual void reset();

    // Helpers of the recognisers: whether a touch is still on the screen; the event's time, or the
    // clock's without an event; the first two of `tracked` still down (fewer when there are not two).
    static bool touchIsDown(const UITouch& touch);
    static double timestampOf(UIEvent* event);
    static UITouchSet firstTwoTouchesDown(const UITouchSet& tracked);

    // The touches the recogniser holds, in the order they began.
    const UITouchSet& trackedTouches() const { return m_touches; }
    // The window of the recogniser's touches (or its view's), for conversions; may be null.
    UIView* touchWindow() const;

private:
    friend class UIView;
    friend class UIGestureEnvironment;
    friend class UITouch;

    struct Target {
        size_t identifier;
        Action action;
    };

    UIView* m_view = nullptr;
    UIGestureRecognizerState m_state = UIGestureRecognizerState::Possible;
    bool m_enabled = true;
    bool m_cancelsTouchesInView = true;
    bool m_delaysTouchesBegan = false;
    bool m_delaysTouchesEnded = true;
    std::weak_ptr<UIGestureRecognizerDelegate> m_delegate;
    std::vector<Target> m_targets;
    size_t m_nextTargetIdentifier = 1;
    std::vector<std::weak_ptr<UIGestureRecognizer>> m_requiredToFail;

    // Bookkeeping of the gesture environment: the touches received (not ignored), those ignored,
    // whether the recogniser takes part in the current touch sequence, a recognition waiting for
    // required failures, and a cancellation asked for while an action ran.
    UITouchSet m_touches;
    UITouchSet m_ignoredTouches;
    bool m_engaged = false;
    UIGestureRecognizerState m_pendingState = UIGestureRecognizerState::Possible;
    bool m_cancelRequested = false;
};

} // namespace platform
