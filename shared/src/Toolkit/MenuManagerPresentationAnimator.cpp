/*
 * Animates a menu's full-screen presentation and dismissal vertically. animateTransition reads the
 * from and to controllers and the container from the context, completes the transition at once if
 * any of them is missing, makes any MenuNavigationController among them clip, then branches on
 * m_presenting. Presenting adds the incoming view below and springs its frame to y 0 while its
 * background image moves the opposite way. Dismissing slides the outgoing view down by a transform
 * and removes it when the spring ends.
 */
#include "MenuManagerPresentationAnimator.h"

#include "MenuNavigationController.h"
#include "UIImageView.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIViewControllerContextTransitioning.h"
#include "UIViewFrameAdditions.h"

using namespace platform;
using Key = UIViewControllerContextTransitioning::Key;

namespace {

std::shared_ptr<UIImageView> backgroundImageViewOf(const std::shared_ptr<UIViewController>& controller)
{
    // Null for any controller that is not a MenuNavigationController, so callers test the result
    // before using it.
    auto menu = std::dynamic_pointer_cast<MenuNavigationController>(controller);
    return menu ? menu->backgroundImageView() : nullptr;
}

} // namespace

void MenuManagerPresentationAnimator::animateTransition(const std::shared_ptr<UIViewControllerContextTransitioning>& context)
{
    auto from = context->viewControllerForKey(Key::From);
    auto to = context->viewControllerForKey(Key::To);
    auto fromView = from ? from->view() : nullptr;
    auto toView = to ? to->view() : nullptr;
    UIView* container = context->containerView();
    // Completing instead of returning bare keeps the transition from staying pending.
    if (!fromView || !toView || !container) {
        context->completeTransition(true);
        return;
    }
    for (const auto& controller : { from, to }) {
        if (std::dynamic_pointer_cast<MenuNavigationController>(controller))
            controller->view()->setClipsToBounds(true);
    }

    if (m_presenting) {
        const CGRect finalFrame = context->finalFrameForViewController(to.get());
        if (!CGRectIsEmpty(finalFrame))
            toView->setFrame(finalFrame);
        container->addSubview(toView);
        // E.g. with a from view 768 high, the menu starts at y 768 and its background at y -768;
        // the two offsets cancel on screen, and both reach 0 together.
        const CGFloat start = fromView->frame().size.height;
        UIViewFrameAdditions::set$y(*toView, start);
        // The background image moves against the menu, so it stands still on screen.
        auto background = backgroundImageViewOf(to);
        if (background)
            UIViewFrameAdditions::set$y(*background, -start);
        animateOnSpring(
            context,
            [toView, background] {
                UIViewFrameAdditions::set$y(*toView, 0);
                if (background)
                    UIViewFrameAdditions::set$y(*background, 0);
            },
            nullptr);
        return;
    }

    // The screen underneath goes back beneath the menu, so it is uncovered as the menu sinks.
    container->insertSubview_belowSubview(toView, fromView);
    const CGFloat height = context->initialFrameForViewController(from.get()).size.height;
    auto background = backgroundImageViewOf(from);
    // The background starts level with the menu and ends at -height while the menu is translated
    // down by height, so the two movements cancel.
    if (background)
        UIViewFrameAdditions::set$y(*background, 0);
    animateOnSpring(
        context,
        [fromView, background, height] {
            fromView->setTransform(CGAffineTransformMakeTranslation(0, height));
            if (background)
                UIViewFrameAdditions::set$y(*background, -height);
        },
        [fromView] {
            fromView->removeFromSuperview();
            // The transform is reset after removal so the view is not left offset if it is shown
            // again.
            fromView->setTransform(CGAffineTransformIdentity);
        });
}
