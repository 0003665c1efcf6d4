/*
 * Brings photos into the editor from three sources: library assets, bytes or images handed over,
 * and https downloads. It also saves the edited image to the photo library. Library reads try one
 * of two ways and fall back to the other once, and the image's header is probed before any bytes
 * reach the delegate. Downloads run one at a time on a serial queue, watched by a timeout and
 * cancelled when the app resigns active. A HUD overlay covers each piece of work and is dismissed
 * on every path, and failures end in alerts posted after the overlay fades. The unsaved-changes
 * question gates loading, and blocks queued while it is open run once it is answered.
 */
#include "ImageAcquisitionManager.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "ErrorView.h"
#include "ErrorViewController.h"
#include "HTTPRequestOperation.h"
#include "HUDManager.h"
#include "ImageAcquisitionDelegate.h"
#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"
#include "ImageSource.h"
#include "MainEditorView.h"
#include "MenuManager.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NetworkErrors.h"
#include "NSDataImageDataConversion.h"
#include "NSNotificationCenter.h"
#include "NSOperationQueue.h"
#include "NSStringAdditions.h"
#include "NotificationObserverToken.h"
#include "OffscreenRenderer.h"
#include "OpenGLUtils.h"
#include "PHAsset.h"
#include "PHAssetResource.h"
#include "PHAssetResourceManager.h"
#include "PHImageManager.h"
#include "PHPhotoLibrary.h"
#include "PhotoKitMomentPrefetcher.h"
#include "PhotosSystem.h"
#include "RateAndReviewManager.h"
#include "RenderingErrors.h"
#include "Reachability.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "URLScheme.h"
#include "UTType.h"

#include <algorithm>
#include <cerrno>

using namespace platform;

namespace {

// The category under which every SystemLog line of this file is written.
constexpr std::string_view logCategory = "intake";

// The buffer a library resource is read into starts at the size of a typical camera photo.
constexpr size_t resourceBufferCapacity = 6'291'456;
// Nothing the editor loads is larger; a resource past it is not read on.
constexpr size_t maximumResourceBytes = size_t(512) << 20;
// A download past this is refused as it arrives: no photo the editor takes is larger.
constexpr uint64_t maximumDownloadBytes = uint64_t(256) << 20;
// The request times out after 60 s. The watchdog counts its own 60 s from the moment of queuing,
// so time spent waiting behind another download on the one-at-a-time queue counts too.
constexpr double downloadTimeout = 60;
constexpr double downloadWatchdogDelay = 60.0;

// Shown for an error whose code is -1, unless the network cannot be reached.
constexpr const char* iCloudFailureText
    = "iOS was unable to load the full resolution image, most likely because of some issue with iCloud.\n\nThis could just be a "
      "temporary issue with Apple's servers, so try again later.\n\nOtherwise try completely logging out of iCloud and then "
      "logging back in.";
constexpr const char* offlineFailureText
    = "Make sure your device is connected to the internet so that it can download images from the cloud when necessary.";

// Also used for a library resource that grew past maximumResourceBytes, so the user sees the same
// unsupported-format text.
Error unsupportedFormat() { return Error::make(ImageAcquisitionManager::imageErrorDomain, ImageAcquisitionManager::unsupportedFormatError, "Image file format not supported."); }

// What the platform's image object would make of the bytes, read from the header alone (the
// session decodes the pixels once, itself): their orientation when they are an image that can be
// decoded; otherwise what the user is told.
struct Probe {
    // Set only when the header passes every check, and in that case refusal stays empty.
    std::optional<int32_t> orientation;
    std::string refusal;
};

Probe probeImage(std::span<const uint8_t> bytes)
{
    // Only the first image's properties are read, so a file holding several images is judged by
    // its first.
    const Value properties = ImageSource::propertiesOfFirstImageInData(bytes);
    if (properties.isNull())
        return { std::nullopt, unsupportedFormat().description };
    const int64_t width = properties["PixelWidth"].integerValue();
    const int64_t height = properties["PixelHeight"].integerValue();
    // Zero or negative dimensions mean the header describes no usable picture.
    if (width <= 0 || height <= 0)
        return { std::nullopt, unsupportedFormat().description };
    // A header that claims a picture no decoder accepts will not decode either; the limit is named.
    if (const std::string beyond = ImageDecoder::sizeBeyondLimits(uint64_t(width), uint64_t(height)); !beyond.empty())
        return { std::nullopt, "The image is " + beyond + "." };
    // The EXIF orientation value is turned into the app's orientation, stored as an integer.
    return { int32_t(image_decoding::orientationFromExifValue(int(properties["Orientation"].integerValue()))), {} };
}

} // namespace

std::shared_ptr<ImageAcquisitionManager> ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(
    std::shared_ptr<HUDManager> hudManager, std::shared_ptr<ModalManager> modalManager, std::shared_ptr<TavricEditSession> editSession,
    std::shared_ptr<MainEditorView> mainEditorView, std::function<bool()> saveSession)
{
    // The manager is made on the heap and then filled in. The weak pointers taken below rely on it
    // being owned by this shared_ptr.
    std::shared_ptr<ImageAcquisitionManager> manager(new ImageAcquisitionManager);
    manager->m_hudManager = std::move(hudManager);
    manager->m_modalManager = std::move(modalManager);
    manager->m_editSession = std::move(editSession);
    manager->m_mainEditorView = std::move(mainEditorView);
    manager->m_saveSessionCallback = std::move(saveSession);
    manager->m_downloadQueue = std::make_shared<NSOperationQueue>();
    manager->m_downloadQueue->setName("ImageAcquisitionManager downloads");
    // One operation at a time, so a second download waits until the first has ended.
    manager->m_downloadQueue->setMaxConcurrentOperationCount(1);
    manager->m_internetReach = Reachability::reachabilityForInternetConnection();
    // Where the application browses the library with its own pages, the moments are walked in
    // the background from the start, so that "All Photos" can show the whole library at once.
    if (photosSystemGeneration() == PhotosSystemGeneration::BeforeVersion14) {
        manager->m_momentPrefetcher = PhotoKitMomentPrefetcher::init();
        if (PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::ReadWrite) == PHAuthorizationStatus::Authorized)
            manager->m_momentPrefetcher->startPrefetchingMoments();
    }
    std::weak_ptr<ImageAcquisitionManager> weakManager = manager;
    // Only a weak pointer is captured, so the observation does not keep the manager alive.
    manager->m_resignActiveObservation = NSNotificationCenter::defaultCenter().addObserverForName(
        UIApplication::UIApplicationWillResignActiveNotification, nullptr, [weakManager](const NSNotification&) {
            if (auto self = weakManager.lock())
                self->appWillResignActive();
        });
    return manager;
}

ImageAcquisitionManager::~ImageAcquisitionManager() = default;

bool ImageAcquisitionManager::isInternetReachable() const
{
    // Without a reachability object the internet counts as reachable.
    return !m_internetReach || m_internetReach->currentReachabilityStatus() != NetworkStatus::NotReachable;
}

std::string ImageAcquisitionManager::sessionSaveFailureCause(const Error& failure)
{
    // Only errors that carry an integer POSIX code get a cause. Any other error gives an empty
    // string and the generic message.
    const Value* code = failure.userInfo.find("NSPOSIXErrorCode");
    if (!code || !code->isInteger())
        return {};
    // The folder the file was to go into; a save writes into a hidden copy of the session's
    // folder, and the user knows the folder that holds it.
    std::string folder;
    // The walk drops the file name and then any hidden folders. For example,
    // "/data/Sessions/.copy/s.session" becomes "/data/Sessions/.copy" and then "/data/Sessions".
    if (const std::string* path = failure.userInfo["NSFilePath"].asString()) {
        folder = *path;
        do {
            const size_t slash = folder.rfind('/');
            // A path with no slash, or with its only slash first, ends at "/", which also ends the
            // loop.
            folder = slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
        } while (folder != "/" && folder.substr(folder.rfind('/') + 1).starts_with("."));
    }
    switch (int(*code->asInteger())) {
    case ENOSPC:
    case EDQUOT:
        return folder.empty() ? NSLocalizedString("The disk is full.")
                              : AlertManager::localizedStringWithArguments("The folder %@ is full.", { folder });
    case EROFS:
        return folder.empty() ? NSLocalizedString("The disk is read-only.")
                              : AlertManager::localizedStringWithArguments("The folder %@ is read-only.", { folder });
    case EACCES:
    case EPERM:
        return folder.empty() ? NSLocalizedString("Permission to write was denied.")
                              : AlertManager::localizedStringWithArguments("Permission to write in the folder %@ was denied.", { folder });
    // Codes with no wording of their own show the error's own description.
    default:
        return failure.description;
    }
}

void ImageAcquisitionManager::presentSessionSaveFailureAlert(const std::optional<Error>& failure)
{
    // A missing error or an empty cause falls back to the message about full storage.
    const std::string cause = failure ? sessionSaveFailureCause(*failure) : std::string();
    if (!cause.empty()) {
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString("An error occurred saving the session.") + "\n" + cause);
        return;
    }
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage(
        "An error occurred saving the session.\nMost likely this is because your device's storage space is completely full.");
}

void ImageAcquisitionManager::checkForUnsavedAndPerformBlock(std::function<void()> block)
{
    // With no session or nothing unsaved, the block runs at once and no question is asked.
    if (!m_editSession || !m_editSession->hasUnsavedChanges()) {
        if (block)
            block();
        return;
    }
    // The overlay is taken down so the alert is not drawn under it.
    if (m_hudManager)
        m_hudManager->dismissHUD();
    std::weak_ptr<ImageAcquisitionManager> weakSelf = shared_from_this();
    auto question = std::make_shared<UnsavedQuestion>();
    // The manager keeps the question only weakly, while the alert's actions hold it strongly.
    // While the alert lives, performOnceUnsavedQuestionIsAnswered queues its blocks on the
    // question.
    m_unsavedQuestion = question;
    // Each answer shows its overlay first and works a turn later, so that the overlay is drawn.
    auto loadAfterOverlay = [weakSelf, block, question] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (self->m_hudManager)
            self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Loading"));
        // The block and the answer run even if the manager has gone by then. Only the overlay's
        // dismissal needs the manager.
        RunLoop::main().postAfter(0.01, [weakSelf, block, question] {
            if (block)
                block();
            question->answered();
            if (auto self = weakSelf.lock(); self && self->m_hudManager)
                self->m_hudManager->dismissHUD();
        });
    };
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        NSLocalizedString("Unsaved changes"),
        NSLocalizedString("You made changes in your current session that have not been saved.\nDo you want to save your current session first?"),
        UIAlertControllerStyle::Alert);
    auto save = UIAlertAction::actionWithTitle_style_handler(
        NSLocalizedString("Save"), UIAlertActionStyle::Default, [weakSelf, loadAfterOverlay, question](UIAlertAction&) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (self->m_hudManager)
                self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Saving"));
            RunLoop::main().postAfter(0.01, [weakSelf, loadAfterOverlay, question] {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                // A missing save callback counts as a successful save.
                const bool saved = !self->m_saveSessionCallback || self->m_saveSessionCallback();
                if (self->m_hudManager)
                    self->m_hudManager->dismissHUD();
                // Loading over a session that could not be saved would lose it.
                if (!saved) {
                    SystemLog::notice(logCategory, "the session could not be saved; the new photo is not loaded");
                    // The question is answered even on failure, so queued blocks still run, but
                    // this block, the new photo, is dropped.
                    presentSessionSaveFailureAlert(self->m_saveFailureSource ? self->m_saveFailureSource() : std::nullopt);
                    question->answered();
                    return;
                }
                loadAfterOverlay();
            });
        });
    alert->addAction(save);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Don't save"), UIAlertActionStyle::Default,
                                                                  [loadAfterOverlay](UIAlertAction&) { loadAfterOverlay(); }));
    // Return saves, as the first answer. Escape leaves the question unanswered through an answer
    // without a button: the current session stays and the block is dropped with the alert.
    alert->setReturnKeyAction(save);
    alert->setEscapeKeyAction(UIAlertAction::actionWithTitle_style_handler(
        NSLocalizedString("Cancel"), UIAlertActionStyle::Cancel,
        [question](UIAlertAction&) {
            SystemLog::info(logCategory, "the unsaved-changes question was closed; nothing new is opened");
            question->answered();
        }));
    AlertManager::sharedAlertManager().presentAlertController(alert);
}

void ImageAcquisitionManager::UnsavedQuestion::answered()
{
    // Taken out first: a block may ask the question again.
    auto blocks = std::move(afterAnswer);
    afterAnswer.clear();
    for (auto& block : blocks) {
        if (block)
            block();
    }
}

void ImageAcquisitionManager::performOnceUnsavedQuestionIsAnswered(std::function<void()> block)
{
    // The question exists only while something still holds it. Once it is gone the block runs
    // immediately.
    if (auto question = m_unsavedQuestion.lock()) {
        question->afterAnswer.push_back(std::move(block));
        return;
    }
    if (block)
        block();
}

// ---- Library assets ------------------------------------------------------------------------------

void ImageAcquisitionManager::photoPickerSelectedPHAsset(const std::shared_ptr<PHAsset>& asset)
{
    // A null asset is ignored before any callback or overlay.
    if (!asset)
        return;
    if (m_imageSelectCallback)
        m_imageSelectCallback();
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText(NSLocalizedString("Loading"));
    // A FullSizePhoto resource is preferred; otherwise the first Photo resource is used, and it
    // may be null.
    const std::shared_ptr<PHAssetResource> resource = fullSizePhotoResourceForAsset(*asset);
    // The image manager hands a JPEG over as stored; other types come faster from their file.
    const bool imageManagerFirst = !resource || resource->uniformTypeIdentifier() == UTType::jpeg;
    std::weak_ptr<ImageAcquisitionManager> weakSelf = shared_from_this();
    auto first = imageManagerFirst ? promiseImageDataViaImageManagerForPHAsset(asset) : promiseImageDataForAssetResource(resource);
    first
        .catchError([weakSelf, asset, resource, imageManagerFirst](const Error& error) {
            auto self = weakSelf.lock();
            if (!self)
                return Promise<AcquiredImageData>::rejected(error);
            SystemLog::notice(logCategory, "the photo could not be read (" + error.description + "); trying the other way");
            return imageManagerFirst ? self->promiseImageDataForAssetResource(resource) : self->promiseImageDataViaImageManagerForPHAsset(asset);
        })
        .then([](const AcquiredImageData& acquired) {
            // Bytes whose header fails the probe are rejected with the probe's refusal text, which
            // then appears in the failure alert.
            if (const Probe probe = probeImage(acquired.data); !probe.orientation)
                return Promise<AcquiredImageData>::rejected(Error::make(imageErrorDomain, unsupportedFormatError, probe.refusal));
            return Promise<AcquiredImageData>::fulfilled(acquired);
        })
        .done(
            [weakSelf](const AcquiredImageData& acquired) {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                if (auto delegate = self->m_delegate.lock())
                    delegate->acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(
                        acquired.data, acquired.orientation, appropriateFileExtensionForUTI(acquired.uniformTypeIdentifier));
                // The delegate gets the bytes before the overlay is dismissed.
                if (self->m_hudManager)
                    self->m_hudManager->dismissHUD();
            },
            [weakSelf](const Error& error) {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                if (self->m_hudManager)
                    self->m_hudManager->dismissHUD();
                // Every failure of either read, or of the probe, ends in this alert after the
                // overlay has gone.
                self->presentAlertForImageLoadingFailue(error);
            });
}

std::shared_ptr<PHAssetResource> ImageAcquisitionManager::fullSizePhotoResourceForAsset(const PHAsset& asset) const
{
    std::shared_ptr<PHAssetResource> photo;
    // A FullSizePhoto resource wins wherever it sits in the list. Otherwise the first Photo
    // resource seen is kept.
    for (const auto& resource : PHAssetResource::assetResourcesForAsset(asset)) {
        if (resource->type() == PHAssetResourceType::FullSizePhoto)
            return resource;
        if (!photo && resource->type() == PHAssetResourceType::Photo)
            photo = resource;
    }
    return photo;
}

Promise<AcquiredImageData> ImageAcquisitionManager::promiseImageDataForAssetResource(const std::shared_ptr<PHAssetResource>& resource)
{
    if (!resource)
        return Promise<AcquiredImageData>::rejected(Error::make(errorDomain, noPhotoResourceError, "No photo resource found for photo asset"));
    auto [promise, resolver] = Promise<AcquiredImageData>::pending();
    // The handlers run one after another on the resource manager's queue.
    struct Reading {
        Data buffer;
        bool tooLarge = false;
    };
    auto reading = std::make_shared<Reading>();
    reading->buffer.reserve(resourceBufferCapacity);
    PHAssetResourceRequestOptions options;
    options.networkAccessAllowed = true;
    auto& manager = PHAssetResourceManager::defaultManager();
    // The ID is shared so that the data handler cancels with the ID assigned once the request call
    // returns.
    auto request = std::make_shared<std::atomic<PHAssetResourceDataRequestID>>(PHInvalidAssetResourceDataRequestID);
    *request = manager.requestDataForAssetResource_options_dataReceivedHandler_completionHandler(
        *resource, options,
        [reading, request](std::span<const uint8_t> chunk) {
            if (reading->tooLarge)
                return;
            // For example, with 510 MiB buffered, a 4 MiB chunk passes 512 MiB. The buffer is
            // freed, the request cancelled, and later chunks are ignored.
            if (reading->buffer.size() + chunk.size() > maximumResourceBytes) {
                reading->tooLarge = true;
                reading->buffer = Data();
                PHAssetResourceManager::defaultManager().cancelDataRequest(*request);
                return;
            }
            reading->buffer.insert(reading->buffer.end(), chunk.begin(), chunk.end());
        },
        [reading, resolver, type = resource->uniformTypeIdentifier()](const std::optional<Error>& error) {
            // A resource that grew too large ends as an unsupported format, whatever error the
            // cancellation produced.
            if (reading->tooLarge)
                return resolver.reject(unsupportedFormat());
            if (error)
                return resolver.reject(*error);
            if (reading->buffer.empty())
                return resolver.reject(Error::make(errorDomain, emptyResourceDataError, "Received empty data for photo asset resource"));
            // Raw files become JPEG with orientation Up. If the conversion fails, the raw bytes go
            // on as read.
            if (NSStringAdditions::isRawImageUTI(type)) {
                if (auto jpeg = NSDataImageDataConversion::convertToJPEGDataFromUTI(reading->buffer, type))
                    return resolver.fulfill({ std::move(*jpeg), int32_t(ImageOrientation::Up), UTType::jpeg });
            }
            // An unreadable header gives orientation Up here, and the caller's probe then refuses
            // those bytes.
            const int32_t orientation = probeImage(reading->buffer).orientation.value_or(int32_t(ImageOrientation::Up));
            resolver.fulfill({ std::move(reading->buffer), orientation, type });
        });
    return promise;
}

Promise<AcquiredImageData> ImageAcquisitionManager::promiseImageDataViaImageManagerForPHAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return Promise<AcquiredImageData>::rejected(
            Error::make(errorDomain, emptyImageManagerDataError, "Image Manager returned empty data for image asset."));
    auto [promise, resolver] = Promise<AcquiredImageData>::pending();
    PHImageRequestOptions options;
    options.deliveryMode = PHImageRequestOptionsDeliveryMode::HighQualityFormat;
    options.version = PHImageRequestOptionsVersion::Current;
    // A shared album's photo comes from the cloud, which is tried only while it can be reached.
    options.networkAccessAllowed = asset->sourceType() != PHAssetSourceType::CloudShared || isInternetReachable();
    PHImageManager::defaultManager().requestImageDataForAsset_options_resultHandler(
        *asset, options,
        [resolver](const std::optional<Data>& data, const std::optional<std::string>& dataUTI, int32_t orientation, const Value& info) {
            // Non-empty data wins even when the info also holds an error. A missing type becomes
            // an empty string, which later gives no extension.
            if (data && !data->empty())
                return resolver.fulfill({ *data, orientation, dataUTI.value_or("") });
            if (auto error = PHImageManager::errorInInfo(info))
                return resolver.reject(*error);
            resolver.reject(Error::make(errorDomain, emptyImageManagerDataError, "Image Manager returned empty data for image asset."));
        });
    return promise;
}

std::optional<std::string> ImageAcquisitionManager::appropriateFileExtensionForUTI(const std::optional<std::string>& uti)
{
    // A missing or empty type tells the delegate that no extension is known.
    if (!uti || uti->empty())
        return std::nullopt;
    return UTType::preferredFilenameExtension(*uti);
}

// ---- Bytes and images ----------------------------------------------------------------------------

void ImageAcquisitionManager::processPickedImageFileData_withUTI(const Data& data, const std::optional<std::string>& uti)
{
    // A HUD already showing is kept, which includes a download's progress overlay handed on from a
    // finished download.
    if (m_hudManager && !m_hudManager->isHUDBeingDisplayed())
        m_hudManager->displayMessageHUDWithText(NSLocalizedString("Loading"));
    std::weak_ptr<ImageAcquisitionManager> weakSelf = shared_from_this();
    // The bytes are copied into a shared buffer so the later turn can replace them with the JPEG
    // conversion.
    auto bytes = std::make_shared<Data>(data);
    // A turn later, so that the overlay is drawn before the work.
    RunLoop::main().postAfter(0.01, [weakSelf, bytes, uti] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        std::optional<std::string> type = uti;
        // Raw bytes are turned into JPEG before probing. The JPEG type then gives the delegate a
        // JPEG extension.
        if (type && NSStringAdditions::isRawImageUTI(*type)) {
            if (auto jpeg = NSDataImageDataConversion::convertToJPEGDataFromUTI(*bytes, *type)) {
                *bytes = std::move(*jpeg);
                type = UTType::jpeg;
            }
        }
        // Bytes that are no image would cost the user the photo on screen: they are refused
        // here, before the session lets go of it.
        const Probe probe = probeImage(*bytes);
        const std::optional<int32_t> orientation = probe.orientation;
        if (!orientation) {
            SystemLog::notice(logCategory, "the " + std::to_string(bytes->size()) + " bytes handed over are not an image that can be loaded: "
                                               + probe.refusal);
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
            // The bytes are in hand: whether the network can be reached says nothing about them.
            presentFailureAlertWithMessage(probe.refusal);
            return;
        }
        if (auto delegate = self->m_delegate.lock())
            delegate->acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(*bytes, *orientation,
                                                                                                          appropriateFileExtensionForUTI(type));
        if (self->m_hudManager)
            self->m_hudManager->dismissHUD();
    });
}

void ImageAcquisitionManager::processPickedImage_withMetadata(const std::shared_ptr<Image>& image, const Value& metadata)
{
    // This passes straight through with no overlay and no probe, and nothing happens without a
    // delegate.
    if (auto delegate = m_delegate.lock())
        delegate->acquisitionManagerDidAcquireImage_withMetadata(image, metadata);
}

// An empty Value stands for an image with no metadata.
void ImageAcquisitionManager::processPickedImage(const std::shared_ptr<Image>& image) { processPickedImage_withMetadata(image, Value()); }

// ---- Failure alerts ------------------------------------------------------------------------------

void ImageAcquisitionManager::presentAlertForImageLoadingFailue(const Error& error)
{
    // Being offline overrides code -1, and code -1 overrides the error's own description.
    std::string message = error.description;
    if (error.code == -1)
        message = iCloudFailureText;
    if (!isInternetReachable())
        message = offlineFailureText;
    presentFailureAlertWithMessage(message);
}

void ImageAcquisitionManager::presentAlertForImageThatDidNotDecode(const std::string& reason)
{
    // For example, the reason "bad header" gives "The image could not be decoded: bad header." A
    // reason that already ends in a full stop gets no second one.
    std::string message = "The image could not be decoded";
    if (!reason.empty())
        message += ": " + reason;
    if (message.back() != '.')
        message += '.';
    presentFailureAlertWithMessage(message);
}

void ImageAcquisitionManager::presentFailureAlertWithMessage(const std::string& message)
{
    // After the overlay's fade, so that the alert is not drawn under it.
    RunLoop::main().postAfter(0.5, [message] {
        AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(NSLocalizedString("Failed to load image"), message);
    });
}

// ---- "Save image" --------------------------------------------------------------------------------

std::function<void(const std::shared_ptr<MenuManager>&)> ImageAcquisitionManager::saveToAssetLibraryActionBlock()
{
    std::weak_ptr<ImageAcquisitionManager> weakSelf = weak_from_this();
    return [weakSelf](const std::shared_ptr<MenuManager>& menuManager) {
        auto proceed = [weakSelf, menuManager](PHAuthorizationStatus status) {
            // Without a menu manager nothing happens, whatever the permission.
            if (!menuManager)
                return;
            // Saving starts only after the menu has closed, and only with Authorized. Any other
            // status shows the error page with its Settings button.
            if (status == PHAuthorizationStatus::Authorized) {
                menuManager->dismissAnimated_completion(true, [weakSelf] {
                    if (auto self = weakSelf.lock())
                        self->saveToAssetsLibrary();
                });
                return;
            }
            menuManager->pushUsingBlock([] {
                auto view = ErrorView::initWithText_subText(
                    NSStringAdditions::stringByExpandingPlaceholders(NSLocalizedString("{APPNAME} does not have permission to access your photos.")),
                    NSLocalizedString("You can fix this by turning on the 'Photos' access permission for this app in the Settings app."));
                view->setShowSettingsButton(true);
                return std::static_pointer_cast<UIViewController>(ErrorViewController::initWithErrorView(view));
            });
        };
        const PHAuthorizationStatus status = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::AddOnly);
        // When the user has not yet been asked, the request's answer decides the outcome.
        if (status == PHAuthorizationStatus::NotDetermined)
            PHPhotoLibrary::requestAuthorizationForAccessLevel_handler(PHAccessLevel::AddOnly, proceed);
        else
            proceed(status);
    };
}

void ImageAcquisitionManager::saveToAssetsLibrary()
{
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText(NSLocalizedString("Saving image"));
    AnalyticsManager::sharedAnalyticsManager().logEvent("saveImageToCameraRoll");
    std::weak_ptr<ImageAcquisitionManager> weakSelf = shared_from_this();
    // Waiting 0.05 s lets the "Saving image" overlay be drawn before the export.
    RunLoop::main().postAfter(0.05, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // Without OpenGL or a session, the overlay goes and nothing is saved or reported.
        if (!OpenGLUtils::canWeMakeOpenGLCalls() || !self->m_editSession) {
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
            return;
        }
        auto renderer = OffscreenRenderer::initWithCompositedImageSource(self->m_editSession);
        // The export runs before the save call returns; the library answers later. Whether the
        // export met a damaged original is known in between.
        const uint64_t damagedBefore = self->m_editSession->exportsFromDamagedOriginal();
        auto originalDamaged = std::make_shared<bool>(false);
        renderer->saveFullSizeImageWithCompletionBlock([weakSelf, originalDamaged](bool success, const Error& error) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (self->m_editSession)
                self->m_editSession->setConserveMemoryMode(false);
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
            if (success) {
                if (self->m_hudManager)
                    self->m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Image saved"), 2.5f);
                RunLoop::main().postAfter(1.0, [] { RateAndReviewManager::sharedRateAndReviewManager().recordSignificantActionAndPossiblyRequestReview(); });
                if (self->m_editSession)
                    self->m_editSession->setHasUnsavedChanges(false);
                // What was readable is the user's work and is saved; the grey rest is not theirs.
                if (*originalDamaged)
                    AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(NSLocalizedString("Image saved"),
                                                                                          NSLocalizedString(damagedOriginalSaveMessage));
                return;
            }
            SystemLog::error(logCategory, "the image could not be saved to the photo library: " + error.description);
            // On failure the overlay is already gone, so the error alert is drawn clear of it.
            AlertManager::sharedAlertManager().presentErrorAlertWithMessage(saveFailureAlertMessage(error));
        });
        if (self->m_editSession)
            *originalDamaged = self->m_editSession->exportsFromDamagedOriginal() > damagedBefore;
    });
}

std::string ImageAcquisitionManager::saveFailureAlertMessage(const Error& error)
{
    // The renderer's own errors are written for the user already.
    if (error.domain == OffscreenRendererErrorDomain)
        return error.description;
    // Other errors are wrapped with the "Unable to save photos" prefix.
    return AlertManager::localizedStringWithArguments("Unable to save photos: %@", { error.description });
}

// ---- Downloads -----------------------------------------------------------------------------------

void ImageAcquisitionManager::selectedPhotoAtURL(const std::optional<std::string>& url)
{
    // The select callback and the progress overlay come first, even for an address about to be
    // refused.
    if (m_imageSelectCallback)
        m_imageSelectCallback();
    if (m_hudManager)
        m_hudManager->displayProgressHUDWithText(NSLocalizedString("Downloading"));
    std::weak_ptr<ImageAcquisitionManager> weakSelf = shared_from_this();
    // Photo addresses come from remote services: only https is fetched. Anything else ends as a
    // failed download would, a turn later.
    if (!url || !urlHasScheme(*url, "https")) {
        const Error error = Error::make(NSURLErrorDomain, NSURLErrorUnsupportedURL,
                                        url ? "Only https addresses are downloaded." : "The photo has no address.");
        RunLoop::main().post([weakSelf, error] {
            if (auto self = weakSelf.lock())
                self->downloadDidFail(0, error);
        });
        return;
    }

    // The local cache is ignored, so every selection fetches afresh.
    HTTPRequest request = HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(*url, NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                                                                  downloadTimeout);
    request.httpShouldHandleCookies = false;
    request.httpShouldUsePipelining = true;
    // Bodies larger than 256 MiB are refused as they arrive.
    request.maximumResponseBytes = maximumDownloadBytes;
    auto operation = HTTPRequestOperation::operationWithRequest(std::move(request), HTTPResponseKind::Image);
    // The editor decodes the photo once, itself; the header alone tells whether it is one.
    operation->setDecodesImage(false);
    operation->setReportsCancellation(true);
    operation->setDownloadProgressBlock([weakSelf](uint64_t bytesRead, int64_t totalBytesExpected) {
        auto self = weakSelf.lock();
        if (!self || !self->m_hudManager)
            return;
        // Without a total (none announced, or a content-coded body) the ring stays empty.
        const float progress = totalBytesExpected > 0 ? float(bytesRead) / float(totalBytesExpected) : 0.0f;
        self->m_hudManager->updateProgress(std::clamp(progress, 0.0f, 1.0f));
    });
    // Set on the main thread when either block runs: the operation itself may still be winding down
    // on its worker when the watchdog looks.
    auto ended = std::make_shared<bool>(false);
    operation->setCompletionBlockWithSuccess_failure(
        [weakSelf, ended](HTTPResponseObject& result) {
            *ended = true;
            auto self = weakSelf.lock();
            if (!self)
                return;
            // An image body goes on through processPickedImageFileData_withUTI, which probes it
            // and hands it to the delegate.
            if (result.bodyIsImage) {
                if (self->m_hudManager)
                    self->m_hudManager->updateProgress(1.0f);
                // The overlay stays up until the bytes are handed on.
                self->processPickedImageFileData_withUTI(result.data, std::nullopt);
                return;
            }
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
            SystemLog::notice(logCategory, "the " + std::to_string(result.data.size()) + " bytes downloaded are not an image");
            // A body that is not an image gets this alert, while other failures only log.
            AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString("Unable to download image. Please try again later."));
            AnalyticsManager::sharedAnalyticsManager().logEvent("ImageAquisitionDownloadFailedWithNilImage");
        },
        [weakSelf, ended](const HTTPResponse& response, const Error& error) {
            *ended = true;
            if (auto self = weakSelf.lock())
                self->downloadDidFail(response.statusCode, error);
        });

    // The watchdog does not keep the request: one that has ended is gone by then.
    std::weak_ptr<HTTPRequestOperation> weakOperation = operation;
    RunLoop::main().postAfter(downloadWatchdogDelay, [weakSelf, weakOperation, ended] {
        auto self = weakSelf.lock();
        auto operation = weakOperation.lock();
        // A cancelled request has already ended for the user (it was left or timed out).
        if (!self || !operation || *ended || operation->isFinished() || operation->isCancelled())
            return;
        if (self->m_hudManager)
            self->m_hudManager->dismissHUD();
        // The cancel comes after the overlay is gone, and the timeout alert then tells the user.
        operation->cancel();
        self->presentTimeoutAlert();
        AnalyticsManager::sharedAnalyticsManager().logEvent("ImageAquisitionDownloadTimedOut");
    });
    m_downloadQueue->addOperation(operation);
}

void ImageAcquisitionManager::downloadDidFail(long statusCode, const Error& error)
{
    if (m_hudManager)
        m_hudManager->dismissHUD();
    // The status code is sent as a string attribute, and it is 0 for refused addresses.
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("ImageAquisitionDownloadFailedWithError",
                                                                   { { "htmlResponseCode", std::to_string(statusCode) } });
    SystemLog::error(logCategory, "ERROR downloading image: " + error.description);
}

void ImageAcquisitionManager::presentTimeoutAlert()
{
    AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(
        NSLocalizedString("Image download canceled"),
        NSStringAdditions::stringByExpandingPlaceholders(
            NSLocalizedString("{APPNAME} could not download the image in the allotted time. This could be a problem with your account or "
                              "your internet connection.  Please try again later.")));
}

void ImageAcquisitionManager::appWillResignActive()
{
    // With nothing queued or running, resigning active changes nothing.
    if (!m_downloadQueue || m_downloadQueue->operationCount() == 0)
        return;
    if (m_hudManager)
        m_hudManager->dismissHUD();
    // Running and waiting downloads are all cancelled and the overlay dismissed. No alert is shown
    // for this.
    m_downloadQueue->cancelAllOperations();
    AnalyticsManager::sharedAnalyticsManager().logEvent("backgroundedDuringFullsizeDownload");
}
