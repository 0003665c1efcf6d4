#pragma once

#include "PHImageManager.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class DispatchQueue;
class FreedesktopThumbnailCache;
class NotificationObserverToken;
class UIImage;

// What PHImageManager's image requests run on: the requests waiting for a decode (newest first),
// at most a configured number of decode threads, the memory cache of finished images and the
// disk cache shared with file managers. Results go out on one serial result queue. Any thread.
class PHImageThumbnailRequests {
public:
    using ResultHandler = PHImageManager::ImageResultHandler;

    explicit PHImageThumbnailRequests(const PHImageManager::Configuration& configuration);
    // Drops the waiting requests and waits for the decodes and results under way.
    ~PHImageThumbnailRequests();
    PHImageThumbnailRequests(const PHImageThumbnailRequests&) = delete;
    PHImageThumbnailRequests& operator=(const PHImageThumbnailRequests&) = delete;

    PHImageRequestID request(const PHAsset& asset, CGSize targetSize, PHImageContentMode contentMode,
                             const PHImageRequestOptions& options, ResultHandler resultHandler);
    void cancel(PHImageRequestID requestID);
    void clearMemoryCache();

    // Pixel bytes the memory cache holds now.
    size_t memoryCacheBytes() const;
    // Requests taken from the waiting list to be decoded so far, and how many of them the disk
    // cache answered without decoding the photo.
    size_t decodeCount() const;
    size_t diskCacheHitCount() const;
    FreedesktopThumbnailCache* diskCache() const { return m_diskCache.get(); }
    // Tests: called on the decode thread as each decode starts, with the photo's path; may block
    // to hold the decode threads.
    void setDecodeStartHookForTesting(std::function<void(const std::string& path)> hook);
    // Blocks until no request waits or is decoded and every result has been handed over.
    void waitUntilIdle();

private:
    struct Job;
    struct CachedImage {
        std::string key;
        std::string fileKey; // the photo file's version, shared by its images of every size
        std::shared_ptr<UIImage> image;
        size_t bytes = 0;
    };

    void startDecodersLocked();
    void decodeLoop();
    void finishJob(const std::shared_ptr<Job>& job, std::shared_ptr<UIImage> image, const std::optional<Error>& error);
    // On the result queue; a job's cancellation is looked at there, just before its answer.
    void deliver(PHImageRequestID requestID, ResultHandler handler, std::shared_ptr<UIImage> image, Value info,
                 std::shared_ptr<Job> job);
    std::shared_ptr<UIImage> cachedLocked(const std::string& key);
    std::shared_ptr<UIImage> anyCachedOfFileLocked(const std::string& fileKey);
    void keepLocked(const std::string& key, const std::string& fileKey, std::shared_ptr<UIImage> image);

    const int m_maximumDecodes;
    const size_t m_memoryCacheLimit;
    const std::unique_ptr<FreedesktopThumbnailCache> m_diskCache;
    std::shared_ptr<DispatchQueue> m_resultQueue;
    std::unique_ptr<NotificationObserverToken> m_memoryWarningObservation;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    PHImageRequestID m_lastRequestID = PHInvalidImageRequestID;
    // Waiting for a decode, oldest first: decoders take from the back.
    std::vector<std::shared_ptr<Job>> m_waiting;
    // Requests waiting or being decoded whose result has not been handed over, by identifier.
    std::unordered_map<PHImageRequestID, std::shared_ptr<Job>> m_live;
    int m_runningDecoders = 0;
    // Running decode threads that hold a request.
    int m_busyDecoders = 0;
    size_t m_pendingResults = 0;
    size_t m_decodes = 0;
    size_t m_diskHits = 0;
    bool m_stopping = false;
    std::function<void(const std::string&)> m_decodeStartHook;
    // Most recently used last.
    std::list<CachedImage> m_cacheOrder;
    std::unordered_map<std::string, std::list<CachedImage>::iterator> m_cache;
    size_t m_cacheBytes = 0;
};

} // namespace platform
