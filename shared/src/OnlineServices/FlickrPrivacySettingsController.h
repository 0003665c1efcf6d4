#pragma once

#include "QMTableViewController.h"

#include <memory>

class FlickrPrivacySetting;

// The visibility choice pushed from the upload page: five rows, the current one checked.
// Choosing a row changes the shared setting at once; the user returns with the back button.
// Main thread.
class FlickrPrivacySettingsController final : public QMTableViewController {
public:
    static std::shared_ptr<FlickrPrivacySettingsController> init();

    const std::shared_ptr<FlickrPrivacySetting>& privacySetting() const { return m_privacySetting; }
    void setPrivacySetting(std::shared_ptr<FlickrPrivacySetting> setting) { m_privacySetting = std::move(setting); }

    void viewDidLoad() override;
    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override { (void)tableView; return 1; }
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                             platform::NSIndexPath indexPath) override;
    std::optional<platform::NSIndexPath> tableView_willSelectRowAtIndexPath(platform::UITableView& tableView,
                                                                            platform::NSIndexPath indexPath) override;

    FlickrPrivacySettingsController();

private:
    std::shared_ptr<FlickrPrivacySetting> m_privacySetting;
};
