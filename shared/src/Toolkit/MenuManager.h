#pragma once

#include "MenuItem.h"
#include "MenuNavigationController.h"
#include "NotificationObserverToken.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

namespace platform {
class Reachability;
class UIViewController;
} // namespace platform

// The manager of a menu: beside the navigation stack of its pages it keeps the closure that made
// each page (vcBlockStack), and keeps the two in step however pages leave, so that it can make a
// page again (reload), rebuild the whole menu in a new popover or show a hidden one again. It
// owns the reachability monitor and the wait for the network of rows that need the internet.
// This base presents nothing (its presentation operations do nothing); PopoverMenuManager shows
// the menu in a popover. Pages reach it through AutoMenuManager; the popover sizing asks whether
// it resizes its popover (PopoverResizer). Main thread only.
class MenuManager : public std::enable_shared_from_this<MenuManager>,
                    public MenuNavigationControllerDelegate {
public:
    using ViewControllerBlock = std::function<std::shared_ptr<platform::UIViewController>()>;
    using ActionBlock = MenuItem::ActionBlock;
    // The platform's "not found" index: asking to pop to it does nothing.
    static constexpr uint64_t notFoundIndex = uint64_t(std::numeric_limits<int64_t>::max());

    MenuManager();
    ~MenuManager() override;
    MenuManager(const MenuManager&) = delete;
    MenuManager& operator=(const MenuManager&) = delete;

    // Runs the closure and pushes the page it makes (nothing when it makes none); a page already
    // on the stack is refused with a log line and neither stack changes.
    void pushUsingBlock(const ViewControllerBlock& block) { pushUsingBlock_animated(block, true); }
    void pushUsingBlock_animated(const ViewControllerBlock& block, bool animated);
    void pop() { popAnimated(true); }
    void popAnimated(bool animated);
    // Keeps pages and closures 0 ... index; an index past the stack is logged and changes nothing.
    void popToIndex(uint64_t index);
    template <typename Page>
    void popToFirstMemberOfControllerClass()
    {
        popToIndex(indexOfFirstPage([](const platform::UIViewController& page) { return typeid(page) == typeid(Page); }));
    }
    template <typename Page>
    void popToFirstKindOfControllerClass()
    {
        popToIndex(indexOfFirstPage([](const platform::UIViewController& page) {
            return dynamic_cast<const Page*>(&page) != nullptr;
        }));
    }
    // Makes page `index` again with its closure; an index past the stack changes nothing.
    void reloadViewControllerAtIndex(uint64_t index);

    std::vector<ViewControllerBlock> blockStackCopy() const { return m_vcBlockStack; }
    const std::vector<ViewControllerBlock>& vcBlockStack() const { return m_vcBlockStack; }
    std::vector<std::shared_ptr<platform::UIViewController>> viewControllers() const;
    template <typename Page>
    bool stackContainsMemberOfControllerClass() const
    {
        return firstViewControllerPassingTest([](const std::shared_ptr<platform::UIViewController>& page) {
                   const platform::UIViewController& shown = *page;
                   return typeid(shown) == typeid(Page);
               })
            != nullptr;
    }
    template <typename Page>
    bool stackContainsKindOfControllerClass() const
    {
        return firstViewControllerPassingTest([](const std::shared_ptr<platform::UIViewController>& page) {
                   return dynamic_cast<const Page*>(page.get()) != nullptr;
               })
            != nullptr;
    }
    std::shared_ptr<platform::UIViewController> firstViewControllerPassingTest(
        const std::function<bool(const std::shared_ptr<platform::UIViewController>&)>& test) const;
    bool menuIsBeingPresented() const;

    // Pushes the offline error page and runs the action with this manager once the monitor
    // reports a connection while that page is still on top. A pop ends the wait without running
    // the action; closing, hiding or rebuilding the menu does not, and the wait keeps the manager
    // alive until the connection comes.
    void waitForReachableActionBlock(ActionBlock action);
    bool isWaitingForReachability() const { return static_cast<bool>(m_reachabilityObserver); }
    const std::shared_ptr<platform::Reachability>& internetReach() const { return m_internetReach; }

    const std::shared_ptr<MenuNavigationController>& navigationController() const { return m_navigationController; }
    bool autoBlockStackPoppingDisabled() const { return m_autoBlockStackPoppingDisabled; }
    void setAutoBlockStackPoppingDisabled(bool disabled) { m_autoBlockStackPoppingDisabled = disabled; }

    // Presentation, done by the concrete managers.
    virtual void presentWithVCBlocks_completion(const std::vector<ViewControllerBlock>& blocks,
                                                std::function<void()> completion);
    virtual void dismissAnimated_completion(bool animated, std::function<void()> completion);
    virtual void presentModalSystemVC_animated(const std::shared_ptr<platform::UIViewController>& controller,
                                               bool animated);
    virtual void dismissModalSystemVCAnimated_completion(bool animated, std::function<void()> completion);

    // Navigation delegate: every pop drops its page's closure (unless popping by index) and ends
    // a wait for the network; pushes and pops slide with MenuManagerTransitionAnimator.
    void menuNavigationControllerDidPopItem(platform::UINavigationItem& item) override;
    std::shared_ptr<platform::UIViewControllerAnimatedTransitioning>
    navigationController_animationControllerForOperation_fromViewController_toViewController(
        platform::UINavigationController& navigationController, platform::UINavigationControllerOperation operation,
        platform::UIViewController& from, platform::UIViewController& to) override;
    // As the transitioning delegate of a controller presented full screen: the vertical slide.
    std::shared_ptr<platform::UIViewControllerAnimatedTransitioning> animationControllerForPresentedController();
    std::shared_ptr<platform::UIViewControllerAnimatedTransitioning> animationControllerForDismissedController();

protected:
    // A new navigation controller showing the page the root closure makes, with this manager as
    // its delegate and the closure alone on the block stack; false (nothing changed) when the
    // closure makes no page.
    bool setUpNavigationControllerWithRootBlock(const ViewControllerBlock& rootBlock);
    void replaceNavigationController(std::shared_ptr<MenuNavigationController> controller);
    void handOverManager(platform::UIViewController& page);
    // Stops the monitor's notifier and forgets the observation.
    void endWaitForReachability();

private:
    template <typename Test>
    uint64_t indexOfFirstPage(Test test) const
    {
        const auto pages = viewControllers();
        for (size_t i = 0; i < pages.size(); ++i) {
            if (test(*pages[i]))
                return i;
        }
        return notFoundIndex;
    }
    void reachabilityChanged(ActionBlock action);

    std::vector<ViewControllerBlock> m_vcBlockStack;
    std::shared_ptr<MenuNavigationController> m_navigationController;
    bool m_autoBlockStackPoppingDisabled = false;
    std::unique_ptr<platform::NotificationObserverToken> m_reachabilityObserver;
    std::shared_ptr<platform::Reachability> m_internetReach;
};
