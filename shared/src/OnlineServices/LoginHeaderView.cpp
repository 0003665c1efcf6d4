/*
 * Builds the signed-in header. The factory stores the data source and the logout callback, builds
 * the subviews in code, and fills them from the source. It subscribes to "userName" and, for
 * profile pictures, to "userThumbnail", then asks the source to refresh. The observers capture
 * weak pointers to the views and the source. Their tokens live in the header, so destroying the
 * header or calling stopObservingDataSource ends the updates. The logout button reaches the
 * callback through logoutButtonPressed, which refuses while the source suppresses the button.
 */
#include "LoginHeaderView.h"

#include "LoginHeaderDataSource.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "QMUIAppearance.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImageView.h"
#include "UILabel.h"

using namespace platform;

// Sized to the menu width and the fixed height; the factory sets the same frame again.
LoginHeaderView::LoginHeaderView()
    : UIView(CGRectMake(0, 0, QMUIAppearance::menuWidth(), height))
{
}

LoginHeaderView::~LoginHeaderView()
{
    // Releases both observation tokens, so no update runs while the header is being torn down.
    stopObservingDataSource();
}

void LoginHeaderView::buildContent()
{
    const CGFloat width = QMUIAppearance::menuWidth();
    m_contentView = UIView::initWithFrame(CGRectMake(0, 0, width, height));
    m_profilePicView = UIImageView::initWithFrame(CGRectMake(15, 20, 40, 40));
    // The labels start at x 67, clear of the 40 pt picture at x 15. They stop 95 pt short of the
    // right edge, which leaves room for the 75 pt button at width − 90 plus its 15 pt margin.
    m_loggedInAsLabel = UILabel::initWithFrame(CGRectMake(67, 17, width - 67 - 95, 18));
    m_userNameLabel = UILabel::initWithFrame(CGRectMake(67, 37, width - 67 - 95, 24));
    m_logoutButton = UIButton::buttonWithType(UIButtonType::Custom);
    m_logoutButton->setFrame(CGRectMake(width - 90, 25, 75, 30));
    m_logoutButton->setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Right);
    for (const auto& part : std::initializer_list<std::shared_ptr<UIView>> { m_profilePicView, m_loggedInAsLabel,
                                                                             m_userNameLabel, m_logoutButton })
        m_contentView->addSubview(part);
    // shared_from_this needs the header already owned by a shared_ptr, so buildContent can only
    // run from the factory, not from the constructor. The weak capture keeps the button from
    // holding the header alive.
    std::weak_ptr<LoginHeaderView> weak = std::static_pointer_cast<LoginHeaderView>(shared_from_this());
    m_logoutButton->addTarget_forControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock())
                self->logoutButtonPressed();
        },
        UIControlEventTouchUpInside);
}

std::shared_ptr<LoginHeaderView> LoginHeaderView::initWithDataSource_logoutButtonCallback(
    std::shared_ptr<LoginHeaderDataSource> dataSource, std::function<void()> logoutButtonCallback)
{
    auto header = std::make_shared<LoginHeaderView>();
    header->setFrame(CGRectMake(0, 0, QMUIAppearance::menuWidth(), height));
    header->m_dataSource = std::move(dataSource);
    header->m_logoutButtonCallback = std::move(logoutButtonCallback);
    header->buildContent();
    auto& source = *header->m_dataSource;

    std::weak_ptr<UIImageView> picture = header->m_profilePicView;
    std::weak_ptr<LoginHeaderDataSource> weakSource = header->m_dataSource;
    // A profile picture is cropped and kept current through an observer. A fixed service image is
    // shown as it is on a clear background, and no thumbnail observer is made.
    if (source.usesProfilePic()) {
        header->m_profilePicView->setImage(QMUIAppearance::croppedLoginHeaderAppearanceForImage(source.userThumbnail()));
        header->m_userThumbnailObserver = source.addObserverForKeyPath("userThumbnail", 0, [picture, weakSource](const std::string&, bool) {
            auto view = picture.lock();
            auto source = weakSource.lock();
            if (view && source)
                view->setImage(QMUIAppearance::croppedLoginHeaderAppearanceForImage(source->userThumbnail()));
        });
    } else {
        header->m_profilePicView->setBackgroundColor(UIColor::clearColor());
        header->m_profilePicView->setImage(source.userThumbnail());
    }

    // The source is asked suppressLogoutButton only when it answers that question at all.
    if (source.answersSuppressLogoutButton() && source.suppressLogoutButton()) {
        header->m_logoutButton->setHidden(true);
    } else {
        header->m_logoutButton->setTitleColor_forState(QMUIAppearance::tintColor(), UIControlStateNormal);
        header->m_logoutButton->titleLabel()->setFont(QMUIAppearance::uiFontWithSize(15));
        header->m_logoutButton->setTitle_forState(NSLocalizedString("Logout"), UIControlStateNormal);
        const auto languages = NSLocale::preferredLanguages();
        // When the first preferred language is not English, the title may shrink to fit the 75 pt
        // button. An empty language list leaves the font size as it is.
        if (!languages.empty() && !languages.front().starts_with("en"))
            header->m_logoutButton->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    }

    auto& loggedInAs = *header->m_loggedInAsLabel;
    loggedInAs.setFont(QMUIAppearance::uiFontWithSize(13));
    loggedInAs.setTextColor(QMUIAppearance::dimmedTextColor());
    loggedInAs.setShadowColor(QMUIAppearance::textShadowColor());
    loggedInAs.setShadowOffset(QMUIAppearance::textShadowOffset());
    loggedInAs.setText(NSLocalizedString("Logged in as"));

    // The name is read right after this call, so a source that answers at once shows the fresh
    // name; later changes come through the observer.
    source.fetchUserData();

    auto& name = *header->m_userNameLabel;
    name.setText(source.userName());
    name.setFont(QMUIAppearance::uiFontWithSize(17));
    name.setTextColor(QMUIAppearance::textColor());
    name.setShadowColor(QMUIAppearance::textShadowColor());
    name.setShadowOffset(QMUIAppearance::textShadowOffset());
    name.setShowsDataText(true);
    std::weak_ptr<UILabel> label = header->m_userNameLabel;
    // Notifications sent before a change are ignored, because the name read then would still be
    // the old one.
    header->m_userNameObserver = source.addObserverForKeyPath("userName", 0, [label, weakSource](const std::string&, bool isPrior) {
        auto view = label.lock();
        auto source = weakSource.lock();
        if (view && source && !isPrior)
            view->setText(source->userName());
    });

    // The header itself is transparent; the content view carries the colour and resizes with the
    // header.
    header->setBackgroundColor(UIColor::clearColor());
    header->m_contentView->setBackgroundColor(QMUIAppearance::loginHeaderViewBackgroundColor());
    header->m_contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    header->addSubview(header->m_contentView);
    return header;
}

void LoginHeaderView::stopObservingDataSource()
{
    m_userThumbnailObserver.reset();
    m_userNameObserver.reset();
}

void LoginHeaderView::logoutButtonPressed()
{
    // Checked again here because the button is only hidden, so any other caller of
    // logoutButtonPressed also respects the suppression.
    if (m_dataSource && m_dataSource->answersSuppressLogoutButton() && m_dataSource->suppressLogoutButton())
        return;
    if (m_logoutButtonCallback)
        m_logoutButtonCallback();
}
