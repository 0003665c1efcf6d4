#pragma once

#include "Indexable.h"
#include "QMTableViewController.h"
#include "TableIndexViewDelegate.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TableIndexView;

// A table page of items grouped into the sections of the user's localised indexed collation
// (only the sections that hold items), sorted inside each by the collation, with its own
// section-index strip (TableIndexView) in place of the platform's index when the table is long.
// Every index title of the collation leads to the last non-empty section at or before it, titles
// before the first non-empty section to section 0. Subclasses call setupIndexedObjects with
// their items and reload the table, then setupIndexView. Main thread only.
class QMIndexedTableViewController : public QMTableViewController, public TableIndexViewDelegate {
public:
    static std::shared_ptr<QMIndexedTableViewController> initWithStyle(platform::UITableViewStyle style);

    void setupIndexedObjects(const std::vector<std::shared_ptr<Indexable>>& items);
    // Makes the strip when the table's content is more than 4 times as high as the page's view.
    void setupIndexView();
    // Null when the section or row is out of range.
    std::shared_ptr<Indexable> tableItemForIndexPath(platform::NSIndexPath indexPath) const;
    // Where the item is listed; nothing for an item that is not.
    std::optional<platform::NSIndexPath> indexPathForIndexable(const Indexable& item) const;

    const std::vector<std::string>& sectionTitles() const { return m_sectionTitles; }
    const std::map<std::string, std::vector<std::shared_ptr<Indexable>>>& sectionTitleToItems() const
    {
        return m_sectionTitleToItems;
    }
    const std::vector<std::string>& sectionIndexTitles() const { return m_sectionIndexTitles; }
    // The table section an index title leads to, 0 for a title the collation does not have.
    int64_t tableView_sectionForSectionIndexTitle_atIndex(
        platform::UITableView& tableView, const std::string& title, int64_t index) const;

    std::shared_ptr<TableIndexView> indexView() const { return m_indexView; }
    void setIndexView(std::shared_ptr<TableIndexView> indexView) { m_indexView = std::move(indexView); }

    // Scrolls, animated, so that the section's first row stands at the top, when it has one.
    void tableIndexView_didSwipeToSection(TableIndexView& indexView, uint64_t section) override;

    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UIView> tableView_viewForHeaderInSection(
        platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    platform::CGFloat tableView_heightForFooterInSection(platform::UITableView& tableView, int64_t section) override;

    // The strip is made again on every appearance, so it follows the table's size, and goes when
    // the page does.
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

protected:
    explicit QMIndexedTableViewController(platform::UITableViewStyle style);

private:
    std::vector<std::string> m_sectionTitles;
    std::map<std::string, std::vector<std::shared_ptr<Indexable>>> m_sectionTitleToItems;
    std::vector<std::string> m_sectionIndexTitles;
    std::map<std::string, int64_t> m_sectionIndexTitleToSection;
    std::shared_ptr<TableIndexView> m_indexView;
};
