#pragma once

#include "UIKitForward.h"

#include <memory>

// Operations the kit adds to the platform's view controllers: pinning a subview below the
// navigation bar, a themed background, and walking the chain of modally presented controllers.
// Main thread.
class UIViewControllerAdditions {
public:
    // Pins a subview already placed in the controller's view: its left, right and bottom to the
    // view's, its top to the top of the view's safe area (below the bars). The controller then no
    // longer adjusts scroll-view insets by itself.
    static void fillAreaBeneathNavigationBarWithConstrainedSubview(platform::UIViewController& controller,
                                                                   const std::shared_ptr<platform::UIView>& subview);
    // A plain view in the popover content background colour behind all other subviews, pinned as
    // above. Returns it.
    static std::shared_ptr<platform::UIView> addConstrainedBackgroundSubview(platform::UIViewController& controller);

    // The controller this one presents, unless it presents none or shows it as a popover.
    static std::shared_ptr<platform::UIViewController>
    qm_modallyPresentedViewController(const platform::UIViewController& controller);
    // The last controller reached by following qm_modallyPresentedViewController from this one;
    // the controller itself when it presents nothing modally.
    static std::shared_ptr<platform::UIViewController>
    qm_topmostModallyPresentedViewController(const std::shared_ptr<platform::UIViewController>& controller);
};
