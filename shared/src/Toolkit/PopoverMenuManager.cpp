/*
 * Builds a menu popover around the navigation controller that MenuManager sets up from closures,
 * and shows it pointing at a bar button in the ModalManager's presenting view. Order matters: the
 * navigation controller must exist before makePopover wraps it. The popover is therefore rebuilt
 * with makePopover each time this code sets up or replaces that controller, at creation, in
 * setPopoverVisibility and in presentWithVCBlocks_completion. System screens go to the
 * ModalManager only after the popover has closed and closingDelay has passed.
 */
#include "PopoverMenuManager.h"

#include "ModalManager.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UIBarButtonItem.h"
#include "UIColor.h"
#include "UIKitMainThread.h"
#include "UINavigationBar.h"
#include "UIView.h"

using namespace platform;

std::shared_ptr<PopoverMenuManager> PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
    std::shared_ptr<UIBarButtonItem> barButton, std::shared_ptr<ModalManager> modalManager,
    const ViewControllerBlock& rootBlock)
{
    // The constructor is private; shared ownership must exist before makePopover, because it calls
    // shared_from_this.
    std::shared_ptr<PopoverMenuManager> manager(new PopoverMenuManager);
    manager->m_modalManager = std::move(modalManager);
    // Creation fails, returning null, when the root closure makes no page.
    if (!manager->setUpWithRootBlock(rootBlock))
        return nullptr;
    // The bar button is stored after the popover is made; it is first read when the popover is
    // shown.
    manager->makePopover();
    manager->m_barButtonPresenter = std::move(barButton);
    return manager;
}

bool PopoverMenuManager::setUpWithRootBlock(const ViewControllerBlock& rootBlock)
{
    if (!setUpNavigationControllerWithRootBlock(rootBlock))
        return false;
    styleNavigationBar();
    return true;
}

void PopoverMenuManager::styleNavigationBar()
{
    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*navigationController()->navigationBar(), true);
}

void PopoverMenuManager::makePopover()
{
    // The old popover's delegate is detached before it is replaced, so its later dismissal
    // callbacks no longer reach this manager.
    if (m_popoverController)
        m_popoverController->setDelegate(nullptr);
    // The popover's content is the current navigation controller, so a replaced controller needs a
    // new popover.
    m_popoverController = UIPopoverController::initWithContentViewController(navigationController());
    // The menus' pages are light on dark: their popover is a dark box (the error page and the
    // pages' translucent tables show it through).
    m_popoverController->setPopoverBackgroundViewFactory([] {
        auto background = UIView::init();
        background->setBackgroundColor(UIColor::colorWithWhite_alpha(popoverBackgroundWhite, 1));
        return background;
    });
    // shared_from_this answers with a base-class pointer, cast down here to this class; it
    // requires the shared ownership set up by the factory.
    m_popoverController->setDelegate(std::static_pointer_cast<PopoverMenuManager>(shared_from_this()));
}

CGRect PopoverMenuManager::anchorRect() const
{
    return anchorRectForBarButtonItem(m_barButtonPresenter, m_modalManager ? m_modalManager->presentingView().get() : nullptr);
}

CGRect PopoverMenuManager::anchorRectForBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, const UIView* view)
{
    auto buttonView = UIPopoverController::viewForBarButtonItem(item);
    CGRect rect = CGRectZero;
    if (buttonView) {
        auto superview = buttonView->superview();
        // Without a superview, the button's frame is used as it is.
        rect = superview ? superview->convertRect_toView(buttonView->frame(), view) : buttonView->frame();
    }
    // Example: a button frame at y 700 gives an anchor at y 695.
    rect.origin.y -= anchorRise;
    return rect;
}

void PopoverMenuManager::presentManagedNavigationControllerWithCompletion(std::function<void()> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    auto presentingView = m_modalManager ? m_modalManager->presentingView() : nullptr;
    // The popover is shown only when it exists and the modal manager has a presenting view; the
    // completion runs either way.
    if (m_popoverController && presentingView) {
        // The other buttons of the presenter's bar answer the first click, as from a bar item.
        if (auto bar = UIPopoverController::barForBarButtonItem(m_barButtonPresenter))
            m_popoverController->setPassthroughViews({ bar });
        // On the bar's open side, whatever the page (under a bar in the upper half of the view,
        // above one in the lower half): a deeper page taller than the room there shrinks the
        // popover, and its page scrolls, rather than moving the popover over the bar; going back
        // to a shorter page gives the popover its height again.
        const CGRect anchor = anchorRect();
        // Example: in a view 768 high (middle 384), an anchor centred at 20 gives an upward arrow
        // and one centred at 740 a downward arrow; a tie counts as above.
        const bool barAbove = CGRectGetMidY(anchor) <= CGRectGetMidY(presentingView->bounds());
        m_popoverController->presentPopoverFromRect_inView_permittedArrowDirections_animated(
            anchor, presentingView, barAbove ? UIPopoverArrowDirectionUp : UIPopoverArrowDirectionDown, true);
    }
    // The completion runs right after the present call, without waiting for the animation.
    if (completion)
        completion();
}

bool PopoverMenuManager::isPopoverVisible() const { return m_popoverController && m_popoverController->isPopoverVisible(); }

void PopoverMenuManager::setPopoverVisibility(bool visible)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!visible) {
        if (m_popoverController)
            m_popoverController->dismissPopoverAnimated(false);
        return;
    }
    // Without a navigation controller there are no pages to move, and nothing is shown.
    const auto previous = navigationController();
    if (!previous)
        return;
    auto pages = previous->viewControllers();
    CGSize size = previous->preferredContentSize();
    size.height -= 44;
    // The pages move to the new navigation controller as they are: they keep their manager and
    // the closures stay in step.
    previous->setViewControllers({});
    auto fresh = MenuNavigationController::init();
    replaceNavigationController(fresh);
    // The fresh controller's bar gets the same menu styling as the first one.
    styleNavigationBar();
    fresh->setViewControllers(std::move(pages));
    fresh->setPreferredContentSize(size);
    if (m_popoverController)
        m_popoverController->dismissPopoverAnimated(false);
    // The old popover is closed first, and a new one is built around the fresh navigation
    // controller before it is shown.
    makePopover();
    presentManagedNavigationControllerWithCompletion(nullptr);
}

void PopoverMenuManager::resetPopoverToRoot()
{
    const auto& navigation = navigationController();
    // Pages are popped one at a time. The loop stops early when a pop leaves the count unchanged,
    // so a stack that will not shrink cannot loop forever.
    while (navigation && navigation->viewControllers().size() > 1) {
        const size_t before = navigation->viewControllers().size();
        popAnimated(false);
        if (navigation->viewControllers().size() == before)
            break;
    }
}

void PopoverMenuManager::presentWithVCBlocks_completion(const std::vector<ViewControllerBlock>& blocks,
                                                        std::function<void()> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // An empty list does nothing, and the completion does not run.
    if (blocks.empty())
        return;
    setAutoBlockStackPoppingDisabled(false);
    if (m_popoverController)
        m_popoverController->dismissPopoverAnimated(false);
    // If the root closure makes no page, the method returns without showing anything or running
    // the completion; the old popover has already been closed.
    if (!setUpWithRootBlock(blocks.front()))
        return;
    makePopover();
    // The remaining closures are pushed in order without animation, so the last one ends up on
    // top.
    for (size_t i = 1; i < blocks.size(); ++i)
        pushUsingBlock_animated(blocks[i], false);
    presentManagedNavigationControllerWithCompletion(nullptr);
    // The completion runs right after the present call.
    if (completion)
        completion();
}

void PopoverMenuManager::dismissAnimated_completion(bool animated, std::function<void()> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_popoverController)
        m_popoverController->dismissPopoverAnimated(animated);
    // The completion is posted closingDelay seconds later, even when there was no popover to
    // close.
    if (completion)
        RunLoop::main().postAfter(closingDelay, std::move(completion));
}

void PopoverMenuManager::presentModalSystemVC_animated(const std::shared_ptr<UIViewController>& controller, bool)
{
    dismissAnimated_completion(true, nullptr);
    // Only a weak reference waits in the posted closure, so a modal manager that is gone by then
    // presents nothing; the controller itself is held strongly until the post runs.
    std::weak_ptr<ModalManager> modal = m_modalManager;
    RunLoop::main().postAfter(closingDelay, [modal, controller] {
        if (auto manager = modal.lock())
            manager->presentNewTopViewController(controller);
    });
}

void PopoverMenuManager::dismissModalSystemVCAnimated_completion(bool, std::function<void()> completion)
{
    // The top modal screen is dismissed animated; without a modal manager, the completion never
    // runs.
    if (m_modalManager)
        m_modalManager->dismissTopViewControllerAnimated_completion(true, std::move(completion));
}

void PopoverMenuManager::setPopoverSize(CGSize size)
{
    // The size is set only when a navigation controller exists.
    if (const auto& navigation = navigationController())
        navigation->setPreferredContentSize(size);
}

void PopoverMenuManager::popoverControllerDidDismissPopover(UIPopoverController&) { }
