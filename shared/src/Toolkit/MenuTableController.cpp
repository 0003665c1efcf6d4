/*
 * Drives a menu page's table from m_menuArray. Row, header and footer counts and sizes come from
 * the MenuSection at each index, and sectionAt and itemAt turn indices outside the array into
 * null, so every table callback has a fallback. viewDidLoad sets up the cancel button, footer, row
 * height and first popover size; viewDidAppear then measures and applies the cached size.
 * Selecting a row disables selection, schedules re-enabling, runs the item's action or hands it to
 * the menu manager to wait for the network, and schedules a deselect of whatever row is selected
 * then.
 */
#include "MenuTableController.h"

#include "MenuItem.h"
#include "MenuManager.h"
#include "MenuSection.h"
#include "NSBundle.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "Reachability.h"
#include "RunLoop.h"
#include "UIBarButtonItem.h"
#include "UIDevice.h"
#include "UILabel.h"
#include "UIImageView.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIViewControllerPopoverSizing.h"

#include <cmath>
#include <limits>

using namespace platform;
using Sizing = UIViewControllerPopoverSizing;

namespace {

// A function-local static gives every page one shared default of 50, set up on first use;
// setDefaultRowHeight changes it for pages whose views load afterwards.
int32_t& classDefaultRowHeight()
{
    static int32_t height = 50;
    return height;
}

} // namespace

int32_t MenuTableController::defaultRowHeight() { return classDefaultRowHeight(); }

void MenuTableController::setDefaultRowHeight(int32_t height) { classDefaultRowHeight() = height; }

std::shared_ptr<MenuTableController> MenuTableController::initWithStyle(UITableViewStyle style)
{
    // The constructor is protected, so pages come from this factory, which calls connectTable once
    // the page is in a shared_ptr.
    std::shared_ptr<MenuTableController> page(new MenuTableController(style));
    page->connectTable();
    return page;
}

MenuTableController::MenuTableController(UITableViewStyle style)
    : QMTableViewController(style)
{
}

void MenuTableController::setMenuTitle(std::string title)
{
    m_menuTitle = std::move(title);
    // The navigation item shows the new title at once.
    navigationItem()->setTitle(m_menuTitle);
}

bool MenuTableController::hasItemWithTitle(const std::string& title) const
{
    for (const auto& section : m_menuArray) {
        // Null sections and items are skipped, never matched.
        if (!section)
            continue;
        for (const auto& item : section->menuItems()) {
            if (item && item->title() == title)
                return true;
        }
    }
    return false;
}

void MenuTableController::deselectSelectedItem()
{
    if (auto selected = qmTableView()->indexPathForSelectedRow())
        qmTableView()->deselectRowAtIndexPath_animated(*selected, true);
}

void MenuTableController::cancel()
{
    // Does nothing when the page has no menu manager.
    if (auto manager = menuManager())
        manager->dismissAnimated_completion(true, nullptr);
}

void MenuTableController::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    // Reset on each view load, so viewDidAppear measures once per load.
    m_firstAppearance = true;
    // Off the iPad, only the root page of its stack gets a Cancel button, and only when not
    // inhibited.
    if (UIDevice::currentDevice().userInterfaceIdiom() != UIDevice::UserInterfaceIdiom::Pad) {
        const auto* navigation = navigationController();
        const bool isRoot = navigation && !navigation->viewControllers().empty()
            && navigation->viewControllers().front().get() == this;
        if (isRoot && !m_inhibitCancelButton) {
            // Weak, so the button does not keep the page alive; a tap after the page is gone is
            // ignored.
            std::weak_ptr<MenuTableController> weakSelf
                = std::static_pointer_cast<MenuTableController>(shared_from_this());
            navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithTitle_style_action(
                NSLocalizedString("Cancel"), UIBarButtonItemStyle::Plain, [weakSelf](UIBarButtonItem&) {
                    if (auto self = weakSelf.lock())
                        self->cancel();
                }));
        }
    }
    if (m_customTableFooter)
        qmTableView()->setTableFooterView(m_customTableFooter);
    // The page's own rowHeight wins over the shared default unless it is 0.
    qmTableView()->setRowHeight(m_rowHeight != 0 ? m_rowHeight : defaultRowHeight());
    if (m_sizeCacheKey) {
        // Measures the content at menu width with unbounded height and passes that height as the
        // default length.
        const CGSize fitted
            = qmTableView()->sizeThatFits({ QMUIAppearance::menuWidth(), std::numeric_limits<CGFloat>::max() });
        Sizing::setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(*this, *m_sizeCacheKey,
                                                                                  float(fitted.height), true);
    }
}

void MenuTableController::viewDidAppear(bool animated)
{
    QMTableViewController::viewDidAppear(animated);
    if (m_sizeCacheKey) {
        // Only the first appearance after loading measures and stores the size; every appearance
        // then applies the cached size, with 300 as the default length.
        if (m_firstAppearance)
            Sizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*this, *m_sizeCacheKey, false,
                                                                                       false);
        Sizing::setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(*this, *m_sizeCacheKey, 300, true);
    } else {
        // Without a cache key, the popover is sized with a minimum length of 200.
        Sizing::setAppropriatePopoverSizeForMinLength_forceShrinking(*this, 200, true);
    }
    m_firstAppearance = false;
}

const MenuSection* MenuTableController::sectionAt(int64_t section) const
{
    // Negatives are ruled out before the unsigned comparison, so -1 cannot wrap to a huge index.
    if (section < 0 || uint64_t(section) >= m_menuArray.size())
        return nullptr;
    return m_menuArray[size_t(section)].get();
}

std::shared_ptr<MenuItem> MenuTableController::itemAt(NSIndexPath indexPath) const
{
    const MenuSection* section = sectionAt(int64_t(indexPath.section));
    // A row past the section's end gives null.
    if (!section || indexPath.row() >= section->menuItems().size())
        return nullptr;
    return section->menuItems()[size_t(indexPath.row())];
}

int64_t MenuTableController::numberOfSectionsInTableView(UITableView&) { return int64_t(m_menuArray.size()); }

int64_t MenuTableController::tableView_numberOfRowsInSection(UITableView&, int64_t section)
{
    const MenuSection* menuSection = sectionAt(section);
    return menuSection ? int64_t(menuSection->menuItems().size()) : 0;
}

std::shared_ptr<UITableViewCell> MenuTableController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                    NSIndexPath indexPath)
{
    const auto item = itemAt(indexPath);
    // Rows with detail text use their own reuse identifier and the subtitle style, so a reused
    // cell never has to change style.
    const bool detailed = item && item->detailText();
    const std::string identifier = detailed ? "DetailMenuCell" : "MenuCell";
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(identifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(
            detailed ? UITableViewCellStyle::Subtitle : UITableViewCellStyle::Default, identifier);
    // A row outside the array gets a blank, unconfigured cell.
    if (!item)
        return cell;
    if (detailed)
        cell->detailTextLabel()->setText(*item->detailText());
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    cell->setAccessoryType(item->showDisclosureIndicator() ? UITableViewCellAccessoryType::DisclosureIndicator
                                                           : UITableViewCellAccessoryType::None);
    cell->textLabel()->setText(item->title());
    if (item->icon()) {
        cell->imageView()->setImage(item->icon());
        QMUIAppearance::setDefaultLayoutForCell(*cell);
    } else {
        // Cleared explicitly because a reused cell may still hold an earlier row's icon.
        cell->imageView()->setImage(nullptr);
        QMUIAppearance::setTextOnlyLayoutForCell(*cell);
        // A title without an icon stands in the middle of the row.
        const CGFloat textWidth
            = QMUIAppearance::sizeForText_font(cell->textLabel()->text(), cell->textLabel()->font()).width;
        // E.g. cell width 320 and text width 100: (320 - 20 - 100) * 0.5 = 100, so the text starts
        // 100 points in.
        cell->setTextLabelLeftBoundary(std::floor(float((cell->frame().size.width - 20 - textWidth) * 0.5)));
    }
    cell->setInactiveAppearance(item->disabled());
    return cell;
}

CGFloat MenuTableController::tableView_heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    const auto item = itemAt(indexPath);
    // An item rowHeight of 0 falls back to the table's height, which viewDidLoad set.
    return item && item->rowHeight() != 0 ? item->rowHeight() : tableView.rowHeight();
}

CGFloat MenuTableController::tableView_heightForHeaderInSection(UITableView&, int64_t section)
{
    const MenuSection* menuSection = sectionAt(section);
    // Only whether a title exists decides the height; an out-of-range section counts as untitled.
    return QMUIAppearance::headerHeightForSectionWithTitle(menuSection && menuSection->sectionTitle());
}

std::shared_ptr<UIView> MenuTableController::tableView_viewForHeaderInSection(UITableView&, int64_t section)
{
    const MenuSection* menuSection = sectionAt(section);
    return menuSection ? QMUIAppearance::headerViewWithText(menuSection->sectionTitle()) : nullptr;
}

CGFloat MenuTableController::tableView_heightForFooterInSection(UITableView& tableView, int64_t section)
{
    const MenuSection* menuSection = sectionAt(section);
    // Positive extra space replaces the base footer height.
    if (menuSection && menuSection->extraSpaceBelowSection() > 0)
        return menuSection->extraSpaceBelowSection();
    return QMTableViewController::tableView_heightForFooterInSection(tableView, section);
}

std::shared_ptr<UIView> MenuTableController::tableView_viewForFooterInSection(UITableView&, int64_t)
{
    // An empty view, so each footer shows only as blank space of the height above.
    return UIView::initWithFrame(CGRectZero);
}

std::optional<NSIndexPath> MenuTableController::tableView_willSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    const auto item = itemAt(indexPath);
    // Returning nullopt blocks selection of disabled or out-of-range rows.
    if (!item || item->disabled())
        return std::nullopt;
    return indexPath;
}

void MenuTableController::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    // Further taps are blocked until the first scheduled call runs selectionLockSeconds later.
    tableView.setAllowsSelection(false);
    // The scheduled calls keep the page and its table alive until they have run.
    auto self = std::static_pointer_cast<MenuTableController>(shared_from_this());
    auto table = qmTableView();
    // Captures the table rather than the page, and deselects this same index path even if the rows
    // have changed since.
    RunLoop::main().postAfter(selectionLockSeconds, [table, indexPath] {
        table->deselectRowAtIndexPath_animated(indexPath, true);
        table->setAllowsSelection(true);
    });

    const auto item = itemAt(indexPath);
    auto manager = menuManager();
    // The item waits for the network when there is no manager, no reachability object, or a
    // NotReachable status; with no manager, the tap does nothing.
    if (item && item->reachableRequired() && (!manager || !manager->internetReach()
            || manager->internetReach()->currentReachabilityStatus() == NetworkStatus::NotReachable)) {
        if (manager)
            manager->waitForReachableActionBlock(item->actionBlock());
    } else if (item && item->actionBlock()) {
        // A copy: the action may replace the page's rows (and this item with them).
        const MenuItem::ActionBlock action = item->actionBlock();
        action(manager);
    }
    // A second deselect, through the page, clears whichever row is selected at that moment.
    RunLoop::main().postAfter(selectionLockSeconds, [self] { self->deselectSelectedItem(); });
}
