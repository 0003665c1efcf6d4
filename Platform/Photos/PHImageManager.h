#pragma once

#include "CGGeometry.h"
#include "Error.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class PHAsset;
class PHImageThumbnailRequests;
class UIImage;

enum class PHImageRequestOptionsDeliveryMode { Opportunistic = 0, HighQualityFormat = 1, FastFormat = 2 };
enum class PHImageRequestOptionsVersion { Current = 0, Unadjusted = 1, Original = 2 };
enum class PHImageRequestOptionsResizeMode { None = 0, Fast = 1, Exact = 2 };
enum class PHImageContentMode { AspectFit = 0, AspectFill = 1 };

struct PHImageRequestOptions {
    // Image data requests get the one full-quality result whatever the mode. Image requests at a
    // target size: Opportunistic may first hand over a lesser image it holds in memory (marked
    // degraded in the information) and then the one asked for; the other modes give one result.
    PHImageRequestOptionsDeliveryMode deliveryMode = PHImageRequestOptionsDeliveryMode::Opportunistic;
    PHImageRequestOptionsVersion version = PHImageRequestOptionsVersion::Current;
    // For image requests at a target size: how closely the image must match it.
    PHImageRequestOptionsResizeMode resizeMode = PHImageRequestOptionsResizeMode::None;
    // Recorded only: every resource of this library is on disk.
    bool networkAccessAllowed = false;
};

// The key of the information dictionary under which a failed request's error is given.
inline constexpr const char* PHImageErrorKey = "PHImageErrorKey";
// Set (true) in the information of a lesser image that another result will follow.
inline constexpr const char* PHImageResultIsDegradedKey = "PHImageResultIsDegradedKey";
// The request the result answers.
inline constexpr const char* PHImageResultRequestIDKey = "PHImageResultRequestIDKey";

using PHImageRequestID = int32_t;
inline constexpr PHImageRequestID PHInvalidImageRequestID = 0;

// The library's image manager.
//
// Photo data: the bytes of an asset's current version (its full-size rendition when it has one,
// else its photo) or of its original photo, with their type and the orientation in which to show
// them. A camera raw photo is developed and delivered as JPEG bytes, upright. The result handler
// is called once, on the resource manager's queue.
//
// Images at a target size (the grids' thumbnails): decoded upright from the photo's file, reduced
// by its codec where it can (JPEG's DCT scaling, WebP's scaled decoding, a HEIC's stored
// thumbnail, a camera raw's embedded preview), kept in the freedesktop.org thumbnail cache shared
// with file managers and in a memory cache. An image the memory cache holds is handed over inside
// the call; every other result comes on the manager's result queue, never the main thread. A
// failed request gets a null image and the error in its information. Any thread.
class PHImageManager {
public:
    // Data and type are set on success; the information dictionary then is empty, and on failure
    // holds the error under PHImageErrorKey (read it with errorInInfo).
    using ImageDataHandler = std::function<void(const std::optional<Data>& data, const std::optional<std::string>& dataUTI,
                                                int32_t orientation, const Value& info)>;

    // The image and its information: PHImageResultRequestIDKey, PHImageResultIsDegradedKey when
    // another result follows, PHImageErrorKey when the request failed (the image is then null).
    using ImageResultHandler = std::function<void(std::shared_ptr<UIImage> result, const Value& info)>;

    // The process's manager: thumbnails cached under $XDG_CACHE_HOME/thumbnails (else
    // ~/.cache/thumbnails), at most maximumConcurrentDecodes decodes at once.
    static PHImageManager& defaultManager();

    // How a manager is set up (tests and benchmarks make their own).
    struct Configuration {
        // The freedesktop.org thumbnail folder (holding "normal" and "large"); empty: no disk cache.
        std::string thumbnailCacheDirectory;
        int maximumConcurrentDecodes = 4;
        // Pixel bytes of decoded images kept in memory: a few screens of grid thumbnails.
        size_t memoryCacheBytes = size_t(32) << 20;
    };
    static constexpr int maximumConcurrentDecodes = 4;
    explicit PHImageManager(Configuration configuration);
    PHImageManager();
    ~PHImageManager();
    PHImageManager(const PHImageManager&) = delete;
    PHImageManager& operator=(const PHImageManager&) = delete;

    // An image of the asset's photo for a target size in pixels: aspect fit gives the largest
    // image inside it, aspect fill the smallest that covers it (neither larger than the photo).
    // Resize mode None may hand over a larger image than that, Exact gives exactly that size (the
    // aspect-fill image cropped to the target, centred). Requests wait newest first for a decode.
    // The network flag is accepted and changes nothing.
    PHImageRequestID requestImageForAsset_targetSize_contentMode_options_resultHandler(const PHAsset& asset, CGSize targetSize,
                                                                                        PHImageContentMode contentMode,
                                                                                        const PHImageRequestOptions& options,
                                                                                        ImageResultHandler resultHandler);
    // A request still waiting is dropped without being decoded and never answers; one being
    // decoded finishes but does not answer. Unknown and finished requests are ignored.
    void cancelImageRequest(PHImageRequestID requestID);

    // Empties the memory cache (the platform's memory warning does it too).
    void clearMemoryCache();

    PHImageRequestID requestImageDataForAsset_options_resultHandler(const PHAsset& asset, const PHImageRequestOptions& options,
                                                                     ImageDataHandler resultHandler);

    static Value infoWithError(const Error& error);
    static std::optional<Error> errorInInfo(const Value& info);

    // The image requests' state, queues and caches.
    PHImageThumbnailRequests& thumbnailRequests() { return *m_thumbnails; }

private:
    const std::unique_ptr<PHImageThumbnailRequests> m_thumbnails;
};

} // namespace platform
