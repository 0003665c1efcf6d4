#pragma once

#include "AutoMenuManager.h"
#include "UIViewController.h"

#include <memory>

class ErrorView;

// The menu page that shows an ErrorView; on the iPad it asks for a popover 450 points high once
// it has appeared. Main thread only.
class ErrorViewController : public platform::UIViewController,
                            public AutoMenuManager {
public:
    static constexpr double popoverLength = 450;

    static std::shared_ptr<ErrorViewController> initWithErrorView(const std::shared_ptr<ErrorView>& errorView);

    std::shared_ptr<MenuManager> menuManager() const override { return m_menuManager.lock(); }
    void setMenuManager(const std::shared_ptr<MenuManager>& manager) override { m_menuManager = manager; }

    void viewDidAppear(bool animated) override;

private:
    ErrorViewController() = default;

    std::weak_ptr<MenuManager> m_menuManager;
};
