/*
 * Helpers on view controllers: two lay out a subview to fill the area below the bars using
 * constraints, and two follow the presented-controller links while skipping popovers. The
 * background helper inserts its view before pinning it, because constraints between views need a
 * shared ancestor.
 */
#include "UIViewControllerAdditions.h"

#include "NSLayoutConstraint.h"
#include "QMUIAppearance.h"
#include "UIView.h"
#include "UIViewController.h"

#include <unordered_set>

using platform::NSLayoutConstraint;
using platform::UIModalPresentationStyle;
using platform::UIView;
using platform::UIViewController;

void UIViewControllerAdditions::fillAreaBeneathNavigationBarWithConstrainedSubview(UIViewController& controller,
                                                                                   const std::shared_ptr<UIView>& subview)
{
    const std::shared_ptr<UIView> view = controller.view();
    // Nothing is done without a subview or view, or when asked to pin the view to itself.
    if (!subview || !view || subview.get() == view.get())
        return;
    // Without this, the subview's autoresizing mask would add constraints that conflict with the
    // four below.
    subview->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({
        subview->leftAnchor().constraintEqualToAnchor(view->leftAnchor()),
        subview->rightAnchor().constraintEqualToAnchor(view->rightAnchor()),
        subview->bottomAnchor().constraintEqualToAnchor(view->bottomAnchor()),
        subview->topAnchor().constraintEqualToAnchor(view->safeAreaLayoutGuide().topAnchor()),
    });
    // The top already sits at the safe area, so automatic inset adjustment would push scroll
    // content down a second time.
    controller.setAutomaticallyAdjustsScrollViewInsets(false);
}

std::shared_ptr<UIView> UIViewControllerAdditions::addConstrainedBackgroundSubview(UIViewController& controller)
{
    const std::shared_ptr<UIView> view = controller.view();
    if (!view)
        return nullptr;
    auto background = UIView::init();
    background->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
    view->insertSubview_atIndex(background, 0);
    fillAreaBeneathNavigationBarWithConstrainedSubview(controller, background);
    return background;
}

std::shared_ptr<UIViewController> UIViewControllerAdditions::qm_modallyPresentedViewController(const UIViewController& controller)
{
    std::shared_ptr<UIViewController> presented = controller.presentedViewController();
    if (!presented || presented->modalPresentationStyle() == UIModalPresentationStyle::Popover)
        return nullptr;
    return presented;
}

std::shared_ptr<UIViewController>
UIViewControllerAdditions::qm_topmostModallyPresentedViewController(const std::shared_ptr<UIViewController>& controller)
{
    std::shared_ptr<UIViewController> top = controller;
    // A chain that leads back to a controller already passed would never end; it ends there.
    std::unordered_set<const UIViewController*> passed;
    // The insert fails on a controller seen before, so a chain A to B to A stops with A as the
    // result; a null start returns null.
    while (top && passed.insert(top.get()).second) {
        std::shared_ptr<UIViewController> next = qm_modallyPresentedViewController(*top);
        if (!next)
            break;
        top = std::move(next);
    }
    return top;
}
