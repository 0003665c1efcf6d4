#pragma once

#include "QMTableViewController.h"

#include <memory>
#include <vector>

class SettingItem;
class SliderSettingItem;
class SubMenuSettingItem;
class ToggleSettingItem;
class MultiValueSettingItem;

// The generic settings page: one grouped section per setting, one row in each, a slider's title
// as its section header and every setting's footnote under it. Made with its rows, or (init) with
// the rows of a top-level page, which a subclass names. Also the maker of every settings row.
// Main thread only.
class SettingsTable : public QMTableViewController {
public:
    static constexpr const char* cellIdentifier = "SettingCell";
    static constexpr platform::CGFloat sliderHeaderHeight = 65;

    static std::shared_ptr<SettingsTable> init();
    static std::shared_ptr<SettingsTable> initWithSettingItems(std::vector<std::shared_ptr<SettingItem>> items);

    const std::vector<std::shared_ptr<SettingItem>>& settingItems() const { return m_settingItems; }
    void setSettingItems(std::vector<std::shared_ptr<SettingItem>> items) { m_settingItems = std::move(items); }
    platform::UIEdgeInsets footnoteInsets() const { return m_footnoteInsets; }

    // The rows of a top-level page: none here.
    virtual std::vector<std::shared_ptr<SettingItem>> topLevelSettings() { return {}; }
    // The footnote's height: its text wrapped in the page's width less the side insets, plus the
    // top and bottom insets, rounded up to a whole point.
    platform::CGFloat heightForFootnoteSection(int64_t section);

    // The rows, as the settings pages show them.
    static std::shared_ptr<ToggleSettingItem> brushMonitorSetting();
    static std::shared_ptr<ToggleSettingItem> brushTipVisibleSetting();
    static std::shared_ptr<SubMenuSettingItem> applePencilSettings();
    static std::shared_ptr<MultiValueSettingItem> saveCapturedPhotosSetting();
    static std::shared_ptr<ToggleSettingItem> preserveMetadataSetting();
    static std::shared_ptr<ToggleSettingItem> leftieModeSetting();

    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(
        platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForHeaderInSection(platform::UITableView& tableView,
                                                                      int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForFooterInSection(platform::UITableView& tableView,
                                                                      int64_t section) override;
    bool tableView_shouldHighlightRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    std::optional<platform::NSIndexPath> tableView_willSelectRowAtIndexPath(platform::UITableView& tableView,
                                                                             platform::NSIndexPath indexPath) override;

protected:
    SettingsTable();
    // The item of a section; null outside the list.
    std::shared_ptr<SettingItem> itemForSection(int64_t section) const;
    // The footnote's view in a container of the given height.
    std::shared_ptr<platform::UIView> footnoteViewForSection(int64_t section, platform::CGFloat height);

private:
    std::vector<std::shared_ptr<SettingItem>> m_settingItems;
    platform::UIEdgeInsets m_footnoteInsets { 6, 13, 0, 14 };
};
