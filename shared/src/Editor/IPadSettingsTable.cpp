/*
 * Shows a tablet settings page in a popover: a fixed-row-height table that never scrolls. Before
 * it appears, it takes the menu's width, reloads and reports the table's fitted height as its
 * preferred content size. A tap on a multi-value item pushes a choice table; a sub-menu item
 * pushes another page of this kind with its sub-settings. The apply block runs whenever the page
 * has disappeared.
 */
#include "IPadSettingsTable.h"

#include "MultiValueSettingItem.h"
#include "MultiValueSettingTable.h"
#include "QMUIAppearance.h"
#include "SubMenuSettingItem.h"
#include "UINavigationController.h"

#include <limits>

using namespace platform;

std::shared_ptr<IPadSettingsTable> IPadSettingsTable::initWithSettingItems(std::vector<std::shared_ptr<SettingItem>> items)
{
    // Plain new because the constructor is private; the table is connected before the items are
    // set.
    std::shared_ptr<IPadSettingsTable> page(new IPadSettingsTable);
    page->connectTable();
    page->setSettingItems(std::move(items));
    return page;
}

void IPadSettingsTable::viewDidLoad()
{
    SettingsTable::viewDidLoad();
    qmTableView()->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
    qmTableView()->setRowHeight(rowHeight);
    // A sub-page fits its popover; a table that pans would take a slider's drag from it.
    qmTableView()->setScrollEnabled(false);
}

void IPadSettingsTable::viewWillAppear(bool animated)
{
    SettingsTable::viewWillAppear(animated);
    // The footnotes are measured in the page's width: the popover's, before it sizes itself.
    auto page = view();
    // Only the width is changed; the height is left for the table's fitted size to decide.
    if (page->bounds().width() != QMUIAppearance::menuWidth()) {
        CGRect frame = page->frame();
        frame.size.width = QMUIAppearance::menuWidth();
        page->setFrame(frame);
    }
    qmTableView()->reloadData();
    qmTableView()->layoutIfNeeded();
    setPreferredContentSize(
        qmTableView()->sizeThatFits({ QMUIAppearance::menuWidth(), std::numeric_limits<CGFloat>::max() }));
}

void IPadSettingsTable::viewDidDisappear(bool animated)
{
    SettingsTable::viewDidDisappear(animated);
    // With no apply block set, disappearing changes nothing.
    if (m_applySettingsBlock)
        m_applySettingsBlock();
}

CGFloat IPadSettingsTable::tableView_heightForFooterInSection(UITableView& tableView, int64_t section)
{
    const CGFloat height = SettingsTable::tableView_heightForFooterInSection(tableView, section);
    const bool last = section == numberOfSectionsInTableView(tableView) - 1;
    // Only the last section gets the extra height. For example, a base footer of 10 points becomes
    // 10 + lastFooterExtraHeight.
    return last ? height + lastFooterExtraHeight : height;
}

void IPadSettingsTable::tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    // Each section holds a single item, so the section index alone picks it.
    auto item = itemForSection(int64_t(indexPath.section));
    auto* navigation = navigationController();
    if (!item || !navigation)
        return;
    // Other item kinds, or a page outside a navigation controller, push nothing.
    if (auto choices = std::dynamic_pointer_cast<MultiValueSettingItem>(item)) {
        navigation->pushViewController_animated(MultiValueSettingTable::initWithItem(choices), true);
    } else if (auto subMenu = std::dynamic_pointer_cast<SubMenuSettingItem>(item)) {
        auto page = IPadSettingsTable::initWithSettingItems(subMenu->subMenuSettings());
        page->setTitle(subMenu->title());
        navigation->pushViewController_animated(page, true);
    }
}
