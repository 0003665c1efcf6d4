#pragma once

#include "UploadViewController.h"

// The iPad layout of the upload page, built in code: below the navigation bar a space for the
// signed-in header, the caption, the settings table and the upload button. Its height is fixed,
// so the popover's length is known before the page shows.
class UploadViewController_ipad : public UploadViewController {
public:
    static constexpr platform::CGFloat navigationBarSpace = 44;
    static constexpr platform::CGFloat loadedHeight = 344;

    double heightInPopover() const { return m_heightInPopover; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    void keyboardWillBeShown(const platform::NSNotification& notification) override;
    void keyboardWasHidden(const platform::NSNotification& notification) override;

protected:
    UploadViewController_ipad() = default;

private:
    double m_heightInPopover = 0;
};
