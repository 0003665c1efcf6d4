#pragma once

#include <memory>

namespace platform {

class UIViewControllerContextTransitioning;

// The kind of change a navigation controller asks an animator for.
enum class UINavigationControllerOperation { None = 0, Push = 1, Pop = 2 };

// An animation of a container's change from one child to another, supplied by the container's
// delegate (the menus' page slide). animateTransition moves the views the context names and
// calls the context's completeTransition when it has finished; an animator that finishes later
// keeps the context (the shared pointer) until then. Main thread only.
class UIViewControllerAnimatedTransitioning {
public:
    virtual ~UIViewControllerAnimatedTransitioning() = default;
    virtual double transitionDuration(const UIViewControllerContextTransitioning* context) = 0;
    virtual void animateTransition(const std::shared_ptr<UIViewControllerContextTransitioning>& context) = 0;
};

} // namespace platform
