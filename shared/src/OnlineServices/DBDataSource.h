#pragma once

#include "DBFolderClient.h"
#include "QMGridView.h"
#include "ThumbnailMemoryCache.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ImageCache;

namespace platform {
class NSOperationQueue;
class UIImage;
} // namespace platform

// Told what a folder's listing brought. Main thread.
class DBDataSourceDelegate {
public:
    virtual ~DBDataSourceDelegate() = default;
    virtual void dataSourceFetchedSubdirectories(const std::vector<std::string>& paths) = 0;
    // The listing failed; the next loadFolderMetadata tries again.
    virtual void dataSourceFailedToLoadFolder() { }
};

// One folder of the linked file-hosting account as the folder page's model: lists the folder
// through the authorised client, keeps its subfolders and its image files (oldest first), and
// hands the thumbnail grid square thumbnails through a scheduler of its own that runs at most
// eight downloads, serves the tiles the grid waits for first (lowest index first) and prefetches
// the rest of the folder while at most three downloads run. Thumbnails are kept in memory and in
// the "DBThumbs" disk cache, keyed by path and revision.
//
// The grid calls and the listing run on the main thread; scheduling passes, thumbnail replies,
// decoding and cropping run on the serial download queue. Each listing is an immutable snapshot
// swapped in under a lock, and every download carries its file's key and path, so a reply that
// lands after a new listing is filed under its own file and reaches a tile only while the tile's
// index still holds that file.
class DBDataSource : public QMGridViewDataSource, public std::enable_shared_from_this<DBDataSource> {
public:
    // A supported image file of the listing.
    struct ImageFile {
        std::string pathLower;
        std::string rev;
        std::string key;
        std::optional<double> date;
    };
    struct Listing {
        std::vector<ImageFile> images;
        std::vector<std::string> subfolders;
    };

    static constexpr int maximumDownloads = 8;
    // Prefetching runs only while no more than this many downloads are in flight.
    static constexpr int prefetchLimit = 3;
    static constexpr const char* cacheGroup = "DBThumbs";
    static constexpr const char* queueName = "DropboxThumbnailDownload";
    // A thumbnail is asked for at 640 by 480; anything far larger is not one and is not decoded.
    static constexpr uint32_t maximumThumbnailPixelSide = 1024;
    static constexpr const char* errorDomain = "com.quillmoor.DBDataSource";
    static constexpr int64_t undecodableThumbnailErrorCode = 1;
    static constexpr int64_t failedThumbnailErrorCode = 2;

    static std::shared_ptr<DBDataSource> initWithPath(const std::string& path);
    // The same over a cache of the caller's own (tests); null keeps thumbnails in memory only.
    static std::shared_ptr<DBDataSource> initWithPath_thumbnailCache(const std::string& path,
                                                                     std::shared_ptr<ImageCache> cache);
    ~DBDataSource() override;

    void loadFolderMetadata();

    int64_t numberOfThumbnails() override;
    bool isSynchronous() override { return false; }
    void requestThumbnailForIndex_withCompletionHandler(int32_t index, ThumbnailCompletion completion) override;
    void cancelThumbnailRequestForIndex(int32_t index) override;

    void scheduleThumbnailDownloadForIndex_withResultHandler(int32_t index, ThumbnailCompletion handler);
    void manageDownloadQueue();
    void cancelFetching();
    void releaseCaches();
    // The lower-case path of the image at the index, or null (logged) outside the listing.
    std::optional<std::string> fullsizePathForIndex(int64_t index);

    static bool isSupportedImageFile(const std::string& pathLower);
    static std::optional<double> dateForDBImage(const DBListingEntry& entry);
    // SHA-1 of the lower-case path followed by the revision, as 40 lower-case hex digits.
    static std::string cacheKeyForMetadata(const std::string& pathLower, const std::string& rev);
    // A folder path the browser may open: absolute, without empty, "." or ".." parts (a single
    // trailing slash aside).
    static bool isAcceptableFolderPath(const std::string& path);
    // The folder or file name at the end of a path; a trailing slash is ignored.
    static std::string lastPathComponent(const std::string& path);
    // The listing's entries as the page shows them: supported images oldest first (entries
    // without a date first, in listing order), subfolders by last path component, ignoring case.
    static Listing listingFromEntries(const std::vector<DBListingEntry>& entries);

    std::shared_ptr<DBDataSourceDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<DBDataSourceDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::string& path() const { return m_path; }
    void setPath(std::string path) { m_path = std::move(path); }

    // ---- State, for the page and tests ----
    // The current listing, or null before one arrived.
    std::shared_ptr<const Listing> listing() const;
    bool downloadsPaused() const { return m_downloadsPaused.load(); }
    size_t downloadsInFlight() const;
    std::vector<int32_t> indexesInFlight() const;
    size_t waitingHandlerCount() const;
    bool hasFailed(const std::string& key) const;
    // The thumbnail held in memory for the key, or null (does not count as a use).
    std::shared_ptr<platform::UIImage> memoryThumbnailForKey(const std::string& key) const;
    size_t memoryThumbnailCount() const;
    size_t memoryThumbnailBytes() const;
    void setThumbnailMemoryLimitForTesting(size_t bytes);
    double thumbnailWidth() const { return m_thumbnailWidth; }
    platform::NSOperationQueue& thumbnailDownloadQueue() { return *m_thumbnailDownloadQueue; }
    const std::shared_ptr<ImageCache>& thumbnailCache() const { return m_thumbnailCache; }

private:
    struct Download {
        uint64_t id = 0;
        std::string key;
        std::string pathLower;
        std::shared_ptr<DBClientTask> task;
    };

    explicit DBDataSource(std::string path);
    void runSchedulingPass();
    // The index to download next, or null when a limit or an empty pick ends the pass.
    // resets: m_prefetchResets as read with the listing.
    std::optional<int32_t> pickDownload(const Listing& listing, uint64_t resets);
    bool isInFlight(int32_t index, const std::string& key) const;
    void startDownload(int32_t index, const ImageFile& file, const std::shared_ptr<DBFolderClient>& client);
    void completedThumbnailDownload(int32_t index, const Download& download, std::shared_ptr<platform::UIImage> image,
                                    std::optional<DBNetworkError> error);
    void receivedListing(uint64_t generation, std::optional<std::vector<DBListingEntry>> entries);
    // The handler waiting for the file, wherever the current listing holds it; null when the
    // listing no longer holds the file or nothing waits for it.
    ThumbnailCompletion takeHandlerForFile(int32_t index, const std::string& key);

    std::string m_path;
    std::weak_ptr<DBDataSourceDelegate> m_delegate;
    std::shared_ptr<ImageCache> m_thumbnailCache;
    double m_thumbnailWidth = 75;
    std::atomic<bool> m_downloadsPaused { false };
    // Listings answered out of order: only the latest request's answer is taken.
    uint64_t m_listingGeneration = 0;

    // Guards the listing, the client it came from, the memory thumbnails and the failed files.
    mutable std::mutex m_listingLock;
    std::shared_ptr<const Listing> m_listing;
    std::shared_ptr<DBFolderClient> m_client;
    // The prefetch walks the whole folder, so memory keeps only the most recently used; the
    // others are read back from the disk cache when a tile asks for them.
    ThumbnailMemoryCache<std::string> m_thumbnailForKey;
    // Files whose thumbnail failed: prefetching passes them by; a tile asking again retries.
    std::set<std::string> m_failedKeys;

    // Taken before m_activeRequestsLock when both are held.
    mutable std::mutex m_requestHandlersLock;
    std::map<int32_t, ThumbnailCompletion> m_requestResultHandlers;
    mutable std::mutex m_activeRequestsLock;
    std::map<int32_t, Download> m_activeThumbnailRequests;
    uint64_t m_nextDownloadId = 1;

    // Where prefetching walks on from (download queue only); a new listing, a cancel or a memory
    // release bumps m_prefetchResets to start the walk over.
    size_t m_prefetchFrom = 0;
    uint64_t m_prefetchResetsSeen = 0;
    std::atomic<uint64_t> m_prefetchResets { 0 };

    std::shared_ptr<platform::NSOperationQueue> m_thumbnailDownloadQueue;
};
