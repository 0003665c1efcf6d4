#include "MultiValueSettingItem.h"

#include "NSUserDefaults.h"
#include "QMGroupedTableViewCell.h"

using namespace platform;

std::optional<size_t> MultiValueSettingItem::selectedIndex() const
{
    // Read as every consumer of the setting reads it (the camera's integerForKey), so that the
    // screen names what the program will do.
    const int64_t index = NSUserDefaults::standardUserDefaults().integerForKey(key());
    if (index < 0 || uint64_t(index) >= m_valueStrings.size())
        return std::nullopt;
    return size_t(index);
}

void MultiValueSettingItem::configureCell(QMGroupedTableViewCell& cell)
{
    SettingItem::configureCell(cell);
    if (const auto index = selectedIndex())
        addValueLabel(cell, m_valueStrings[*index]);
    cell.setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
}
