/*
 * Holds a recogniser's targets, its enabled flag, its failure requirements and its location
 * queries, and gives subclasses default hooks and empty touch callbacks to override. It does not
 * move the state itself: setState and disabling hand the recogniser to the shared
 * UIGestureEnvironment, which decides the change and runs the targets. The environment also fills
 * the touch lists read here. Touches are kept in the order they began, and the location queries
 * average over them.
 */
#include "UIGestureRecognizer.h"

#include "Clock.h"
#include "UIEvent.h"

#include "UIGestureEnvironment.h"
#include "UIGestureRecognizerDelegate.h"
#include "UIKitMainThread.h"
#include "UITouch.h"
#include "UIWindow.h"

#include <algorithm>

namespace platform {

std::shared_ptr<UIGestureRecognizer> UIGestureRecognizer::init()
{
    // The constructor is protected, so the object is made with new here because std::make_shared
    // could not reach it.
    return std::shared_ptr<UIGestureRecognizer>(new UIGestureRecognizer);
}

std::shared_ptr<UIGestureRecognizer> UIGestureRecognizer::initWithTarget(Action action)
{
    auto recognizer = init();
    recognizer->addTarget(std::move(action));
    return recognizer;
}

UIGestureRecognizer::~UIGestureRecognizer() = default;

size_t UIGestureRecognizer::addTarget(Action action)
{
    // An empty action is not stored and gets 0; identifiers start at 1, so 0 never names a stored
    // target.
    if (!action)
        return 0;
    size_t identifier = m_nextTargetIdentifier++;
    m_targets.push_back({ identifier, std::move(action) });
    return identifier;
}

void UIGestureRecognizer::removeTarget(size_t identifier)
{
    // Removes every entry with that identifier; an unknown identifier changes nothing.
    std::erase_if(m_targets, [&](const Target& target) { return target.identifier == identifier; });
}

void UIGestureRecognizer::setEnabled(bool enabled)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Setting the same value again sends nothing to the environment.
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    // Only disabling is reported; enabling just sets the flag, so a failure or cancellation
    // already made stays.
    if (!enabled)
        UIGestureEnvironment::shared().recognizerDisabled(*this);
}

void UIGestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other)
{
    // A null recogniser, or the recogniser itself, is ignored so that it cannot wait on its own
    // failure.
    if (!other || other.get() == this)
        return;
    // A recogniser already listed is not added twice; an expired entry locks to null and never
    // matches the non-null other.
    for (const auto& existing : m_requiredToFail) {
        if (existing.lock() == other)
            return;
    }
    m_requiredToFail.push_back(other);
}

UIView* UIGestureRecognizer::touchWindow() const
{
    // Uses the first held touch that has a window; with none, falls back to the view's window, or
    // null without a view.
    for (const auto& touch : m_touches) {
        if (UIWindow* window = touch->window())
            return window;
    }
    return m_view ? m_view->window() : nullptr;
}

bool UIGestureRecognizer::touchIsDown(const UITouch& touch)
{
    return touch.phase() != UITouchPhase::Ended && touch.phase() != UITouchPhase::Cancelled;
}

double UIGestureRecognizer::timestampOf(UIEvent* event) { return event ? event->timestamp() : Clock::current()->uptime(); }

UITouchSet UIGestureRecognizer::firstTwoTouchesDown(const UITouchSet& tracked)
{
    UITouchSet two;
    for (const auto& touch : tracked) {
        // Keeps the order of `tracked` and skips lifted touches, so for [lifted A, B, C, D] the
        // result is [B, C].
        if (touchIsDown(*touch) && two.size() < 2)
            two.push_back(touch);
    }
    return two;
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const
{
    // The fingers still down; once all have lifted, where they lifted.
    bool anyDown = std::any_of(m_touches.begin(), m_touches.end(), [](const auto& t) { return touchIsDown(*t); });
    CGPoint sum {};
    size_t count = 0;
    // For example, with one finger at (10, 10) still down and one lifted at (30, 30), only the
    // first counts and the result is (10, 10); once both have lifted, the result is (20, 20).
    for (const auto& touch : m_touches) {
        if (anyDown && !touchIsDown(*touch))
            continue;
        CGPoint p = touch->locationInView(view);
        sum.x += p.x;
        sum.y += p.y;
        ++count;
    }
    // With no touches held, the origin is returned instead of dividing by zero.
    if (count == 0)
        return {};
    return { sum.x / static_cast<CGFloat>(count), sum.y / static_cast<CGFloat>(count) };
}

size_t UIGestureRecognizer::numberOfTouches() const { return m_touches.size(); }

CGPoint UIGestureRecognizer::locationOfTouch_inView(size_t index, const UIView* view) const
{
    if (index >= m_touches.size())
        return {};
    return m_touches[index]->locationInView(view);
}

// By default any recogniser may prevent, and be prevented by, any other, and no failure
// requirements are added.
bool UIGestureRecognizer::canPreventGestureRecognizer(const UIGestureRecognizer&) const { return true; }

bool UIGestureRecognizer::canBePreventedByGestureRecognizer(const UIGestureRecognizer&) const { return true; }

bool UIGestureRecognizer::shouldRequireFailureOfGestureRecognizer(const UIGestureRecognizer&) const { return false; }

bool UIGestureRecognizer::shouldBeRequiredToFailByGestureRecognizer(const UIGestureRecognizer&) const { return false; }

void UIGestureRecognizer::touchesBegan_withEvent(const UITouchSet&, UIEvent*) { }

void UIGestureRecognizer::touchesMoved_withEvent(const UITouchSet&, UIEvent*) { }

void UIGestureRecognizer::touchesEnded_withEvent(const UITouchSet&, UIEvent*) { }

void UIGestureRecognizer::touchesCancelled_withEvent(const UITouchSet&, UIEvent*) { }

void UIGestureRecognizer::ignoreTouch_forEvent(const std::shared_ptr<UITouch>& touch, UIEvent*)
{
    if (!touch)
        return;
    // A touch the recogniser does not hold is left alone; a held one moves to the ignored list, so
    // the environment can tell it apart from a touch never received.
    auto found = std::find(m_touches.begin(), m_touches.end(), touch);
    if (found == m_touches.end())
        return;
    m_touches.erase(found);
    m_ignoredTouches.push_back(touch);
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // The state is not written here: the environment may approve it, fail it or leave it waiting,
    // as the header describes.
    UIGestureEnvironment::shared().requestState(*this, state);
}

void UIGestureRecognizer::reset() { }

} // namespace platform
