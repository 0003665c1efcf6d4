#pragma once

#include <memory>

// The manager that shows the pages of a menu (pushes them, sizes their popover, dismisses the
// menu); declared here for the pages that keep one.
class MenuManager;

// A page that wants the menu manager that shows it: the manager hands itself over when it pushes
// the page, reloads it or makes it the root. Pages keep it weakly.
class AutoMenuManager {
public:
    virtual ~AutoMenuManager() = default;

    virtual std::shared_ptr<MenuManager> menuManager() const = 0;
    virtual void setMenuManager(const std::shared_ptr<MenuManager>& manager) = 0;
};
