/*
 * Holds what an animator needs for one transition and reports its end once. The constructor only
 * stores the container, both controllers, the final frame, the animated flag and the callback.
 * completeTransition runs that callback at most once, whether the animator or the container's
 * markComplete gets there first.
 */
#include "UIViewControllerContextTransitioning.h"

#include "UIView.h"
#include "UIViewController.h"

namespace platform {

UIViewControllerContextTransitioning::UIViewControllerContextTransitioning(
    std::shared_ptr<UIView> container, std::shared_ptr<UIViewController> from, std::shared_ptr<UIViewController> to,
    CGRect finalFrame, bool animated, std::function<void(bool)> onComplete)
    : m_container(std::move(container))
    , m_from(std::move(from))
    , m_to(std::move(to))
    , m_finalFrame(finalFrame)
    , m_animated(animated)
    , m_onComplete(std::move(onComplete))
{
}

std::shared_ptr<UIView> UIViewControllerContextTransitioning::viewForKey(Key key) const
{
    // Any key other than From selects the incoming controller, and a missing controller gives no
    // view.
    const auto& controller = key == Key::From ? m_from : m_to;
    return controller ? controller->view() : nullptr;
}

CGRect UIViewControllerContextTransitioning::initialFrameForViewController(const UIViewController* controller) const
{
    if (controller && controller == m_from.get())
        return m_finalFrame;
    return CGRectZero;
}

CGRect UIViewControllerContextTransitioning::finalFrameForViewController(const UIViewController* controller) const
{
    if (controller && controller == m_to.get())
        return m_finalFrame;
    return CGRectZero;
}

void UIViewControllerContextTransitioning::completeTransition(bool didComplete)
{
    if (m_complete)
        return;
    m_complete = true;
    if (auto done = std::move(m_onComplete))
        done(didComplete);
}

} // namespace platform
