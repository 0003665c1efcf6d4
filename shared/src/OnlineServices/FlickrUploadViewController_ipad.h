/*
 * Declares the upload page for the photo-sharing service. The factory fills in the signed-in
 * header and the uploader. A page made with the default constructor has neither: it places no
 * header and uploads nothing. The visibility setting is created by viewDidLoad, so
 * privacySetting() is null until the view has loaded.
 */
#pragma once

#include "UploadViewController_ipad.h"

class FlickrPrivacySetting;
class FlickrUploader;
class LoginHeaderView;

// The photo-sharing upload page: the title, the visibility row (which opens the visibility
// page on the same setting) and the upload button, under the signed-in header. Main thread.
class FlickrUploadViewController_ipad final : public UploadViewController_ipad {
public:
    static std::shared_ptr<FlickrUploadViewController_ipad> initWithLoginHeader_uploader(std::shared_ptr<LoginHeaderView> header,
                                                                                        std::shared_ptr<FlickrUploader> uploader);
    // Drops the observation token before the page is destroyed.
    ~FlickrUploadViewController_ipad() override;

    // Null until viewDidLoad has run.
    const std::shared_ptr<FlickrPrivacySetting>& privacySetting() const { return m_privacySetting; }
    const std::shared_ptr<LoginHeaderView>& loginHeaderView() const { return m_loginHeaderView; }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                             platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    void uploadImage() override;

    // Public so that std::make_shared in the factory can call it.
    FlickrUploadViewController_ipad() = default;

private:
    // Under the navigation bar, wherever it has been laid out.
    void placeLoginHeader();

    // Shared with the visibility page pushed from the row; that page's changes land here.
    std::shared_ptr<FlickrPrivacySetting> m_privacySetting;
    std::shared_ptr<LoginHeaderView> m_loginHeaderView;
    std::shared_ptr<FlickrUploader> m_uploader;
    // Keeps the observation of m_privacySetting's "imageVisibility" alive; while it is held, each
    // change reloads the row table.
    std::unique_ptr<platform::NotificationObserverToken> m_privacyObserver;
};
