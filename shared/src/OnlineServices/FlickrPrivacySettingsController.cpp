/*
 * Shows the five visibility states as one grouped table that does not scroll, and writes the
 * tapped row into the shared FlickrPrivacySetting. Each cell reads the setting when it is
 * configured, so reloading after a tap moves the checkmark and the bright text to the new row.
 * Without a setting every row is drawn dimmed and unchecked, and taps change nothing.
 */
#include "FlickrPrivacySettingsController.h"

#include "FlickrPrivacySetting.h"
#include "NSBundle.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationItem.h"

using namespace platform;

FlickrPrivacySettingsController::FlickrPrivacySettingsController()
    : QMTableViewController(UITableViewStyle::Grouped)
{
}

std::shared_ptr<FlickrPrivacySettingsController> FlickrPrivacySettingsController::init()
{
    auto page = std::make_shared<FlickrPrivacySettingsController>();
    page->connectTable();
    return page;
}

void FlickrPrivacySettingsController::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    navigationItem()->setTitle(NSLocalizedString("Image visible to"));
    qmTableView()->setSeparatorInset(QMUIAppearance::tableViewSeparatorInsetNoImage());
    qmTableView()->setScrollEnabled(false);
}

int64_t FlickrPrivacySettingsController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    // There is one row per state 0-4, because the row index is passed on as the state; a sixth row
    // would show an empty label.
    return 5;
}

std::shared_ptr<UITableViewCell> FlickrPrivacySettingsController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                                NSIndexPath indexPath)
{
    const std::string identifier = "PrivacySettingsCell";
    // A reused cell still has the previous row's checkmark and colour, so both are set again below
    // for every row.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, identifier);
        // The left boundary is set only when the cell is made, since a reused cell keeps it.
        cell->setTextLabelLeftBoundary(16);
    }
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    const auto row = int32_t(indexPath.row());
    cell->textLabel()->setText(FlickrPrivacySetting::descriptionForVisibilityState(row).value_or(""));
    cell->textLabel()->setFont(QMUIAppearance::menuItemFont());
    cell->textLabel()->setTextAlignment(NSTextAlignment::Left);
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    // Only the row equal to the stored state gets the checkmark and the normal text colour; every
    // other row is dimmed.
    const bool current = m_privacySetting && m_privacySetting->imageVisibility() == row;
    cell->setAccessoryView(current ? QMUIAppearance::checkmarkAccessoryView() : nullptr);
    cell->textLabel()->setTextColor(current ? QMUIAppearance::textColor() : QMUIAppearance::dimmedTextColor());
    return cell;
}

std::optional<NSIndexPath> FlickrPrivacySettingsController::tableView_willSelectRowAtIndexPath(UITableView& tableView,
                                                                                              NSIndexPath indexPath)
{
    // The state is stored before the reload, so the cells that reloadData draws already see the
    // new choice.
    if (m_privacySetting)
        m_privacySetting->setImageVisibility(int32_t(indexPath.row()));
    tableView.reloadData();
    // The row is deselected at once, because the checkmark, not a highlight, marks the choice.
    tableView.deselectRowAtIndexPath_animated(indexPath, true);
    return indexPath;
}
