#pragma once

#include "NotificationObserverToken.h"
#include "UIView.h"

#include <functional>
#include <memory>

class LoginHeaderDataSource;

namespace platform {
class UIButton;
class UIImageView;
class UILabel;
}

// The 80 pt header on top of a service's browse and upload pages: the user's picture, "Logged in
// as", the user's name and a "Logout" button. It follows its data source (the account manager),
// so the name and the picture change as soon as the manager stores new ones. Main thread.
class LoginHeaderView final : public platform::UIView {
public:
    static constexpr platform::CGFloat height = 80;

    static std::shared_ptr<LoginHeaderView> initWithDataSource_logoutButtonCallback(
        std::shared_ptr<LoginHeaderDataSource> dataSource, std::function<void()> logoutButtonCallback);
    ~LoginHeaderView() override;

    void stopObservingDataSource();
    void logoutButtonPressed();

    const std::shared_ptr<platform::UIView>& contentView() const { return m_contentView; }
    const std::shared_ptr<platform::UIImageView>& profilePicView() const { return m_profilePicView; }
    const std::shared_ptr<platform::UILabel>& userNameLabel() const { return m_userNameLabel; }
    const std::shared_ptr<platform::UIButton>& logoutButton() const { return m_logoutButton; }
    const std::shared_ptr<platform::UILabel>& loggedInAsLabel() const { return m_loggedInAsLabel; }
    const std::shared_ptr<LoginHeaderDataSource>& dataSource() const { return m_dataSource; }

    LoginHeaderView();

private:
    // Makes the content view and the four views in it, where the platform loaded its layout file.
    void buildContent();

    std::shared_ptr<platform::UIView> m_contentView;
    std::shared_ptr<platform::UIImageView> m_profilePicView;
    std::shared_ptr<platform::UILabel> m_userNameLabel;
    std::shared_ptr<platform::UIButton> m_logoutButton;
    std::shared_ptr<platform::UILabel> m_loggedInAsLabel;
    std::unique_ptr<platform::NotificationObserverToken> m_userThumbnailObserver;
    std::unique_ptr<platform::NotificationObserverToken> m_userNameObserver;
    std::function<void()> m_logoutButtonCallback;
    std::shared_ptr<LoginHeaderDataSource> m_dataSource;
};
