/*
 * Shows one row per name of a MultiValueSettingItem and stores the tapped row's index under the
 * item's key. The page keeps no selection of its own: each cell asks the item for the stored
 * index. After a tap, reloadData is therefore all it takes to move the check mark.
 */
#include "MultiValueSettingTable.h"

#include "MultiValueSettingItem.h"
#include "NSUserDefaults.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "SettingsTable.h"
#include "UIDevice.h"
#include "UIImageView.h"
#include "UILabel.h"

using namespace platform;

MultiValueSettingTable::MultiValueSettingTable()
    : QMTableViewController(UITableViewStyle::Grouped)
{
}

std::shared_ptr<MultiValueSettingTable> MultiValueSettingTable::initWithItem(const std::shared_ptr<MultiValueSettingItem>& item)
{
    // connectTable runs before the item is set; until then, and with a null item, the page has no
    // rows.
    std::shared_ptr<MultiValueSettingTable> page(new MultiValueSettingTable);
    page->connectTable();
    page->m_settingItem = item;
    return page;
}

void MultiValueSettingTable::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    // A null item leaves the title empty.
    setTitle(m_settingItem ? m_settingItem->title() : std::string());
    qmTableView()->setScrollEnabled(false);
    UIEdgeInsets inset = qmTableView()->separatorInset();
    inset.left = 13;
    qmTableView()->setSeparatorInset(inset);
    // On a pad the page asks for the menu's width and a fixed height of pageHeight (320) points.
    if (UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad)
        setPreferredContentSize({ QMUIAppearance::menuWidth(), pageHeight });
}

int64_t MultiValueSettingTable::numberOfSectionsInTableView(UITableView&) { return 1; }

int64_t MultiValueSettingTable::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    // With no item the section is empty, so cellForRow, which uses the item unchecked, is never
    // asked for a row.
    return m_settingItem ? int64_t(m_settingItem->valueStrings().size()) : 0;
}

std::shared_ptr<UITableViewCell> MultiValueSettingTable::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                        NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(
        tableView.dequeueReusableCellWithIdentifier(SettingsTable::cellIdentifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default,
                                                                     std::string(SettingsTable::cellIdentifier));
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    const auto& names = m_settingItem->valueStrings();
    // A row past the names gets empty text.
    cell->textLabel()->setText(indexPath.row() < names.size() ? names[indexPath.row()] : std::string());
    const std::optional<size_t> selected = m_settingItem->selectedIndex();
    // A stored value that is no index of a name checks no row; with three names, a stored 5 leaves
    // every row unchecked.
    const bool chosen = selected && *selected == indexPath.row();
    // Every option can be chosen, so each reads as ordinary text; the check mark alone tells
    // which one is.
    cell->setInactiveAppearance(false);
    cell->setAccessoryView(chosen ? QMUIAppearance::checkmarkAccessoryView() : nullptr);
    return cell;
}

void MultiValueSettingTable::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    if (!m_settingItem || indexPath.row() >= m_settingItem->valueStrings().size())
        return;
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // Tapping row 2 stores 2; the synchronize and the reload then redraw every row from the new
    // value, so the check mark moves to that row.
    defaults.setInteger_forKey(int64_t(indexPath.row()), m_settingItem->key());
    defaults.synchronize();
    tableView.reloadData();
}
