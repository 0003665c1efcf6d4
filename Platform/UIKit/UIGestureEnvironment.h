#pragma once

#include "UIKitForward.h"
#include "UIGestureRecognizer.h"
#include "UITouch.h"

#include <deque>
#include <memory>
#include <vector>

namespace platform {

// The toolkit's touch delivery and the arbiter between gesture recognisers, for every window of
// the process. UIWindow::sendEvent hands it each event: it hit-tests the touches that begin and
// gives them to the recognisers of the hit view and its ancestors, delivers each phase to those
// recognisers, settles their state changes (delegate, failure requirements, one recogniser at a
// time unless allowed together), runs their actions, and then delivers the touches to the views,
// holding back or cancelling what the recognisers take. Recognisers tell it of state changes
// made outside an event (timers, setEnabled), so that waiting recognisers and held touches are
// settled then too. Main thread only.
class UIGestureEnvironment {
public:
    static UIGestureEnvironment& shared();

    void sendEvent(UIWindow& window, const std::shared_ptr<UIEvent>& event);

    // From UIGestureRecognizer.
    void requestState(UIGestureRecognizer& recognizer, UIGestureRecognizerState state);
    void recognizerDisabled(UIGestureRecognizer& recognizer);
    // Runs what is pending (actions, cancellations, held touches, resets) unless that is already
    // going on further up the stack or a recogniser's touch callback is running.
    void update();

    UIGestureEnvironment(const UIGestureEnvironment&) = delete;
    UIGestureEnvironment& operator=(const UIGestureEnvironment&) = delete;

private:
    UIGestureEnvironment() = default;

    struct Held {
        std::shared_ptr<UITouch> touch;
        std::shared_ptr<UIEvent> event;
    };

    void beginTouch(UIWindow& window, const std::shared_ptr<UITouch>& touch, UIEvent& event);
    void deliverToRecognizers(const std::shared_ptr<UIEvent>& event);
    void attachDeferred(const std::shared_ptr<UIEvent>& event);
    void attach(UIGestureRecognizer& recognizer, const std::shared_ptr<UITouch>& touch);
    void deliverToViews(const std::shared_ptr<UIEvent>& event);
    void finishEvent();

    // Decides a recogniser's wish to leave possible: approved, failed, or left waiting.
    enum class Decision { Approve, Fail, Wait };
    Decision decide(UIGestureRecognizer& recognizer);
    void approve(UIGestureRecognizer& recognizer, UIGestureRecognizerState state);
    void fail(UIGestureRecognizer& recognizer);
    void cancel(UIGestureRecognizer& recognizer);
    bool settleWaiting();
    bool dispatchOneAction();
    bool deliverHeldAndCancelled();
    void resetFinished();

    std::vector<std::shared_ptr<UIGestureRecognizer>> sharingTouches(const UIGestureRecognizer& recognizer) const;
    bool requiresFailure(UIGestureRecognizer& recognizer, UIGestureRecognizer& other) const;
    static bool simultaneousAllowed(UIGestureRecognizer& a, UIGestureRecognizer& b);
    static bool tracks(const UIGestureRecognizer& recognizer, const UITouch* touch);
    static bool isActive(UIGestureRecognizerState state);
    static bool isFinished(UIGestureRecognizerState state);
    void involve(UIGestureRecognizer& recognizer);
    bool holdsBegan(const UITouch& touch) const;
    bool holdsEnded(const UITouch& touch) const;
    bool admittedToView(const UITouch& touch, UIView& view) const;

    static void deliver(UIView& view, UITouchPhase phase, const UITouchSet& touches, UIEvent* event);

    // Recognisers that have received touches and are not reset yet.
    std::vector<std::weak_ptr<UIGestureRecognizer>> m_involved;
    // Recognitions waiting for required failures, in the order asked.
    std::vector<std::weak_ptr<UIGestureRecognizer>> m_waiting;
    // Recognisers whose actions are to run, once per change of state.
    std::deque<std::weak_ptr<UIGestureRecognizer>> m_actions;
    // Touches whose delivery to their view is held back or to be cancelled.
    std::vector<Held> m_held;
    // New touches not given to a recogniser that was waiting for a required failure when they
    // began: if that settles while the event is delivered (a double tap failing at a second tap
    // too far away frees the single tap), the recogniser takes them as the start of its next
    // gesture.
    std::vector<std::pair<std::weak_ptr<UIGestureRecognizer>, std::shared_ptr<UITouch>>> m_deferred;
    // Touches down (delivered or not), for the views' multiple-touch and exclusive-touch rules.
    std::vector<std::weak_ptr<UITouch>> m_activeTouches;

    // The event being delivered, for cancellations that come of it.
    std::shared_ptr<UIEvent> m_currentEvent;

    int m_callbackDepth = 0; // recogniser touch callbacks running
    int m_actionDepth = 0; // actions running
    bool m_updating = false;
};

} // namespace platform
