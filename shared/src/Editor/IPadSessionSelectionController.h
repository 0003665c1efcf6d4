#pragma once

#include "NSIndexPath.h"
#include "QMGenericPrefetcher.h"
#include "QMTableViewController.h"
#include "Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

class DataStore;
class SavedSession;
class SessionSelectorDataModel;

namespace platform {
class NSDateFormatter;
class UIImage;
} // namespace platform

// The saved-session list, pushed by the Load menu's "Load saved session" row: the store's saved
// sessions newest first, each with its thumbnail, the day it was saved and the time. A tap hands
// the row's session to the selection callback; a delete removes the session from the store 0.1 s
// after the row's animation, one deletion at a time, and the last one gone disables the menu's row
// and pops the page. Thumbnails come from a prefetcher over the store's list; a session with a
// preview but no thumbnail gets one made and stored on the way. Main thread only.
class IPadSessionSelectionController : public QMTableViewController {
public:
    using SelectionCallback = std::function<void(const std::shared_ptr<SavedSession>& session)>;
    using ThumbnailPrefetcher = QMGenericPrefetcher<SavedSession, platform::UIImage>;
    static constexpr const char* cellIdentifier = "SessionSelectorCell";
    // From the end of a row's delete animation to the store's deletion.
    static constexpr double deletionDelay = 0.1;

    static std::shared_ptr<IPadSessionSelectionController>
    initWithDataStore_sessionSelectionCallback(std::shared_ptr<DataStore> dataStore, SelectionCallback callback);
    ~IPadSessionSelectionController() override;

    // A new model over the store's present list, deleting through the store.
    void refreshDataModelFromCurrentDataStore();
    // A new prefetcher over the store's present list, keeping what it fetched.
    void startPrefetchForCurrentDataStore();
    std::shared_ptr<SavedSession> nonselectedSessionAtIndexPath(platform::NSIndexPath indexPath) const;

    const std::shared_ptr<DataStore>& dataStore() const { return m_dataStore; }
    const std::shared_ptr<SessionSelectorDataModel>& dataModel() const { return m_dataModel; }
    const std::shared_ptr<ThumbnailPrefetcher>& thumbnailPrefetcher() const { return m_thumbnailPrefetcher; }
    bool isDeleting() const { return m_deleting; }
    // The row's two lines for a creation date: "Saved <relative day>" and the time; "Saved" alone
    // and no time when the session has no date.
    std::pair<std::string, std::string> textsForCreationDate(const std::optional<platform::Date>& date);
    // Folders whose thumbnail could not be stored: not tried again while the page lives, so a full
    // disk is logged once per session and never written in a loop. Shared with the prefetcher's
    // threads, which may outlive the page.
    struct FailedThumbnailWrites {
        std::mutex lock;
        std::set<std::string> folders;
    };
    // The thumbnail a row shows for the session; any thread (the prefetcher's). Null when the
    // session has neither a readable thumbnail nor a readable preview.
    static std::shared_ptr<platform::UIImage> thumbnailForSession(SavedSession& session, FailedThumbnailWrites& failed);
    // The picture of a row whose session has none.
    static std::shared_ptr<platform::UIImage> placeholderThumbnail();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    int64_t numberOfSectionsInTableView(platform::UITableView& tableView) override;
    int64_t tableView_numberOfRowsInSection(platform::UITableView& tableView, int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> tableView_cellForRowAtIndexPath(platform::UITableView& tableView,
                                                                               platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::UITableView& tableView,
                                                        platform::NSIndexPath indexPath) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::UITableView& tableView, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::UITableView& tableView, platform::NSIndexPath indexPath) override;
    bool tableView_canEditRowAtIndexPath(platform::UITableView&, platform::NSIndexPath) override { return true; }
    void tableView_commitEditingStyle_forRowAtIndexPath(platform::UITableView& tableView,
                                                       platform::UITableViewCellEditingStyle style,
                                                       platform::NSIndexPath indexPath) override;

private:
    IPadSessionSelectionController(std::shared_ptr<DataStore> dataStore, SelectionCallback callback);
    void finishDeletion();
    // The row's thumbnail: the prefetcher's object for the session, found by its folder (the
    // store makes new session objects at every rescan).
    std::shared_ptr<platform::UIImage> thumbnailForRowSession(const SavedSession& session);

    std::shared_ptr<DataStore> m_dataStore;
    SelectionCallback m_sessionSelectionCallback;
    std::unique_ptr<platform::NSDateFormatter> m_dateFormatter;
    std::unique_ptr<platform::NSDateFormatter> m_timeFormatter;
    std::shared_ptr<ThumbnailPrefetcher> m_thumbnailPrefetcher;
    // The list the prefetcher's indexes refer to.
    std::vector<std::shared_ptr<SavedSession>> m_prefetchedSessions;
    std::shared_ptr<SessionSelectorDataModel> m_dataModel;
    bool m_deleting = false;
    std::shared_ptr<FailedThumbnailWrites> m_failedThumbnailWrites = std::make_shared<FailedThumbnailWrites>();
};
