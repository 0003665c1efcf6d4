#pragma once

#include "CGGeometry.h"
#include "PHImageManager.h"
#include "Promise.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform {
class NotificationObserverToken;
class PHAsset;
class UIImage;
class Value;
} // namespace platform

// The thumbnails of the photo library's grids. A cell asks for a promise of its asset's
// thumbnail; the grid's prefetching tells which assets will soon be shown and which no longer
// will. At most one image request runs per asset; an image that arrived ahead of time goes to the
// first cell that asks and is then forgotten; requests nobody needs are cancelled. Assets are
// known by their local identifier, so two objects of one library photo are one asset.
//
// Calls come from the main thread; the image manager may answer on any thread, inside the request
// call included. Promises settle, and requests are cancelled, outside the fetcher's lock.
class PhotoKitThumbnailFetcher {
public:
    using ImagePromise = platform::Promise<std::shared_ptr<platform::UIImage>>;

    // Where the images come from: the library's image manager, or a test's.
    class ImageManager {
    public:
        // `info` holds the failure under PHImageErrorKey (PHImageManager::errorInInfo).
        using ResultHandler = std::function<void(std::shared_ptr<platform::UIImage> image, const platform::Value& info)>;
        virtual ~ImageManager() = default;
        virtual platform::PHImageRequestID requestImageForAsset(const platform::PHAsset& asset, platform::CGSize targetSize,
                                                                platform::PHImageContentMode contentMode,
                                                                const platform::PHImageRequestOptions& options,
                                                                ResultHandler resultHandler)
            = 0;
        virtual void cancelImageRequest(platform::PHImageRequestID request) = 0;
    };
    // The library's own image manager (PHImageManager::defaultManager()), the pages' source.
    static std::shared_ptr<ImageManager> defaultImageManager();

    // Images that arrived for prefetches and wait for their cell are dropped, oldest first, beyond
    // this many pixel bytes: a grid that reloads never cancels the prefetches it stops showing.
    static constexpr size_t prefetchedBytesLimit = size_t(32) << 20;

    // `sizeInPoints` times the display's point-to-pixel scale is the size every request asks for.
    PhotoKitThumbnailFetcher(platform::CGSize sizeInPoints, std::shared_ptr<ImageManager> imageManager);
    ~PhotoKitThumbnailFetcher();
    PhotoKitThumbnailFetcher(const PhotoKitThumbnailFetcher&) = delete;
    PhotoKitThumbnailFetcher& operator=(const PhotoKitThumbnailFetcher&) = delete;

    platform::CGSize thumbnailSizeInPixels() const { return m_thumbnailSizeInPixels; }

    // The asset's thumbnail: at once when a prefetched image waits (handed out once), else when
    // the running or a new request answers. A later promise for the same asset replaces an
    // earlier one still waiting, which then never settles. A failed request rejects it.
    ImagePromise promiseImageThumbnailForAsset(const platform::PHAsset& asset);
    // Starts a request unless one runs or its image waits.
    void prefetchThumbnailForAsset(const platform::PHAsset& asset);
    // Forgets the asset's request and image, unless a cell waits for it.
    void cancelPrefetchingForAsset(const platform::PHAsset& asset);
    // A cell reused before its image came: its promise never settles and the request stops; an
    // image already prefetched stays.
    void cancelThumbnailRequestForAsset(const platform::PHAsset& asset);

    // Drops every prefetched image (the platform's memory warning does the same).
    void receivedMemoryWarning();
    // The pixel bytes of the prefetched images held now.
    size_t prefetchedBytes() const;

private:
    struct Running {
        uint64_t token = 0;
        // Unset until the request call returns; a result arriving inside the call finds it unset.
        std::optional<platform::PHImageRequestID> requestID;
    };
    struct Prefetched {
        std::string identifier;
        std::shared_ptr<platform::UIImage> image;
        size_t bytes = 0;
    };
    // Shared with the image manager's result handlers, which may outlive the fetcher.
    struct State {
        mutable std::mutex lock;
        uint64_t lastToken = 0;
        std::unordered_map<std::string, Running> assetsToRequestIDs;
        std::unordered_map<std::string, ImagePromise::Resolver> assetsToPromiseResolvers;
        // Oldest first; the map points into the list.
        std::list<Prefetched> prefetchedOrder;
        std::unordered_map<std::string, std::list<Prefetched>::iterator> assetsToThumbnails;
        size_t prefetchedBytes = 0;

        std::shared_ptr<platform::UIImage> takePrefetchedLocked(const std::string& identifier);
        void keepPrefetchedLocked(const std::string& identifier, std::shared_ptr<platform::UIImage> image);
        void dropPrefetchedLocked();
    };

    void startRequestForAsset(const platform::PHAsset& asset);
    static void requestAnswered(const std::shared_ptr<State>& state, const std::string& identifier, uint64_t token,
                                std::shared_ptr<platform::UIImage> image, const platform::Value& info);

    const platform::CGSize m_thumbnailSizeInPixels;
    const std::shared_ptr<ImageManager> m_imageManager;
    const std::shared_ptr<State> m_state;
    std::unique_ptr<platform::NotificationObserverToken> m_memoryWarningObservation;
};
