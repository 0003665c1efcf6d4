#pragma once

#include "QMTableViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class MenuItem;
class MenuSection;

// The menu page: a grouped table of MenuSections inside a menu's navigation stack. A tapped row
// runs its action with the page's menu manager (a row that needs the internet while there is
// none goes to the manager's wait for the network), and the page then takes no tap for 5 s while
// the row stays highlighted. The popover opens at the height remembered under sizeCacheKey (or
// the content's), and the page remembers its content height on first appearance. Users change
// menuArray or its items and reload the table themselves. Main thread only.
class MenuTableController : public QMTableViewController {
public:
    static constexpr double selectionLockSeconds = 5.0;

    static std::shared_ptr<MenuTableController> initWithStyle(platform::UITableViewStyle style);

    const std::string& menuTitle() const { return m_menuTitle; }
    void setMenuTitle(std::string title);
    const std::vector<std::shared_ptr<MenuSection>>& menuArray() const { return m_menuArray; }
    void setMenuArray(std::vector<std::shared_ptr<MenuSection>> sections) { m_menuArray = std::move(sections); }
    const std::optional<std::string>& sizeCacheKey() const { return m_sizeCacheKey; }
    void setSizeCacheKey(std::optional<std::string> key) { m_sizeCacheKey = std::move(key); }
    // Read once, when the view loads.
    int32_t rowHeight() const { return m_rowHeight; }
    void setRowHeight(int32_t height) { m_rowHeight = height; }
    bool inhibitCancelButton() const { return m_inhibitCancelButton; }
    void setInhibitCancelButton(bool inhibit) { m_inhibitCancelButton = inhibit; }
    const std::shared_ptr<platform::UIView>& customTableFooter() const { return m_customTableFooter; }
    void setCustomTableFooter(std::shared_ptr<platform::UIView> footer) { m_customTableFooter = std::move(footer); }
    bool firstAppearance() const { return m_firstAppearance; }

    // Exact, case-sensitive title comparison.
    bool hasItemWithTitle(const std::string& title) const;
    void deselectSelectedItem();
    // Closes the menu, animated.
    void cancel();

    static int32_t defaultRowHeight();
    static void setDefaultRowHeight(int32_t height);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView,
                                                        platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForHeaderInSection(platform::UITableView& tableView,
                                                                       int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForFooterInSection(platform::UITableView& tableView,
                                                                       int64_t section) override;
    std::optional<platform::NSIndexPath> tableView_willSelectRowAtIndexPath(platform::UITableView& tableView,
                                                                            platform::NSIndexPath indexPath) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    bool tableView_canEditRowAtIndexPath(platform::UITableView&, platform::NSIndexPath) override { return false; }

protected:
    explicit MenuTableController(platform::UITableViewStyle style);

private:
    // The section or row the table asks about, or null when it is out of the current menuArray
    // (the table may ask before a reload catches up with a changed array).
    const MenuSection* sectionAt(int64_t section) const;
    std::shared_ptr<MenuItem> itemAt(platform::NSIndexPath indexPath) const;

    bool m_firstAppearance = false;
    bool m_inhibitCancelButton = false;
    int32_t m_rowHeight = 0;
    std::string m_menuTitle;
    std::optional<std::string> m_sizeCacheKey;
    std::vector<std::shared_ptr<MenuSection>> m_menuArray;
    std::shared_ptr<platform::UIView> m_customTableFooter;
};
