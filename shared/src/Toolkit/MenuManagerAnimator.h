#pragma once

#include "UIViewControllerAnimatedTransitioning.h"

#include <functional>

// What the menus' two slides share (MenuManagerPresentationAnimator, MenuManagerTransitionAnimator):
// their direction, forward (presenting, pushing) or back, and their motion, 0.5 s on the menus'
// critically damped spring.
class MenuManagerAnimator : public platform::UIViewControllerAnimatedTransitioning {
public:
    static constexpr double duration = 0.5;

    explicit MenuManagerAnimator(bool presenting = false)
        : m_presenting(presenting)
    {
    }
    bool isPresenting() const { return m_presenting; }
    void setPresenting(bool presenting) { m_presenting = presenting; }

    double transitionDuration(const platform::UIViewControllerContextTransitioning* context) override;

protected:
    // Runs the animations on the spring; when they end, `ending` (may be empty), then the
    // transition completes.
    static void animateOnSpring(const std::shared_ptr<platform::UIViewControllerContextTransitioning>& context,
                                std::function<void()> animations, std::function<void()> ending);

    bool m_presenting;
};
