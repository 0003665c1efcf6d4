// The editor screen controller's photo pick entry points: the clipboard image, the photo picker,
// the camera, and what becomes of the camera's original.

#include "MainViewController.h"

#include "AlertManager.h"
#include "CameraSource.h"
#include "ErrorView.h"
#include "ErrorViewController.h"
#include "HUDManager.h"
#include "Image.h"
#include "ImageAcquisitionManager.h"
#include "ImageDestination.h"
#include "ImageEncoder.h"
#include "MainEditorView.h"
#include "MenuItem.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "NSItemProvider.h"
#include "NSStringAdditions.h"
#include "NSUserDefaults.h"
#include "PHAssetChangeRequest.h"
#include "PHPhotoLibrary.h"
#include "PHPickerViewController.h"
#include "PhotoKitAlbumPickerModel.h"
#include "PhotoKitAlbumPickerVC.h"
#include "PhotoKitMomentPrefetcher.h"
#include "PhotosSystem.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIImagePickerController.h"
#include "UIPasteboard.h"
#include "UIScreen.h"
#include "UTType.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "editor";
// Pads whose screen's longer side is larger than this show the system picker as a page sheet.
constexpr CGFloat pageSheetScreenSide = 1300;
// A short pause so that image processing runs on a later main-loop turn than the one that put up
// the overlay.
constexpr double hudDelay = 0.01;
// Used only when the user confirmed the save from the alert; a silent save shows no success
// overlay.
constexpr float photoSavedSeconds = 1.0f;
// Shown as they stand, without a lookup.
constexpr const char* captureFailedText = "Unable to capture photo.";
constexpr const char* photoSaveFailedText
    = "An error occurred saving the photo.\n Often this is because your device's storage space is completely full.";

// The picker whose result is being or has been handled; one result of each picker gets through.
std::weak_ptr<UIViewController>& lastHandledPicker()
{
    // Weak, so remembering a picker never keeps it alive; once it is freed no later picker can
    // match it.
    static std::weak_ptr<UIViewController> picker;
    return picker;
}

// True only for the picker already recorded and still alive; an empty record or a different owner
// compares false, so its first result passes.
bool isLastHandledPicker(const std::shared_ptr<UIViewController>& picker)
{
    const std::weak_ptr<UIViewController>& last = lastHandledPicker();
    // Compared by ownership, so a new picker at a freed one's address is a different picker.
    return !last.owner_before(picker) && !picker.owner_before(last) && !last.expired();
}

// The page is built lazily when the menu pushes it; the main text is localized and then has its
// placeholders expanded, the sub-text is only localized, and the page offers a Settings button.
void pushPermissionPage(const std::shared_ptr<MenuManager>& menuManager, const std::string& text, const std::string& subText)
{
    menuManager->pushUsingBlock([text, subText] {
        auto view = ErrorView::initWithText_subText(NSStringAdditions::stringByExpandingPlaceholders(NSLocalizedString(text)),
                                                    NSLocalizedString(subText));
        view->setShowSettingsButton(true);
        return std::static_pointer_cast<UIViewController>(ErrorViewController::initWithErrorView(view));
    });
}

// A new empty file for the camera original in the private temporary folder: a name of its own
// (never one another process could have placed there), readable by the user only. Empty, with
// the reason, when none can be made.
std::string makeCameraImageFile(std::string* failure, const Data* contents = nullptr)
{
    // The slash is added when missing, e.g. "/var/tmp" becomes "/var/tmp/", so the pattern is
    // "/var/tmp/cameraImage-XXXXXX.jpg".
    std::string pattern = NSTemporaryDirectory();
    if (!pattern.empty() && pattern.back() != '/')
        pattern += '/';
    pattern += "cameraImage-XXXXXX.jpg";
    // mkostemps creates with O_EXCL and mode 0600.
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        *failure = std::string("no temporary file: ") + std::strerror(errno);
        return {};
    }
    // With no contents the file is left empty and counts as written.
    const bool written = !contents || writeAllToFileDescriptor(fd, *contents);
    if (!written)
        *failure = std::string("the temporary file cannot be written: ") + std::strerror(errno);
    // A failed close also discards the file; its errno supplies the message only when the write
    // has not already set one.
    if (::close(fd) != 0 || !written) {
        if (failure->empty())
            *failure = std::string("the temporary file cannot be written: ") + std::strerror(errno);
        ::unlink(pattern.c_str());
        return {};
    }
    return pattern;
}

// Empty paths are ignored, so callers can pass the empty "no file" result unchecked.
void removeFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

// Writes the image as a JPEG at quality 0.95 carrying the metadata into a new private file; its
// path, or empty with nothing left behind.
std::string writeCameraOriginal(const Image& image, const Value& metadata, std::string* failure)
{
    // Only premultiplied-last alpha is encoded as RGBA; any other layout is encoded as RGBX with
    // the fourth byte skipped.
    const EncoderPixelLayout layout = image.alphaInfo() == ImageAlphaInfo::PremultipliedLast ? EncoderPixelLayout::RGBAPremultipliedLast
                                                                                             : EncoderPixelLayout::RGBXSkipLast;
    Error error;
    const std::optional<Data> encoded
        = ImageEncoder::JPEGRepresentation(image.pixels().data(), image.pixelWidth(), image.pixelHeight(), image.bytesPerRow(),
                                           layout, 0.95f, &error);
    if (!encoded) {
        *failure = error.description;
        return {};
    }
    // The encoding is the destination's source; it goes as soon as the file with metadata exists.
    const std::string encoding = makeCameraImageFile(failure, &*encoded);
    // The failure text has already been set by makeCameraImageFile.
    if (encoding.empty())
        return {};
    // A second exclusive, initially empty file serves as the destination, so the metadata-carrying
    // JPEG is written to a name this process created.
    const std::string path = makeCameraImageFile(failure);
    if (path.empty()) {
        removeFile(encoding);
        return {};
    }
    // Metadata that is not a dictionary is replaced by an empty one; the quality matches the 0.95
    // used for the encoding.
    Value properties = metadata.isDictionary() ? metadata : Value::dictionary({});
    properties.set(ImageDestination::lossyCompressionQualityKey, 0.95);
    auto destination = ImageDestination::createJPEGWithPath(path);
    // A destination that cannot be created counts as a failed write.
    bool written = destination != nullptr;
    if (destination) {
        destination->addImageFromSourceAtPath_index_properties(encoding, 0, properties);
        written = destination->finalize(&error);
    }
    // The intermediate encoding is removed whether or not finalizing succeeded.
    removeFile(encoding);
    if (!written) {
        *failure = error.description;
        // The destination file is also removed on failure, so only a returned path leaves a file
        // behind, and the caller must remove it.
        removeFile(path);
        return {};
    }
    return path;
}

} // namespace

bool MainViewController::usesSystemPhotoPicker()
{
    // Only the FromVersion14 generation counts as the system picker; any other generation means
    // the app's own browser.
    return photosSystemGeneration() == PhotosSystemGeneration::FromVersion14;
}

void MainViewController::setUsesSystemPhotoPicker(bool uses)
{
    setPhotosSystemGeneration(uses ? PhotosSystemGeneration::FromVersion14 : PhotosSystemGeneration::BeforeVersion14);
}

void MainViewController::readPhotoBrowserSettingAtLaunch()
{
    // Read once, before the editor's objects exist: the intake manager makes its moment walk, and
    // the Load menu its row, for the browser chosen here, so a change counts from the next launch.
    setUsesSystemPhotoPicker(!NSUserDefaults::standardUserDefaults().boolForKey(ownPhotoBrowserKey));
}

std::shared_ptr<UIViewController> MainViewController::makeOwnPhotoBrowserFirstPage()
{
    // Each call builds a new album picker rooted at the whole photo library and sharing the
    // controller's acquisition manager.
    return PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(m_imageAcquisitionManager,
                                                                             PhotoKitAlbumPickerModel::photoLibraryRootModel());
}

// ---- The clipboard -----------------------------------------------------------------------------

bool MainViewController::doesClipboardContainAnImage() const
{
    return UIPasteboard::generalPasteboard().hasImages();
}

void MainViewController::startSessionWithClipboardImage()
{
    // Weak in both nested blocks, so a controller released while the clipboard is read, or during
    // the delay, is neither kept alive nor touched.
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    UIPasteboard::generalPasteboard().requestImage([weak](std::shared_ptr<Image> image) {
        auto self = weak.lock();
        // A clipboard without a readable image ends silently, before any overlay is shown.
        if (!self || !image)
            return;
        if (self->m_hudManager)
            self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Loading"));
        // Processing is posted after hudDelay so that it runs on a later turn than the one that
        // showed "Loading"; the HUD is dismissed after it.
        RunLoop::main().postAfter(hudDelay, [weak, image] {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->m_imageAcquisitionManager)
                self->m_imageAcquisitionManager->processPickedImage(image);
            logAnalyticsEvent("startSesssionWithClipboardImage");
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
        });
    });
}

// ---- The photo library ---------------------------------------------------------------------------

MainViewController::MenuActionBlock MainViewController::photoPickerLibraryActionBlock()
{
    // The choice is made on each call from the generation stored at launch.
    return usesSystemPhotoPicker() ? iOS14PhotoPickerActionBlock() : customPhotoPickerLibraryActionBlock();
}

MainViewController::MenuActionBlock MainViewController::customPhotoPickerLibraryActionBlock()
{
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    return [weak](const std::shared_ptr<MenuManager>& menuManager) {
        // Shared by the already-known path and the asked-for path, so both reach the same
        // browser-or-permission-page outcome.
        auto proceed = [weak, menuManager](PHAuthorizationStatus status) {
            auto self = weak.lock();
            if (!self || !menuManager)
                return;
            // Only full authorization pushes the browser; every other status, including one the
            // user has just refused, pushes the permission page.
            if (status == PHAuthorizationStatus::Authorized) {
                std::weak_ptr<MainViewController> weakSelf = self;
                menuManager->pushUsingBlock([weakSelf] {
                    auto self = weakSelf.lock();
                    return self ? self->makeOwnPhotoBrowserFirstPage() : nullptr;
                });
                return;
            }
            pushPermissionPage(menuManager, "{APPNAME} does not have permission to access your photos.",
                               "You can fix this by turning on the 'Photos' access permission for this app in the Settings app.");
        };
        const PHAuthorizationStatus status = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::ReadWrite);
        // The system is asked only while the status is still undetermined; any settled status goes
        // straight to proceed.
        if (status != PHAuthorizationStatus::NotDetermined) {
            proceed(status);
            return;
        }
        PHPhotoLibrary::requestAuthorizationForAccessLevel_handler(PHAccessLevel::ReadWrite, [weak, proceed](PHAuthorizationStatus answer) {
            // Moment prefetching starts only when access is granted in this request; an earlier
            // grant does not start it here.
            if (auto self = weak.lock(); self && answer == PHAuthorizationStatus::Authorized && self->m_imageAcquisitionManager
                && self->m_imageAcquisitionManager->momentPrefetcher())
                self->m_imageAcquisitionManager->momentPrefetcher()->startPrefetchingMoments();
            proceed(answer);
        });
    };
}

MainViewController::MenuActionBlock MainViewController::iOS14PhotoPickerActionBlock()
{
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    return [weak](const std::shared_ptr<MenuManager>& menuManager) {
        // A controller or menu that is gone makes the row do nothing.
        auto self = weak.lock();
        if (!self || !menuManager)
            return;
        PHPickerConfiguration configuration;
        configuration.filter = PHPickerFilter::Images;
        configuration.preferredAssetRepresentationMode = PHPickerConfigurationAssetRepresentationMode::Current;
        auto picker = PHPickerViewController::initWithConfiguration(configuration);
        picker->setDelegate(std::static_pointer_cast<PHPickerViewControllerDelegate>(self));
        const CGRect screen = UIScreen::mainScreen().bounds();
        // For example, a pad screen of 1366×1024 has a longer side of 1366 > 1300 and gets a page
        // sheet; 1180×820 and any phone get full screen.
        const bool largePad = UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad
            && std::max(screen.width(), screen.height()) > pageSheetScreenSide;
        picker->setModalPresentationStyle(largePad ? UIModalPresentationStyle::PageSheet : UIModalPresentationStyle::FullScreen);
        // The portal's dialog is another program's window: the picker only dims the editor,
        // which stays visible beneath it.
        if (picker->runsOutsideProcess())
            picker->setModalPresentationStyle(UIModalPresentationStyle::OverFullScreen);
        // The controller is the picker's delegate, so the choice comes back through
        // picker_didFinishPicking.
        menuManager->presentModalSystemVC_animated(picker, true);
    };
}

// Preference order: the first raw type in the list, then png, heic and jpeg in that order wherever
// they appear, then the first listed type; for example, a list of jpeg then png gives png.
std::optional<std::string> MainViewController::selectBestImageUTIToLoad(const std::vector<std::string>& types)
{
    for (const std::string& type : types) {
        if (NSStringAdditions::isRawImageUTI(type))
            return type;
    }
    for (const char* wanted : { UTType::png, UTType::heic, UTType::jpeg }) {
        for (const std::string& type : types) {
            if (type == wanted)
                return type;
        }
    }
    // An empty list gives nullopt, which the caller turns into an empty identifier.
    if (types.empty())
        return std::nullopt;
    return types.front();
}

void MainViewController::picker_didFinishPicking(const std::shared_ptr<PHPickerViewController>& picker,
                                                 const std::vector<PHPickerResult>& results)
{
    // A null picker, or the picker whose result was already taken, is ignored, so repeated
    // callbacks from one picker are handled only once.
    if (!picker || isLastHandledPicker(picker))
        return;
    // Recorded before any loading starts, so a callback arriving while the data loads is also
    // dropped.
    lastHandledPicker() = picker;
    // No result, which is what a cancel gives, closes the picker with no image picked.
    if (results.empty() || !results.front().itemProvider) {
        dismissModalSystemPicker_didPickImage_completion(picker, false, nullptr);
        return;
    }
    const std::shared_ptr<NSItemProvider> provider = results.front().itemProvider;
    // The type list comes from the first result only; any further picks are ignored.
    const std::optional<std::string> type = selectBestImageUTIToLoad(provider->registeredTypeIdentifiers());
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText_fromView(NSLocalizedString("Loading"), picker->view());
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    provider->loadDataRepresentationForTypeIdentifier_completionHandler(
        type.value_or(std::string()), [weak, picker, type](std::optional<Data> data, std::optional<Error> error) {
            // The load's completion is moved onto the main run loop before the HUD, dismissal or
            // image processing is touched.
            RunLoop::main().post([weak, picker, type, data = std::move(data), error = std::move(error)] {
                auto self = weak.lock();
                if (!self)
                    return;
                if (self->m_hudManager)
                    self->m_hudManager->dismissHUDFromView(picker->view());
                // Data is handed to the acquisition manager, together with the chosen type,
                // through the dismissal's completion.
                if (data) {
                    self->dismissModalSystemPicker_didPickImage_completion(picker, true, [weak, data, type] {
                        if (auto self = weak.lock(); self && self->m_imageAcquisitionManager)
                            self->m_imageAcquisitionManager->processPickedImageFileData_withUTI(*data, type);
                    });
                } else if (error) {
                    // A load error reaches the acquisition manager's failure alert, with the
                    // picker dismissed as not picked.
                    self->dismissModalSystemPicker_didPickImage_completion(picker, false, [weak, error] {
                        if (auto self = weak.lock(); self && self->m_imageAcquisitionManager)
                            self->m_imageAcquisitionManager->presentAlertForImageLoadingFailue(*error);
                    });
                } else {
                    // Neither bytes nor a reason: the picker would otherwise stay up with every
                    // later answer ignored, so it closes as for a cancel.
                    SystemLog::notice(logCategory, "the picked item gave neither data nor an error");
                    self->dismissModalSystemPicker_didPickImage_completion(picker, false, nullptr);
                }
            });
        });
}

void MainViewController::dismissModalSystemPicker_didPickImage_completion(const std::shared_ptr<UIViewController>&, bool,
                                                                          std::function<void()>)
{
}

// ---- The camera ----------------------------------------------------------------------------------

MainViewController::MenuActionBlock MainViewController::photoPickerCameraActionBlock()
{
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    return [weak](const std::shared_ptr<MenuManager>& menuManager) {
        auto self = weak.lock();
        if (!self || !menuManager)
            return;
        auto source = CameraSource::shared();
        // Only an explicit denial shows the permission page; an undetermined status, or no camera
        // source, goes straight to the system camera picker.
        if (source && source->authorizationStatus() == CameraAuthorizationStatus::Denied) {
            pushPermissionPage(menuManager, "{APPNAME} does not have permission to access your camera.",
                               "You can fix this by turning on the 'Camera' access permission for this app in the Settings app.");
            return;
        }
        auto picker = UIImagePickerController::init();
        picker->setDelegate(std::static_pointer_cast<UIImagePickerControllerDelegate>(self));
        picker->setSourceType(UIImagePickerControllerSourceType::Camera);
        menuManager->presentModalSystemVC_animated(picker, true);
    };
}

std::shared_ptr<MenuItem> MainViewController::takePhotoMenuItem()
{
    // Without a camera source this returns nullptr, so there is no row to show.
    if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::Camera))
        return nullptr;
    return MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
        NSLocalizedString("Take a photo"), UIImage::imageNamed("flat_icon_camera"), false, photoPickerCameraActionBlock());
}

void MainViewController::imagePickerController_didFinishPickingMediaWithInfo(const std::shared_ptr<UIImagePickerController>& picker,
                                                                             const UIImagePickerMediaInfo& info)
{
    logAnalyticsEvent("photoTaken");
    if (m_glView)
        m_glView->drawView();
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    // Processing and the save question run from the dismissal's completion, and each later step
    // re-checks the weak controller.
    dismissModalSystemPicker_didPickImage_completion(picker, true, [weak, info] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_hudManager)
            self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Processing"));
        // As with the clipboard, the picked image is processed one short delay after the
        // "Processing" overlay appears.
        RunLoop::main().postAfter(hudDelay, [weak, info] {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->m_imageAcquisitionManager)
                self->m_imageAcquisitionManager->processPickedImage_withMetadata(info.originalImage, info.mediaMetadata);
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
            // Over unsaved work the photo waits for the unsaved-changes question; the camera's own
            // question comes after its answer, never beside it.
            auto askAboutTheOriginal = [weak, info] {
                if (auto self = weak.lock())
                    self->checkForSaveWithCameraImageInfo(info);
            };
            // With no acquisition manager there is no unsaved-changes question to wait for, so the
            // save question is asked at once.
            if (self->m_imageAcquisitionManager)
                self->m_imageAcquisitionManager->performOnceUnsavedQuestionIsAnswered(std::move(askAboutTheOriginal));
            else
                askAboutTheOriginal();
        });
    });
}

void MainViewController::imagePickerControllerDidCancel(const std::shared_ptr<UIImagePickerController>& picker)
{
    dismissModalSystemPicker_didPickImage_completion(picker, false, nullptr);
}

void MainViewController::checkForSaveWithCameraImageInfo(const UIImagePickerMediaInfo& info)
{
    // Setting values: 2 never saves, 1 asks each time, 0 saves without a success overlay; any
    // other value neither saves nor calls dontSaveOriginalPhoto.
    const int64_t choice = NSUserDefaults::standardUserDefaults().integerForKey(savePhotosKey);
    if (m_hudManager)
        m_hudManager->dismissHUD();
    if (choice == 2) {
        dontSaveOriginalPhoto();
    } else if (choice == 1) {
        std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
        auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
            NSLocalizedString("Save this photo"),
            NSLocalizedString("Would you like to save the photo you just took to your photo roll?\nIf you don't want to be asked again, go to the Settings menu and choose to always or never save the original photo."),
            UIAlertControllerStyle::Alert);
        // Saving from the alert shows "Saving" and, after hudDelay, saves with confirmation so
        // that "Photo saved" follows success.
        alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Save photo"), UIAlertActionStyle::Default,
                                                                      [weak, info](UIAlertAction&) {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->m_hudManager)
                self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Saving"));
            RunLoop::main().postAfter(hudDelay, [weak, info] {
                if (auto self = weak.lock())
                    self->doSaveOriginalPhotoFromCameraImageInfo_withConfirmation(info, true);
            });
        }));
        alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Don't save"), UIAlertActionStyle::Default,
                                                                      [weak](UIAlertAction&) {
            if (auto self = weak.lock())
                self->dontSaveOriginalPhoto();
        }));
        AlertManager::sharedAlertManager().presentAlertController(alert);
    } else if (choice == 0) {
        // A silent save; only a failure is reported, through the error alert.
        doSaveOriginalPhotoFromCameraImageInfo_withConfirmation(info, false);
    }
}

void MainViewController::doSaveOriginalPhotoFromCameraImageInfo_withConfirmation(const UIImagePickerMediaInfo& info, bool confirm)
{
    // No original image means nothing can be saved, so the capture-failure alert is shown instead.
    if (!info.originalImage) {
        if (m_hudManager)
            m_hudManager->dismissHUD();
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(captureFailedText);
        return;
    }
    std::string file;
    // Only when metadata is present is a temporary JPEG carrying it written; otherwise file stays
    // empty and the image object itself is saved.
    if (!info.mediaMetadata.isNull()) {
        std::string failure;
        file = writeCameraOriginal(*info.originalImage, info.mediaMetadata, &failure);
        if (file.empty()) {
            SystemLog::error(logCategory, "the camera original cannot be written: ", failure);
            if (m_hudManager)
                m_hudManager->dismissHUD();
            AlertManager::sharedAlertManager().presentErrorAlertWithMessage(captureFailedText);
            return;
        }
    }
    // Saved through the library either way, so that success is shown only when the photo is
    // there; without metadata the library encodes the image itself.
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    const std::shared_ptr<Image> image = info.originalImage;
    auto finished = [weak, file, confirm](bool success, Error error) {
        // The temporary file is removed first, even when the controller is gone; an empty path is
        // ignored.
        removeFile(file);
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_hudManager)
            self->m_hudManager->dismissHUD();
        if (success) {
            // Success shows an overlay only for confirmed saves; a failure always logs and alerts.
            if (confirm && self->m_hudManager)
                self->m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Photo saved"), photoSavedSeconds);
            return;
        }
        SystemLog::error(logCategory, "the camera original was not saved: ", error.description);
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(photoSaveFailedText);
    };
    // The authorization answer is not checked; the change is always attempted and its outcome
    // reaches finished.
    PHPhotoLibrary::requestAuthorizationForAccessLevel_handler(PHAccessLevel::AddOnly, [file, image, finished](PHAuthorizationStatus) {
        // Without permission the library refuses the change, which ends as a failed save.
        PHPhotoLibrary::sharedPhotoLibrary()->performChanges_completionHandler(
            [file, image] {
                // The empty path selects the image-object request; otherwise the metadata-carrying
                // file is added.
                if (file.empty())
                    PHAssetChangeRequest::creationRequestForAssetFromImage(image);
                else
                    PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(file);
            },
            finished);
    });
}
