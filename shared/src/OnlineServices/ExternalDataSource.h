#pragma once

#include "Error.h"
#include "PhotoMetadata.h"
#include "QMGridView.h"
#include "ThumbnailMemoryCache.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FullsizeFetcher;
class ImageCache;

namespace platform {
class HTTPClient;
class HTTPRequestOperation;
class NSOperationQueue;
class NotificationObserverToken;
class UIImage;
} // namespace platform

// A remote photo collection shown as a thumbnail grid (a photo set, the photostream, the
// favourites, the photos with a tag): the abstract paged source behind ExternalGridViewController.
// It learns the number of photos, loads the photos' descriptions page by page, downloads the
// thumbnails of every loaded page (at most eight at a time, those the grid waits for first), keeps
// thumbnails in memory and in the on-disk ImageCache, answers the grid's calls, and hands a tapped
// photo to the FullsizeFetcher.
//
// A concrete source supplies the two service calls (requestPhotoMetadataForRange,
// fetchNumberOfPhotosWithCompletion) and its name. Its static factory makes the object with
// std::make_shared, calls initWithImageCache_fullsizeFetcher, sets pageSize and numPhotos and
// requests the first page; it answers every page request with exactly one of didGetMetadata_forRange
// or failedToGetMetadataForRange, on the main thread.
//
// Main thread only: every field is touched there, and the source takes no lock. Off the main
// thread run only the disk read of a cached thumbnail, the centre crop of a download and the
// transfers themselves.
class ExternalDataSource : public QMGridViewDataSource, public std::enable_shared_from_this<ExternalDataSource> {
public:
    // A range of photo indices (the platform's NSRange).
    struct Range {
        uint64_t location = 0;
        uint64_t length = 0;
        bool operator==(const Range&) const = default;
    };
    using CountCompletion = std::function<void(uint64_t count, std::optional<platform::Error> error)>;
    using ChangedCallback = std::function<void(bool changed)>;

    static constexpr double initialRetryPause = 0.1;
    // Doubling from 0.1 s, sixteen failures in a row would put the next try 55 minutes away; a
    // grid the user is looking at should try again within half a minute.
    static constexpr double maximumRetryPause = 30;
    static constexpr int maximumConcurrentDownloads = 8;
    static constexpr double thumbnailRequestTimeout = 15;
    // A thumbnail is a square of 150 pixels at most; the photo behind it may be a little larger
    // but never a photo's full size, so a body or a picture past these is refused before decoding.
    static constexpr uint64_t maximumThumbnailBytes = 2u << 20;
    static constexpr uint32_t maximumThumbnailPixelSide = 1024;
    // The least recently used memory thumbnails go first and come back from the disk cache.
    static constexpr size_t thumbnailMemoryLimit = ThumbnailMemoryCache<uint64_t>::defaultLimit;
    // The analytics event of a chosen photo and its attribute naming the source.
    static constexpr const char* downloadAnalyticsEvent = "webServiceDownload";
    // The error a grid request for an index outside 0 ..< numPhotos gets at once.
    static constexpr const char* errorDomain = "com.quillmoor.ExternalDataSource";
    static constexpr int64_t indexOutOfRangeErrorCode = 1;

    ~ExternalDataSource() override;

    // ---- What a concrete source provides (the base versions do nothing) ----
    // Start loading the page of descriptions that holds the range; later call exactly one of
    // didGetMetadata_forRange (with the same range) or failedToGetMetadataForRange, on the main thread.
    virtual void requestPhotoMetadataForRange(Range range);
    // Fetch the current number of photos; call the completion at most once, on the main thread,
    // with the count and no error, or with 0 and the error.
    virtual void fetchNumberOfPhotosWithCompletion(CountCompletion completion);
    // The source's class name ("FlickrPhotosetDataSource"); analytics name the source by it less
    // "DataSource".
    virtual std::string name() const = 0;
    // name() with every "DataSource" removed ("FlickrPhotoset").
    std::string analyticsName() const;

    // ---- What a concrete source calls ----
    // The designated initialiser, called once by the concrete source's factory right after it made
    // the object: stores the cache and the fetcher, makes the download queue and watches for the
    // memory warning.
    void initWithImageCache_fullsizeFetcher(std::shared_ptr<ImageCache> cache, std::shared_ptr<FullsizeFetcher> fetcher);
    void didGetMetadata_forRange(std::vector<PhotoMetadata> metadata, Range range);
    void failedToGetMetadataForRange(Range range);

    // ---- The grid's calls (QMGridViewDataSource) and the grid page's ----
    int64_t numberOfThumbnails() override;
    bool isSynchronous() override { return false; }
    void requestThumbnailForIndex_withCompletionHandler(int32_t index, ThumbnailCompletion completion) override;
    void cancelThumbnailRequestForIndex(int32_t index) override;
    // Fetches the count; a different one starts the source over from its first page.
    void verifyNumberOfMetadataWithChangedCallback(ChangedCallback callback);
    // Hands the photo to the fetcher, with its full-size address or without one.
    virtual void selectedImageAtIndex(uint64_t index);
    void suspendFetching();
    void resumeFetching();
    virtual void cancelFetching();
    void releaseCaches();
    const std::function<void()>& reloadCallback() const { return m_reloadCallback; }
    void setReloadCallback(std::function<void()> callback) { m_reloadCallback = std::move(callback); }
    double thumbnailWidthInPoints() const { return m_thumbnailWidthInPoints; }

    // ---- State, for concrete sources and tests ----
    uint64_t pageSize() const { return m_pageSize; }
    void setPageSize(uint64_t size) { m_pageSize = size; }
    uint64_t numPhotos() const { return m_numPhotos; }
    void setNumPhotos(uint64_t count) { m_numPhotos = count; }
    const std::map<uint64_t, PhotoMetadata>& metadataForIndex() const { return m_metadataForIndex; }
    const std::shared_ptr<ImageCache>& thumbnailCache() const { return m_thumbnailCache; }
    const std::shared_ptr<FullsizeFetcher>& fullsizeFetcher() const { return m_fullsizeFetcher; }
    uint64_t lastUnavailableIndex() const { return m_lastUnavailableIndex; }
    double pauseBeforeRetryOnMetadataRequestFailure() const { return m_retryPause; }
    bool isFetchingCancelled() const { return m_isFetchingCancelled; }
    bool isSuspended() const;
    size_t waitingHandlerCount() const { return m_delayedTaskForIndex.size(); }
    bool hasWaitingHandlerForIndex(uint64_t index) const { return m_delayedTaskForIndex.contains(index); }
    size_t downloadCount() const { return m_opForIndex.size(); }
    // The download running or waiting for the index, or null.
    std::shared_ptr<platform::HTTPRequestOperation> downloadForIndex(uint64_t index) const;
    // The thumbnail held in memory for the index, or null (does not count as a use).
    std::shared_ptr<platform::UIImage> memoryThumbnailForIndex(uint64_t index) const;
    size_t memoryThumbnailCount() const { return m_thumbnailForIndex.count(); }
    size_t memoryThumbnailBytes() const { return m_thumbnailForIndex.bytes(); }
    // The HTTP client the downloads go through (the shared one unless set) and their inactivity
    // time-out; set before the first download.
    void setHTTPClient(platform::HTTPClient* client) { m_client = client; }
    void setThumbnailTimeoutIntervalForTesting(double seconds) { m_thumbnailTimeout = seconds; }
    void setThumbnailMemoryLimitForTesting(size_t bytes) { m_thumbnailForIndex.setLimit(bytes); }

protected:
    ExternalDataSource();

private:
    bool has(uint64_t index) const { return m_metadataForIndex.contains(index); }
    void fetchNextMetadata();
    void requestPage(uint64_t page);
    void retryFirstPageOrFetchNext();
    void scheduleRetry();
    void startOverWithCount(uint64_t count);
    void storeItems(std::vector<PhotoMetadata> metadata, uint64_t location);
    void storeItem(PhotoMetadata item, uint64_t index);
    void fetchThumbnailForIndex(uint64_t index);
    void forgetDownload(uint64_t index, const platform::HTTPRequestOperation* identity);
    void wait(uint64_t index, ThumbnailCompletion completion);
    // Takes the index's waiting handler out, or null.
    ThumbnailCompletion takeHandler(uint64_t index);
    static void callLater(ThumbnailCompletion handler, std::shared_ptr<platform::UIImage> image,
                          std::optional<platform::Error> error);
    void receivedMemoryWarning();

    uint64_t m_pageSize = 0;
    std::map<uint64_t, PhotoMetadata> m_metadataForIndex;
    uint64_t m_numPhotos = 0;
    std::shared_ptr<FullsizeFetcher> m_fullsizeFetcher;
    std::map<uint64_t, ThumbnailCompletion> m_delayedTaskForIndex;
    ThumbnailMemoryCache<uint64_t> m_thumbnailForIndex;
    std::shared_ptr<ImageCache> m_thumbnailCache;
    uint64_t m_lastUnavailableIndex = 0;
    std::unique_ptr<platform::NSOperationQueue> m_opQueue;
    std::map<uint64_t, std::shared_ptr<platform::HTTPRequestOperation>> m_opForIndex;
    double m_retryPause = initialRetryPause;
    // The first page failed and has not been asked for again; no later page would ask for it.
    bool m_firstPageFailed = false;
    // Retries scheduled on the run loop that have not fired yet.
    int m_pendingRetries = 0;
    bool m_isFetchingCancelled = false;
    std::function<void()> m_reloadCallback;
    double m_thumbnailWidthInPoints = 75;
    double m_thumbnailTimeout = thumbnailRequestTimeout;
    platform::HTTPClient* m_client = nullptr;
    // Whether pageSize 0 has been reported, so that it is said once.
    bool m_reportedZeroPageSize = false;
    std::unique_ptr<platform::NotificationObserverToken> m_memoryWarningObservation;
};
