#pragma once

#include "MenuManager.h"
#include "PopoverResizer.h"
#include "UIPopoverController.h"

#include <functional>
#include <memory>
#include <vector>

class ModalManager;

namespace platform {
class UIBarButtonItem;
class UIView;
}

// The menu manager of the editor's popover menus: the navigation stack shown in a popover that
// points at a toolbar button. It is not shown on creation; its owner shows, closes and shows it
// again, or rebuilds it from saved closures. Screens of the system (camera, photo picker) are
// presented through the ModalManager after the menu has closed. Pages resize the popover through
// PopoverResizer. Main thread only.
class PopoverMenuManager : public MenuManager,
                           public PopoverResizer,
                           public platform::UIPopoverControllerDelegate {
public:
    // Delay between closing the menu and what follows it (a completion, a system screen).
    static constexpr double closingDelay = 0.05;
    // The anchor lies this far above the bar button's frame.
    static constexpr double anchorRise = 5;
    // The grey of the popover's box behind the pages.
    static constexpr double popoverBackgroundWhite = 0.15;

    // Null when the root closure makes no page.
    static std::shared_ptr<PopoverMenuManager> initWithBarButtonPresenter_modalManager_rootVCBlock(
        std::shared_ptr<platform::UIBarButtonItem> barButton, std::shared_ptr<ModalManager> modalManager,
        const ViewControllerBlock& rootBlock);

    // Shows the popover, then runs the completion at once.
    void presentManagedNavigationControllerWithCompletion(std::function<void()> completion);
    bool isPopoverVisible() const;
    // true: the same pages again in a new popover; false: hides the popover without animation.
    void setPopoverVisibility(bool visible);
    // Pops, without animation, one page at a time until only the root is left.
    void resetPopoverToRoot();
    template <typename Page>
    bool topViewControllerIsKindOf() const
    {
        const auto& navigation = navigationController();
        return navigation && dynamic_cast<Page*>(navigation->topViewController().get()) != nullptr;
    }

    const std::shared_ptr<platform::UIPopoverController>& popoverController() const { return m_popoverController; }
    const std::shared_ptr<ModalManager>& modalManager() const { return m_modalManager; }
    const std::shared_ptr<platform::UIBarButtonItem>& barButtonPresenter() const { return m_barButtonPresenter; }
    // The rectangle the popover points at, in the modal manager's presenting view.
    platform::CGRect anchorRect() const;
    // Where a popover from a bar button item points, in the view's coordinates: the item's frame
    // moved up by anchorRise.
    static platform::CGRect anchorRectForBarButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item,
                                                       const platform::UIView* view);

    void presentWithVCBlocks_completion(const std::vector<ViewControllerBlock>& blocks,
                                        std::function<void()> completion) override;
    // Closes the popover; the completion runs 0.05 s later. Pages and closures stay.
    void dismissAnimated_completion(bool animated, std::function<void()> completion) override;
    void presentModalSystemVC_animated(const std::shared_ptr<platform::UIViewController>& controller,
                                       bool animated) override;
    void dismissModalSystemVCAnimated_completion(bool animated, std::function<void()> completion) override;
    void setPopoverSize(platform::CGSize size) override;
    // A tap outside closes the menu as closing by code does; a wait for the network goes on.
    void popoverControllerDidDismissPopover(platform::UIPopoverController& popover) override;

private:
    PopoverMenuManager() = default;
    bool setUpWithRootBlock(const ViewControllerBlock& rootBlock);
    void styleNavigationBar();
    void makePopover();

    std::shared_ptr<platform::UIPopoverController> m_popoverController;
    std::shared_ptr<ModalManager> m_modalManager;
    std::shared_ptr<platform::UIBarButtonItem> m_barButtonPresenter;
};
