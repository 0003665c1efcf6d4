#pragma once

#include "CGGeometry.h"

#include <functional>
#include <memory>

namespace platform {

class UIView;
class UIViewController;

// What an animator is given for one transition between two child controllers: the container
// the views move in, the two controllers and their views, and where the incoming view ends.
// completeTransition ends the transition (the appearance calls and the container's bookkeeping
// follow); only the first call counts. The container may finish a transition early (another
// change is asked for while it runs); a later completeTransition then does nothing.
class UIViewControllerContextTransitioning {
public:
    enum class Key { From, To };

    UIViewControllerContextTransitioning(std::shared_ptr<UIView> container, std::shared_ptr<UIViewController> from,
                                         std::shared_ptr<UIViewController> to, CGRect finalFrame, bool animated,
                                         std::function<void(bool)> onComplete);

    UIView* containerView() const { return m_container.get(); }
    std::shared_ptr<UIViewController> viewControllerForKey(Key key) const { return key == Key::From ? m_from : m_to; }
    std::shared_ptr<UIView> viewForKey(Key key) const;
    CGRect initialFrameForViewController(const UIViewController* controller) const;
    CGRect finalFrameForViewController(const UIViewController* controller) const;
    bool isAnimated() const { return m_animated; }
    bool transitionWasCancelled() const { return false; }
    void completeTransition(bool didComplete);
    bool isComplete() const { return m_complete; }
    // For the container finishing early: later completeTransition calls are ignored.
    void markComplete() { m_complete = true; }

private:
    std::shared_ptr<UIView> m_container;
    std::shared_ptr<UIViewController> m_from;
    std::shared_ptr<UIViewController> m_to;
    CGRect m_finalFrame;
    bool m_animated;
    bool m_complete = false;
    std::function<void(bool)> m_onComplete;
};

} // namespace platform
