#pragma once

#include "QMTableViewController.h"

class MultiValueSettingItem;

// The page of a setting's choices: one row per name, the stored one checked and the others
// dimmed. A tap stores the row's index at once and the page stays open.
class MultiValueSettingTable : public QMTableViewController {
public:
    static constexpr platform::CGFloat pageHeight = 320;

    static std::shared_ptr<MultiValueSettingTable> initWithItem(const std::shared_ptr<MultiValueSettingItem>& item);

    const std::shared_ptr<MultiValueSettingItem>& settingItem() const { return m_settingItem; }

    void viewDidLoad() override;
    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(
        platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

protected:
    MultiValueSettingTable();

private:
    std::shared_ptr<MultiValueSettingItem> m_settingItem;
};
