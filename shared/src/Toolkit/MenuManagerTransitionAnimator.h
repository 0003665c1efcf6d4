#pragma once

#include "UIViewControllerAnimatedTransitioning.h"

// The page slide of the menus (and of the editor screens' own navigation stacks): the incoming
// page pushes the outgoing one out sideways, 6 points apart, on a critically damped spring of
// 0.5 s. A push comes in from the right, a pop from the left.
class MenuManagerTransitionAnimator : public platform::UIViewControllerAnimatedTransitioning {
public:
    static constexpr double duration = 0.5;

    explicit MenuManagerTransitionAnimator(bool presenting = false)
        : m_presenting(presenting)
    {
    }
    bool isPresenting() const { return m_presenting; }
    void setPresenting(bool presenting) { m_presenting = presenting; }

    double transitionDuration(const platform::UIViewControllerContextTransitioning* context) override;
    void animateTransition(const std::shared_ptr<platform::UIViewControllerContextTransitioning>& context) override;

private:
    bool m_presenting;
};
