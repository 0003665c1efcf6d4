#pragma once

#include "MenuManagerAnimator.h"

// The page slide of the menus (and of the editor screens' own navigation stacks): the incoming
// page pushes the outgoing one out sideways, 6 points apart. A push comes in from the right, a pop
// from the left.
class MenuManagerTransitionAnimator : public MenuManagerAnimator {
public:
    using MenuManagerAnimator::MenuManagerAnimator;

    void animateTransition(const std::shared_ptr<platform::UIViewControllerContextTransitioning>& context) override;
};
