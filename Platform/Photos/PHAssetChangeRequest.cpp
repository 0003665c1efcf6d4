#include "PHAssetChangeRequest.h"

#include "Image.h"
#include "ImageDecoderSupport.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "NSUUID.h"
#include "SystemLog.h"

#include <vector>

namespace platform {

namespace {

// Quality of the JPEG a photo made from an image is stored as.
constexpr float imageJPEGQuality = 0.9f;

// The image's pixels upright and premultiplied, encoded as JPEG; the pixels are redrawn only when
// its orientation or alpha says they must be.
std::optional<Data> uprightJPEGOfImage(const Image& image, std::string* failure)
{
    Error error;
    std::optional<Data> jpeg;
    if (image.orientation() == ImageOrientation::Up && image.alphaInfo() != ImageAlphaInfo::Last) {
        jpeg = ImageEncoder::JPEGRepresentation(image.pixels().data(), image.pixelWidth(), image.pixelHeight(),
                                                image.bytesPerRow(), EncoderPixelLayout::RGBAPremultipliedLast,
                                                imageJPEGQuality, &error);
    } else {
        const UprightSize size = uprightSizeOfImage(image);
        std::vector<uint8_t> upright(uint64_t(size.width) * size.height * 4);
        if (!drawImageUpright(image, upright.data(), uint64_t(size.width) * 4, size.width, size.height)) {
            *failure = "the image cannot be drawn upright";
            return std::nullopt;
        }
        jpeg = ImageEncoder::JPEGRepresentation(upright.data(), size.width, size.height, uint64_t(size.width) * 4,
                                                EncoderPixelLayout::RGBAPremultipliedLast, imageJPEGQuality, &error);
    }
    if (!jpeg)
        *failure = "the image cannot be encoded (" + error.description + ")";
    return jpeg;
}

} // namespace

PHAssetChangeRequest::PHAssetChangeRequest()
    : m_localIdentifier(NSUUID::UUIDString() + "/L0/001")
{
}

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

std::optional<PhotoLibraryNewAsset> PHAssetChangeRequest::newAsset(std::string* failure) const
{
    std::optional<Data> bytes;
    if (m_fromImage) {
        if (!m_image) {
            *failure = "no image was given";
            return std::nullopt;
        }
        bytes = uprightJPEGOfImage(*m_image, failure);
    } else {
        std::string reason;
        bytes = image_decoding::readImageFile(m_filePath, &reason);
        if (!bytes)
            *failure = "the file " + m_filePath + " cannot be read (" + reason + ")";
    }
    if (!bytes)
        return std::nullopt;
    PhotoLibraryNewAsset asset { m_localIdentifier, {} };
    asset.resources.push_back({ PHAssetResourceType::Photo, std::move(*bytes) });
    return asset;
}

} // namespace platform
