#pragma once

#include "DBUploadViewController.h"

namespace platform {
class UILabel;
}

// The tablet layout of the file-hosting upload page, built in code: under the navigation bar
// the signed-in header, the name field, the folder row and the upload button with its caption.
// Its height is fixed, so the popover's length is known before the page shows.
class DBUploadViewController_ipad final : public DBUploadViewController {
public:
    static std::shared_ptr<DBUploadViewController_ipad> initWithLoginHeader_hudManager_uploader(
        std::shared_ptr<LoginHeaderView> header, std::shared_ptr<HUDManager> hud, std::shared_ptr<DBUploader> uploader);

    double nibHeight() const { return m_nibHeight; }
    double popoverHeight() const { return m_popoverHeight; }
    const std::shared_ptr<platform::UILabel>& buttonLabel() const { return m_buttonLabel; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void keyboardWillBeShown(const platform::NSNotification& notification) override;
    void keyboardWasHidden(const platform::NSNotification& notification) override;
    void doneButtonTapped() override;

    DBUploadViewController_ipad() = default;

private:
    double m_nibHeight = 0;
    double m_popoverHeight = 0;
    std::shared_ptr<platform::UILabel> m_buttonLabel;
};
