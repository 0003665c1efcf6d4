/*
 * Each touch delivery first refreshes the stored samples and is then passed to the standard pan
 * recogniser, so the action the base runs sees the samples of the event that triggered it. Began
 * records whether the touch belongs to a pointer. While such a gesture is still Possible, Moved
 * adds each delivery's coalesced samples after the ones already held instead of replacing them.
 * reset clears both flags for the next gesture.
 */
#include "CoalescingPanGestureRecognizer.h"

#include "UIEvent.h"
#include "UITouch.h"

using namespace platform;

std::shared_ptr<CoalescingPanGestureRecognizer> CoalescingPanGestureRecognizer::initWithTarget(Action action)
{
    auto recognizer = std::shared_ptr<CoalescingPanGestureRecognizer>(new CoalescingPanGestureRecognizer);
    if (action)
        recognizer->addTarget(std::move(action));
    return recognizer;
}

void CoalescingPanGestureRecognizer::extractCoalescedAndPredictedTouchesforTouches_withEvent(const UITouchSet& touches,
                                                                                            UIEvent* event)
{
    if (touches.empty() || !event)
        return;
    // The recogniser tracks one touch, so any touch of the set is that one.
    const auto& touch = touches.front();
    // Each call replaces the lists; only touchesMoved_withEvent, while gathering, puts the earlier
    // samples back in front.
    m_recentTouches = event->coalescedTouchesForTouch(touch);
    m_predictedTouches = event->predictedTouchesForTouch(touch);
    m_touchEventTimeStamp = event->timestamp();
}

void CoalescingPanGestureRecognizer::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    extractCoalescedAndPredictedTouchesforTouches_withEvent(touches, event);
    // The flags are set only at the start of a gesture, so a touch arriving while the pan is
    // already running leaves them alone.
    if (state() == UIGestureRecognizerState::Possible && !touches.empty()) {
        m_gathersFromPress = touches.front()->type() != UITouchType::Direct;
        m_gatheredMotion = false;
    }
    UIPanGestureRecognizer::touchesBegan_withEvent(touches, event);
}

void CoalescingPanGestureRecognizer::touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event)
{
    const bool gathering = m_gathersFromPress && state() == UIGestureRecognizerState::Possible;
    // The held samples are copied before extraction overwrites them. On the first move the set
    // starts empty, so the began delivery's samples are dropped and only motion samples pile up,
    // the latest last.
    UITouchSet earlier = gathering && m_gatheredMotion ? m_recentTouches : UITouchSet();
    extractCoalescedAndPredictedTouchesforTouches_withEvent(touches, event);
    if (gathering) {
        earlier.insert(earlier.end(), m_recentTouches.begin(), m_recentTouches.end());
        m_recentTouches = std::move(earlier);
        m_gatheredMotion = true;
    }
    UIPanGestureRecognizer::touchesMoved_withEvent(touches, event);
}

void CoalescingPanGestureRecognizer::reset()
{
    m_gathersFromPress = false;
    m_gatheredMotion = false;
    UIPanGestureRecognizer::reset();
}

void CoalescingPanGestureRecognizer::touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event)
{
    extractCoalescedAndPredictedTouchesforTouches_withEvent(touches, event);
    UIPanGestureRecognizer::touchesEnded_withEvent(touches, event);
}
