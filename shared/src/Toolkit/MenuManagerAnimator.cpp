/*
 * Gives both menu slides their shared timing: the duration reported to the system is the 0.5 s
 * constant, and animateOnSpring runs the caller's animations on a spring of that length, then the
 * optional ending, then completes the transition.
 */
#include "MenuManagerAnimator.h"

#include "UIView.h"
#include "UIViewControllerContextTransitioning.h"

using namespace platform;

double MenuManagerAnimator::transitionDuration(const UIViewControllerContextTransitioning*) { return duration; }

void MenuManagerAnimator::animateOnSpring(const std::shared_ptr<UIViewControllerContextTransitioning>& context,
                                          std::function<void()> animations, std::function<void()> ending)
{
    // No delay, damping 1.0, initial velocity 0.1 and a linear curve; the completion captures the
    // context so it stays alive until the spring ends.
    UIView::animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
        duration, 0, 1.0, 0.1, UIViewAnimationOptionCurveLinear, std::move(animations),
        [context, ending = std::move(ending)](bool) {
            if (ending)
                ending();
            // Completion comes after the ending, so cleanup such as removing the outgoing view is
            // done before the transition is reported finished.
            context->completeTransition(true);
        });
}
