/*
 * Builds the root table of the Flickr browser from a shared FlickrDataModel: three fixed rows for
 * photostream, favourites and tags, then one row per photo set, or a single placeholder row while
 * there are none. Selecting a row hands the menu manager a block that builds the next page from
 * copies of the model and fetcher pointers, not from this page. viewDidAppear resumes the model's
 * requests and registers observers that re-dim the fixed rows as counts change and refresh the
 * placeholder's text. When the model is not mid-fetch, it also refreshes counts and the set list
 * and then loads each set's cover. viewWillDisappear drops every observer and either suspends or
 * cancels the model's work, so the two lifecycle methods work as a pair.
 */
#include "FlickrSelectionController.h"

#include "DispatchQueue.h"
#include "ExternalDataSource.h"
#include "ExternalGridViewController.h"
#include "FlickrDataModel.h"
#include "FlickrPhotosetMetadata.h"
#include "FlickrTagListViewController.h"
#include "LoginHeaderView.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "NSIndexSet.h"
#include "NotificationObserverToken.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIViewControllerPopoverSizing.h"

#include <algorithm>

using namespace platform;

namespace {

constexpr const char* menuTitlePrefix = "Flickr:";

// Menu titles read as the prefix, a space, then the page title: "Favorites" gives "Flickr:
// Favorites".
std::string menuTitleFor(const std::string& title)
{
    return std::string(menuTitlePrefix) + " " + title;
}

} // namespace

std::string FlickrSelectionController::photoCountText(uint64_t count)
{
    // Exactly one photo gets its own string; every other count, zero included, goes through the
    // plural format, so 0 gives "0 photos".
    if (count == 1)
        return NSLocalizedString("1 photo");
    std::string format = NSLocalizedString("%d photos");
    const size_t at = format.find("%d");
    // A translation without "%d" is shown as it stands, without the number.
    if (at == std::string::npos)
        return format;
    // Only the first "%d" is replaced, by the count in decimal: 12 gives "12 photos".
    return format.replace(at, 2, std::to_string(count));
}

// The model passed here must not be null: the table and lifecycle methods below dereference it
// without a check.
std::shared_ptr<FlickrSelectionController> FlickrSelectionController::initWithLoginHeader_dataModel_fullsizeFetcher(
    std::shared_ptr<LoginHeaderView> header, std::shared_ptr<FlickrDataModel> model, std::shared_ptr<FullsizeFetcher> fetcher)
{
    auto page = std::make_shared<FlickrSelectionController>(UITableViewStyle::Grouped);
    page->connectTable();
    page->m_loginHeaderView = std::move(header);
    page->m_model = std::move(model);
    page->m_fullsizeFetcher = std::move(fetcher);
    return page;
}

FlickrSelectionController::FlickrSelectionController(UITableViewStyle style)
    : QMTableViewController(style)
{
}

FlickrSelectionController::~FlickrSelectionController()
{
    // A page built without a model has nothing to cancel; otherwise the model's outstanding
    // requests are cancelled.
    if (m_model)
        m_model->cancelAllPendingRequests();
}

// ---- Table ----

int64_t FlickrSelectionController::numberOfSectionsInTableView(UITableView&)
{
    // Fixed count matching the Section enum: photostream 0, favourites 1, tags 2, sets 3.
    return 4;
}

int64_t FlickrSelectionController::tableView_numberOfRowsInSection(UITableView&, int64_t section)
{
    // The sets section never has zero rows: with no set metadata it shows one placeholder row, and
    // with five sets it shows five.
    if (section == setsSection)
        return std::max<int64_t>(1, int64_t(m_model->photosetsMetadata().size()));
    return 1;
}

CGFloat FlickrSelectionController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    // Set rows use the shared group height to fit a cover image; the three text rows use
    // textRowHeight (52).
    return int64_t(indexPath.section) == setsSection ? QMUIAppearance::groupCellHeight() : textRowHeight;
}

bool FlickrSelectionController::valueIsEmpty(int64_t section) const
{
    // Drives both the dimmed look and the selectability of the three fixed rows; the sets section
    // and any other value fall to the default and count as empty.
    switch (section) {
    case photostreamSection:
        return m_model->numberOfPhotostreamPhotos() == 0;
    case favoritesSection:
        return m_model->numberOfFavoritePhotos() == 0;
    case tagsSection:
        return m_model->tagCounts().empty();
    default:
        return true;
    }
}

std::shared_ptr<UITableViewCell> FlickrSelectionController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                           NSIndexPath indexPath)
{
    const auto section = int64_t(indexPath.section);
    const auto row = indexPath.row();
    auto set = section == setsSection ? m_model->photosetAtIndex(row) : nullptr;
    // Three reuse identifiers keep the layouts apart: fixed rows, real set rows and the
    // placeholder each dequeue only cells of their own kind.
    const char* identifier = section != setsSection ? textOnlyCellIdentifier : set ? setCellIdentifier : noSetsCellIdentifier;
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(identifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Subtitle, identifier);
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);

    if (section != setsSection) {
        // Indexed by section, which can only be 0 to 2 here because the sets section took the
        // other branches.
        static const char* const titles[] = { "My Flickr Photos", "Favorites", "Tags" };
        cell->textLabel()->setText(NSLocalizedString(titles[section]));
        cell->textLabel()->setShowsDataText(false);
        // Detail text and image are cleared on every pass so the fixed rows show a title only.
        cell->detailTextLabel()->setText({});
        cell->imageView()->setImage(nullptr);
        cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
        // Rows with nothing behind them look inactive; lightRowOfSection later animates this flag
        // when the count changes.
        cell->setInactiveAppearance(valueIsEmpty(section));
    } else if (set) {
        cell->textLabel()->setText(set->title());
        cell->textLabel()->setShowsDataText(true);
        cell->detailTextLabel()->setText(photoCountText(set->numPhotos()));
        // The cover may not be loaded yet; fetchSetCovers puts it into the visible cell once it
        // arrives.
        cell->imageView()->setImage(m_model->coverForIndex(row));
        cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
        QMUIAppearance::setCoverLayoutForCell(*cell);
        // A set with no photos is dimmed but, per isRowSelectable, stays selectable.
        cell->setInactiveAppearance(set->numPhotos() == 0);
    } else {
        cell->textLabel()->setText(NSLocalizedString("Photo Sets"));
        cell->textLabel()->setShowsDataText(false);
        // Placeholder row: the model's text for the empty set list, kept current by the
        // emptyPhotosetsString observer in viewDidAppear; it gets no disclosure arrow because it
        // leads nowhere.
        cell->detailTextLabel()->setText(m_model->emptyPhotosetsString());
        cell->imageView()->setImage(nullptr);
        cell->setAccessoryType(UITableViewCellAccessoryType::None);
        QMUIAppearance::setTextOnlyLayoutForCell(*cell);
        cell->setInactiveAppearance(true);
    }
    return cell;
}

bool FlickrSelectionController::isRowSelectable(NSIndexPath indexPath) const
{
    const auto section = int64_t(indexPath.section);
    // Only rows backed by real set metadata pass; the placeholder row 0 of an empty list fails
    // this test.
    if (section == setsSection)
        return indexPath.row() < m_model->photosetsMetadata().size();
    return !valueIsEmpty(section);
}

std::optional<NSIndexPath> FlickrSelectionController::tableView_willSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    // Returning no path vetoes the selection, so dimmed fixed rows and the placeholder are not
    // selected and do not reach didSelect.
    if (!isRowSelectable(indexPath))
        return std::nullopt;
    return indexPath;
}

void FlickrSelectionController::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    // The table is held weakly so the delayed deselection neither keeps it alive nor touches it
    // after it is gone.
    std::weak_ptr<UITableView> table = std::static_pointer_cast<UITableView>(tableView.shared_from_this());
    DispatchQueue::mainQueue().asyncAfter(deselectionDelay, [table, indexPath] {
        if (auto view = table.lock())
            view->deselectRowAtIndexPath_animated(indexPath, true);
    });
    auto menu = menuManager();
    // Without a menu manager nothing is pushed, though the deselection is still queued.
    if (!menu)
        return;
    // The blocks capture these pointers rather than this page, so a pushed page can be rebuilt
    // from them even after this page is gone.
    std::shared_ptr<FlickrDataModel> model = m_model;
    std::shared_ptr<FullsizeFetcher> fetcher = m_fullsizeFetcher;
    switch (int64_t(indexPath.section)) {
    case photostreamSection:
        menu->pushUsingBlock([model, fetcher]() -> std::shared_ptr<UIViewController> {
            const std::string title = NSLocalizedString("My Photostream");
            auto grid = ExternalGridViewController::initWithDataSource_title(
                model->datasourceForPhotostreamWithFullsizeFetcher(fetcher), title);
            grid->setMenuTitle(menuTitleFor(title));
            return grid;
        });
        break;
    case favoritesSection:
        menu->pushUsingBlock([model, fetcher]() -> std::shared_ptr<UIViewController> {
            const std::string title = NSLocalizedString("Favorites");
            auto grid = ExternalGridViewController::initWithDataSource_title(
                model->datasourceForFavoritesWithFullsizeFetcher(fetcher), title);
            // Only the favourites grid carries the ownership warning header.
            grid->setHeaderView(QMUIAppearance::createCopyrightHeaderWithText(NSLocalizedString(
                "These photos might not belong to you. Please don't edit and share them without permission.")));
            grid->setMenuTitle(menuTitleFor(title));
            return grid;
        });
        break;
    case tagsSection:
        menu->pushUsingBlock([model, fetcher]() -> std::shared_ptr<UIViewController> {
            return FlickrTagListViewController::initWithModel_fullsizeFetcher(model, fetcher);
        });
        break;
    case setsSection: {
        // The set is taken now: the menu runs page blocks again when it rebuilds, by which time the
        // row may name another set or none.
        auto set = m_model->photosetAtIndex(indexPath.row());
        if (!set)
            return;
        menu->pushUsingBlock([model, fetcher, set]() -> std::shared_ptr<UIViewController> {
            auto grid = ExternalGridViewController::initWithDataSource_title(
                model->datasourceForPhotoset_fullsizeFetcher(set, fetcher), set->title());
            grid->setMenuTitle(menuTitleFor(set->title()));
            return grid;
        });
        break;
    }
    default:
        break;
    }
}

// ---- Life ----

void FlickrSelectionController::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    qmTableView()->setTableHeaderView(m_loginHeaderView);
    navigationItem()->setTitle(NSLocalizedString("Flickr"));
}

void FlickrSelectionController::lightRowOfSection(int64_t section)
{
    // Only row 0 is touched, the one row each fixed section has; an off-screen row yields no cell
    // and is styled later by cellForRow.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(
        qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, uint64_t(section))));
    if (!cell)
        return;
    const bool empty = valueIsEmpty(section);
    // No animation when the row already shows the right state, so a notification with an unchanged
    // emptiness does nothing visible.
    if (cell->inactiveAppearance() == empty)
        return;
    std::weak_ptr<QMGroupedTableViewCell> weakCell = cell;
    // Cross-fades over rowLightingDuration (0.15 s); through the weak pointer, a released cell
    // drops the change.
    UIView::animateWithDuration_animations(rowLightingDuration, [weakCell, empty] {
        if (auto shown = weakCell.lock())
            shown->setInactiveAppearance(empty);
    });
}

void FlickrSelectionController::observe(std::unique_ptr<NotificationObserverToken>& token, const char* key, int64_t section)
{
    // An existing token means the observer is already registered, so repeated appearances do not
    // stack observers; viewWillDisappear resets the tokens so the next appearance registers again.
    if (token)
        return;
    std::weak_ptr<FlickrSelectionController> weak
        = std::static_pointer_cast<FlickrSelectionController>(shared_from_this());
    // The callback ignores its arguments and re-reads the model through valueIsEmpty; a callback
    // that arrives after the page is freed does nothing.
    token = m_model->addObserverForKeyPath(key, KeyValueObservable::None, [weak, section](const std::string&, bool) {
        if (auto self = weak.lock())
            self->lightRowOfSection(section);
    });
}

void FlickrSelectionController::viewDidAppear(bool animated)
{
    QMTableViewController::viewDidAppear(animated);
    // Applies the cached popover size for this page, with 320 as the default length.
    UIViewControllerPopoverSizing::setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(*this, popoverSizeName,
                                                                                                     320, false);
    // Undoes the suspension made when another page covered this one.
    m_model->resumeSuspendedRequests();
    observe(m_modelPSPhotosID, FlickrDataModel::numberOfPhotostreamPhotosKey, photostreamSection);
    observe(m_modelFavePhotosID, FlickrDataModel::numberOfFavoritePhotosKey, favoritesSection);
    observe(m_modelTagCountsID, FlickrDataModel::tagCountsKey, tagsSection);
    if (!m_emptySetsTextObservation) {
        std::weak_ptr<FlickrSelectionController> weak
            = std::static_pointer_cast<FlickrSelectionController>(shared_from_this());
        m_emptySetsTextObservation = m_model->addObserverForKeyPath(
            FlickrDataModel::emptyPhotosetsStringKey, KeyValueObservable::None, [weak](const std::string&, bool) {
                auto self = weak.lock();
                // Once sets exist, the placeholder row is gone and this text no longer matters;
                // the cell is updated in place instead of reloading the section.
                if (!self || !self->m_model->photosetsMetadata().empty())
                    return;
                auto cell = self->qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, setsSection));
                if (cell)
                    cell->detailTextLabel()->setText(self->m_model->emptyPhotosetsString());
            });
    }
    // While the model is still fetching, no new round starts; counts and sets refresh only on an
    // appearance that finds the model done.
    if (!m_model->isFinishedFetchingData())
        return;
    m_model->fetchCounts();
    auto self = std::static_pointer_cast<FlickrSelectionController>(shared_from_this());
    // Unlike the observers, this callback captures a strong pointer, so the page stays alive at
    // least as long as the model holds the callback.
    m_model->fetchPhotosetsWithChangedCallback([self](bool changed) {
        // Reloading and cover fetching need both a loaded view and an actual change; the popover
        // is re-measured either way.
        if (changed && self->isViewLoaded()) {
            self->reloadSetSection();
            self->fetchSetCovers();
        }
        self->determinePopoverSizeForContent();
    });
}

void FlickrSelectionController::reloadSetSection()
{
    auto table = qmTableView();
    table->beginUpdates();
    table->reloadSections_withRowAnimation(NSIndexSet::indexSetWithIndex(setsSection), UITableViewRowAnimation::Fade);
    table->endUpdates();
    ++m_setSectionReloads;
}

void FlickrSelectionController::viewWillDisappear(bool animated)
{
    QMTableViewController::viewWillDisappear(animated);
    auto* navigation = navigationController();
    // Still being in the navigation stack means another page was pushed over this one; otherwise
    // it is being popped or dismissed.
    const bool stillStacked = navigation
        && std::ranges::any_of(navigation->viewControllers(), [this](const auto& page) { return page.get() == this; });
    if (stillStacked)
        m_model->suspendAllPendingRequests();
    else
        m_model->cancelAllPendingRequests();
    // All four observers end here, so nothing updates rows while the page is off screen.
    m_modelPSPhotosID.reset();
    m_modelFavePhotosID.reset();
    m_modelTagCountsID.reset();
    m_emptySetsTextObservation.reset();
}

void FlickrSelectionController::fetchSetCovers()
{
    std::weak_ptr<FlickrSelectionController> weak
        = std::static_pointer_cast<FlickrSelectionController>(shared_from_this());
    // One cover request is made for each set in the current list; sets added later get covers on
    // the next changed-list callback.
    for (const auto& set : m_model->photosetsMetadata()) {
        std::weak_ptr<FlickrPhotosetMetadata> weakSet = set;
        // Both page and set are held weakly, so a late reply for a freed page or a dropped set is
        // ignored.
        m_model->fetchCoverForPhotoset_withCompletion(set, [weak, weakSet](std::shared_ptr<UIImage> cover) {
            auto self = weak.lock();
            auto shownSet = weakSet.lock();
            if (!self || !shownSet || !self->isViewLoaded())
                return;
            // The row that shows this set now, if it is visible.
            const auto& sets = self->m_model->photosetsMetadata();
            // The set is looked up again by pointer because the list may have been replaced since
            // the request: a set that was row 2 and is now row 0 gets its cover on row 0, and a
            // set no longer listed gets none.
            const auto found = std::find(sets.begin(), sets.end(), shownSet);
            if (found == sets.end())
                return;
            const auto row = uint64_t(found - sets.begin());
            if (auto cell = self->qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, setsSection)))
                cell->imageView()->setImage(cover);
        });
    }
}

void FlickrSelectionController::determinePopoverSizeForContent()
{
    // Measures the current content and stores it under popoverSizeName, resizing the popover if
    // necessary; viewDidAppear reads this cache on the next appearance.
    UIViewControllerPopoverSizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*this, popoverSizeName,
                                                                                                     true, false);
}
