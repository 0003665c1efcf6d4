/*
 * Serves a remote photo collection to a thumbnail grid, one page of descriptions at a time. A
 * concrete source answers the virtual page and count requests; didGetMetadata_forRange and
 * failedToGetMetadataForRange store items or schedule a retry with a doubling pause, and then pick
 * the next page. Each stored index gets one thumbnail download on an operation queue. A grid
 * request is answered from memory, then from the disk cache read on a background queue, or else
 * its handler is parked per index until that download ends and the download's priority is raised.
 * A changed count clears all of this through startOverWithCount, and every result returns to the
 * main thread through dispatchAsyncMain.
 */
#include "ExternalDataSource.h"

#include "AnalyticsManager.h"
#include "DispatchQueue.h"
#include "FullsizeFetcher.h"
#include "HTTPRequestOperation.h"
#include "ImageCache.h"
#include "NSNotificationCenter.h"
#include "NSOperationQueue.h"
#include "NotificationObserverToken.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"

#include <algorithm>

using platform::Error;
using platform::HTTPRequestOperation;
using platform::SystemLog;
using platform::UIImage;

namespace {

constexpr const char* logCategory = "ExternalDataSource";

// Index 12 with 10 photos gives "No photo at index 12 of 10.".
Error indexOutOfRangeError(int32_t index, uint64_t count)
{
    return Error::make(ExternalDataSource::errorDomain, ExternalDataSource::indexOutOfRangeErrorCode,
                       "No photo at index " + std::to_string(index) + " of " + std::to_string(count) + ".");
}

} // namespace

ExternalDataSource::ExternalDataSource() = default;

ExternalDataSource::~ExternalDataSource()
{
    // The queue exists only once the initialiser has run, so only an initialised source cancels
    // its downloads here.
    if (m_opQueue)
        cancelFetching();
    m_memoryWarningObservation.reset();
}

// weak_from_this is empty unless the object is already owned by a shared_ptr, so calling this
// before std::make_shared returns would leave every weak callback below without a source to reach.
void ExternalDataSource::initWithImageCache_fullsizeFetcher(std::shared_ptr<ImageCache> cache,
                                                            std::shared_ptr<FullsizeFetcher> fetcher)
{
    m_thumbnailCache = std::move(cache);
    m_fullsizeFetcher = std::move(fetcher);
    m_opQueue = std::make_unique<platform::NSOperationQueue>();
    m_opQueue->setName("ExternalDataSource thumbnails");
    m_opQueue->setMaxConcurrentOperationCount(maximumConcurrentDownloads);
    m_thumbnailWidthInPoints = QMUIAppearance::thumbnailWidthFor4upThumbnailGrid();
    m_retryPause = initialRetryPause;
    m_isFetchingCancelled = false;
    // Captured weakly so that the observer does not keep the source alive; delivery on the main
    // queue keeps the main-thread-only rule.
    std::weak_ptr<ExternalDataSource> weakSelf = weak_from_this();
    m_memoryWarningObservation = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
        [weakSelf](const platform::NSNotification&) {
            if (auto self = weakSelf.lock())
                self->receivedMemoryWarning();
        },
        platform::NSNotificationCenter::DeliveryQueue::Main);
}

// Does nothing here; a concrete source overrides it and answers with one of the two page
// callbacks.
void ExternalDataSource::requestPhotoMetadataForRange(Range range)
{
    (void)range;
}

// Does nothing here, so the completion is never called unless a concrete source overrides it.
void ExternalDataSource::fetchNumberOfPhotosWithCompletion(CountCompletion completion)
{
    (void)completion;
}

std::string ExternalDataSource::analyticsName() const
{
    std::string result = name();
    static constexpr std::string_view suffix = "DataSource";
    // Searching again from the erase point also removes back-to-back copies, so
    // "FooDataSourceDataSource" becomes "Foo".
    for (size_t at = result.find(suffix); at != std::string::npos; at = result.find(suffix, at))
        result.erase(at, suffix.size());
    return result;
}

// ---- Thumbnails ----

int64_t ExternalDataSource::numberOfThumbnails()
{
    // The count is unsigned and the grid's is signed, so anything above INT64_MAX is clamped.
    return int64_t(std::min<uint64_t>(m_numPhotos, uint64_t(INT64_MAX)));
}

void ExternalDataSource::requestThumbnailForIndex_withCompletionHandler(int32_t index, ThumbnailCompletion completion)
{
    if (!completion)
        return;
    // A negative index or one at or past the count fails at once, before anything is looked up or
    // downloaded.
    if (index < 0 || uint64_t(index) >= m_numPhotos) {
        completion(nullptr, indexOutOfRangeError(index, m_numPhotos));
        return;
    }
    const uint64_t at = uint64_t(index);
    // A hit here counts as a use, unlike memoryThumbnailForIndex, so it moves the entry away from
    // eviction.
    if (auto image = m_thumbnailForIndex.use(at)) {
        completion(std::move(image), std::nullopt);
        return;
    }
    auto item = m_metadataForIndex.find(at);
    // No description has been loaded yet, so the index is recorded for fetchNextMetadata to aim at
    // its page; the handler stays parked until storeItem loads that index.
    if (item == m_metadataForIndex.end()) {
        m_lastUnavailableIndex = at;
        wait(at, std::move(completion));
        return;
    }
    const std::string key = item->second.cacheKey();
    // The disk read runs off the main thread; only the result comes back to the main queue, where
    // the fields are touched.
    if (m_thumbnailCache && !key.empty() && m_thumbnailCache->hasImageForKey(key)) {
        std::weak_ptr<ExternalDataSource> weakSelf = weak_from_this();
        std::shared_ptr<ImageCache> cache = m_thumbnailCache;
        const double side = m_thumbnailWidthInPoints;
        platform::DispatchQueue::global().async([weakSelf, cache, key, side, at, completion = std::move(completion)] {
            std::shared_ptr<UIImage> image = cache->imageForKey(key);
            // A thumbnail written under another layout is downloaded again at this one's size.
            if (image && (image->size().width != side || image->size().height != side))
                image = nullptr;
            platform::dispatchAsyncMain([weakSelf, image, at, completion] {
                auto self = weakSelf.lock();
                // The source may have been destroyed while the read ran; the handler is then
                // dropped without being called.
                if (!self)
                    return;
                if (image) {
                    self->m_thumbnailForIndex.store(at, image);
                    completion(image, std::nullopt);
                } else {
                    // The cached image was missing or the wrong size, so this falls back to
                    // parking the handler and downloading.
                    self->wait(at, completion);
                }
            });
        });
        return;
    }
    wait(at, std::move(completion));
}

void ExternalDataSource::wait(uint64_t index, ThumbnailCompletion completion)
{
    // One handler per index: a second request for the same index replaces the first.
    m_delayedTaskForIndex[index] = std::move(completion);
    auto operation = m_opForIndex.find(index);
    if (operation != m_opForIndex.end())
        operation->second->setQueuePriority(platform::NSOperationQueuePriority::High);
    else
        fetchThumbnailForIndex(index);
}

// The download itself goes on at normal priority, so its thumbnail still reaches the memory and
// disk caches.
void ExternalDataSource::cancelThumbnailRequestForIndex(int32_t index)
{
    if (index < 0)
        return;
    m_delayedTaskForIndex.erase(uint64_t(index));
    auto operation = m_opForIndex.find(uint64_t(index));
    if (operation != m_opForIndex.end())
        operation->second->setQueuePriority(platform::NSOperationQueuePriority::Normal);
}

void ExternalDataSource::fetchThumbnailForIndex(uint64_t index)
{
    auto item = m_metadataForIndex.find(index);
    // Without a description there is no URL; a waiting handler stays parked until storeItem loads
    // the index.
    if (item == m_metadataForIndex.end() || !m_opQueue)
        return;
    // One download an index: a page stored again (a long page overlapping the next) reuses it.
    auto running = m_opForIndex.find(index);
    if (running != m_opForIndex.end()) {
        if (m_delayedTaskForIndex.contains(index))
            running->second->setQueuePriority(platform::NSOperationQueuePriority::High);
        return;
    }
    // A missing thumbnail URL becomes an empty string, and the request is still made with it.
    auto request = platform::HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
        item->second.thumbnailURL().value_or(std::string()),
        platform::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, m_thumbnailTimeout);
    request.httpShouldHandleCookies = false;
    request.httpShouldUsePipelining = true;
    auto operation = HTTPRequestOperation::operationWithRequest(std::move(request), platform::HTTPResponseKind::Image, m_client);
    operation->setMaximumImageSize(maximumThumbnailBytes, maximumThumbnailPixelSide);
    const double side = m_thumbnailWidthInPoints;
    // The crop to side × side runs with the download, so a thumbnail saved to disk later passes
    // the size check in requestThumbnailForIndex_withCompletionHandler.
    operation->setProcessingBlock([side](platform::HTTPResponseObject& result) {
        if (result.image)
            result.image = UIImageScaleAndCrop::centerCroppedImageWithSize(result.image, { side, side });
    });
    std::weak_ptr<ExternalDataSource> weakSelf = weak_from_this();
    // The operation's address tells this download apart from a newer one for the same index, made
    // after startOverWithCount.
    const HTTPRequestOperation* identity = operation.get();
    const std::string key = item->second.cacheKey();
    operation->setCompletionBlockWithSuccess_failure(
        [weakSelf, identity, index, key](platform::HTTPResponseObject& result) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // The map entry is removed before anything else, so a later request for the index
            // starts a new download instead of raising the priority of one that has finished.
            self->forgetDownload(index, identity);
            if (!result.image)
                return;
            auto image = UIImage::imageWithCGImage(result.image);
            if (!image)
                return;
            self->m_thumbnailForIndex.store(index, image);
            // The handler is called on a later main-queue turn, never inside this completion
            // block.
            if (auto handler = self->takeHandler(index))
                callLater(std::move(handler), image, std::nullopt);
            if (self->m_thumbnailCache)
                self->m_thumbnailCache->queueImage_withKey(image, key);
        },
        [weakSelf, identity, index](const platform::HTTPResponse&, const Error& error) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            self->forgetDownload(index, identity);
            if (auto handler = self->takeHandler(index))
                callLater(std::move(handler), nullptr, error);
        });
    // High only when the grid is already waiting for this index; a download started from a stored
    // page waits its turn.
    operation->setQueuePriority(m_delayedTaskForIndex.contains(index) ? platform::NSOperationQueuePriority::High
                                                                      : platform::NSOperationQueuePriority::Normal);
    m_opForIndex[index] = operation;
    m_opQueue->addOperation(operation);
}

void ExternalDataSource::forgetDownload(uint64_t index, const HTTPRequestOperation* identity)
{
    auto operation = m_opForIndex.find(index);
    // A completion whose operation has been replaced leaves the newer entry in place.
    if (operation != m_opForIndex.end() && operation->second.get() == identity)
        m_opForIndex.erase(operation);
}

QMGridViewDataSource::ThumbnailCompletion ExternalDataSource::takeHandler(uint64_t index)
{
    auto waiting = m_delayedTaskForIndex.find(index);
    if (waiting == m_delayedTaskForIndex.end())
        return {};
    ThumbnailCompletion handler = std::move(waiting->second);
    m_delayedTaskForIndex.erase(waiting);
    return handler;
}

void ExternalDataSource::callLater(ThumbnailCompletion handler, std::shared_ptr<UIImage> image,
                                   std::optional<Error> error)
{
    // Handlers are always called on the main queue, asynchronously, even when the result is
    // already at hand.
    platform::dispatchAsyncMain([handler = std::move(handler), image = std::move(image), error = std::move(error)] {
        handler(image, error);
    });
}

std::shared_ptr<UIImage> ExternalDataSource::memoryThumbnailForIndex(uint64_t index) const
{
    return m_thumbnailForIndex.peek(index);
}

std::shared_ptr<HTTPRequestOperation> ExternalDataSource::downloadForIndex(uint64_t index) const
{
    auto found = m_opForIndex.find(index);
    return found == m_opForIndex.end() ? nullptr : found->second;
}

void ExternalDataSource::releaseCaches()
{
    // Only the memory thumbnails go; the disk cache, the descriptions and the downloads stay.
    m_thumbnailForIndex.clear();
}

void ExternalDataSource::receivedMemoryWarning()
{
    m_thumbnailForIndex.clear();
}

// ---- Pages of descriptions ----

void ExternalDataSource::didGetMetadata_forRange(std::vector<PhotoMetadata> metadata, Range range)
{
    // After cancelFetching, replies are ignored until startOverWithCount clears the flag.
    if (m_isFetchingCancelled)
        return;
    if (range.location == 0)
        m_firstPageFailed = false;
    const uint64_t count = metadata.size();
    // A short page ends paging: the count becomes the number of descriptions stored so far. With
    // 100 photos and pages of 50, a second page of 30 leaves 80 stored, so the count becomes 80.
    if (count < range.length) {
        SystemLog::notice(logCategory, "WARNING: ExternalDataSource expected ", std::to_string(range.length),
                          " metadata, got ", std::to_string(count),
                          ".  We will update the view and stop loading metadata.");
        storeItems(std::move(metadata), range.location);
        m_numPhotos = m_metadataForIndex.size();
        if (m_reloadCallback)
            m_reloadCallback();
        return;
    }
    // A full page resets the back-off for the next failure.
    m_retryPause = initialRetryPause;
    storeItems(std::move(metadata), range.location);
    // While suspended, resumeFetching asks for the next page instead.
    if (!isSuspended())
        fetchNextMetadata();
}

void ExternalDataSource::storeItems(std::vector<PhotoMetadata> metadata, uint64_t location)
{
    // The grid never shows an index at or past the count, and a changed count starts the source
    // over anyway: a reply far longer than asked for must not start a download for each of its items.
    for (size_t i = 0; i < metadata.size(); ++i) {
        // The first test comes first so that m_numPhotos - location cannot wrap. With 100 photos,
        // location 90 and 20 items, only items 0 to 9 are stored.
        if (location > m_numPhotos || i >= m_numPhotos - location)
            break;
        storeItem(std::move(metadata[i]), location + i);
    }
}

void ExternalDataSource::storeItem(PhotoMetadata item, uint64_t index)
{
    const std::string key = item.cacheKey();
    m_metadataForIndex.insert_or_assign(index, std::move(item));
    // A thumbnail already on disk needs no download; it is read here on the main thread, and only
    // when a handler is waiting.
    if (m_thumbnailCache && !key.empty() && m_thumbnailCache->hasImageForKey(key)) {
        if (!m_delayedTaskForIndex.contains(index))
            return;
        if (auto image = m_thumbnailCache->imageForKey(key))
            callLater(takeHandler(index), std::move(image), std::nullopt);
        else
            fetchThumbnailForIndex(index);
        return;
    }
    fetchThumbnailForIndex(index);
}

void ExternalDataSource::failedToGetMetadataForRange(Range range)
{
    if (m_isFetchingCancelled)
        return;
    if (range.location == 0)
        m_firstPageFailed = true;
    scheduleRetry();
}

void ExternalDataSource::scheduleRetry()
{
    std::weak_ptr<ExternalDataSource> weakSelf = weak_from_this();
    // Counted so that resumeFetching can tell whether a retry is still due to fire.
    ++m_pendingRetries;
    platform::RunLoop::main().postAfter(m_retryPause, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        --self->m_pendingRetries;
        // A retry that falls due while suspended does nothing; resumeFetching then asks again.
        if (self->isSuspended() || self->m_isFetchingCancelled)
            return;
        self->retryFirstPageOrFetchNext();
    });
    // The pause goes 0.1, 0.2, 0.4 … seconds and stops at maximumRetryPause.
    m_retryPause = std::min(m_retryPause * 2, maximumRetryPause);
}

void ExternalDataSource::retryFirstPageOrFetchNext()
{
    // The first page is asked for again only while index 0 is still missing, and the flag is
    // cleared first so that a single retry goes out.
    if (m_firstPageFailed && !has(0)) {
        m_firstPageFailed = false;
        if (m_pageSize > 0 && m_numPhotos > 0) {
            requestPhotoMetadataForRange({ 0, std::min(m_numPhotos, m_pageSize) });
            return;
        }
    }
    fetchNextMetadata();
}

void ExternalDataSource::requestPage(uint64_t page)
{
    const uint64_t location = page * m_pageSize;
    // The last page is clipped: 120 photos, pages of 50 and page 2 give location 100 and length
    // 20. Callers pass a page that starts below the count.
    requestPhotoMetadataForRange({ location, std::min(m_pageSize, m_numPhotos - location) });
}

// Page 0 is never asked for here; the factory, startOverWithCount and retryFirstPageOrFetchNext
// ask for it.
void ExternalDataSource::fetchNextMetadata()
{
    const uint64_t P = m_pageSize;
    const uint64_t N = m_numPhotos;
    const uint64_t L = m_lastUnavailableIndex;
    if (P == 0) {
        if (!m_reportedZeroPageSize) {
            m_reportedZeroPageSize = true;
            SystemLog::error(logCategory, "ERROR: ", name(), " has a page size of 0, so no page of photos is requested.");
        }
        return;
    }
    // An index at or past the count is never a target: its page would come back short and cut
    // the count below photos that exist.
    auto isTarget = [&](uint64_t index) { return index < N && !has(index); };
    std::optional<uint64_t> target;
    // The page the grid last waited on comes first, then the page after it, then the page before
    // it.
    if (isTarget(L))
        target = L;
    else if (L < N && L + P < N && isTarget(L + P))
        target = L + P;
    else if (L > P && isTarget(L - P))
        target = L - P;
    // With pages of 50 and 120 photos, where index 0 is loaded and L is 0, index 50 is missing, so
    // page 1 is asked for.
    if (target && *target / P != 0) {
        requestPage(*target / P);
        return;
    }
    // With fewer than two photos there is nothing past index 0 to look for.
    if (N < 2)
        return;
    // This scans index 1, 1 + P, 1 + 2P …. A gap found at index 1 lies in page 0, which is left to
    // the first-page paths, so nothing is asked for.
    for (uint64_t d = 1; d < N; d += P) {
        if (has(d))
            continue;
        if (d >= P)
            requestPage(d / P);
        return;
    }
}

// ---- Count, selection and the source's state ----

void ExternalDataSource::verifyNumberOfMetadataWithChangedCallback(ChangedCallback callback)
{
    std::weak_ptr<ExternalDataSource> weakSelf = weak_from_this();
    // Only a count that differs from the current one starts the source over; the callback says
    // whether it did.
    fetchNumberOfPhotosWithCompletion([weakSelf, callback = std::move(callback)](uint64_t count, std::optional<Error> error) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // One lost reply must not blank the grid the user is looking at: nothing is reset.
        if (error) {
            SystemLog::error(logCategory, "ERROR fetching number of photos: ", error->description);
            if (callback)
                callback(false);
            return;
        }
        const bool changed = count != self->m_numPhotos;
        if (changed)
            self->startOverWithCount(count);
        if (callback)
            callback(changed);
    });
}

// Parked handlers are dropped without being called, and the downloads are cancelled. A cancelled
// download's completion finds its entry gone, or a newer one with another identity, and leaves it
// alone.
void ExternalDataSource::startOverWithCount(uint64_t count)
{
    m_numPhotos = count;
    if (m_opQueue)
        m_opQueue->cancelAllOperations();
    m_metadataForIndex.clear();
    m_delayedTaskForIndex.clear();
    m_thumbnailForIndex.clear();
    m_opForIndex.clear();
    m_retryPause = initialRetryPause;
    m_isFetchingCancelled = false;
    m_firstPageFailed = false;
    if (m_pageSize == 0) {
        fetchNextMetadata(); // says why nothing is requested
        return;
    }
    // An empty collection asks for nothing.
    if (m_numPhotos > 0)
        requestPhotoMetadataForRange({ 0, std::min(m_numPhotos, m_pageSize) });
}

void ExternalDataSource::selectedImageAtIndex(uint64_t index)
{
    // The url stays empty when the index has no description or no full-size address; the fetcher
    // is called in every case.
    std::optional<std::string> url;
    auto item = m_metadataForIndex.find(index);
    if (item != m_metadataForIndex.end()) {
        url = item->second.fullsizeURL();
        if (url)
            AnalyticsManager::sharedAnalyticsManager().logEvent_attributes(downloadAnalyticsEvent,
                                                                           { { "source", analyticsName() } });
        else
            SystemLog::error(logCategory, "ERROR getting fullsize URL from metadata");
    } else {
        SystemLog::error(logCategory, "ERROR getting metadata for index ", std::to_string(index));
    }
    if (m_fullsizeFetcher)
        m_fullsizeFetcher->selectedPhotoAtURL(url);
}

bool ExternalDataSource::isSuspended() const
{
    // A source that was never initialised has no queue and counts as running.
    return m_opQueue && m_opQueue->isSuspended();
}

void ExternalDataSource::suspendFetching()
{
    if (m_opQueue)
        m_opQueue->setSuspended(true);
}

void ExternalDataSource::resumeFetching()
{
    if (!isSuspended())
        return;
    m_opQueue->setSuspended(false);
    // A first page whose retry fell due while suspended is asked for now.
    if (m_firstPageFailed && m_pendingRetries == 0 && !m_isFetchingCancelled)
        retryFirstPageOrFetchNext();
    else
        fetchNextMetadata();
}

void ExternalDataSource::cancelFetching()
{
    // Cleared before cancelling, so completions of the cancelled downloads find no entry to
    // remove.
    m_opForIndex.clear();
    if (m_opQueue) {
        // Cancelled first: a queue let go first would start waiting downloads in between.
        m_opQueue->cancelAllOperations();
        m_opQueue->setSuspended(false);
    }
    // Later page replies and retries are ignored until startOverWithCount.
    m_isFetchingCancelled = true;
}
