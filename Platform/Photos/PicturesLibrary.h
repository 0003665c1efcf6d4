#pragma once

#include "PHAsset.h"
#include "PHCollection.h"
#include "PHFetchOptions.h"
#include "PHFetchResult.h"
#include "PHFetchResultChangeDetails.h"
#include "PhotosTypes.h"
#include "PicturesFolder.h"
#include "PicturesIndex.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

class DispatchQueue;
class NSTimer;
class PicturesLibrary;

// The state of the library at one moment, shared by the fetch results made from it.
struct PicturesLibraryState;

template<typename T>
struct PHFetchResultChange {
    PHFetchResultChangeDetails details;
    PHFetchResult<T> fetchResultAfterChanges;
};

template<typename T>
struct PHObjectChange {
    // Null when the object was deleted.
    std::shared_ptr<T> objectAfterChanges;
};

// What changed in the library between two of its states, as observers are told.
class PHChange {
public:
    PHChange(std::shared_ptr<const PicturesLibraryState> before, std::shared_ptr<const PicturesLibraryState> after, bool incremental);

    // Nothing, without fetching anew, when the change touches neither what the result lists
    // from nor any object in it; else the result fetched again and how it differs.
    template<typename T>
    std::optional<PHFetchResultChange<T>> changeDetailsForFetchResult(const PHFetchResult<T>& result) const
    {
        if (!touchesResult(result.scope(), result.identifiers()))
            return std::nullopt;
        auto after = result.refetch(m_after);
        if (!after)
            return std::nullopt;
        auto details = PHFetchResultChangeDetails::between(result.identifiers(), after->identifiers(),
                                                           [this](const std::string& identifier) { return m_changed.contains(identifier); });
        details.hasIncrementalChanges = m_incremental;
        if (!m_incremental) {
            details.removedIndexes.clear();
            details.insertedIndexes.clear();
            details.changedIndexes.clear();
            details.moves.clear();
        }
        return PHFetchResultChange<T> { std::move(details), std::move(*after) };
    }
    // Nothing when the object did not change; its state after the change (null when deleted).
    std::optional<PHObjectChange<PHAsset>> changeDetailsForObject(const PHAsset& asset) const;
    std::optional<PHObjectChange<PHAssetCollection>> changeDetailsForObject(const PHAssetCollection& collection) const;
    bool isIncremental() const { return m_incremental; }
    // Whether anything at all differs between the two states.
    bool hasChanges() const { return !m_changed.empty() || !m_touchedScopes.empty(); }

private:
    bool touchesResult(const std::string& scope, const std::vector<std::string>& identifiers) const;

    std::shared_ptr<const PicturesLibraryState> m_before;
    std::shared_ptr<const PicturesLibraryState> m_after;
    bool m_incremental;
    std::unordered_set<std::string> m_changed; // assets and collections added, removed or changed
    std::unordered_set<std::string> m_touchedScopes;
};

class PHPhotoLibraryChangeObserver {
public:
    virtual ~PHPhotoLibraryChangeObserver() = default;
    // On the library's queue.
    virtual void photoLibraryDidChange(const PHChange& change) = 0;
};

// The user's pictures folder as a photo library, read only: every photo and video under it
// (walkPicturesFolder), grouped into albums for its folders, folders for folders of folders,
// smart albums (all images, recently added, favourites) and one moment per capture day.
//
// Nothing is read at creation: the first fetch or observer starts a scan on the library's queue,
// and fetches answer at once from what is known, never waiting for it; when the scan has found
// something new, observers get a PHChange. Later scans (rescan(), at activation and every 60
// seconds while observed) stat every file and read again only the headers of files that changed,
// a file whose probe failed included. Identifiers come from each file's and folder's device and
// inode, so a rename keeps them. Any thread.
class PicturesLibrary : public std::enable_shared_from_this<PicturesLibrary> {
public:
    // The library on the user's pictures folder (userPicturesDirectory); empty, with one log line,
    // when there is none.
    static std::shared_ptr<PicturesLibrary> userLibrary();
    // The library on `root` (tests: a temporary folder).
    static std::shared_ptr<PicturesLibrary> libraryAtRoot(std::string root);
    ~PicturesLibrary();

    const std::string& root() const { return m_root; }
    // Denied when the folder exists and cannot be read; Authorized otherwise (a missing folder is
    // an empty library).
    PHAuthorizationStatus authorizationStatus() const;
    // The title of the smart album of every image ("Recents" unless set).
    void setAllImagesTitle(std::string title);

    PHFetchResult<PHAsset> fetchAssetsWithOptions(const PHFetchOptions* options);
    PHFetchResult<PHAsset> fetchAssetsInAssetCollection_options(const PHAssetCollection& collection, const PHFetchOptions* options);
    // Albums (subtype AlbumRegular or Any), smart albums (209, 206, 203 or Any), or moments.
    PHFetchResult<PHAssetCollection> fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType type,
                                                                                   PHAssetCollectionSubtype subtype,
                                                                                   const PHFetchOptions* options);
    PHFetchResult<PHAssetCollection> fetchMomentsWithOptions(const PHFetchOptions* options)
    {
        return fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Moment, PHAssetCollectionSubtype::Any, options);
    }
    // The assets that stand for the collection; none for the ones a pictures folder makes.
    PHFetchResult<PHAsset> fetchKeyAssetsInAssetCollection_options(const PHAssetCollection& collection, const PHFetchOptions* options);
    // The albums and folders directly in the pictures folder.
    PHFetchResult<PHCollection> fetchTopLevelUserCollectionsWithOptions(const PHFetchOptions* options);
    PHFetchResult<PHCollection> fetchCollectionsInCollectionList_options(const PHCollectionList& list, const PHFetchOptions* options);

    // Where the asset's file is; empty when the library does not know it.
    std::string filePathOfAsset(const PHAsset& asset) const;

    // Held weakly; unregistering waits for a delivery in progress. The minute's rescan runs while
    // anyone is registered.
    void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer);
    void unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer);

    // Scans the folder again on the library's queue (the application's activation calls it).
    void rescan();

    // File events: every folder is watched through inotify once someone observes; the events of
    // half a second make one scan. After the event queue overflowed, that scan's change is not
    // incremental. Without watches (none left, or a file system that sends no events) the
    // minute's rescan still finds every change.
    static constexpr double fileEventGathering = 0.5;
    // Reads the events waiting now, without blocking. The watching thread calls it; tests whose
    // library has no such thread call it themselves.
    void readFileEvents();
    enum class FileEventThread { Run, None };
    static std::shared_ptr<PicturesLibrary> libraryAtRoot(std::string root, FileEventThread thread);
    // With an index (the library folder's "Library.sqlite") of what the files are, so that a
    // restart reads again only the headers of files that changed. Without one (an empty path, or
    // an index of a later version), every start reads every header.
    static std::shared_ptr<PicturesLibrary> libraryAtRoot(std::string root, FileEventThread thread, std::string indexPath);
    // Writes the collections and assets `json` describes (PicturesIndex::loadFixture) into the
    // index at `indexPath`; a library opened on it afterwards lists them beside the folder's.
    static bool loadFixtureIntoIndex(const std::string& indexPath, std::string_view json, std::string* failure);
    // Tests: how many file headers were read so far, and a disk too full for the index to grow.
    size_t headerReadCount() const { return m_headerReads; }
    void setIndexFullForTesting(bool full);
    // Tests: the kernel's event queue overflowing, and no watches left (ENOSPC).
    void simulateFileEventOverflowForTesting();
    void setWatchesExhaustedForTesting(bool exhausted);
    bool isWatchingFolders() const;
    // Blocks until the scans asked for so far, and their deliveries, have finished (tests).
    void waitUntilScanned();

    static constexpr double observedRescanInterval = 60;

private:
    PicturesLibrary(std::string root, FileEventThread thread, std::string indexPath);
    void openIndex();
    void updateIndex(const PicturesWalk& walk);
    void startWatching();
    void watchFolders(const PicturesWalk& walk);
    void gatherFileEvents(bool overflowed);
    static std::shared_ptr<const PicturesLibraryState> makeState(const PicturesWalk& walk, const std::vector<std::optional<PicturesFileHeader>>& headers,
                                                                 const PicturesGroups& groups, const std::string& allImagesTitle,
                                                                 const PicturesLibraryState& previous, const PicturesFixture& fixture);
    void startIfNeeded();
    void scanOnQueue();
    std::shared_ptr<const PicturesLibraryState> currentState() const;
    template<typename T>
    PHFetchResult<T> resultFor(const std::string& scope, const PHFetchOptions* options, const std::shared_ptr<const PicturesLibraryState>& state,
                               bool assets);

    const std::string m_root;
    std::shared_ptr<DispatchQueue> m_queue;
    mutable std::mutex m_mutex;
    std::shared_ptr<const PicturesLibraryState> m_state;
    bool m_started = false;
    std::string m_allImagesTitle = "Recents";
    std::vector<std::weak_ptr<PHPhotoLibraryChangeObserver>> m_observers;
    std::recursive_mutex m_deliveryMutex; // held while observers are called
    std::shared_ptr<NSTimer> m_rescanTimer; // while anyone observes
    bool m_watchingStarted = false; // m_mutex: file events are set up once for the library's life
    // The previous scan's probes, by device and inode, with the size and time they were made at.
    struct KnownFile {
        uint64_t size = 0;
        int64_t modified = 0;
        int64_t statusChanged = 0;
        std::optional<PicturesFileHeader> header;
        double dateAdded = 0;
    };
    std::map<std::pair<uint64_t, uint64_t>, KnownFile> m_known; // the queue's own

    // The queue's own: the index, and what it holds (or has queued) for each path.
    const std::string m_indexPath;
    bool m_indexOpened = false;
    std::unique_ptr<PicturesIndex> m_index;
    using IndexedVersion = std::tuple<uint64_t, uint64_t, uint64_t, int64_t, int64_t>; // device, inode, size, modification, status change
    std::unordered_map<std::string, IndexedVersion> m_indexed;
    PicturesFixture m_fixture;
    std::atomic<size_t> m_headerReads { 0 };

    const FileEventThread m_fileEventThread;
    std::atomic<int> m_inotify { -1 };
    int m_stopPipe[2] = { -1, -1 };
    std::thread m_watcher;
    std::mutex m_eventsMutex; // one reader of the inotify descriptor at a time
    bool m_gatherPending = false; // m_mutex
    bool m_nextScanNotIncremental = false; // m_mutex
    bool m_watchesExhausted = false; // m_mutex
    bool m_watchFailureLogged = false; // m_mutex
};

} // namespace platform
