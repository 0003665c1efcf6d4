/*
 * Fills a submenu row's cell: the base setup, an "on" or "off" label read from the item's stored
 * boolean key, and a disclosure arrow.
 */
#include "SubMenuSettingItem.h"

#include "NSUserDefaults.h"
#include "QMGroupedTableViewCell.h"

using namespace platform;

void SubMenuSettingItem::configureCell(QMGroupedTableViewCell& cell)
{
    SettingItem::configureCell(cell);
    // Fixed texts: they are not translated.
    addValueLabel(cell, NSUserDefaults::standardUserDefaults().boolForKey(key()) ? "on" : "off");
    cell.setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
}
