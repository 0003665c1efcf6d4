/*
 * Fronts the library's photo requests. Image requests at a target size, their cancellation and the
 * memory cache all pass straight to the PHImageThumbnailRequests object the manager owns. Photo
 * data requests are served here by streaming the chosen resource through the resource manager into
 * a buffer with a size limit. On completion a data request either fails, develops a camera raw
 * photo into JPEG, or hands over the bytes with the orientation read from their first image.
 * Errors travel in the information dictionary that infoWithError builds and errorInInfo reads
 * back.
 */
#include "PHImageManager.h"

#include "FreedesktopThumbnailCache.h"
#include "ImageDecoderSupport.h"
#include "ImageSource.h"
#include "PHAsset.h"
#include "PHAssetResource.h"
#include "PHAssetResourceManager.h"
#include "PHImageThumbnailRequests.h"
#include "PhotosErrors.h"
#include "RawImageConversion.h"
#include "UTType.h"

#include <memory>
#include <mutex>

namespace platform {

namespace {

// The resource a version shows: the full-size rendition holds the user's adjustments.
std::shared_ptr<PHAssetResource> resourceOfVersion(const PHAsset& asset, PHImageRequestOptionsVersion version)
{
    // Resources are fetched once; the lambda below searches them in their stored order and returns
    // the first of a type.
    const auto resources = PHAssetResource::assetResourcesForAsset(asset);
    auto firstOfType = [&](PHAssetResourceType type) -> std::shared_ptr<PHAssetResource> {
        for (const auto& resource : resources) {
            if (resource->type() == type)
                return resource;
        }
        return nullptr;
    };
    // Only Current prefers the full-size rendition; Unadjusted and Original fall through to the
    // first photo resource, and with neither present the result is null.
    if (version == PHImageRequestOptionsVersion::Current) {
        if (auto fullSize = firstOfType(PHAssetResourceType::FullSizePhoto))
            return fullSize;
    }
    return firstOfType(PHAssetResourceType::Photo);
}

// The largest file delivered whole; a photo resource is far smaller.
constexpr size_t maximumDataSize = size_t(1) << 30;

} // namespace

PHImageManager& PHImageManager::defaultManager()
{
    // A function-local static, so it is built on first call with thread-safe initialisation and
    // lives until process exit.
    static PHImageManager manager;
    return manager;
}

// Uses the user's thumbnail cache folder, the class's decode limit and 32 << 20 bytes (32 MiB) of
// memory cache.
PHImageManager::PHImageManager()
    : PHImageManager(Configuration { FreedesktopThumbnailCache::userCacheDirectory(), maximumConcurrentDecodes, size_t(32) << 20 })
{
}

PHImageManager::PHImageManager(Configuration configuration)
    : m_thumbnails(std::make_unique<PHImageThumbnailRequests>(configuration))
{
}

PHImageManager::~PHImageManager() = default;

PHImageRequestID PHImageManager::requestImageForAsset_targetSize_contentMode_options_resultHandler(const PHAsset& asset, CGSize targetSize,
                                                                                                   PHImageContentMode contentMode,
                                                                                                   const PHImageRequestOptions& options,
                                                                                                   ImageResultHandler resultHandler)
{
    return m_thumbnails->request(asset, targetSize, contentMode, options, std::move(resultHandler));
}

void PHImageManager::cancelImageRequest(PHImageRequestID requestID) { m_thumbnails->cancel(requestID); }

void PHImageManager::clearMemoryCache() { m_thumbnails->clearMemoryCache(); }

Value PHImageManager::infoWithError(const Error& error)
{
    // The error is nested as a dictionary of domain, code and description so that errorInInfo can
    // rebuild it field by field.
    return Value::dictionary({ { PHImageErrorKey, Value::dictionary({ { "domain", error.domain },
                                                                      { "code", Value(error.code) },
                                                                      { "description", error.description } }) } });
}

std::optional<Error> PHImageManager::errorInInfo(const Value& info)
{
    // Info that is not a dictionary, or has no dictionary under the error key, means no error, so
    // a success's empty dictionary gives nullopt.
    if (!info.isDictionary())
        return std::nullopt;
    const Value& error = info[PHImageErrorKey];
    if (!error.isDictionary())
        return std::nullopt;
    return Error::make(error["domain"].stringValue(), error["code"].integerValue(), error["description"].stringValue());
}

PHImageRequestID PHImageManager::requestImageDataForAsset_options_resultHandler(const PHAsset& asset, const PHImageRequestOptions& options,
                                                                                 ImageDataHandler resultHandler)
{
    const std::shared_ptr<PHAssetResource> resource = resourceOfVersion(asset, options.version);
    // Captures a copy of the handler because it runs after this function returns; a null handler
    // is skipped.
    auto fail = [resultHandler](const Error& error) {
        if (resultHandler)
            resultHandler(std::nullopt, std::nullopt, 0, infoWithError(error));
    };
    // The returned request ID comes from this placeholder request, and its completion ignores its
    // own outcome and always reports the missing-resource error.
    if (!resource) {
        const Error error = Error::make(PHPhotosErrorDomain, PHPhotosErrorMissingResource, "The asset has no photo.");
        PHAssetResourceRequestOptions none;
        // Delivered from the resource manager's queue like every other result.
        return PHAssetResourceManager::defaultManager().requestDataForAssetResource_options_dataReceivedHandler_completionHandler(
            PHAssetResource(asset.localIdentifier(), {}), none, nullptr, [fail, error](const std::optional<Error>&) { fail(error); });
    }
    // Shared by the two handlers, which outlive this call: the chunk handler fills them and the
    // completion handler reads them.
    auto bytes = std::make_shared<Data>();
    auto tooLarge = std::make_shared<bool>(false);
    PHAssetResourceRequestOptions resourceOptions;
    resourceOptions.networkAccessAllowed = options.networkAccessAllowed;
    return PHAssetResourceManager::defaultManager().requestDataForAssetResource_options_dataReceivedHandler_completionHandler(
        *resource, resourceOptions,
        [bytes, tooLarge](std::span<const uint8_t> chunk) {
            // Once set, the flag stays set and every later chunk is dropped, with the buffer
            // emptied to free its memory; e.g. holding 1 GiB minus 10 bytes, a 20-byte chunk trips
            // it.
            if (*tooLarge || bytes->size() + chunk.size() > maximumDataSize) {
                *tooLarge = true;
                bytes->clear();
                return;
            }
            bytes->insert(bytes->end(), chunk.begin(), chunk.end());
        },
        [resultHandler, fail, bytes, tooLarge, type = resource->uniformTypeIdentifier()](const std::optional<Error>& error) {
            // A transfer error is checked first, then the size limit, so an emptied buffer is
            // never decoded.
            if (error)
                return fail(*error);
            if (*tooLarge)
                return fail(Error::make(PHPhotosErrorDomain, PHPhotosErrorInvalid, "The photo is too large."));
            // Camera raw bytes are developed to JPEG at quality 0.9 and reported with JPEG's type
            // and orientation Up.
            if (UTType::conformsTo(type, UTType::cameraRawImage)) {
                std::string failure;
                auto jpeg = RawImageConversion::JPEGDataFromRawData(*bytes, 0.9f, &failure);
                if (!jpeg)
                    return fail(Error::make(PHPhotosErrorDomain, PHPhotosErrorInvalid, "The raw photo cannot be developed (" + failure + ")."));
                if (resultHandler)
                    resultHandler(std::move(*jpeg), std::string(UTType::jpeg), int32_t(ImageOrientation::Up), Value::dictionary({}));
                return;
            }
            // Other formats go out unchanged; their orientation comes from the first image's
            // Orientation property, mapped by orientationFromExifValue.
            const Value properties = ImageSource::propertiesOfFirstImageInData(*bytes);
            const int32_t orientation = int32_t(image_decoding::orientationFromExifValue(int(properties["Orientation"].integerValue())));
            // An empty type identifier is passed as no type rather than as an empty string.
            if (resultHandler)
                resultHandler(std::move(*bytes), type.empty() ? std::nullopt : std::optional<std::string>(type), orientation,
                              Value::dictionary({}));
        });
}

} // namespace platform
