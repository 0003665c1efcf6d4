#include "PhotoKitAlbumPickerItem.h"

#include "QMGroupedTableViewCell.h"
#include "UILabel.h"

#include <random>

using namespace platform;

void PhotoKitAlbumPickerItem::prepareCell(QMGroupedTableViewCell& cell, const std::string& title, bool titleIsData)
{
    // Drawn fresh for every configuration, so that a job started for the row the cell showed
    // before finds the cell changed; 32 bits, as the identifiers have always been.
    thread_local std::mt19937 generator { std::random_device {}() };
    cell.setCellID(int64_t(std::uniform_int_distribution<uint32_t>()(generator)));
    cell.setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    cell.textLabel()->setText(title);
    cell.textLabel()->setShowsDataText(titleIsData);
    if (auto detail = cell.detailTextLabel())
        detail->setText("");
}
