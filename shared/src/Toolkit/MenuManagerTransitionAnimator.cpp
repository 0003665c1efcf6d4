/*
 * Animates horizontal page slides. Both views go into the container, the incoming one takes its
 * final frame and starts one page width plus 6 to the side (right when m_presenting, left
 * otherwise), and the spring moves it to x 0 while the outgoing view moves the same distance the
 * other way and then leaves the container.
 */
#include "MenuManagerTransitionAnimator.h"

#include "UIView.h"
#include "UIViewController.h"
#include "UIViewControllerContextTransitioning.h"
#include "UIViewFrameAdditions.h"

using namespace platform;
using Key = UIViewControllerContextTransitioning::Key;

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

    // E.g. a 320-wide page gives 326: a push starts the new page at x 326 and ends the old one at
    // -326; a pop mirrors both signs.
    const CGFloat distance = CGFloat(float(fromView->frame().size.width + 6));
    const CGFloat toStart = m_presenting ? distance : -distance;
    UIViewFrameAdditions::set$x(*toView, toStart);
    UIViewFrameAdditions::set$x(*fromView, 0);
    animateOnSpring(
        context,
        [fromView, toView, toStart] {
            UIViewFrameAdditions::set$x(*toView, 0);
            UIViewFrameAdditions::set$x(*fromView, -toStart);
        },
        [fromView] { fromView->removeFromSuperview(); });
}
