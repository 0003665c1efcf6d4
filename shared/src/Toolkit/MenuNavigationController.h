#pragma once

#include "KeyValueObserving.h"
#include "UINavigationController.h"

#include <memory>
#include <vector>

namespace platform {
class UIImageView;
class UINavigationItem;
} // namespace platform

// The navigation delegate of a menu, told of every page that leaves the stack.
class MenuNavigationControllerDelegate : public platform::UINavigationControllerDelegate {
public:
    virtual void menuNavigationControllerDidPopItem(platform::UINavigationItem& item) = 0;
};

// The navigation controller of a menu. It reports every pop to its MenuNavigationControllerDelegate
// (the menu manager), puts off presentations until its view has appeared (viewHasAppeared,
// observable under that key), and on the iPad fits the platform's printing pages into the menu.
// Main thread only.
class MenuNavigationController : public platform::UINavigationController,
                                 public platform::KeyValueObservable {
public:
    static std::shared_ptr<MenuNavigationController> init();
    static std::shared_ptr<MenuNavigationController> initWithRootViewController_backgroundImageView(
        const std::shared_ptr<platform::UIViewController>& root, std::shared_ptr<platform::UIImageView> imageView);
    static std::shared_ptr<MenuNavigationController> initWithRootViewController(
        const std::shared_ptr<platform::UIViewController>& root)
    {
        return initWithRootViewController_backgroundImageView(root, nullptr);
    }

    bool viewHasAppeared() const { return m_viewHasAppeared; }
    void setViewHasAppeared(bool appeared);
    const std::shared_ptr<platform::UIImageView>& backgroundImageView() const { return m_backgroundImageView; }
    void setBackgroundImageView(std::shared_ptr<platform::UIImageView> imageView)
    {
        m_backgroundImageView = std::move(imageView);
    }
    std::shared_ptr<MenuNavigationControllerDelegate> menuDelegate() const;

    void pushViewController_animated(const std::shared_ptr<platform::UIViewController>& controller,
                                     bool animated) override;
    // Before the view has appeared, the presentation waits until it has.
    void presentViewController_animated_completion(std::shared_ptr<platform::UIViewController> controller, bool animated,
                                                   std::function<void()> completion) override;
    void navigationBar_didPopItem(platform::UINavigationBar& bar, platform::UINavigationItem& item) override;
    // The background image view, when there is one, goes behind everything else.
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    MenuNavigationController() = default;

    std::shared_ptr<platform::UIImageView> m_backgroundImageView;
    bool m_viewHasAppeared = false;
    struct WaitingPresentation {
        std::unique_ptr<platform::NotificationObserverToken> observation;
    };
    // Presentations put off until the view has appeared; released with the controller.
    std::vector<std::unique_ptr<WaitingPresentation>> m_waitingPresentations;
};
