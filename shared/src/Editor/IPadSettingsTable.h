#pragma once

#include "SettingsTable.h"

#include <functional>

// A settings page in the iPad's settings popover: the popover's colours, 44-point rows, a size
// that follows its content at the menu width, room under its last footnote, and taps that open
// the page of choices or a page of further settings. Its apply block (the top-level page's)
// runs each time the page disappears.
class IPadSettingsTable : public SettingsTable {
public:
    static constexpr platform::CGFloat rowHeight = 44;
    static constexpr platform::CGFloat lastFooterExtraHeight = 40;

    static std::shared_ptr<IPadSettingsTable> initWithSettingItems(std::vector<std::shared_ptr<SettingItem>> items);

    const std::function<void()>& applySettingsBlock() const { return m_applySettingsBlock; }
    void setApplySettingsBlock(std::function<void()> block) { m_applySettingsBlock = std::move(block); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;

protected:
    IPadSettingsTable() = default;

private:
    std::function<void()> m_applySettingsBlock;
};
