/*
 * Serves image requests at a target size. request finds the asset's photo file and keys it by
 * path, size, modification time and delivered size. It answers at once from an LRU memory cache,
 * or else queues a Job and starts detached decoder threads. Each decoder takes the newest waiting
 * job and first tries the freedesktop thumbnail cache. Failing that, it decodes the file reduced,
 * then scales and may crop the image, caches it in memory, posts the result to a serial result
 * queue and stores a new disk thumbnail. One mutex guards the queue, the live-request map, the
 * cache, the counters and every job's cancelled flag; m_idle lets the destructor and waitUntilIdle
 * wait for the work to drain.
 */
#include "PHImageThumbnailRequests.h"

#include "DispatchQueue.h"
#include "FreedesktopThumbnailCache.h"
#include "ImageDrawing.h"
#include "ImageSource.h"
#include "NSNotificationCenter.h"
#include "PHAsset.h"
#include "PHAssetResource.h"
#include "PhotosErrors.h"
#include "RawImageConversion.h"
#include "UIApplicationMemoryWarning.h"
#include "UIImage.h"
#include "UTType.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace platform {

namespace {

// The size an image is delivered at, upright, and for an exact aspect fill the centre cut of it.
struct DeliveredSize {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t cropWidth = 0; // 0: no cut
    uint32_t cropHeight = 0;
};

// Sizes beyond any screen are refused before anything is decoded.
constexpr double largestTargetSide = 16384;

// One scale for both sides, capped at 1 so the photo is never enlarged: fit takes the smaller
// ratio, fill the larger. E.g. a 4000x3000 photo for a 200x200 target has ratios 0.05 and 0.0667;
// fit gives 200x150, fill gives 267x200 (ceil of 266.67), and Exact fill then cuts 200x200 from
// its centre.
DeliveredSize deliveredSize(uint32_t photoWidth, uint32_t photoHeight, CGSize target, PHImageContentMode mode,
                            PHImageRequestOptionsResizeMode resize)
{
    const double widthScale = target.width / photoWidth;
    const double heightScale = target.height / photoHeight;
    const bool fill = mode == PHImageContentMode::AspectFill;
    const double scale = std::min(1.0, fill ? std::max(widthScale, heightScale) : std::min(widthScale, heightScale));
    // Filling rounds up, so that the image covers the target; fitting rounds down, so that it stays inside.
    auto side = [&](uint32_t length) {
        const double scaled = length * scale;
        // The 1e-6 nudges absorb floating-point error, so a product meant to be 200 is neither
        // floored to 199 nor ceiled to 201.
        const double rounded = fill ? std::ceil(scaled - 1e-6) : std::floor(scaled + 1e-6);
        // Each side is at least 1 pixel and at most the photo's own; e.g. a 10000x10 photo fit
        // into 100x100 scales its height to 0.1, which becomes 1.
        return uint32_t(std::clamp(rounded, 1.0, double(length)));
    };
    DeliveredSize size { side(photoWidth), side(photoHeight), 0, 0 };
    // Only exact aspect fill is cut; each cut side is the rounded target side, at least 1, never
    // more than the scaled side.
    if (fill && resize == PHImageRequestOptionsResizeMode::Exact) {
        size.cropWidth = std::min(size.width, uint32_t(std::max(1.0, std::round(target.width))));
        size.cropHeight = std::min(size.height, uint32_t(std::max(1.0, std::round(target.height))));
    }
    return size;
}

// The photo resource an image shows: the full-size rendition holds the user's adjustments.
std::shared_ptr<PHAssetResource> photoResource(const PHAsset& asset, PHImageRequestOptionsVersion version)
{
    // A single pass: for Current a full-size rendition wins at once; otherwise the first Photo
    // resource seen is kept, and with none the result is null.
    std::shared_ptr<PHAssetResource> photo;
    for (const auto& resource : PHAssetResource::assetResourcesForAsset(asset)) {
        if (resource->type() == PHAssetResourceType::FullSizePhoto && version == PHImageRequestOptionsVersion::Current)
            return resource;
        if (resource->type() == PHAssetResourceType::Photo && !photo)
            photo = resource;
    }
    return photo;
}

// The image reduced (area filter) to width x height, never enlarged.
std::shared_ptr<Image> reduced(const std::shared_ptr<Image>& image, uint32_t width, uint32_t height)
{
    // Capping at the upright size means a delivered size larger than the decoded source yields the
    // source's own size.
    const UprightSize upright = uprightSizeOfImage(*image);
    return uprightImageAtSize(image, std::min(width, upright.width), std::min(height, upright.height));
}

std::shared_ptr<Image> centreCut(const std::shared_ptr<Image>& image, uint32_t width, uint32_t height)
{
    // A cut at least as large as the image on both sides returns the same image; otherwise the
    // offsets split the excess, rounding down, so a 267-wide image cut to 200 starts at column 33.
    if (width >= image->pixelWidth() && height >= image->pixelHeight())
        return image;
    width = std::min(width, image->pixelWidth());
    height = std::min(height, image->pixelHeight());
    const uint32_t left = (image->pixelWidth() - width) / 2;
    const uint32_t top = (image->pixelHeight() - height) / 2;
    // The row copy takes 4 bytes per pixel from the source's pixel accessor and keeps the source's
    // alpha info.
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = image->pixel(left, top + y);
        pixels.insert(pixels.end(), row, row + size_t(width) * 4);
    }
    return Image::imageWithPixels(width, height, std::move(pixels), image->alphaInfo());
}

// The photo upright with its longer side at most maxPixelSize, through the cheapest reduced
// decode its format offers.
std::shared_ptr<Image> decodeUpright(const std::string& path, const std::string& typeIdentifier, uint32_t maxPixelSize,
                                     std::string* failure)
{
    // Camera raw files go through RawImageConversion's preview path; every other type goes through
    // ImageSource's thumbnail decode.
    if (UTType::conformsTo(typeIdentifier, UTType::cameraRawImage))
        return RawImageConversion::uprightPreviewOfRawFile(path, maxPixelSize, failure);
    auto image = ImageSource::uprightThumbnailAtPath_maxPixelSize(path, maxPixelSize);
    if (!image)
        *failure = "the photo cannot be decoded";
    return image;
}

Error decodeError(const std::string& why)
{
    return Error::make(PHPhotosErrorDomain, PHPhotosErrorInvalid, "The photo's image cannot be made (" + why + ").");
}

} // namespace

// One request's state, shared by the live map, the waiting list, a decoder thread and the result
// queue's closure; only cancelled changes after the job is queued.
struct PHImageThumbnailRequests::Job {
    PHImageRequestID requestID = PHInvalidImageRequestID;
    ResultHandler handler;
    std::string path;
    std::string typeIdentifier;
    FreedesktopThumbnailCache::FileVersion version;
    uint32_t photoWidth = 0; // 0 when the library does not know the photo's size
    uint32_t photoHeight = 0;
    CGSize target;
    PHImageContentMode contentMode = PHImageContentMode::AspectFit;
    PHImageRequestOptionsResizeMode resizeMode = PHImageRequestOptionsResizeMode::Fast;
    // cacheKey names one delivered image; fileKey names one version of the file, so it matches any
    // cached size of it.
    std::string cacheKey;
    std::string fileKey;
    bool cancelled = false; // under the requests' mutex
};

// At least one decoder is allowed whatever the configuration asks; an empty folder leaves
// m_diskCache null, which the decode loop reads as no disk cache.
PHImageThumbnailRequests::PHImageThumbnailRequests(const PHImageManager::Configuration& configuration)
    : m_maximumDecodes(std::max(1, configuration.maximumConcurrentDecodes))
    , m_memoryCacheLimit(configuration.memoryCacheBytes)
    , m_diskCache(configuration.thumbnailCacheDirectory.empty()
                      ? nullptr
                      : std::make_unique<FreedesktopThumbnailCache>(configuration.thumbnailCacheDirectory))
    , m_resultQueue(DispatchQueue::makeSerial("PHImageManager results"))
{
    m_memoryWarningObservation = NSNotificationCenter::defaultCenter().addObserverForName(
        UIApplicationDidReceiveMemoryWarningNotification, nullptr, [this](const NSNotification&) { clearMemoryCache(); });
}

// The observer captures this, so it goes first. Then, under the lock, new decoders are stopped,
// live jobs are marked cancelled so running decodes don't answer, and waiting jobs are dropped.
// The wait returns once every decoder thread has left decodeLoop.
PHImageThumbnailRequests::~PHImageThumbnailRequests()
{
    m_memoryWarningObservation.reset();
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    for (auto& [identifier, job] : m_live)
        job->cancelled = true;
    m_waiting.clear();
    m_live.clear();
    m_idle.wait(lock, [this] { return m_runningDecoders == 0; });
    lock.unlock();
    // Waits for the results already given to it.
    m_resultQueue.reset();
}

PHImageRequestID PHImageThumbnailRequests::request(const PHAsset& asset, CGSize targetSize, PHImageContentMode contentMode,
                                                   const PHImageRequestOptions& options, ResultHandler resultHandler)
{
    auto job = std::make_shared<Job>();
    {
        std::lock_guard lock(m_mutex);
        // If the counter yields PHInvalidImageRequestID, the next value is taken, so a request
        // never gets the invalid ID.
        job->requestID = ++m_lastRequestID;
        if (job->requestID == PHInvalidImageRequestID)
            job->requestID = ++m_lastRequestID;
    }
    job->handler = std::move(resultHandler);
    // Each early failure still returns its ID and answers through deliver on the result queue;
    // with no job passed, nothing is looked up in m_live.
    auto fail = [&](const Error& error) {
        deliver(job->requestID, job->handler, nullptr, PHImageManager::infoWithError(error), nullptr);
        return job->requestID;
    };
    // Written as a negation so that NaN, which fails every comparison, is refused too; both sides
    // must lie in 1...16384.
    if (!(targetSize.width >= 1 && targetSize.height >= 1 && targetSize.width <= largestTargetSide
          && targetSize.height <= largestTargetSide))
        return fail(Error::make(PHPhotosErrorDomain, PHPhotosErrorInvalid, "The target size is not one an image can have."));
    const auto resource = photoResource(asset, options.version);
    if (!resource || resource->m_path.empty())
        return fail(Error::make(PHPhotosErrorDomain, PHPhotosErrorMissingResource, "The asset has no photo."));
    const auto version = FreedesktopThumbnailCache::versionOfFile(resource->m_path);
    if (!version)
        return fail(Error::make(PHPhotosErrorDomain, PHPhotosErrorMissingResource, "The photo's file cannot be read."));
    job->path = resource->m_path;
    job->typeIdentifier = resource->uniformTypeIdentifier();
    job->version = *version;
    // The asset's recorded size is used only when both sides are positive and fit in 32 bits;
    // otherwise it stays 0 and is worked out after the decode.
    if (asset.pixelWidth() > 0 && asset.pixelHeight() > 0 && asset.pixelWidth() <= UINT32_MAX && asset.pixelHeight() <= UINT32_MAX) {
        job->photoWidth = uint32_t(asset.pixelWidth());
        job->photoHeight = uint32_t(asset.pixelHeight());
    }
    job->target = targetSize;
    job->contentMode = contentMode;
    job->resizeMode = options.resizeMode;
    // A file rewritten within the same second is another version here, though not on disk.
    job->fileKey = job->path + '\n' + std::to_string(version->size) + '\n' + std::to_string(version->modificationSeconds) + '.'
                   + std::to_string(version->modificationNanoseconds);
    // Without the photo's size the delivered size is known only after the decode; the key then
    // names the request instead.
    if (job->photoWidth > 0) {
        // The key holds the delivered size and cut, e.g. "200x150/0x0" for a fit; different
        // targets that give the same image share one cache entry.
        const DeliveredSize size = deliveredSize(job->photoWidth, job->photoHeight, targetSize, contentMode, options.resizeMode);
        job->cacheKey = job->fileKey + '\n' + std::to_string(size.width) + 'x' + std::to_string(size.height) + '/'
                        + std::to_string(size.cropWidth) + 'x' + std::to_string(size.cropHeight);
    } else {
        job->cacheKey = job->fileKey + "\nfor " + std::to_string(targetSize.width) + 'x' + std::to_string(targetSize.height) + '/'
                        + std::to_string(int(contentMode)) + '/' + std::to_string(int(options.resizeMode));
    }

    std::shared_ptr<UIImage> ready;
    std::shared_ptr<UIImage> degraded;
    {
        std::lock_guard lock(m_mutex);
        // The cache miss and the job's entry into m_live and m_waiting share one lock, and
        // decoders start before it is released, so one may take the job at once.
        ready = cachedLocked(job->cacheKey);
        if (!ready && options.deliveryMode == PHImageRequestOptionsDeliveryMode::Opportunistic)
            degraded = anyCachedOfFileLocked(job->fileKey);
        if (!ready) {
            m_live.emplace(job->requestID, job);
            m_waiting.push_back(job);
            startDecodersLocked();
        }
    }
    const Value requestInfo = Value::dictionary({ { PHImageResultRequestIDKey, Value(int64_t(job->requestID)) } });
    if (ready) {
        job->handler(std::move(ready), requestInfo);
    } else if (degraded) {
        Value info = requestInfo;
        info.set(PHImageResultIsDegradedKey, Value(true));
        job->handler(std::move(degraded), info);
    }
    return job->requestID;
}

void PHImageThumbnailRequests::cancel(PHImageRequestID requestID)
{
    std::lock_guard lock(m_mutex);
    // Only live requests can be cancelled. A job being decoded is already off m_waiting, so only
    // its flag matters: finishJob and the result closure both check it.
    const auto live = m_live.find(requestID);
    if (live == m_live.end())
        return;
    const std::shared_ptr<Job> job = live->second;
    job->cancelled = true;
    m_live.erase(live);
    std::erase(m_waiting, job);
    // Removing a waiting job may be what waitUntilIdle is waiting for.
    m_idle.notify_all();
}

void PHImageThumbnailRequests::startDecodersLocked()
{
    // A thread busy with a decode takes no waiting request until it is done: count only the free ones.
    while (!m_stopping && m_runningDecoders < m_maximumDecodes && size_t(m_runningDecoders - m_busyDecoders) < m_waiting.size()) {
        // E.g. with 2 threads running and 1 busy, one is free; a second waiting job starts a third
        // thread, within m_maximumDecodes.
        ++m_runningDecoders;
        // Detached, so the destructor learns the threads are gone only from m_runningDecoders
        // reaching zero.
        std::thread([this] { decodeLoop(); }).detach();
    }
}

void PHImageThumbnailRequests::decodeLoop()
{
    bool busy = false;
    for (;;) {
        std::shared_ptr<Job> job;
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(m_mutex);
            // The busy count taken on the previous pass is undone here, under the lock, before the
            // next job is taken.
            if (busy)
                --m_busyDecoders;
            busy = false;
            if (m_waiting.empty() || m_stopping) {
                // The destructor waits for this under the same lock, and nothing is touched after it.
                --m_runningDecoders;
                m_idle.notify_all();
                return;
            }
            // The back of m_waiting holds the latest request, so the newest requests decode first.
            job = std::move(m_waiting.back());
            m_waiting.pop_back();
            ++m_decodes;
            ++m_busyDecoders;
            busy = true;
            // The test hook is copied under the lock and called outside it with the job's path.
            hook = m_decodeStartHook;
        }
        if (hook)
            hook(job->path);

        uint32_t photoWidth = job->photoWidth;
        uint32_t photoHeight = job->photoHeight;
        // Without the photo's size, enough for a target of the photo's proportions either way up.
        uint32_t longerSide = uint32_t(std::ceil(2 * std::max(job->target.width, job->target.height)));
        if (photoWidth > 0) {
            const DeliveredSize size = deliveredSize(photoWidth, photoHeight, job->target, job->contentMode, job->resizeMode);
            longerSide = std::max(size.width, size.height);
        }
        // 0: the disk cache holds no thumbnail this large, or there is none.
        const uint32_t cacheSide = m_diskCache ? FreedesktopThumbnailCache::folderSideCovering(longerSide).value_or(0) : 0;

        std::shared_ptr<Image> source;
        bool fromDisk = false;
        if (cacheSide > 0) {
            // A thumbnail of the photo's own size, when the photo is smaller than the folder's.
            const uint32_t photoLonger = std::max(photoWidth, photoHeight);
            // A large thumbnail covers what a normal one would.
            std::vector<uint32_t> sides { cacheSide };
            if (cacheSide != FreedesktopThumbnailCache::largeSide)
                sides.push_back(FreedesktopThumbnailCache::largeSide);
            for (uint32_t side : sides) {
                if (source)
                    break;
                auto cached = m_diskCache->thumbnailForFile(job->path, job->version, side);
                const uint32_t cachedLonger = cached ? std::max(cached->pixelWidth(), cached->pixelHeight()) : 0;
                // A disk thumbnail is used when its longer side reaches the needed side, or the
                // photo's own longer side when that is known.
                if (cached && (cachedLonger >= longerSide || (photoLonger > 0 && cachedLonger >= photoLonger))) {
                    source = std::move(cached);
                    fromDisk = true;
                    std::lock_guard lock(m_mutex);
                    ++m_diskHits;
                }
            }
        }
        std::string failure;
        if (!source)
            source = decodeUpright(job->path, job->typeIdentifier, cacheSide > 0 ? cacheSide : longerSide, &failure);
        if (!source) {
            finishJob(job, nullptr, decodeError(failure));
            continue;
        }
        if (photoWidth == 0) {
            // The decode is of the photo's proportions; a thumbnail smaller than asked is the photo whole.
            const double scale = std::max(1.0, double(cacheSide > 0 ? cacheSide : longerSide) / std::max(source->pixelWidth(), source->pixelHeight()));
            photoWidth = uint32_t(std::lround(source->pixelWidth() * scale));
            photoHeight = uint32_t(std::lround(source->pixelHeight() * scale));
        }
        const DeliveredSize size = deliveredSize(photoWidth, photoHeight, job->target, job->contentMode, job->resizeMode);
        // reduced never enlarges, so a source smaller than the delivered size is handed over at
        // its own size.
        std::shared_ptr<Image> delivered = reduced(source, size.width, size.height);
        if (delivered && size.cropWidth > 0)
            delivered = centreCut(delivered, size.cropWidth, size.cropHeight);
        if (!delivered) {
            finishJob(job, nullptr, decodeError("the decoded photo cannot be reduced"));
            continue;
        }
        // finishJob caches the image in memory before checking cancellation, and a failed job
        // leaves the loop through continue without a disk store.
        finishJob(job, UIImage::imageWithCGImage(delivered), std::nullopt);
        // Stored after the result went out: the grid waits for the image, not for the file.
        if (cacheSide > 0 && !fromDisk)
            m_diskCache->storeThumbnail(job->path, job->version, cacheSide, *source);
    }
}

void PHImageThumbnailRequests::finishJob(const std::shared_ptr<Job>& job, std::shared_ptr<UIImage> image,
                                         const std::optional<Error>& error)
{
    {
        std::lock_guard lock(m_mutex);
        // A cancelled decode still fills the memory cache, so later requests for the same key are
        // served from it.
        if (image)
            keepLocked(job->cacheKey, job->fileKey, image);
        if (job->cancelled)
            return;
    }
    Value info = error ? PHImageManager::infoWithError(*error) : Value::dictionary({});
    // The job goes with the result so the queue can check cancellation again just before
    // answering.
    deliver(job->requestID, job->handler, std::move(image), std::move(info), job);
}

void PHImageThumbnailRequests::deliver(PHImageRequestID requestID, ResultHandler handler, std::shared_ptr<UIImage> image, Value info,
                                       std::shared_ptr<Job> job)
{
    // Info that is not a dictionary is replaced by an empty one so the request ID can always be
    // set.
    if (!info.isDictionary())
        info = Value::dictionary({});
    info.set(PHImageResultRequestIDKey, Value(int64_t(requestID)));
    {
        std::lock_guard lock(m_mutex);
        // Counted before posting, so waitUntilIdle treats the result as outstanding until its
        // closure has run.
        ++m_pendingResults;
    }
    m_resultQueue->async([this, job = std::move(job), handler = std::move(handler), image = std::move(image), info = std::move(info)] {
        bool answer = true;
        {
            std::lock_guard lock(m_mutex);
            // A request cancelled while its result waited here no longer answers.
            if (job) {
                answer = !job->cancelled;
                // The request leaves m_live only when its answer runs, so it stays cancellable
                // while the result waits on the queue.
                m_live.erase(job->requestID);
            }
        }
        // The handler runs outside the lock; the pending count drops only after it returns.
        if (answer && handler)
            handler(image, info);
        std::lock_guard lock(m_mutex);
        --m_pendingResults;
        m_idle.notify_all();
    });
}

std::shared_ptr<UIImage> PHImageThumbnailRequests::cachedLocked(const std::string& key)
{
    const auto found = m_cache.find(key);
    if (found == m_cache.end())
        return nullptr;
    // A hit moves the entry to the back, the most recently used end; eviction takes from the
    // front.
    m_cacheOrder.splice(m_cacheOrder.end(), m_cacheOrder, found->second);
    return found->second->image;
}

std::shared_ptr<UIImage> PHImageThumbnailRequests::anyCachedOfFileLocked(const std::string& fileKey)
{
    // Searched from most to least recently used, without reordering the entries.
    for (auto entry = m_cacheOrder.rbegin(); entry != m_cacheOrder.rend(); ++entry) {
        if (entry->fileKey == fileKey)
            return entry->image;
    }
    return nullptr;
}

void PHImageThumbnailRequests::keepLocked(const std::string& key, const std::string& fileKey, std::shared_ptr<UIImage> image)
{
    // An image without a CGImage counts as 0 bytes; one larger than the whole limit is not kept.
    const size_t bytes = image->CGImage() ? size_t(image->CGImage()->bytesPerRow()) * image->CGImage()->pixelHeight() : 0;
    if (bytes > m_memoryCacheLimit)
        return;
    // A key already held is replaced, and its bytes are taken out of the total first.
    if (const auto found = m_cache.find(key); found != m_cache.end()) {
        m_cacheBytes -= found->second->bytes;
        m_cacheOrder.erase(found->second);
        m_cache.erase(found);
    }
    m_cacheOrder.push_back({ key, fileKey, std::move(image), bytes });
    m_cache[key] = std::prev(m_cacheOrder.end());
    m_cacheBytes += bytes;
    // Least recently used entries go first; e.g. at a 32 MiB limit holding 31 MiB, a new 2 MiB
    // image evicts from the front until the total is at most 32 MiB.
    while (m_cacheBytes > m_memoryCacheLimit && !m_cacheOrder.empty()) {
        m_cacheBytes -= m_cacheOrder.front().bytes;
        m_cache.erase(m_cacheOrder.front().key);
        m_cacheOrder.pop_front();
    }
}

void PHImageThumbnailRequests::clearMemoryCache()
{
    std::lock_guard lock(m_mutex);
    // Only the memory cache is emptied; the disk cache and the queued requests are left as they
    // are.
    m_cacheOrder.clear();
    m_cache.clear();
    m_cacheBytes = 0;
}

size_t PHImageThumbnailRequests::memoryCacheBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_cacheBytes;
}

size_t PHImageThumbnailRequests::decodeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_decodes;
}

size_t PHImageThumbnailRequests::diskCacheHitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_diskHits;
}

// The hook is called on the decoder thread with the photo's path just before each job's disk
// lookup and decode.
void PHImageThumbnailRequests::setDecodeStartHookForTesting(std::function<void(const std::string& path)> hook)
{
    std::lock_guard lock(m_mutex);
    m_decodeStartHook = std::move(hook);
}

void PHImageThumbnailRequests::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    // Woken by cancel, by decoders leaving and by answered results; a request arriving during the
    // wait can start new work.
    m_idle.wait(lock, [this] { return m_waiting.empty() && m_runningDecoders == 0 && m_pendingResults == 0; });
}

} // namespace platform
