/*
 * Routes touch events to gesture recognisers and to views, and settles what the recognisers ask
 * for. sendEvent hit-tests each new touch once and attaches it to the recognisers of the hit view
 * and its ancestors. It then sends each phase to those recognisers, and then to views, holding
 * back or cancelling view delivery while recognisers demand it. A recogniser's state requests go
 * through requestState: decide weighs failure requirements and simultaneity, and update loops over
 * waiting recognisers, queued actions and held or cancelled touches until nothing changes, then
 * resets finished recognisers. Touches and recognisers point at each other (m_gestureRecognizers,
 * m_touches), and m_callbackDepth and m_updating keep update from running inside a recogniser
 * callback or inside itself.
 */
#include "UIGestureEnvironment.h"

#include "SystemLog.h"
#include "UIEvent.h"
#include "UIGestureRecognizerDelegate.h"
#include "UIKitMainThread.h"
#include "UITouch.h"
#include "UIWindow.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view logCategory = "UIKit";

// Ended and Cancelled are a touch's last phases: a lifted touch leaves m_activeTouches and any
// active recogniser, and lets a finished recogniser reset.
bool isLifted(const UITouch& touch)
{
    return touch.phase() == UITouchPhase::Ended || touch.phase() == UITouchPhase::Cancelled;
}

// Used only for the error lines of requestState; a value outside the enum gives "unknown".
const char* stateName(UIGestureRecognizerState state)
{
    switch (state) {
    case UIGestureRecognizerState::Possible:
        return "possible";
    case UIGestureRecognizerState::Began:
        return "began";
    case UIGestureRecognizerState::Changed:
        return "changed";
    case UIGestureRecognizerState::Ended:
        return "ended";
    case UIGestureRecognizerState::Cancelled:
        return "cancelled";
    case UIGestureRecognizerState::Failed:
        return "failed";
    }
    return "unknown";
}

// Appends only non-null items not already present, in first-seen order, so a recogniser reached
// through several touches is called once per phase.
template <typename T>
void appendUnique(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item)
{
    if (item && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

// One environment for the process, built on first use as a function-local static.
UIGestureEnvironment& UIGestureEnvironment::shared()
{
    static UIGestureEnvironment environment;
    return environment;
}

// Began and Changed: the recogniser is recognising, so its requests are applied at once and each
// queues an action, with no new decision.
bool UIGestureEnvironment::isActive(UIGestureRecognizerState state)
{
    return state == UIGestureRecognizerState::Began || state == UIGestureRecognizerState::Changed;
}

// The three end states; such a recogniser takes no new touches and waits in resetFinished until
// its touches lift, it is disabled or it leaves its view.
bool UIGestureEnvironment::isFinished(UIGestureRecognizerState state)
{
    return state == UIGestureRecognizerState::Ended || state == UIGestureRecognizerState::Cancelled
        || state == UIGestureRecognizerState::Failed;
}

// Compares by identity with the tracked touches only; m_ignoredTouches do not count here.
bool UIGestureEnvironment::tracks(const UIGestureRecognizer& recognizer, const UITouch* touch)
{
    return std::any_of(recognizer.m_touches.begin(), recognizer.m_touches.end(),
                       [&](const auto& t) { return t.get() == touch; });
}

// Registers the recogniser once in m_involved, the list that update, finishEvent and resetFinished
// scan; duplicates are avoided by a linear search of the weak references.
void UIGestureEnvironment::involve(UIGestureRecognizer& recognizer)
{
    for (const auto& weak : m_involved) {
        if (weak.lock().get() == &recognizer)
            return;
    }
    m_involved.push_back(recognizer.weak_from_this());
}

// MARK: Events

void UIGestureEnvironment::sendEvent(UIWindow& window, const std::shared_ptr<UIEvent>& event)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!event)
        return;
    // A nested call keeps the outer event and restores it at the end, so approve records the event
    // that is then being processed.
    auto outerEvent = std::exchange(m_currentEvent, event);
    // Only touches that have just come down and are not yet hit-tested are routed; a Began touch
    // seen again in a later event is not routed again.
    for (const auto& touch : event->allTouches()) {
        if (touch->phase() == UITouchPhase::Began && !touch->m_hitTested)
            beginTouch(window, touch, *event);
    }
    // Recognisers see the touches before views, so their holds and cancellations apply to this
    // same event; deferred touches are offered after waits may have ended; update runs last, once
    // lifted touches are dropped.
    deliverToRecognizers(event);
    attachDeferred(event);
    deliverToViews(event);
    finishEvent();
    update();
    m_currentEvent = std::move(outerEvent);
}

void UIGestureEnvironment::beginTouch(UIWindow& window, const std::shared_ptr<UITouch>& touch, UIEvent& event)
{
    // Marked before hit-testing, so the touch is routed once even if the event is sent again.
    touch->m_hitTested = true;
    touch->m_window = window.weak_from_this();
    // Stale entries go first, so admittedToView compares only with fingers still down.
    std::erase_if(m_activeTouches, [](const auto& weak) {
        auto t = weak.lock();
        return !t || isLifted(*t);
    });

    // The view is chosen once, where the touch comes down, and kept for the touch's life.
    std::shared_ptr<UIView> view = window.hitTest_withEvent(touch->m_location, &event);
    touch->m_view = view;
    // The coalesced and predicted samples kept for this touch get the same view.
    for (auto* samples : { &event.m_coalesced[touch.get()], &event.m_predicted[touch.get()] }) {
        for (const auto& sample : *samples)
            sample->m_view = view;
    }
    m_activeTouches.push_back(touch);
    // A touch that hits no view goes to no view and to no recogniser; it stays in m_activeTouches
    // until it lifts.
    if (!view) {
        touch->m_viewFinished = true;
        return;
    }
    // A touch refused by the view's touch rules never reaches views, but it still goes to the
    // recognisers below.
    if (!admittedToView(*touch, *view))
        touch->m_viewFinished = true;

    // Recognisers of the hit view first, then of each ancestor up to the window. The chain is
    // held first: a delegate asked below may change the tree.
    std::vector<std::shared_ptr<UIResponder>> chain;
    for (UIView* v = view.get(); v; v = v->superview()) {
        if (auto strong = v->weak_from_this().lock())
            chain.push_back(std::move(strong));
    }
    for (const auto& responder : chain) {
        // A copy by value, so a delegate that adds or removes recognisers during the walk does not
        // disturb the loop.
        auto recognizers = static_cast<UIView&>(*responder).gestureRecognizers();
        for (const auto& recognizer : recognizers) {
            if (!recognizer->m_enabled || isFinished(recognizer->m_state))
                continue;
            // A recogniser still waiting for another to fail is given no new touch now; the touch
            // is queued in m_deferred and offered again by attachDeferred after this event has
            // reached the recognisers.
            if (recognizer->m_pendingState != UIGestureRecognizerState::Possible) {
                m_deferred.emplace_back(recognizer, touch);
                continue;
            }
            // A touch the delegate turns away is never seen by the recogniser and never counts as
            // shared with it.
            if (auto delegate = recognizer->delegate()) {
                if (!delegate->gestureRecognizer_shouldReceiveTouch(*recognizer, *touch))
                    continue;
            }
            attach(*recognizer, touch);
        }
    }
}

// Links both ways: the touch names the recogniser weakly and the recogniser owns the touch.
// m_engaged marks a recogniser taking part in this touch sequence, which decide treats as a live
// rival and resetFinished clears.
void UIGestureEnvironment::attach(UIGestureRecognizer& recognizer, const std::shared_ptr<UITouch>& touch)
{
    touch->m_gestureRecognizers.push_back(recognizer.weak_from_this());
    recognizer.m_touches.push_back(touch);
    recognizer.m_engaged = true;
    involve(recognizer);
}

void UIGestureEnvironment::attachDeferred(const std::shared_ptr<UIEvent>& event)
{
    // The list is moved out and emptied first, so anything queued during the callbacks below lands
    // in a fresh m_deferred instead of the list being walked.
    auto deferred = std::move(m_deferred);
    m_deferred.clear();
    for (const auto& [weak, touch] : deferred) {
        auto recognizer = weak.lock();
        // Only a recogniser that has since reset to Possible and is not engaged takes the touch;
        // one that was approved, failed without reset or is attached again is skipped, as is a
        // touch that has lifted.
        if (!recognizer || isLifted(*touch) || !recognizer->m_enabled || !recognizer->m_view
            || recognizer->m_state != UIGestureRecognizerState::Possible || recognizer->m_engaged)
            continue;
        if (auto delegate = recognizer->delegate()) {
            if (!delegate->gestureRecognizer_shouldReceiveTouch(*recognizer, *touch))
                continue;
        }
        attach(*recognizer, touch);
        // The touch reaches the recogniser as a late touchesBegan, since deliverToRecognizers has
        // already run; the depth count holds update back until the callback returns, and the
        // update after it settles what was asked.
        ++m_callbackDepth;
        recognizer->touchesBegan_withEvent({ touch }, event.get());
        --m_callbackDepth;
        update();
    }
}

// Checks against each other finger still down on a view; a lifted touch, or one already finished
// to its view, does not count.
bool UIGestureEnvironment::admittedToView(const UITouch& touch, UIView& view) const
{
    for (const auto& weak : m_activeTouches) {
        auto other = weak.lock();
        if (!other || other.get() == &touch || isLifted(*other) || other->m_viewFinished)
            continue;
        UIView* otherView = other->view();
        if (!otherView)
            continue;
        // A view without multiple touch keeps to its first finger; an exclusive view has the
        // window's touches to itself while it is touched, and is not touched while others are.
        if (otherView == &view && !view.isMultipleTouchEnabled())
            return false;
        if (otherView != &view && (view.isExclusiveTouch() || otherView->isExclusiveTouch()))
            return false;
    }
    return true;
}

void UIGestureEnvironment::deliverToRecognizers(const std::shared_ptr<UIEvent>& event)
{
    const UITouchSet touches = event->allTouches();
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
    // Recognisers in the order first met across the event's touches; each gets its touches grouped
    // per phase, with one callback per phase.
    for (const auto& touch : touches) {
        for (const auto& weak : touch->m_gestureRecognizers)
            appendUnique(recognizers, weak.lock());
    }

    // Fixed order: for one recogniser Began comes before Moved, Ended and Cancelled, whatever the
    // touch order in the event. Stationary touches are never sent to recognisers.
    constexpr std::array phases { UITouchPhase::Began, UITouchPhase::Moved, UITouchPhase::Ended,
                                  UITouchPhase::Cancelled };
    for (const auto& recognizer : recognizers) {
        for (UITouchPhase phase : phases) {
            // A recogniser that has finished, or lost its view or its enabled state, in the course
            // of this event hears nothing more of it.
            if (!recognizer->m_enabled || !recognizer->m_view || isFinished(recognizer->m_state))
                break;
            UITouchSet group;
            for (const auto& touch : touches) {
                if (touch->phase() == phase && tracks(*recognizer, touch.get()))
                    group.push_back(touch);
            }
            if (group.empty())
                continue;
            // The callback runs with update held back, and update runs after each phase, so what
            // the recogniser asked on began is settled before its moved or ended group; if it has
            // finished, the break above stops the rest.
            ++m_callbackDepth;
            switch (phase) {
            case UITouchPhase::Began:
                recognizer->touchesBegan_withEvent(group, event.get());
                break;
            case UITouchPhase::Moved:
                recognizer->touchesMoved_withEvent(group, event.get());
                break;
            case UITouchPhase::Ended:
                recognizer->touchesEnded_withEvent(group, event.get());
                break;
            default:
                recognizer->touchesCancelled_withEvent(group, event.get());
                break;
            }
            --m_callbackDepth;
            update();
        }
    }
}

// True while a recogniser that delays touchesBegan still tracks the touch and could recognise;
// once it fails, recognises, is disabled or leaves its view, the hold lifts and
// deliverHeldAndCancelled sends the began.
bool UIGestureEnvironment::holdsBegan(const UITouch& touch) const
{
    for (const auto& weak : touch.m_gestureRecognizers) {
        auto recognizer = weak.lock();
        if (recognizer && recognizer->m_delaysTouchesBegan && recognizer->m_enabled && recognizer->m_view
            && recognizer->m_state == UIGestureRecognizerState::Possible && tracks(*recognizer, &touch))
            return true;
    }
    return false;
}

// The same test for delaysTouchesEnded: the view's ended waits until each such recogniser tracking
// the touch has left Possible.
bool UIGestureEnvironment::holdsEnded(const UITouch& touch) const
{
    for (const auto& weak : touch.m_gestureRecognizers) {
        auto recognizer = weak.lock();
        if (recognizer && recognizer->m_delaysTouchesEnded && recognizer->m_enabled && recognizer->m_view
            && recognizer->m_state == UIGestureRecognizerState::Possible && tracks(*recognizer, &touch))
            return true;
    }
    return false;
}

void UIGestureEnvironment::deliver(UIView& view, UITouchPhase phase, const UITouchSet& touches, UIEvent* event)
{
    switch (phase) {
    case UITouchPhase::Began:
        view.touchesBegan_withEvent(touches, event);
        break;
    case UITouchPhase::Moved:
        view.touchesMoved_withEvent(touches, event);
        break;
    case UITouchPhase::Ended:
        view.touchesEnded_withEvent(touches, event);
        break;
    case UITouchPhase::Cancelled:
        view.touchesCancelled_withEvent(touches, event);
        break;
    case UITouchPhase::Stationary:
        break;
    }
}

namespace {

// Touches of one phase grouped by view, in the order the views first appear.
struct ViewGroups {
    // A linear search by view; groups keep first-seen order, so views are called in the order
    // their first touch appears.
    std::vector<std::pair<std::shared_ptr<UIResponder>, UITouchSet>> groups;

    void add(const std::shared_ptr<UIResponder>& view, const std::shared_ptr<UITouch>& touch)
    {
        for (auto& [v, touches] : groups) {
            if (v == view) {
                touches.push_back(touch);
                return;
            }
        }
        groups.push_back({ view, { touch } });
    }
};

} // namespace

void UIGestureEnvironment::deliverToViews(const std::shared_ptr<UIEvent>& event)
{
    const UITouchSet touches = event->allTouches();
    // A touch is held once; holding it again only replaces its event with the newest, which is the
    // event passed when the held phase goes out.
    auto hold = [&](const std::shared_ptr<UITouch>& touch) {
        for (auto& held : m_held) {
            if (held.touch == touch) {
                held.event = event;
                return;
            }
        }
        m_held.push_back({ touch, event });
    };

    constexpr std::array phases { UITouchPhase::Began, UITouchPhase::Moved, UITouchPhase::Ended,
                                  UITouchPhase::Cancelled };
    // Phases are walked in order, so within one event each view gets began before moved, ended or
    // cancelled.
    for (UITouchPhase phase : phases) {
        ViewGroups groups;
        for (const auto& touch : touches) {
            // A touch finished to its view (refused, ended or already cancelled) is skipped for
            // the rest of its life.
            if (touch->phase() != phase || touch->m_viewFinished)
                continue;
            auto view = touch->m_view.lock();
            if (!view) {
                touch->m_viewFinished = true;
                continue;
            }
            // Once a recogniser has cancelled the touch in the view, the view gets no more phases
            // of it; the cancellation goes out from m_held.
            if (touch->m_cancelledByRecognizer) {
                hold(touch); // cancelled to the view by deliverHeldAndCancelled
                continue;
            }
            switch (phase) {
            case UITouchPhase::Began:
                // Example: a finger lands under a recogniser with delaysTouchesBegan; began is
                // held, later moves only refresh the hold, and when the recogniser fails the view
                // gets began with the latest held event.
                if (holdsBegan(*touch)) {
                    touch->m_heldBegan = true;
                    hold(touch);
                } else {
                    touch->m_viewBeganDelivered = true;
                    groups.add(view, touch);
                }
                break;
            case UITouchPhase::Moved:
                // Moves made while began is held are never delivered later; only the hold's event
                // is brought up to date.
                if (touch->m_heldBegan)
                    hold(touch);
                else
                    groups.add(view, touch);
                break;
            case UITouchPhase::Ended:
                // Ended is held if its began has not gone out yet, so the view never sees ended
                // before began, or if a recogniser delays ended.
                if (touch->m_heldBegan || holdsEnded(*touch)) {
                    touch->m_heldEnded = true;
                    hold(touch);
                } else {
                    touch->m_viewFinished = true;
                    groups.add(view, touch);
                }
                break;
            default: // cancelled: the view hears of it only if it heard of the touch at all
                // Both holds are cleared and the touch is finished, so any entry it has in m_held
                // is dropped without delivery.
                touch->m_heldBegan = false;
                touch->m_heldEnded = false;
                touch->m_viewFinished = true;
                if (touch->m_viewBeganDelivered)
                    groups.add(view, touch);
                break;
            }
        }
        // One call per view with that view's touches, after all touches of the phase are sorted.
        for (const auto& [view, group] : groups.groups)
            deliver(static_cast<UIView&>(*view), phase, group, event.get());
    }
}

void UIGestureEnvironment::finishEvent()
{
    // A recogniser that is recognising follows the fingers still down; a lifted finger leaves it.
    // Others keep their touches (a tap counts them) until they are reset.
    for (const auto& weak : m_involved) {
        auto recognizer = weak.lock();
        if (!recognizer || !isActive(recognizer->m_state))
            continue;
        std::erase_if(recognizer->m_touches, [](const auto& t) { return isLifted(*t); });
        std::erase_if(recognizer->m_ignoredTouches, [](const auto& t) { return isLifted(*t); });
    }
    // The same pruning as in beginTouch, so lifted fingers no longer count against later touches.
    std::erase_if(m_activeTouches, [](const auto& weak) {
        auto t = weak.lock();
        return !t || isLifted(*t);
    });
}

// MARK: State changes

void UIGestureEnvironment::requestState(UIGestureRecognizer& recognizer, UIGestureRecognizerState state)
{
    // A change the state machine does not allow is logged and leaves the state as it was; update
    // still runs, and does nothing inside a callback or inside update itself.
    const UIGestureRecognizerState current = recognizer.m_state;
    involve(recognizer);
    if (current == UIGestureRecognizerState::Possible) {
        if (state == UIGestureRecognizerState::Began || state == UIGestureRecognizerState::Ended) {
            // A second Began or Ended request while one is pending is dropped; the first pending
            // state is the one approved later.
            if (recognizer.m_pendingState != UIGestureRecognizerState::Possible)
                return; // already waiting for a failure
            if (!recognizer.m_enabled || !recognizer.m_view) {
                fail(recognizer);
            } else {
                // Example: a tap that requires a double-tap to fail asks for Ended while the
                // double-tap is Possible and engaged; decide gives Wait, Ended is stored as
                // pending, and settleWaiting approves it once the double-tap fails, or fails it if
                // the double-tap recognises.
                switch (decide(recognizer)) {
                case Decision::Approve:
                    approve(recognizer, state);
                    break;
                case Decision::Fail:
                    fail(recognizer);
                    break;
                case Decision::Wait:
                    recognizer.m_pendingState = state;
                    m_waiting.push_back(recognizer.weak_from_this());
                    break;
                }
            }
        } else if (state == UIGestureRecognizerState::Failed) {
            fail(recognizer);
        } else if (state != UIGestureRecognizerState::Possible) {
            SystemLog::error(logCategory, "gesture recogniser: no change from possible to ", stateName(state));
        }
    } else if (isActive(current)) {
        // Active recognisers move among Changed, Ended and Cancelled; each move queues one action
        // call.
        if (state == UIGestureRecognizerState::Changed || state == UIGestureRecognizerState::Ended
            || state == UIGestureRecognizerState::Cancelled) {
            recognizer.m_state = state;
            m_actions.push_back(recognizer.weak_from_this());
        } else {
            SystemLog::error(logCategory, "gesture recogniser: no change from ", stateName(current), " to ",
                             stateName(state));
        }
    } else if (state != current && state != UIGestureRecognizerState::Failed) {
        // A finished recogniser waits for its reset; its subclass may still say it failed.
        SystemLog::error(logCategory, "gesture recogniser: no change from ", stateName(current), " to ",
                         stateName(state));
    }
    // Inside a recogniser callback this returns at once; deliverToRecognizers and attachDeferred
    // call update after the callback returns.
    update();
}

void UIGestureEnvironment::recognizerDisabled(UIGestureRecognizer& recognizer)
{
    involve(recognizer);
    if (isActive(recognizer.m_state)) {
        // Not under the feet of a running action: the cancellation follows when it returns.
        if (m_actionDepth > 0)
            recognizer.m_cancelRequested = true;
        else
            cancel(recognizer);
    } else if (recognizer.m_state == UIGestureRecognizerState::Possible) {
        // A Possible recogniser fails only if it holds touches or a pending request; an idle one
        // stays Possible. A finished one is left to resetFinished, which resets it because it is
        // disabled.
        if (recognizer.m_engaged || recognizer.m_pendingState != UIGestureRecognizerState::Possible)
            fail(recognizer);
    }
    update();
}

bool UIGestureEnvironment::requiresFailure(UIGestureRecognizer& recognizer, UIGestureRecognizer& other) const
{
    // Four sources in turn (the explicit list, the two subclass hooks, the delegates of both
    // recognisers); any one is enough.
    for (const auto& weak : recognizer.m_requiredToFail) {
        if (weak.lock().get() == &other)
            return true;
    }
    if (recognizer.shouldRequireFailureOfGestureRecognizer(other)
        || other.shouldBeRequiredToFailByGestureRecognizer(recognizer))
        return true;
    if (auto delegate = recognizer.delegate()) {
        if (delegate->gestureRecognizer_shouldRequireFailureOfGestureRecognizer(recognizer, other))
            return true;
    }
    if (auto delegate = other.delegate()) {
        if (delegate->gestureRecognizer_shouldBeRequiredToFailByGestureRecognizer(other, recognizer))
            return true;
    }
    return false;
}

bool UIGestureEnvironment::simultaneousAllowed(UIGestureRecognizer& a, UIGestureRecognizer& b)
{
    // Either delegate can let the two recognise together; with no delegate the answer is no.
    if (auto delegate = a.delegate()) {
        if (delegate->gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(a, b))
            return true;
    }
    if (auto delegate = b.delegate()) {
        if (delegate->gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(b, a))
            return true;
    }
    return false;
}

std::vector<std::shared_ptr<UIGestureRecognizer>>
UIGestureEnvironment::sharingTouches(const UIGestureRecognizer& recognizer) const
{
    std::vector<std::shared_ptr<UIGestureRecognizer>> others;
    auto collect = [&](const UITouchSet& touches) {
        for (const auto& touch : touches) {
            for (const auto& weak : touch->m_gestureRecognizers) {
                // Only a recogniser that still holds the touch: one that has been reset since
                // is on to its next gesture.
                auto other = weak.lock();
                if (other && other.get() != &recognizer
                    && (tracks(*other, touch.get())
                        || std::find(other->m_ignoredTouches.begin(), other->m_ignoredTouches.end(), touch)
                            != other->m_ignoredTouches.end()))
                    appendUnique(others, other);
            }
        }
    };
    // Rivals are gathered over both the tracked and the ignored touches.
    collect(recognizer.m_touches);
    collect(recognizer.m_ignoredTouches);
    return others;
}

UIGestureEnvironment::Decision UIGestureEnvironment::decide(UIGestureRecognizer& recognizer)
{
    // Failure requirements: the recognisers named, and those the hooks name among the ones
    // sharing a touch. One that does not take part in this touch sequence counts as failed.
    std::vector<std::shared_ptr<UIGestureRecognizer>> required;
    // Explicit requirements count even when the other recogniser shares no touch.
    for (const auto& weak : recognizer.m_requiredToFail)
        appendUnique(required, weak.lock());
    const auto sharing = sharingTouches(recognizer);
    for (const auto& other : sharing) {
        if (requiresFailure(recognizer, *other))
            appendUnique(required, other);
    }
    // Failed passes; Possible makes this one wait only if the other is engaged, enabled and in a
    // view, and otherwise counts as failed; any other state means the other recognised or is
    // recognising, so this one fails.
    for (const auto& other : required) {
        switch (other->m_state) {
        case UIGestureRecognizerState::Failed:
            break;
        case UIGestureRecognizerState::Possible:
            if (other->m_engaged && other->m_enabled && other->m_view)
                return Decision::Wait;
            break;
        default:
            return Decision::Fail;
        }
    }

    // shouldBegin is asked only once every failure requirement is met, so it is not asked while
    // the recogniser waits.
    if (auto delegate = recognizer.delegate()) {
        if (!delegate->gestureRecognizerShouldBegin(recognizer))
            return Decision::Fail;
    }

    // A rival that is already recognising blocks this one unless simultaneity is allowed or one of
    // the two prevention hooks declines.
    for (const auto& other : sharing) {
        if (isActive(other->m_state) && !simultaneousAllowed(recognizer, *other)
            && other->canPreventGestureRecognizer(recognizer) && recognizer.canBePreventedByGestureRecognizer(*other))
            return Decision::Fail;
    }
    return Decision::Approve;
}

void UIGestureEnvironment::approve(UIGestureRecognizer& recognizer, UIGestureRecognizerState state)
{
    // The wait ends and the pending state clears before the new state is set; the action is
    // queued, not called here.
    std::erase_if(m_waiting, [&](const auto& weak) { return weak.lock().get() == &recognizer; });
    recognizer.m_pendingState = UIGestureRecognizerState::Possible;
    recognizer.m_state = state;
    m_actions.push_back(recognizer.weak_from_this());

    // One at a time: the others that share a touch and could still recognise fail now.
    for (const auto& other : sharingTouches(recognizer)) {
        // Rivals fail even if they were waiting themselves, since fail also takes them off
        // m_waiting.
        if (other->m_state == UIGestureRecognizerState::Possible && !simultaneousAllowed(recognizer, *other)
            && recognizer.canPreventGestureRecognizer(*other) && other->canBePreventedByGestureRecognizer(recognizer))
            fail(*other);
    }

    // Each touch not yet finished to its view is marked and held with the current event;
    // deliverHeldAndCancelled then sends touchesCancelled if the view heard began and drops the
    // touch otherwise. A touch already in m_held keeps its entry.
    if (recognizer.m_cancelsTouchesInView) {
        for (const auto& touch : recognizer.m_touches) {
            if (touch->m_viewFinished)
                continue;
            touch->m_cancelledByRecognizer = true;
            if (std::none_of(m_held.begin(), m_held.end(), [&](const Held& h) { return h.touch == touch; }))
                m_held.push_back({ touch, m_currentEvent });
        }
    }
}

// Failing is immediate and queues no action; resetFinished later returns the recogniser to
// Possible.
void UIGestureEnvironment::fail(UIGestureRecognizer& recognizer)
{
    involve(recognizer);
    std::erase_if(m_waiting, [&](const auto& weak) { return weak.lock().get() == &recognizer; });
    recognizer.m_pendingState = UIGestureRecognizerState::Possible;
    recognizer.m_state = UIGestureRecognizerState::Failed;
}

// Only an active recogniser becomes Cancelled; otherwise only the pending cancel request is
// cleared.
void UIGestureEnvironment::cancel(UIGestureRecognizer& recognizer)
{
    involve(recognizer);
    recognizer.m_cancelRequested = false;
    if (!isActive(recognizer.m_state))
        return;
    recognizer.m_state = UIGestureRecognizerState::Cancelled;
    m_actions.push_back(recognizer.weak_from_this());
}

// MARK: Settling

void UIGestureEnvironment::update()
{
    // Not re-entered: a call from a recogniser callback returns, and its caller calls update
    // afterwards; a call made by an action or view during the loop also returns, and the next pass
    // picks up the change.
    if (m_updating || m_callbackDepth > 0)
        return;
    m_updating = true;
    for (;;) {
        bool progress = false;

        // A recogniser taken from its view stops as if disabled.
        for (const auto& weak : std::vector(m_involved)) {
            auto recognizer = weak.lock();
            if (!recognizer || recognizer->m_view)
                continue;
            if (isActive(recognizer->m_state)) {
                cancel(*recognizer);
                progress = true;
            } else if (recognizer->m_state == UIGestureRecognizerState::Possible && recognizer->m_engaged) {
                fail(*recognizer);
                progress = true;
            }
        }

        // The loop repeats until a pass changes nothing: ending a wait may queue actions, actions
        // may request states or cancel, and delivering held touches runs view code that may change
        // recognisers again.
        progress = settleWaiting() || progress;
        while (dispatchOneAction())
            progress = true;
        progress = deliverHeldAndCancelled() || progress;
        if (!progress)
            break;
    }
    // Resets come once everything has settled, so a recogniser that ended in this call has had its
    // action run before it returns to Possible.
    resetFinished();
    m_updating = false;
}

bool UIGestureEnvironment::settleWaiting()
{
    bool progress = false;
    // A copy, since approve and fail remove entries from m_waiting during the walk.
    for (const auto& weak : std::vector(m_waiting)) {
        auto recognizer = weak.lock();
        // Entries no longer waiting (failed, reset or approved elsewhere), or whose recogniser is
        // gone, are removed without a decision.
        if (!recognizer || recognizer->m_state != UIGestureRecognizerState::Possible
            || recognizer->m_pendingState == UIGestureRecognizerState::Possible) {
            std::erase_if(m_waiting, [&](const auto& w) { return w.lock() == recognizer; });
            continue;
        }
        // Waiting recognisers are decided in queue order; one approved here may fail a later one
        // through approve.
        switch (decide(*recognizer)) {
        case Decision::Approve:
            approve(*recognizer, recognizer->m_pendingState);
            progress = true;
            break;
        case Decision::Fail:
            fail(*recognizer);
            progress = true;
            break;
        case Decision::Wait:
            break;
        }
    }
    std::erase_if(m_waiting, [](const auto& weak) { return weak.expired(); });
    return progress;
}

bool UIGestureEnvironment::dispatchOneAction()
{
    // One action per call; an expired entry still counts as progress, and update's while loop
    // drains the queue until it is empty.
    if (m_actions.empty())
        return false;
    auto recognizer = m_actions.front().lock();
    m_actions.pop_front();
    if (!recognizer)
        return true;

    // The actions may add or remove actions of this recogniser; those called are the ones there
    // when the change happened.
    const auto targets = recognizer->m_targets;
    ++m_actionDepth;
    for (const auto& target : targets)
        target.action(*recognizer);
    --m_actionDepth;

    // Cancellations that recognizerDisabled asked for during the actions happen now; cancel queues
    // their action, which the same while loop in update runs.
    if (m_actionDepth == 0) {
        for (const auto& weak : std::vector(m_involved)) {
            auto other = weak.lock();
            if (other && other->m_cancelRequested)
                cancel(*other);
        }
    }
    return true;
}

bool UIGestureEnvironment::deliverHeldAndCancelled()
{
    bool progress = false;
    // Per phase, the touches to deliver grouped by view, each group with the event to pass.
    struct Delivery {
        std::shared_ptr<UIResponder> view;
        UITouchPhase phase;
        UITouchSet touches;
        std::shared_ptr<UIEvent> event;
    };
    std::vector<Delivery> deliveries;
    auto add = [&](const std::shared_ptr<UIResponder>& view, UITouchPhase phase, const Held& held) {
        for (auto& delivery : deliveries) {
            if (delivery.view == view && delivery.phase == phase) {
                delivery.touches.push_back(held.touch);
                return;
            }
        }
        deliveries.push_back({ view, phase, { held.touch }, held.event });
    };

    std::vector<Held> remaining;
    // An entry stays in m_held only while its began or ended is still held; the others are
    // delivered or dropped in this pass.
    for (const auto& held : std::vector(m_held)) {
        const auto& touch = held.touch;
        auto view = touch->m_view.lock();
        // A touch finished to its view, or whose view is gone, is dropped with nothing delivered.
        if (touch->m_viewFinished || !view) {
            touch->m_viewFinished = true;
            continue;
        }
        if (touch->m_cancelledByRecognizer) {
            // The view gets touchesCancelled only if it had touchesBegan; a held touch is
            // forgotten without a word.
            if (touch->m_viewBeganDelivered)
                add(view, UITouchPhase::Cancelled, held);
            touch->m_heldBegan = false;
            touch->m_heldEnded = false;
            touch->m_viewFinished = true;
            progress = true;
            continue;
        }
        // Began goes out once no recogniser delays it; an ended held behind it may follow in the
        // same pass, as Ended, or as Cancelled if the touch's phase is now Cancelled.
        if (touch->m_heldBegan && !holdsBegan(*touch)) {
            touch->m_heldBegan = false;
            touch->m_viewBeganDelivered = true;
            add(view, UITouchPhase::Began, held);
            progress = true;
        }
        if (!touch->m_heldBegan && touch->m_heldEnded && !holdsEnded(*touch)) {
            touch->m_heldEnded = false;
            touch->m_viewFinished = true;
            add(view, touch->phase() == UITouchPhase::Cancelled ? UITouchPhase::Cancelled : UITouchPhase::Ended, held);
            progress = true;
        }
        if (touch->m_heldBegan || touch->m_heldEnded)
            remaining.push_back(held);
    }
    m_held = std::move(remaining);

    // Began before ended, whatever the order the touches came in.
    std::stable_sort(deliveries.begin(), deliveries.end(), [](const Delivery& a, const Delivery& b) {
        return static_cast<int>(a.phase) < static_cast<int>(b.phase);
    });
    for (const auto& delivery : deliveries)
        deliver(static_cast<UIView&>(*delivery.view), delivery.phase, delivery.touches, delivery.event.get());
    return progress;
}

void UIGestureEnvironment::resetFinished()
{
    for (const auto& weak : std::vector(m_involved)) {
        auto recognizer = weak.lock();
        if (!recognizer || !isFinished(recognizer->m_state))
            continue;
        // A finished recogniser returns to Possible once all its tracked and ignored touches have
        // lifted (at once if it has none), or at once if it is disabled or removed from its view.
        bool lifted = std::all_of(recognizer->m_touches.begin(), recognizer->m_touches.end(),
                                  [](const auto& t) { return isLifted(*t); })
            && std::all_of(recognizer->m_ignoredTouches.begin(), recognizer->m_ignoredTouches.end(),
                           [](const auto& t) { return isLifted(*t); });
        if (!lifted && recognizer->m_enabled && recognizer->m_view)
            continue;
        // The bookkeeping is cleared before the subclass reset hook runs, so the hook sees a
        // recogniser already back in Possible.
        recognizer->m_touches.clear();
        recognizer->m_ignoredTouches.clear();
        recognizer->m_engaged = false;
        recognizer->m_pendingState = UIGestureRecognizerState::Possible;
        recognizer->m_cancelRequested = false;
        recognizer->m_state = UIGestureRecognizerState::Possible;
        recognizer->reset();
    }
    // A recogniser leaves m_involved when it is gone or idle; one that is finished and waiting for
    // fingers, or Possible with touches, stays to be checked again.
    std::erase_if(m_involved, [](const auto& weak) {
        auto recognizer = weak.lock();
        return !recognizer || (recognizer->m_state == UIGestureRecognizerState::Possible && !recognizer->m_engaged);
    });
}

} // namespace platform
