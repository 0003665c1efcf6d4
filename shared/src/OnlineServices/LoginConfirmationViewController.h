#pragma once

#include "QMTableViewController.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {
class UIImage;
class UILabel;
}

// The permission page pushed into a menu when the user wants a service without being signed in:
// an explanation above, one button row with the service's logo, a note below. Choosing the row
// runs the callback, which starts the service's login. Main thread.
class LoginConfirmationViewController final : public QMTableViewController {
public:
    static std::shared_ptr<LoginConfirmationViewController> initWithStyle(platform::UITableViewStyle style);

    const std::function<void()>& callback() const { return m_callback; }
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }
    const std::string& buttonText() const { return m_buttonText; }
    void setButtonText(std::string text) { m_buttonText = std::move(text); }
    const std::string& headerText() const { return m_headerText; }
    void setHeaderText(std::string text) { m_headerText = std::move(text); }
    const std::string& footerText() const { return m_footerText; }
    void setFooterText(std::string text) { m_footerText = std::move(text); }
    const std::shared_ptr<platform::UIImage>& logoImage() const { return m_logoImage; }
    void setLogoImage(std::shared_ptr<platform::UIImage> image) { m_logoImage = std::move(image); }

    // Where the row's logo centre and text start go for a text of this width: the pair centred
    // in the menu width, the logo's centre 38 pt left of the text.
    struct ButtonLayout {
        float textLabelLeftBoundary;
        float imageCenterX;
    };
    static ButtonLayout buttonLayoutForTextWidth(platform::CGFloat textWidth);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override { (void)tableView; return 1; }
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                             platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForHeaderInSection(platform::UITableView& tableView,
                                                                       int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForFooterInSection(platform::UITableView& tableView,
                                                                       int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

    explicit LoginConfirmationViewController(platform::UITableViewStyle style);

private:
    // A menu-wide, 80 pt view holding the text, shrunk to its lines and centred where it stood.
    static std::shared_ptr<platform::UIView> explanationView(const std::string& text, platform::CGFloat labelTop);

    std::function<void()> m_callback;
    std::string m_buttonText;
    std::string m_headerText;
    std::string m_footerText;
    std::shared_ptr<platform::UIImage> m_logoImage;
};
