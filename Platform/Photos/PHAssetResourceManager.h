#pragma once

#include "Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>

namespace platform {

class DispatchQueue;
class PHAssetResource;

struct PHAssetResourceRequestOptions {
    // Whether a resource kept only in the cloud may be downloaded. Every resource of this library
    // is on disk, so the flag is recorded and changes nothing.
    bool networkAccessAllowed = false;
};

using PHAssetResourceDataRequestID = int32_t;
inline constexpr PHAssetResourceDataRequestID PHInvalidAssetResourceDataRequestID = 0;

// Reads the stored bytes of asset resources. Each request reads its file in chunks, in order, on
// the manager's own serial queue, handing every chunk to the data handler there and ending with
// one call of the completion handler there: no error once the whole file was handed over, else
// the error (PHPhotosErrorMissingResource when the file is not a readable regular file,
// PHPhotosErrorUserCancelled after cancelDataRequest). Any thread.
class PHAssetResourceManager {
public:
    static constexpr size_t chunkSize = 1 << 20;

    static PHAssetResourceManager& defaultManager();

    PHAssetResourceDataRequestID requestDataForAssetResource_options_dataReceivedHandler_completionHandler(
        const PHAssetResource& resource, const PHAssetResourceRequestOptions& options,
        std::function<void(std::span<const uint8_t> chunk)> dataReceived, std::function<void(const std::optional<Error>& error)> completion);
    // Stops the request before its next chunk; its completion then reports the cancellation. A
    // request that has ended, or an unknown one, is not affected.
    void cancelDataRequest(PHAssetResourceDataRequestID request);

    PHAssetResourceManager();
    ~PHAssetResourceManager();

private:
    bool isCancelled(PHAssetResourceDataRequestID request);
    void finish(PHAssetResourceDataRequestID request);

    std::shared_ptr<DispatchQueue> m_queue;
    std::mutex m_mutex;
    PHAssetResourceDataRequestID m_lastRequest = PHInvalidAssetResourceDataRequestID;
    std::set<PHAssetResourceDataRequestID> m_running;
    std::set<PHAssetResourceDataRequestID> m_cancelled;
};

} // namespace platform
