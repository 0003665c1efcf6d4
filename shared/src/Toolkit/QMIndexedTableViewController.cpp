/*
 * Builds and serves the sectioned model of an indexed table page. setupIndexedObjects buckets
 * items by the current collation, keeps only the non-empty sections in collation order, sorts each
 * one, and maps every collation index title to a table section. The data source methods and the
 * two lookups read only that model, so setupIndexedObjects must run before the table reloads. The
 * index strip is a separate view laid over the page's view; setupIndexView makes it and the
 * appearance callbacks remove it.
 */
#include "QMIndexedTableViewController.h"

#include "QMUIAppearance.h"
#include "TableIndexView.h"
#include "UILocalizedIndexedCollation.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"

#include <algorithm>

using namespace platform;

std::shared_ptr<QMIndexedTableViewController> QMIndexedTableViewController::initWithStyle(UITableViewStyle style)
{
    std::shared_ptr<QMIndexedTableViewController> page(new QMIndexedTableViewController(style));
    // connectTable runs only once construction is complete and the page is owned by a shared
    // pointer.
    page->connectTable();
    return page;
}

QMIndexedTableViewController::QMIndexedTableViewController(UITableViewStyle style)
    : QMTableViewController(style)
{
}

void QMIndexedTableViewController::setupIndexedObjects(const std::vector<std::shared_ptr<Indexable>>& items)
{
    const auto collation = UILocalizedIndexedCollation::currentCollation();
    const auto& collationTitles = collation->sectionTitles();
    // One bucket per collation section title; null items are skipped and the rest go to the
    // collation's section for their name.
    std::vector<std::vector<std::shared_ptr<Indexable>>> buckets(collationTitles.size());
    for (const auto& item : items) {
        if (!item)
            continue;
        buckets[size_t(collation->sectionForString(item->indexableName()))].push_back(item);
    }
    m_sectionTitles.clear();
    m_sectionTitleToItems.clear();
    // Walking the buckets in collation order keeps m_sectionTitles in that order. Empty buckets
    // give no table section, so table section numbers can differ from collation section numbers.
    for (size_t s = 0; s < buckets.size(); ++s) {
        if (buckets[s].empty())
            continue;
        auto sorted = collation->sortedArrayFromArray_collationStringSelector(
            std::move(buckets[s]), [](const std::shared_ptr<Indexable>& item) { return item->indexableName(); });
        m_sectionTitles.push_back(collationTitles[s]);
        m_sectionTitleToItems[collationTitles[s]] = std::move(sorted);
    }
    m_sectionIndexTitles = collation->sectionIndexTitles();
    m_sectionIndexTitleToSection.clear();
    // Example: index titles A B C D with only B and D non-empty. A maps to 0 (the counter is still
    // -1, clamped to 0), B to 0, C to 0 and D to 1.
    int64_t counter = -1;
    for (const auto& title : m_sectionIndexTitles) {
        if (std::find(m_sectionTitles.begin(), m_sectionTitles.end(), title) != m_sectionTitles.end())
            ++counter;
        m_sectionIndexTitleToSection[title] = std::max<int64_t>(counter, 0);
    }
}

void QMIndexedTableViewController::setupIndexView()
{
    // The strip takes the table's present size, which a page that has just appeared may not
    // have been laid out to yet.
    view()->layoutIfNeeded();
    const auto& table = qmTableView();
    // Example: a view 500 points high needs content taller than 2000 points before a strip is
    // made.
    if (!(table->contentSize().height > 4 * view()->frame().size.height))
        return;
    double yOrigin = 0;
    // The strip starts below the navigation bar when the page is inside a navigation controller,
    // and at 0 otherwise.
    if (auto* navigation = navigationController())
        yOrigin = navigation->navigationBar()->frame().size.height;
    auto strip = TableIndexView::initWithTableView_yOrigin(table, yOrigin);
    // The strip factory can return null, and then no strip is added or kept.
    if (!strip)
        return;
    // The page passes itself as delegate through shared_from_this, which works only because the
    // factory made the page owned by a shared pointer.
    strip->setDelegate(std::static_pointer_cast<QMIndexedTableViewController>(shared_from_this()));
    view()->addSubview(strip);
    m_indexView = strip;
}

std::shared_ptr<Indexable> QMIndexedTableViewController::tableItemForIndexPath(NSIndexPath indexPath) const
{
    // Both the section and the row are range-checked, and a title missing from the map also yields
    // null.
    if (indexPath.section >= m_sectionTitles.size())
        return nullptr;
    const auto found = m_sectionTitleToItems.find(m_sectionTitles[indexPath.section]);
    if (found == m_sectionTitleToItems.end() || indexPath.row() >= found->second.size())
        return nullptr;
    return found->second[indexPath.row()];
}

std::optional<NSIndexPath> QMIndexedTableViewController::indexPathForIndexable(const Indexable& item) const
{
    const auto collation = UILocalizedIndexedCollation::currentCollation();
    // The item's section is worked out again from its name through the collation, but its row is
    // found by identity, comparing object addresses rather than names.
    const std::string& title = collation->sectionTitles()[size_t(collation->sectionForString(item.indexableName()))];
    const auto section = std::find(m_sectionTitles.begin(), m_sectionTitles.end(), title);
    const auto items = m_sectionTitleToItems.find(title);
    if (section == m_sectionTitles.end() || items == m_sectionTitleToItems.end())
        return std::nullopt;
    const auto row = std::find_if(items->second.begin(), items->second.end(),
        [&](const std::shared_ptr<Indexable>& listed) { return listed.get() == &item; });
    if (row == items->second.end())
        return std::nullopt;
    // The row and section are positions within the section's sorted list and within
    // m_sectionTitles.
    return NSIndexPath::indexPathForRow_inSection(
        uint64_t(row - items->second.begin()), uint64_t(section - m_sectionTitles.begin()));
}

int64_t QMIndexedTableViewController::tableView_sectionForSectionIndexTitle_atIndex(
    UITableView&, const std::string& title, int64_t) const
{
    const auto found = m_sectionIndexTitleToSection.find(title);
    return found == m_sectionIndexTitleToSection.end() ? 0 : found->second;
}

void QMIndexedTableViewController::tableIndexView_didSwipeToSection(TableIndexView&, uint64_t section)
{
    const auto& table = qmTableView();
    // Sections that are out of range or hold no rows are ignored, because scrolling to row 0 of
    // them would name a row that does not exist.
    if (section >= uint64_t(table->numberOfSections()) || table->numberOfRowsInSection(int64_t(section)) < 1)
        return;
    table->scrollToRowAtIndexPath_atScrollPosition_animated(
        NSIndexPath::indexPathForRow_inSection(0, section), UITableViewScrollPosition::Top, true);
}

int64_t QMIndexedTableViewController::numberOfSectionsInTableView(UITableView&)
{
    return int64_t(m_sectionTitles.size());
}

int64_t QMIndexedTableViewController::tableView_numberOfRowsInSection(UITableView&, int64_t section)
{
    if (section < 0 || uint64_t(section) >= m_sectionTitles.size())
        return 0;
    const auto found = m_sectionTitleToItems.find(m_sectionTitles[size_t(section)]);
    return found == m_sectionTitleToItems.end() ? 0 : int64_t(found->second.size());
}

std::shared_ptr<UIView> QMIndexedTableViewController::tableView_viewForHeaderInSection(UITableView&, int64_t section)
{
    std::optional<std::string> title;
    if (section >= 0 && uint64_t(section) < m_sectionTitles.size())
        title = m_sectionTitles[size_t(section)];
    return QMUIAppearance::listHeaderViewFromText(title);
}

CGFloat QMIndexedTableViewController::tableView_heightForHeaderInSection(UITableView&, int64_t)
{
    return QMUIAppearance::listHeaderViewHeight();
}

// Too small to see: the sections run on without a footer.
CGFloat QMIndexedTableViewController::tableView_heightForFooterInSection(UITableView&, int64_t) { return 0.0001; }

void QMIndexedTableViewController::viewDidAppear(bool animated)
{
    QMTableViewController::viewDidAppear(animated);
    // Any earlier strip is removed first, so the page's view never holds two strips.
    if (m_indexView)
        m_indexView->removeFromSuperview();
    m_indexView.reset();
    setupIndexView();
}

void QMIndexedTableViewController::viewWillDisappear(bool animated)
{
    QMTableViewController::viewWillDisappear(animated);
    // The strip is only taken out of the view here; m_indexView keeps it until the next
    // viewDidAppear replaces it.
    if (m_indexView)
        m_indexView->removeFromSuperview();
}
