#pragma once

#include "MenuManagerAnimator.h"

// The vertical slide of a menu presented full screen: presenting, the menu rises from below while
// its background image stays put on screen; dismissing, it sinks back down the same way. Menu
// navigation controllers taking part clip to their bounds, so the background image shows only
// inside the moving menu.
class MenuManagerPresentationAnimator : public MenuManagerAnimator {
public:
    using MenuManagerAnimator::MenuManagerAnimator;

    void animateTransition(const std::shared_ptr<platform::UIViewControllerContextTransitioning>& context) override;
};
