/*
 * Runs the tablet's saved-session list page. The factory wires the table, builds a data model over
 * the store's saved sessions and starts a thumbnail prefetcher over a second copy of that list.
 * Cells take their sessions from the model's rows not marked for deletion and their thumbnails
 * from the prefetcher, matched by save folder. A delete marks the row in the model, animates it
 * away and, after deletionDelay, finishes on the main run loop; a fresh prefetcher then follows
 * the store. The date formatters exist only from viewDidLoad on, so row texts before that fall
 * back to "Saved".
 */
#include "IPadSessionSelectionController.h"

#include "CGBitmapContext.h"
#include "DataStore.h"
#include "MenuItem.h"
#include "MenuManager.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "NSBundle.h"
#include "NSDateFormatter.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "SavedSession.h"
#include "ScreenScaleSource.h"
#include "SessionSelectorDataModel.h"
#include "SystemLog.h"
#include "UIBarButtonItem.h"
#include "UIImage.h"
#include "UIImageAdditions.h"
#include "UIImageScaleAndCrop.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UIViewControllerPopoverSizing.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "sessions";

} // namespace

// The model and the deletion callback are built here rather than in the constructor: they call
// shared_from_this, which needs a shared_ptr that already owns the page.
std::shared_ptr<IPadSessionSelectionController>
IPadSessionSelectionController::initWithDataStore_sessionSelectionCallback(std::shared_ptr<DataStore> dataStore,
                                                                           SelectionCallback callback)
{
    // Plain new because the constructor is private and std::make_shared cannot reach it.
    std::shared_ptr<IPadSessionSelectionController> page(
        new IPadSessionSelectionController(std::move(dataStore), std::move(callback)));
    page->connectTable();
    page->refreshDataModelFromCurrentDataStore();
    page->startPrefetchForCurrentDataStore();
    return page;
}

IPadSessionSelectionController::IPadSessionSelectionController(std::shared_ptr<DataStore> dataStore,
                                                               SelectionCallback callback)
    : QMTableViewController(UITableViewStyle::Grouped)
    , m_dataStore(std::move(dataStore))
    , m_sessionSelectionCallback(std::move(callback))
{
}

IPadSessionSelectionController::~IPadSessionSelectionController() = default;

void IPadSessionSelectionController::refreshDataModelFromCurrentDataStore()
{
    // With no store the model starts empty, so the table shows no rows.
    m_dataModel = SessionSelectorDataModel::initWithAvailableItems(m_dataStore ? m_dataStore->allSavedSessions()
                                                                                : std::vector<std::shared_ptr<SavedSession>> {});
    std::weak_ptr<IPadSessionSelectionController> weak
        = std::static_pointer_cast<IPadSessionSelectionController>(shared_from_this());
    // Held weakly because the page owns the model: a strong capture would keep both alive for
    // good. A page already gone, a missing store or a null session deletes nothing.
    m_dataModel->setDeletionCallback([weak](const std::shared_ptr<SavedSession>& session) {
        auto self = weak.lock();
        if (self && self->m_dataStore && session)
            self->m_dataStore->deleteSession(*session);
    });
}

void IPadSessionSelectionController::startPrefetchForCurrentDataStore()
{
    // The prefetcher's indexes refer to this copy, which thumbnailForRowSession searches;
    // replacing one without the other would pair rows with the wrong thumbnails.
    m_prefetchedSessions = m_dataStore ? m_dataStore->allSavedSessions() : std::vector<std::shared_ptr<SavedSession>> {};
    // Captured by value so the prefetcher's threads keep the failed-write set alive even after the
    // page is destroyed.
    std::shared_ptr<FailedThumbnailWrites> failed = m_failedThumbnailWrites;
    m_thumbnailPrefetcher = ThumbnailPrefetcher::initWithMetadataArray_fetchBlock(
        m_prefetchedSessions, [failed](uint64_t, const std::shared_ptr<SavedSession>& session) -> std::shared_ptr<UIImage> {
            return session ? thumbnailForSession(*session, *failed) : nullptr;
        });
    m_thumbnailPrefetcher->setKeepObjectsCached(true);
}

std::shared_ptr<SavedSession> IPadSessionSelectionController::nonselectedSessionAtIndexPath(NSIndexPath indexPath) const
{
    // Depends on m_dataModel, which the factory sets before any row can be asked for.
    const auto& shown = m_dataModel->notSelectedForDeletion();
    if (indexPath.row() >= shown.size())
        return nullptr;
    return shown[size_t(indexPath.row())];
}

std::shared_ptr<UIImage> IPadSessionSelectionController::thumbnailForSession(SavedSession& session,
                                                                            FailedThumbnailWrites& failed)
{
    // Two sources, in order: the session's stored thumbnail, redrawn into a new bitmap, or else a
    // centre crop of its preview. A preview crop is also saved as the thumbnail unless that
    // folder's write has already failed.
    const CGSize points = QMUIAppearance::sessionThumbnailSize();
    const double scale = ScreenScaleSource::current().mainScreenScale();
    std::shared_ptr<Image> picture;
    if (std::shared_ptr<Image> stored = session.thumbnail()) {
        // Drawn into a fresh bitmap here, off the main thread, so the cell gets pixels it can use
        // as they are.
        const CGSize pixels { std::floor(points.width * scale), std::floor(points.height * scale) };
        auto context = CGBitmapContext::create({ pixels.width / scale, pixels.height / scale }, scale, false);
        if (context) {
            context->drawImage_inRect(*stored, CGRectMake(0, 0, pixels.width / scale, pixels.height / scale));
            picture = context->makeImage();
        }
    } else if (std::shared_ptr<Image> preview = session.preview()) {
        picture = UIImageScaleAndCrop::centerCroppedImageWithSize(preview, points);
        bool tried = false;
        {
            // The lock covers only the set lookups, so the slow thumbnail write runs without
            // blocking other prefetch threads.
            std::lock_guard guard(failed.lock);
            tried = failed.folders.count(session.saveDir()) != 0;
        }
        if (picture && !tried && !session.setThumbnail(picture)) {
            std::lock_guard guard(failed.lock);
            // Recording the folder stops later fetches of this session from trying the write
            // again.
            failed.folders.insert(session.saveDir());
        }
    }
    if (!picture)
        return nullptr;
    // Whichever source was used, the result is converted at the display scale before it is wrapped
    // for the cell.
    auto atScale = UIImageScaleAndCrop::imageAtDisplayScale(picture);
    return atScale ? UIImage::imageWithCGImage(atScale) : nullptr;
}

std::shared_ptr<UIImage> IPadSessionSelectionController::placeholderThumbnail()
{
    // A function-local static, built on first use and then shared by every row without a
    // thumbnail.
    static const std::shared_ptr<UIImage> placeholder
        = UIImageAdditions::imageWithColor_andSize(QMUIAppearance::emptyCoverColor(), QMUIAppearance::sessionThumbnailSize());
    return placeholder;
}

std::pair<std::string, std::string> IPadSessionSelectionController::textsForCreationDate(const std::optional<Date>& date)
{
    // Before viewDidLoad has made the formatters, a row with a date also gets the fallback texts.
    if (!date || !m_dateFormatter || !m_timeFormatter)
        return { NSLocalizedString("Saved"), std::string() };
    std::string format = NSLocalizedString("Saved %@");
    const std::string day = m_dateFormatter->stringFromDate(*date);
    // Only the first "%@" of the localized format is replaced; a translation without one shows no
    // day.
    if (const size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, day);
    return { format, m_timeFormatter->stringFromDate(*date) };
}

void IPadSessionSelectionController::viewDidLoad()
{
    QMTableViewController::viewDidLoad();
    setTitle("Sessions");
    qmTableView()->setRowHeight(QMUIAppearance::sessionCellHeight());
    // The edit button toggles delete controls, and selection stays allowed while editing, so a tap
    // still loads a session in that mode.
    navigationItem()->setRightBarButtonItem(editButtonItem());
    qmTableView()->setAllowsSelectionDuringEditing(true);
    m_dateFormatter = std::make_unique<NSDateFormatter>();
    m_dateFormatter->setDateStyle(NSDateFormatterStyle::Medium);
    m_dateFormatter->setTimeStyle(NSDateFormatterStyle::None);
    m_dateFormatter->setDoesRelativeDateFormatting(true);
    // Only the day formatter is pinned to this locale; the time formatter keeps the default one.
    m_dateFormatter->setLocaleIdentifier("en_US");
    m_timeFormatter = std::make_unique<NSDateFormatter>();
    m_timeFormatter->setDateStyle(NSDateFormatterStyle::None);
    m_timeFormatter->setTimeStyle(NSDateFormatterStyle::Short);
    m_timeFormatter->setDoesRelativeDateFormatting(true);
}

void IPadSessionSelectionController::viewDidAppear(bool animated)
{
    // The popover is sized before the base class finishes appearing.
    UIViewControllerPopoverSizing::setAppropriatePopoverSize(*this);
    QMTableViewController::viewDidAppear(animated);
}

int64_t IPadSessionSelectionController::numberOfSectionsInTableView(UITableView&) { return 1; }

int64_t IPadSessionSelectionController::tableView_numberOfRowsInSection(UITableView&, int64_t)
{
    // Rows marked for deletion are already left out, which is what lets the batch delete below
    // keep the count consistent.
    return m_dataModel ? int64_t(m_dataModel->notSelectedForDeletion().size()) : 0;
}

CGFloat IPadSessionSelectionController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return QMUIAppearance::sessionCellHeight();
}

// Keeps the grouped section's header practically invisible.
CGFloat IPadSessionSelectionController::tableView_heightForHeaderInSection(UITableView&, int64_t) { return 0.0001; }

std::shared_ptr<UIImage> IPadSessionSelectionController::thumbnailForRowSession(const SavedSession& session)
{
    // Matched by folder rather than by pointer, because the model's session objects and the
    // prefetched ones need not be the same.
    const auto found = std::find_if(m_prefetchedSessions.begin(), m_prefetchedSessions.end(),
                                    [&](const std::shared_ptr<SavedSession>& listed) {
                                        return listed && listed->saveDir() == session.saveDir();
                                    });
    // A session missing from the prefetched list, or no prefetcher at all, gives null and the row
    // shows the placeholder.
    if (found == m_prefetchedSessions.end() || !m_thumbnailPrefetcher)
        return nullptr;
    return m_thumbnailPrefetcher->objectAtIndex(uint64_t(found - m_prefetchedSessions.begin()));
}

std::shared_ptr<UITableViewCell> IPadSessionSelectionController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                                NSIndexPath indexPath)
{
    // Reused cells already have the session layout, so only a newly made cell gets it; the group
    // position is reset on every use because a reused cell can land on any row.
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(cellIdentifier));
    if (!cell) {
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Subtitle, cellIdentifier);
        QMUIAppearance::setSessionLayoutForCell(*cell);
    }
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    const auto session = nonselectedSessionAtIndexPath(indexPath);
    if (!session)
        return cell;
    auto thumbnail = thumbnailForRowSession(*session);
    cell->imageView()->setImage(thumbnail ? thumbnail : placeholderThumbnail());
    const auto [text, detail] = textsForCreationDate(session->creationDate());
    cell->textLabel()->setText(text);
    cell->detailTextLabel()->setText(detail);
    return cell;
}

void IPadSessionSelectionController::tableView_didSelectRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    // Taps do nothing once the store reports no saved sessions.
    if (!m_dataStore || !m_dataStore->hasSavedSessions())
        return;
    const auto session = nonselectedSessionAtIndexPath(indexPath);
    if (session && m_sessionSelectionCallback)
        m_sessionSelectionCallback(session);
}

void IPadSessionSelectionController::tableView_commitEditingStyle_forRowAtIndexPath(UITableView& tableView,
                                                                                   UITableViewCellEditingStyle style,
                                                                                   NSIndexPath indexPath)
{
    // m_deleting lets only one deletion run at a time; finishDeletion clears it.
    if (style != UITableViewCellEditingStyle::Delete || m_deleting || !m_dataModel)
        return;
    if (indexPath.row() >= m_dataModel->notSelectedForDeletion().size())
        return;
    m_deleting = true;
    // The row is marked in the model before the table deletes it, so that the row count reported
    // inside the batch update is already one lower.
    m_dataModel->selectIndexForDeletion(size_t(indexPath.row()));
    std::weak_ptr<IPadSessionSelectionController> weak
        = std::static_pointer_cast<IPadSessionSelectionController>(shared_from_this());
    tableView.performBatchUpdates_completion(
        [&tableView, indexPath] { tableView.deleteRowsAtIndexPaths_withRowAnimation({ indexPath }, UITableViewRowAnimation::Automatic); },
        [weak](bool) {
            // The store deletion waits deletionDelay after the animation ends, and is skipped if
            // the page has gone by then.
            RunLoop::main().postAfter(deletionDelay, [weak] {
                if (auto self = weak.lock())
                    self->finishDeletion();
            });
        });
}

void IPadSessionSelectionController::finishDeletion()
{
    // Removes the marked sessions through the model, whose deletion callback deletes them from the
    // store.
    m_dataModel->deleteSelected();
    // When the last session goes, every menu row titled "Load saved session" on any menu page is
    // disabled and this page is popped.
    if (m_dataModel->notSelectedForDeletion().empty()) {
        if (auto manager = menuManager()) {
            const std::string rowTitle = NSLocalizedString("Load saved session");
            for (const auto& page : manager->viewControllers()) {
                auto menu = std::dynamic_pointer_cast<MenuTableController>(page);
                if (!menu)
                    continue;
                for (const auto& section : menu->menuArray()) {
                    for (const auto& item : section->menuItems()) {
                        if (item->title() == rowTitle)
                            item->setDisabled(true);
                    }
                }
            }
            manager->pop();
        }
    }
    // Rebuilt from the store after the deletion, so the prefetched list no longer holds the
    // removed session.
    startPrefetchForCurrentDataStore();
    // Cleared last, so a new delete cannot begin before the store and the prefetcher are up to
    // date.
    m_deleting = false;
}
