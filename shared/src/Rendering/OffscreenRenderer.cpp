/*
 * Exports the source's composited picture as JPEG bytes, as a picture no larger than a size, or as
 * a new photo in the Photos library. Each path first asks willReturnDataForOutputSize whether the
 * source has a ready file for that size, and otherwise renders through
 * compositeImageWithMaximumSize. When the user default is set, a save first tries a re-encoded
 * copy that carries the edited metadata. It then falls back to the source's file or a rendered
 * image. Every library answer goes through answerOnMainQueue, which removes any temporary file
 * before it calls the completion.
 */
#include "OffscreenRenderer.h"

#include "ColorProfileConversion.h"
#include "CompositedImageSource.h"
#include "DispatchQueue.h"
#include "Image.h"
#include "ImageDecoder.h"
#include "ImageDestination.h"
#include "ImageDrawing.h"
#include "ImageEncoder.h"
#include "ImageSource.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "NSStringAdditions.h"
#include "NSUUID.h"
#include "NSUserDefaults.h"
#include "NamedException.h"
#include "PHAsset.h"
#include "PHAssetChangeRequest.h"
#include "PHAssetCreationRequest.h"
#include "PHPhotoLibrary.h"
#include "RenderingErrors.h"
#include "SystemLog.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace platform;

namespace {

// Used only when a rendered picture is encoded; the metadata copy uses the quality on the next
// line.
constexpr float kRenderedJPEGQuality = 0.9f;
constexpr double kMetadataJPEGQuality = 0.95;

// JPEG bytes of the picture as it is seen: an orientation other than up, or colours that are not
// premultiplied, are drawn upright and premultiplied first, since the encoder writes the pixels
// as stored and drops alpha.
std::optional<Data> jpegDataOfImage(const Image& image, float quality)
{
    // Fast path: upright pixels are handed over as stored. Every alpha kind except NoneSkipLast is
    // described to the encoder as premultiplied last, which is why straight Last is excluded here.
    if (image.orientation() == ImageOrientation::Up && image.alphaInfo() != ImageAlphaInfo::Last) {
        const auto layout = image.alphaInfo() == ImageAlphaInfo::NoneSkipLast ? EncoderPixelLayout::RGBXSkipLast
                                                                               : EncoderPixelLayout::RGBAPremultipliedLast;
        return ImageEncoder::JPEGRepresentation(image.pixels().data(), image.pixelWidth(), image.pixelHeight(), image.bytesPerRow(),
                                                layout, quality);
    }
    const UprightSize upright = uprightSizeOfImage(image);
    // A side of zero yields nothing rather than an empty JPEG or a zero-length pixel buffer.
    if (upright.width == 0 || upright.height == 0)
        return std::nullopt;
    // 64-bit, because width × 4 × height can pass 32 bits. For example, 20000 × 30000 × 4 is 2.4
    // billion.
    const uint64_t bytesPerRow = uint64_t(upright.width) * 4;
    std::vector<uint8_t> pixels(size_t(bytesPerRow * upright.height));
    if (!drawImageUpright(image, pixels.data(), bytesPerRow, upright.width, upright.height))
        return std::nullopt;
    return ImageEncoder::JPEGRepresentation(pixels.data(), upright.width, upright.height, size_t(bytesPerRow),
                                            EncoderPixelLayout::RGBAPremultipliedLast, quality);
}

// The library's answer, taken to the main queue, where the file made for the save (if any) is
// removed before the caller hears of it, also when the library refused.
std::function<void(bool, Error)> answerOnMainQueue(OffscreenRenderer::SaveCompletion completion, std::string fileToRemove = {})
{
    // The completion and path are moved into this handler and then again into the main-queue
    // block. Both lambdas are mutable so those moves can happen, whatever thread the library
    // answers on.
    return [completion = std::move(completion), fileToRemove = std::move(fileToRemove)](bool success, Error error) mutable {
        dispatchAsyncMain([completion = std::move(completion), fileToRemove = std::move(fileToRemove), success,
                           error = std::move(error)]() mutable {
            // An empty name, as in the plain saves, means no file to remove.
            if (!fileToRemove.empty())
                NSFileManager::defaultManager().removeItemAtPath(fileToRemove);
            if (completion)
                completion(success, std::move(error));
        });
    };
}

} // namespace

std::shared_ptr<OffscreenRenderer> OffscreenRenderer::initWithCompositedImageSource(std::shared_ptr<CompositedImageSource> source)
{
    // A null source gives a null renderer, so m_source is never null in the methods below.
    if (!source)
        return nullptr;
    return std::shared_ptr<OffscreenRenderer>(new OffscreenRenderer(std::move(source)));
}

std::optional<Data> OffscreenRenderer::fullSizeJPEGImageData()
{
    const QMSize fullSize = m_source->fullResolutionOutputSize();
    if (m_source->willReturnDataForOutputSize(fullSize))
        return m_source->compositeImageDataForSize(fullSize);
    auto image = m_source->compositeImageWithMaximumSize(fullSize);
    if (!image)
        return std::nullopt;
    return jpegDataOfImage(*image, kRenderedJPEGQuality);
}

std::shared_ptr<Image> OffscreenRenderer::imageWithMaxSize(QMSize size) { return pictureWithMaxSize(size).image(); }

OffscreenRenderer::SizedPicture OffscreenRenderer::pictureWithMaxSize(QMSize size)
{
    SizedPicture picture;
    // The file's bytes are kept undecoded so that image() can decode them away from the main
    // thread.
    if (m_source->willReturnDataForOutputSize(size))
        picture.file = m_source->compositeImageDataForSize(size);
    else
        picture.rendered = m_source->compositeImageWithMaximumSize(size);
    return picture;
}

std::shared_ptr<Image> OffscreenRenderer::SizedPicture::image() const
{
    if (file)
        return ImageDecoder::imageWithData(*file);
    return rendered;
}

Value OffscreenRenderer::metadataForSavedImage(const Value& originalMetadata)
{
    Value metadata = originalMetadata;
    metadata.remove("{MakerApple}");
    // The profile name is replaced only when one was present; it is never added.
    if (metadata.contains("ProfileName"))
        metadata.set("ProfileName", Value(ColorProfileConversion::sRGBProfileName));
    metadata.set("ColorModel", Value("RGB"));
    const Value& exif = metadata["{Exif}"];
    // EXIF ColorSpace 1 is sRGB. A missing value stays missing. Otherwise a copy of the whole EXIF
    // dictionary is edited and set back, since `exif` refers into `metadata`.
    if (const Value* colorSpace = exif.find("ColorSpace"); colorSpace && colorSpace->integerValue() != 1) {
        Value sRGBExif = exif;
        sRGBExif.set("ColorSpace", Value(1));
        metadata.set("{Exif}", std::move(sRGBExif));
    }
    return metadata;
}

Error OffscreenRenderer::unknownSaveError()
{
    return Error::make(OffscreenRendererErrorDomain, OffscreenRendererUnknownError,
                       NSStringAdditions::stringByExpandingPlaceholders(
                           NSLocalizedString("An unknown error prevented {APPNAME} from saving your image.")));
}

Error OffscreenRenderer::saveErrorForFileOfSize(QMSize size)
{
    std::string folder;
    try {
        folder = NSTemporaryDirectory();
    } catch (const NamedException&) {
        // NSTemporaryDirectory reports failure by throwing, and that failure falls back to the
        // generic error.
        return unknownSaveError();
    }
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0)
        return unknownSaveError();
    // long double, so that the block count times the block size cannot overflow.
    const long double available = (long double)room.f_bavail * (long double)room.f_frsize;
    // The room counts as enough at one byte a pixel. For example, 4000 × 3000 needs 12,000,000
    // free bytes, and with at least that much, space was not the cause.
    if (available >= (long double)size.width * (long double)size.height)
        return unknownSaveError();
    // Trailing slashes are dropped for display, but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string description = NSLocalizedString("There is not enough room in the folder %@ to prepare your image.");
    // Only the first %@ is filled in. A translation without one is used as it stands.
    if (const size_t slot = description.find("%@"); slot != std::string::npos)
        description.replace(slot, 2, folder);
    return Error::make(OffscreenRendererErrorDomain, OffscreenRendererUnknownError, description);
}

bool OffscreenRenderer::saveWithMetadata_fullSize_completion(const Value& originalMetadata, QMSize fullSize,
                                                             SaveCompletion& completion, std::optional<std::string>& compositePath)
{
    const Value metadata = metadataForSavedImage(originalMetadata);
    // Left set even when the checks below fail, so the caller can reuse an exported file instead
    // of asking for it again.
    compositePath = m_source->compositeImageURLForSize(fullSize);
    if (!compositePath || ImageSource::propertiesOfFirstImageAtPath(*compositePath).isNull())
        return false;

    // A name of its own for every save, so two saves in flight never write or remove each
    // other's file.
    std::string path;
    try {
        path = NSTemporaryDirectory() + "metadataImage-" + NSUUID::UUIDString() + ".jpg";
    } catch (const NamedException& exception) {
        SystemLog::error("rendering", "ERROR no temporary directory for the photo with metadata: " + exception.reason());
        return false;
    }
    Value properties = metadata;
    properties.set(ImageDestination::lossyCompressionQualityKey, Value(kMetadataJPEGQuality));
    Error error;
    bool written = false;
    // When no destination can be made, `written` stays false and `error` stays as constructed.
    if (auto destination = ImageDestination::createJPEGWithPath(path)) {
        destination->addImageFromSourceAtPath_index_properties(*compositePath, 0, properties);
        written = destination->finalize(&error);
    }
    if (!written) {
        SystemLog::error("rendering", "ERROR the photo with metadata could not be written: " + error.description);
        // A partly written file is removed, so that a failed attempt leaves nothing behind.
        NSFileManager::defaultManager().removeItemAtPath(path);
        return false;
    }
    // `completion` is moved out only here. Every false return leaves it intact for the caller's
    // fallback save, which is why it is passed by reference.
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges_completionHandler(
        [path] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(path); },
        answerOnMainQueue(std::move(completion), path));
    return true;
}

void OffscreenRenderer::saveFullSizeImageWithCompletionBlock(SaveCompletion completion)
{
    const QMSize fullSize = m_source->fullResolutionOutputSize();

    std::optional<std::string> exportedPath;
    // The metadata copy is tried only when the default is on and the original metadata is a
    // dictionary.
    if (NSUserDefaults::standardUserDefaults().boolForKey(preserveMetadataKey)) {
        const Value metadata = m_source->originalImageMetadata();
        if (metadata.isDictionary() && saveWithMetadata_fullSize_completion(metadata, fullSize, completion, exportedPath))
            return;
    }

    // Captures by reference and calls the completion synchronously, before this method returns.
    auto fail = [&] {
        if (completion)
            completion(false, unknownSaveError());
    };

    if (m_source->willReturnDataForOutputSize(fullSize)) {
        // An exported path from the metadata attempt is reused rather than exported a second time.
        const std::optional<std::string> compositePath = exportedPath ? exportedPath : m_source->compositeImageURLForSize(fullSize);
        if (!compositePath) {
            // Without a file, the error checks whether the temporary folder lacks room.
            if (completion)
                completion(false, saveErrorForFileOfSize(fullSize));
            return;
        }
        Error error;
        std::optional<Data> data = NSFileManager::defaultManager().contentsAtPath(*compositePath, &error);
        if (!data) {
            SystemLog::error("rendering", "ERROR the composite could not be read for saving: " + error.description);
            return fail();
        }
        PHPhotoLibrary::sharedPhotoLibrary()->performChanges_completionHandler(
            [data = std::move(*data)] {
                auto request = PHAssetCreationRequest::creationRequestForAsset();
                request->addResourceWithType_data_options(PHAssetResourceType::Photo, data, Value());
            },
            answerOnMainQueue(std::move(completion)));
        return;
    }

    // Memory-saving mode stays on after this; the caller turns it off in its completion.
    if (std::max(fullSize.width, fullSize.height) > conserveMemoryThreshold)
        m_source->setConserveMemoryMode(true);
    auto image = m_source->compositeImageWithMaximumSize(fullSize);
    if (!image)
        return fail();
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges_completionHandler(
        [image = std::move(image)] { PHAssetChangeRequest::creationRequestForAssetFromImage(image); },
        answerOnMainQueue(std::move(completion)));
}
