#include "MultiValueSettingItem.h"

#include "NSUserDefaults.h"
#include "QMGroupedTableViewCell.h"

#include <cmath>

using namespace platform;

size_t MultiValueSettingItem::selectedIndex() const
{
    const Value stored = NSUserDefaults::standardUserDefaults().objectForKey(key());
    std::optional<int64_t> index;
    if (stored.isInteger()) {
        index = stored.asInteger();
    } else if (stored.isReal()) {
        const double value = stored.asReal().value_or(NAN);
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e9)
            index = int64_t(value);
    }
    if (!index || *index < 0 || uint64_t(*index) >= m_valueStrings.size())
        return 0;
    return size_t(*index);
}

void MultiValueSettingItem::configureCell(QMGroupedTableViewCell& cell)
{
    SettingItem::configureCell(cell);
    if (!m_valueStrings.empty())
        addValueLabel(cell, m_valueStrings[selectedIndex()]);
    cell.setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
}
