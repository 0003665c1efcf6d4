#pragma once

// The manager of a menu's stack of pages inside a popover. Pages reach it through
// AutoMenuManager; the popover sizing asks whether it resizes its popover (PopoverResizer).
class MenuManager {
public:
    virtual ~MenuManager() = default;
};
