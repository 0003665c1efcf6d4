#pragma once

#include "UIViewControllerAnimatedTransitioning.h"

// The vertical slide of a menu presented full screen: presenting, the menu rises from below while
// its background image stays put on screen; dismissing, it sinks back down the same way. 0.5 s on
// the menus' critically damped spring. Menu navigation controllers taking part clip to their
// bounds, so the background image shows only inside the moving menu.
class MenuManagerPresentationAnimator : public platform::UIViewControllerAnimatedTransitioning {
public:
    static constexpr double duration = 0.5;

    explicit MenuManagerPresentationAnimator(bool presenting = false)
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
