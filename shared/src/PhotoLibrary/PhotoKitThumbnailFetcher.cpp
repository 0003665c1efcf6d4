/*
 * Tracks one image request and at most one waiting promise per asset, and keeps prefetched
 * thumbnails in a byte-bounded, oldest-first cache, all inside a State that result handlers and
 * the memory-warning observer reach only through weak pointers. A promise or prefetch calls
 * startRequestForAsset, which records a Running entry with a fresh token before asking the image
 * manager. requestAnswered matches that token, then either settles the waiting resolver or caches
 * the image. Every path changes State under its lock but calls the image manager or a resolver
 * only after releasing it.
 */
#include "PhotoKitThumbnailFetcher.h"

#include "NSNotificationCenter.h"
#include "PHAsset.h"
#include "UIApplicationMemoryWarning.h"
#include "UIDevice.h"
#include "UIImage.h"

using platform::PHAsset;
using platform::PHImageManager;
using platform::UIImage;

namespace {

size_t pixelBytesOf(const UIImage& image)
{
    const auto& pixels = image.CGImage();
    // Counts the row stride times the height, so row padding is included; an image without a
    // CGImage counts as zero bytes.
    return pixels ? size_t(pixels->bytesPerRow()) * pixels->pixelHeight() : 0;
}

class DefaultImageManager : public PhotoKitThumbnailFetcher::ImageManager {
public:
    platform::PHImageRequestID requestImageForAsset(const PHAsset& asset, platform::CGSize targetSize, platform::PHImageContentMode contentMode,
                                                    const platform::PHImageRequestOptions& options, ResultHandler resultHandler) override
    {
        return PHImageManager::defaultManager().requestImageForAsset_targetSize_contentMode_options_resultHandler(
            asset, targetSize, contentMode, options, std::move(resultHandler));
    }
    void cancelImageRequest(platform::PHImageRequestID request) override { PHImageManager::defaultManager().cancelImageRequest(request); }
};

} // namespace

std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> PhotoKitThumbnailFetcher::defaultImageManager()
{
    // A function-local static, so every fetcher built with the default shares one adapter, created
    // once even on concurrent first calls.
    static const auto manager = std::make_shared<DefaultImageManager>();
    return manager;
}

PhotoKitThumbnailFetcher::PhotoKitThumbnailFetcher(platform::CGSize sizeInPoints, std::shared_ptr<ImageManager> imageManager)
    : m_thumbnailSizeInPixels(platform::points_to_pixels_size(sizeInPoints.width, sizeInPoints.height))
    , m_imageManager(std::move(imageManager))
    , m_state(std::make_shared<State>())
{
    // Weak, so the notification handler never keeps State alive; a warning arriving after the
    // fetcher is gone does nothing.
    std::weak_ptr<State> weakState = m_state;
    m_memoryWarningObservation = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplicationDidReceiveMemoryWarningNotification, nullptr, [weakState](const platform::NSNotification&) {
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->lock);
                state->dropPrefetchedLocked();
            }
        });
}

PhotoKitThumbnailFetcher::~PhotoKitThumbnailFetcher() = default;

std::shared_ptr<UIImage> PhotoKitThumbnailFetcher::State::takePrefetchedLocked(const std::string& identifier)
{
    auto found = assetsToThumbnails.find(identifier);
    if (found == assetsToThumbnails.end())
        return nullptr;
    // The byte count, list node and map entry are removed together so the three stay consistent;
    // the map's iterator is still used before its own entry is erased.
    auto image = std::move(found->second->image);
    prefetchedBytes -= found->second->bytes;
    prefetchedOrder.erase(found->second);
    assetsToThumbnails.erase(found);
    return image;
}

void PhotoKitThumbnailFetcher::State::keepPrefetchedLocked(const std::string& identifier, std::shared_ptr<UIImage> image)
{
    // Drops any earlier image for the same asset first, so each asset has one entry and its bytes
    // are never counted twice.
    takePrefetchedLocked(identifier);
    const size_t bytes = pixelBytesOf(*image);
    prefetchedOrder.push_back({ identifier, std::move(image), bytes });
    assetsToThumbnails[identifier] = std::prev(prefetchedOrder.end());
    prefetchedBytes += bytes;
    // Evicts from the front, the oldest. With 30 MiB held and a 4 MiB image added, 34 MiB exceeds
    // the 32 MiB limit, so old images go until the total is at most 32 MiB; an image larger than
    // the limit by itself evicts everything, itself included.
    while (prefetchedBytes > prefetchedBytesLimit && !prefetchedOrder.empty())
        takePrefetchedLocked(prefetchedOrder.front().identifier);
}

void PhotoKitThumbnailFetcher::State::dropPrefetchedLocked()
{
    prefetchedOrder.clear();
    assetsToThumbnails.clear();
    prefetchedBytes = 0;
}

PhotoKitThumbnailFetcher::ImagePromise PhotoKitThumbnailFetcher::promiseImageThumbnailForAsset(const PHAsset& asset)
{
    const std::string& identifier = asset.localIdentifier();
    std::optional<ImagePromise> promise;
    bool startRequest = false;
    {
        std::lock_guard lock(m_state->lock);
        // Taking removes the image from the cache, so it is handed out once.
        if (auto image = m_state->takePrefetchedLocked(identifier)) {
            promise = ImagePromise::fulfilled(std::move(image));
        } else {
            auto [pending, resolver] = ImagePromise::pending();
            promise = std::move(pending);
            m_state->assetsToPromiseResolvers.insert_or_assign(identifier, std::move(resolver));
            // False when a prefetch request already runs; the new promise then settles on that
            // request's answer.
            startRequest = !m_state->assetsToRequestIDs.contains(identifier);
        }
    }
    // Outside the lock: the manager may answer inside the call, and requestAnswered takes the same
    // non-recursive mutex.
    if (startRequest)
        startRequestForAsset(asset);
    return *promise;
}

void PhotoKitThumbnailFetcher::prefetchThumbnailForAsset(const PHAsset& asset)
{
    const std::string& identifier = asset.localIdentifier();
    {
        std::lock_guard lock(m_state->lock);
        // Nothing to do when an image already waits or a request already runs.
        if (m_state->assetsToThumbnails.contains(identifier) || m_state->assetsToRequestIDs.contains(identifier))
            return;
    }
    startRequestForAsset(asset);
}

void PhotoKitThumbnailFetcher::cancelPrefetchingForAsset(const PHAsset& asset)
{
    const std::string& identifier = asset.localIdentifier();
    std::optional<platform::PHImageRequestID> request;
    {
        std::lock_guard lock(m_state->lock);
        // A waiting cell still needs this request, so neither the request nor any image is
        // dropped.
        if (m_state->assetsToPromiseResolvers.contains(identifier))
            return;
        if (auto running = m_state->assetsToRequestIDs.find(identifier); running != m_state->assetsToRequestIDs.end()) {
            request = running->second.requestID;
            m_state->assetsToRequestIDs.erase(running);
        }
        // Also discards an image that already arrived for the asset.
        m_state->takePrefetchedLocked(identifier);
    }
    if (request)
        m_imageManager->cancelImageRequest(*request);
}

void PhotoKitThumbnailFetcher::cancelThumbnailRequestForAsset(const PHAsset& asset)
{
    const std::string& identifier = asset.localIdentifier();
    std::optional<platform::PHImageRequestID> request;
    std::optional<ImagePromise::Resolver> abandoned;
    {
        std::lock_guard lock(m_state->lock);
        if (auto running = m_state->assetsToRequestIDs.find(identifier); running != m_state->assetsToRequestIDs.end()) {
            request = running->second.requestID;
            m_state->assetsToRequestIDs.erase(running);
        }
        // Freed outside the lock: the promise's continuations go with it.
        if (auto waiting = m_state->assetsToPromiseResolvers.find(identifier); waiting != m_state->assetsToPromiseResolvers.end()) {
            abandoned = std::move(waiting->second);
            m_state->assetsToPromiseResolvers.erase(waiting);
        }
    }
    abandoned.reset();
    if (request)
        m_imageManager->cancelImageRequest(*request);
}

void PhotoKitThumbnailFetcher::startRequestForAsset(const PHAsset& asset)
{
    const std::string identifier = asset.localIdentifier();
    uint64_t token;
    {
        std::lock_guard lock(m_state->lock);
        // Each request gets a new token. If request 3 is cancelled and request 4 starts for the
        // same asset, a late answer carrying 3 finds 4 and is ignored.
        token = ++m_state->lastToken;
        // Recorded before the call, so an answer delivered inside the call still finds its entry.
        m_state->assetsToRequestIDs[identifier] = Running { token, std::nullopt };
    }
    platform::PHImageRequestOptions options;
    options.deliveryMode = platform::PHImageRequestOptionsDeliveryMode::HighQualityFormat;
    options.resizeMode = platform::PHImageRequestOptionsResizeMode::Fast;
    options.networkAccessAllowed = true;
    std::weak_ptr<State> weakState = m_state;
    const platform::PHImageRequestID request = m_imageManager->requestImageForAsset(
        asset, m_thumbnailSizeInPixels, platform::PHImageContentMode::AspectFill, options,
        [weakState, identifier, token](std::shared_ptr<UIImage> image, const platform::Value& info) {
            // Weak, so an answer arriving after the fetcher and its State are gone is dropped.
            if (auto state = weakState.lock())
                requestAnswered(state, identifier, token, std::move(image), info);
        });
    std::lock_guard lock(m_state->lock);
    // Gone when the result came inside the call.
    auto running = m_state->assetsToRequestIDs.find(identifier);
    // The token check keeps an older call from writing its ID into an entry that a newer request
    // has replaced.
    if (running != m_state->assetsToRequestIDs.end() && running->second.token == token)
        running->second.requestID = request;
}

void PhotoKitThumbnailFetcher::requestAnswered(const std::shared_ptr<State>& state, const std::string& identifier, uint64_t token,
                                               std::shared_ptr<UIImage> image, const platform::Value& info)
{
    const std::optional<platform::Error> error = PHImageManager::errorInInfo(info);
    std::optional<ImagePromise::Resolver> resolver;
    {
        std::lock_guard lock(state->lock);
        // Only the first result of the request that is running counts: a second delivery, or the
        // late answer of a cancelled request, finds another request or none.
        auto running = state->assetsToRequestIDs.find(identifier);
        if (running == state->assetsToRequestIDs.end() || running->second.token != token)
            return;
        // False when the answer came inside the request call; such an image is settled to a
        // waiting cell but never cached.
        const bool recorded = running->second.requestID.has_value();
        state->assetsToRequestIDs.erase(running);
        if (auto waiting = state->assetsToPromiseResolvers.find(identifier); waiting != state->assetsToPromiseResolvers.end()) {
            resolver = std::move(waiting->second);
            state->assetsToPromiseResolvers.erase(waiting);
        } else if (recorded && image && !error) {
            // A failed prefetch keeps nothing: the next cell asks again.
            state->keepPrefetchedLocked(identifier, std::move(image));
            return;
        }
    }
    // Empty when no cell waited and the image was not cached, so the answer is dropped. Settling
    // happens outside the lock so that continuations may call back into the fetcher.
    if (!resolver)
        return;
    // Without an error, a null image still fulfills the promise, with null.
    if (error)
        resolver->reject(*error);
    else
        resolver->fulfill(std::move(image));
}

void PhotoKitThumbnailFetcher::receivedMemoryWarning()
{
    std::lock_guard lock(m_state->lock);
    // Does the same as the memory-warning notification handler set up in the constructor.
    m_state->dropPrefetchedLocked();
}

size_t PhotoKitThumbnailFetcher::prefetchedBytes() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->prefetchedBytes;
}
