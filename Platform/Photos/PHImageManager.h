#pragma once

#include "Error.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

class PHAsset;

enum class PHImageRequestOptionsDeliveryMode { Opportunistic = 0, HighQualityFormat = 1, FastFormat = 2 };
enum class PHImageRequestOptionsVersion { Current = 0, Unadjusted = 1, Original = 2 };
enum class PHImageRequestOptionsResizeMode { None = 0, Fast = 1, Exact = 2 };
enum class PHImageContentMode { AspectFit = 0, AspectFill = 1 };

struct PHImageRequestOptions {
    // Every mode gets the one full-quality result: the library holds no lesser renditions.
    PHImageRequestOptionsDeliveryMode deliveryMode = PHImageRequestOptionsDeliveryMode::Opportunistic;
    PHImageRequestOptionsVersion version = PHImageRequestOptionsVersion::Current;
    // For image requests at a target size: how closely the image must match it.
    PHImageRequestOptionsResizeMode resizeMode = PHImageRequestOptionsResizeMode::None;
    // Recorded only: every resource of this library is on disk.
    bool networkAccessAllowed = false;
};

// The key of the information dictionary under which a failed request's error is given.
inline constexpr const char* PHImageErrorKey = "PHImageErrorKey";

using PHImageRequestID = int32_t;

// The library's image manager, for the photo data of an asset: the bytes of its current version
// (its full-size rendition when it has one, else its photo) or of its original photo, with their
// type and the orientation in which to show them. A camera raw photo is developed and delivered
// as JPEG bytes, upright. The result handler is called once, on the resource manager's queue.
// Any thread.
class PHImageManager {
public:
    // Data and type are set on success; the information dictionary then is empty, and on failure
    // holds the error under PHImageErrorKey (read it with errorInInfo).
    using ImageDataHandler = std::function<void(const std::optional<Data>& data, const std::optional<std::string>& dataUTI,
                                                int32_t orientation, const Value& info)>;

    static PHImageManager& defaultManager();

    PHImageRequestID requestImageDataForAsset_options_resultHandler(const PHAsset& asset, const PHImageRequestOptions& options,
                                                                     ImageDataHandler resultHandler);

    static Value infoWithError(const Error& error);
    static std::optional<Error> errorInInfo(const Value& info);
};

} // namespace platform
