/*
 * Makes photo creation requests and turns them into the asset to store. A factory records either a
 * file path or an image, then joins the change whose block runs on this thread. When the library
 * applies that change, newAsset reads the file or encodes the image and wraps the bytes as one
 * Photo resource, under the identifier fixed at construction.
 */
#include "PHAssetChangeRequest.h"

#include "Image.h"
#include "ImageDecoderSupport.h"
#include "ImageDrawing.h"
#include "NSUUID.h"
#include "SystemLog.h"

#include <vector>

namespace platform {

namespace {

// Quality of the JPEG a photo made from an image is stored as.
constexpr float imageJPEGQuality = 0.9f;

} // namespace

// The identifier exists before any bytes do, so a caller can name the new asset while the change
// block is still running.
PHAssetChangeRequest::PHAssetChangeRequest()
    : m_localIdentifier(NSUUID::UUIDString() + "/L0/001")
{
}

// Without a current change the caller still gets the request back, but it has joined no change.
void PHAssetChangeRequest::joinCurrentChange(const std::shared_ptr<PHAssetChangeRequest>& request, const char* operation)
{
    if (PhotoLibraryChange* change = PhotoLibraryChange::current()) {
        change->addRequest(request);
        return;
    }
    SystemLog::fault("photos", std::string("PHAssetChangeRequest: ") + operation
                               + " was called outside a photo library change block; the request is ignored");
}

std::shared_ptr<PHAssetChangeRequest> PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(const std::string& path)
{
    auto request = std::shared_ptr<PHAssetChangeRequest>(new PHAssetChangeRequest);
    request->m_filePath = path;
    joinCurrentChange(request, "creationRequestForAssetFromImageAtFileURL");
    return request;
}

std::shared_ptr<PHAssetChangeRequest> PHAssetChangeRequest::creationRequestForAssetFromImage(std::shared_ptr<Image> image)
{
    auto request = std::shared_ptr<PHAssetChangeRequest>(new PHAssetChangeRequest);
    request->m_image = std::move(image);
    request->m_fromImage = true;
    joinCurrentChange(request, "creationRequestForAssetFromImage");
    return request;
}

// failure must point at a string; it is written only on the paths that return nothing.
std::optional<PhotoLibraryNewAsset> PHAssetChangeRequest::newAsset(std::string* failure) const
{
    std::optional<Data> bytes;
    if (m_fromImage) {
        if (!m_image) {
            *failure = "no image was given";
            return std::nullopt;
        }
        Error error;
        // A null result leaves bytes empty, and the shared check below returns nothing with the
        // reason already set.
        bytes = uprightJPEGRepresentation(*m_image, imageJPEGQuality, &error);
        if (!bytes)
            *failure = "the image cannot be encoded (" + error.description + ")";
    } else {
        std::string reason;
        bytes = image_decoding::readImageFile(m_filePath, &reason);
        if (!bytes)
            *failure = "the file " + m_filePath + " cannot be read (" + reason + ")";
    }
    if (!bytes)
        return std::nullopt;
    PhotoLibraryNewAsset asset { m_localIdentifier, {} };
    // The name is kept as text only; the store names its files itself.
    const std::string originalFilename = m_fromImage ? std::string() : m_filePath.substr(m_filePath.rfind('/') + 1);
    asset.resources.push_back({ PHAssetResourceType::Photo, std::move(*bytes), originalFilename });
    return asset;
}

} // namespace platform
