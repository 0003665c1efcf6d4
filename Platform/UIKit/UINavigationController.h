#pragma once

#include "UIViewController.h"
#include "UIViewControllerAnimatedTransitioning.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class UINavigationBar;
class UINavigationController;
class UINavigationItem;
class UIViewControllerContextTransitioning;

// Told around every change of the navigation controller's top page, and asked for an animator
// of a push or pop (none: the built-in slide). Held weakly.
class UINavigationControllerDelegate {
public:
    virtual ~UINavigationControllerDelegate() = default;
    virtual void navigationController_willShowViewController_animated(UINavigationController& navigationController,
                                                                      UIViewController& controller, bool animated);
    virtual void navigationController_didShowViewController_animated(UINavigationController& navigationController,
                                                                     UIViewController& controller, bool animated);
    virtual std::shared_ptr<UIViewControllerAnimatedTransitioning>
    navigationController_animationControllerForOperation_fromViewController_toViewController(
        UINavigationController& navigationController, UINavigationControllerOperation operation,
        UIViewController& from, UIViewController& to);
};

// A stack of pages under a navigation bar: the top page fills the view below the bar (its safe
// area starts under the bar), the bar shows the pages' navigation items and a back button.
// Menus, the settings and the brush popovers are navigation controllers.
//
// The stack (viewControllers) changes within each call; what follows on screen is a transition
// from the old top page to the new one: willShow to the delegate, the outgoing page's
// viewWillDisappear and the incoming page's viewWillAppear, the animation (the delegate's
// animator or a horizontal slide of 0.35 s), then viewDidDisappear, viewDidAppear and didShow.
// A change asked for while a transition runs first finishes the running one at once. The
// appearance calls come only while the navigation controller's view is in a window.
//
// Every page that leaves the stack by a pop, whether the back button or code made it, is
// reported through navigationBar_didPopItem within the popping call, one report per page, after
// the stack has changed: containers that keep something per page (the menus) stay in step.
// setViewControllers replaces pages without reporting pops. Main thread only.
class UINavigationController : public UIViewController {
public:
    static std::shared_ptr<UINavigationController> init();
    static std::shared_ptr<UINavigationController> initWithRootViewController(
        const std::shared_ptr<UIViewController>& root);

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return m_stack; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers)
    {
        setViewControllers_animated(std::move(controllers), false);
    }
    virtual void setViewControllers_animated(std::vector<std::shared_ptr<UIViewController>> controllers,
                                             bool animated);
    // A page already on the stack (or on another container) is refused with a log line.
    virtual void pushViewController_animated(const std::shared_ptr<UIViewController>& controller, bool animated);
    // The popped page; null when only the root is left.
    virtual std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    // The popped pages, top first; empty when the page is not on the stack or is the top.
    virtual std::vector<std::shared_ptr<UIViewController>> popToViewController_animated(
        const std::shared_ptr<UIViewController>& controller, bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);

    std::shared_ptr<UIViewController> topViewController() const { return m_stack.empty() ? nullptr : m_stack.back(); }
    // The controller the top page presents, else the top page.
    std::shared_ptr<UIViewController> visibleViewController() const;

    const std::shared_ptr<UINavigationBar>& navigationBar();
    bool isNavigationBarHidden() const { return m_barHidden; }
    void setNavigationBarHidden_animated(bool hidden, bool animated);

    std::shared_ptr<UINavigationControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UINavigationControllerDelegate>& delegate) { m_delegate = delegate; }

    // Whether a transition between pages runs now.
    bool isTransitioning() const { return static_cast<bool>(m_transition); }

    // The bar's callbacks. The back button asks shouldPop (true by default) and then pops the
    // top page as popViewControllerAnimated(true) does; didPop is the per-page report above.
    virtual bool navigationBar_shouldPopItem(UINavigationBar& bar, UINavigationItem& item);
    virtual void navigationBar_didPopItem(UINavigationBar& bar, UINavigationItem& item);

    // A top page's preferred content size (when it has one) becomes the navigation controller's,
    // with the bar's height added, so that a popover showing the stack follows its top page.
    void preferredContentSizeDidChangeForChildContentContainer(UIViewController* child) override;

    void loadView() override;
    void viewWillLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }

protected:
    UINavigationController() = default;

private:
    class BarDelegate;
    class ContainerView;
    struct Transition;

    void startTransition(UINavigationControllerOperation operation, std::shared_ptr<UIViewController> from,
                         std::shared_ptr<UIViewController> to, bool animated,
                         std::vector<std::shared_ptr<UIViewController>> leaving);
    void finishTransition();
    void syncBarItems();
    void adoptTopPreferredContentSize();
    void reportPops(const std::vector<std::shared_ptr<UIViewController>>& popped);
    CGRect contentFrame() const;
    // What the bar takes from the top of a page, as the page's additional safe area.
    UIEdgeInsets barSafeAreaInsets() const;
    bool inWindow() const;

    std::vector<std::shared_ptr<UIViewController>> m_stack;
    std::shared_ptr<UINavigationBar> m_bar;
    std::shared_ptr<BarDelegate> m_barDelegate;
    std::shared_ptr<UIView> m_container;
    std::weak_ptr<UINavigationControllerDelegate> m_delegate;
    std::shared_ptr<Transition> m_transition;
    uint64_t m_transitionCounter = 0;
    bool m_barHidden = false;
};

} // namespace platform
