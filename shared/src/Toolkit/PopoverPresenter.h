#pragma once

// A screen that shows popovers of its own and closes them all when asked (the modal presenter
// asks the presented screen before something else takes over).
class PopoverPresenter {
public:
    virtual ~PopoverPresenter() = default;
    virtual void dismissPopover() = 0;
};
