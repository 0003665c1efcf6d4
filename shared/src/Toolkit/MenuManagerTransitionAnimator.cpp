#include "MenuManagerTransitionAnimator.h"

#include "UIView.h"
#include "UIViewController.h"
#include "UIViewControllerContextTransitioning.h"
#include "UIViewFrameAdditions.h"

using namespace platform;
using Key = UIViewControllerContextTransitioning::Key;

double MenuManagerTransitionAnimator::transitionDuration(const UIViewControllerContextTransitioning*)
{
    return duration;
}

void MenuManagerTransitionAnimator::animateTransition(const std::shared_ptr<UIViewControllerContextTransitioning>& context)
{
    auto fromView = context->viewForKey(Key::From);
    auto toView = context->viewForKey(Key::To);
    UIView* container = context->containerView();
    if (!fromView || !toView || !container) {
        context->completeTransition(true);
        return;
    }
    container->addSubview(fromView);
    container->addSubview(toView);
    toView->setFrame(context->finalFrameForViewController(context->viewControllerForKey(Key::To).get()));

    const CGFloat distance = CGFloat(float(fromView->frame().size.width + 6));
    const CGFloat toStart = m_presenting ? distance : -distance;
    UIViewFrameAdditions::set$x(*toView, toStart);
    UIViewFrameAdditions::set$x(*fromView, 0);
    UIView::animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
        duration, 0, 1.0, 0.1, UIViewAnimationOptionCurveLinear,
        [fromView, toView, toStart] {
            UIViewFrameAdditions::set$x(*toView, 0);
            UIViewFrameAdditions::set$x(*fromView, -toStart);
        },
        [context, fromView](bool) {
            fromView->removeFromSuperview();
            context->completeTransition(true);
        });
}
