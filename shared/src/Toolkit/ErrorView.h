#pragma once

#include "AttributedLabel.h"
#include "UIView.h"

#include <memory>
#include <string>

namespace platform {
class NSLayoutConstraint;
class UIButton;
class UIImageView;
} // namespace platform

// The error page's view, shown inside a menu when something the user asked for cannot be done
// (no internet, no access to the camera or the photos): a warning icon, a main text and a
// sub-text whose web links are underlined and open outside when tapped, and an optional button
// that opens this application's page of the Settings application. Made by the menus and the
// photo intake with texts already localised; shown by ErrorViewController. Main thread only.
class ErrorView : public platform::UIView,
                  public platform::AttributedLabelDelegate {
public:
    static std::shared_ptr<ErrorView> initWithText_subText(const std::string& text, const std::string& subText);

    bool showSettingsButton() const { return m_showSettingsButton; }
    void setShowSettingsButton(bool show);
    void openSettingsApp(platform::UIView* sender);
    void attributedLabel_didSelectLinkWithURL(platform::AttributedLabel& label, const std::string& url) override;

    // The parts (outlets of the page's layout).
    const std::shared_ptr<platform::UIView>& contentView() const { return m_contentView; }
    const std::shared_ptr<platform::UIImageView>& warningIcon() const { return m_warningIcon; }
    const std::shared_ptr<platform::AttributedLabel>& notificationLabel() const { return m_notificationLabel; }
    const std::shared_ptr<platform::AttributedLabel>& notificationSublabel() const { return m_notificationSublabel; }
    const std::shared_ptr<platform::UIImageView>& imageView() const { return m_imageView; }
    const std::shared_ptr<platform::UIButton>& goToSettingsButton() const { return m_goToSettingsButton; }
    const std::shared_ptr<platform::NSLayoutConstraint>& spaceToTopOfErrorIcon() const { return m_spaceToTopOfErrorIcon; }
    const std::shared_ptr<platform::NSLayoutConstraint>& spaceBelowBottomOfErrorIcon() const
    {
        return m_spaceBelowBottomOfErrorIcon;
    }

    // The labels wrap within the page: their width is the view's less 60 points.
    void layoutSubviews() override;

private:
    explicit ErrorView(platform::CGRect frame);
    void loadLayout();

    std::shared_ptr<platform::UIView> m_contentView;
    std::shared_ptr<platform::UIImageView> m_warningIcon;
    std::shared_ptr<platform::AttributedLabel> m_notificationLabel;
    std::shared_ptr<platform::AttributedLabel> m_notificationSublabel;
    std::shared_ptr<platform::UIImageView> m_imageView;
    std::shared_ptr<platform::UIButton> m_goToSettingsButton;
    std::shared_ptr<platform::NSLayoutConstraint> m_spaceToTopOfErrorIcon;
    std::shared_ptr<platform::NSLayoutConstraint> m_spaceBelowBottomOfErrorIcon;
    bool m_showSettingsButton = false;
};
