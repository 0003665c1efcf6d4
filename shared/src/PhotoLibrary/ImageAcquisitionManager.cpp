#include "ImageAcquisitionManager.h"

#include "AlertManager.h"
#include "HUDManager.h"
#include "ImageAcquisitionDelegate.h"
#include "MainEditorView.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSOperationQueue.h"
#include "NotificationObserverToken.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"

using namespace platform;

namespace {

constexpr std::string_view logCategory = "intake";

} // namespace

std::shared_ptr<ImageAcquisitionManager> ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(
    std::shared_ptr<HUDManager> hudManager, std::shared_ptr<ModalManager> modalManager, std::shared_ptr<TavricEditSession> editSession,
    std::shared_ptr<MainEditorView> mainEditorView, std::function<bool()> saveSession)
{
    std::shared_ptr<ImageAcquisitionManager> manager(new ImageAcquisitionManager);
    manager->m_hudManager = std::move(hudManager);
    manager->m_modalManager = std::move(modalManager);
    manager->m_editSession = std::move(editSession);
    manager->m_mainEditorView = std::move(mainEditorView);
    manager->m_saveSessionCallback = std::move(saveSession);
    return manager;
}

ImageAcquisitionManager::~ImageAcquisitionManager() = default;

void ImageAcquisitionManager::presentSessionSaveFailureAlert()
{
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage(
        "An error occurred saving the session.\nMost likely this is because your device's storage space is completely full.");
}

void ImageAcquisitionManager::checkForUnsavedAndPerformBlock(std::function<void()> block)
{
    if (!m_editSession || !m_editSession->hasUnsavedChanges()) {
        if (block)
            block();
        return;
    }
    if (m_hudManager)
        m_hudManager->dismissHUD();
    std::weak_ptr<ImageAcquisitionManager> weakSelf = shared_from_this();
    // Each answer shows its overlay first and works a turn later, so that the overlay is drawn.
    auto loadAfterOverlay = [weakSelf, block] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (self->m_hudManager)
            self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Loading"));
        RunLoop::main().postAfter(0.01, [weakSelf, block] {
            if (block)
                block();
            if (auto self = weakSelf.lock(); self && self->m_hudManager)
                self->m_hudManager->dismissHUD();
        });
    };
    auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        NSLocalizedString("Unsaved changes"),
        NSLocalizedString("You made changes in your current session that have not been saved.\nDo you want to save your current session first?"),
        UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler(
        NSLocalizedString("Save"), UIAlertActionStyle::Default, [weakSelf, loadAfterOverlay](UIAlertAction&) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (self->m_hudManager)
                self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Saving"));
            RunLoop::main().postAfter(0.01, [weakSelf, loadAfterOverlay] {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                const bool saved = !self->m_saveSessionCallback || self->m_saveSessionCallback();
                if (self->m_hudManager)
                    self->m_hudManager->dismissHUD();
                // Loading over a session that could not be saved would lose it.
                if (!saved) {
                    SystemLog::notice(logCategory, "the session could not be saved; the new photo is not loaded");
                    presentSessionSaveFailureAlert();
                    return;
                }
                loadAfterOverlay();
            });
        }));
    alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSLocalizedString("Don't save"), UIAlertActionStyle::Default,
                                                                  [loadAfterOverlay](UIAlertAction&) { loadAfterOverlay(); }));
    AlertManager::sharedAlertManager().presentAlertController(alert);
}

// The roads that come with the rest of the intake; until then each logs that it did nothing.
void ImageAcquisitionManager::photoPickerSelectedPHAsset(const std::shared_ptr<PHAsset>&)
{
    SystemLog::info(logCategory, "library photos are not read yet");
}
void ImageAcquisitionManager::selectedPhotoAtURL(const std::optional<std::string>&) { SystemLog::info(logCategory, "downloads are not made yet"); }
void ImageAcquisitionManager::processPickedImageFileData_withUTI(const Data& data, const std::optional<std::string>&)
{
    if (auto delegate = m_delegate.lock())
        delegate->acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(data, 0, std::nullopt);
}
void ImageAcquisitionManager::processPickedImage_withMetadata(const std::shared_ptr<Image>& image, const Value& metadata)
{
    if (auto delegate = m_delegate.lock())
        delegate->acquisitionManagerDidAcquireImage_withMetadata(image, metadata);
}
void ImageAcquisitionManager::processPickedImage(const std::shared_ptr<Image>& image) { processPickedImage_withMetadata(image, Value()); }
void ImageAcquisitionManager::presentAlertForImageLoadingFailue(const Error& error)
{
    AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(NSLocalizedString("Failed to load image"), error.description);
}
std::function<void(const std::shared_ptr<MenuManager>&)> ImageAcquisitionManager::saveToAssetLibraryActionBlock() { return {}; }
std::shared_ptr<PHAssetResource> ImageAcquisitionManager::fullSizePhotoResourceForAsset(const PHAsset&) const { return nullptr; }
Promise<AcquiredImageData> ImageAcquisitionManager::promiseImageDataForAssetResource(const std::shared_ptr<PHAssetResource>&)
{
    return Promise<AcquiredImageData>::rejected(Error::make(errorDomain, noPhotoResourceError, "No photo resource found for photo asset"));
}
Promise<AcquiredImageData> ImageAcquisitionManager::promiseImageDataViaImageManagerForPHAsset(const std::shared_ptr<PHAsset>&)
{
    return Promise<AcquiredImageData>::rejected(
        Error::make(errorDomain, emptyImageManagerDataError, "Image Manager returned empty data for image asset."));
}
std::optional<std::string> ImageAcquisitionManager::appropriateFileExtensionForUTI(const std::optional<std::string>&) { return std::nullopt; }
void ImageAcquisitionManager::saveToAssetsLibrary() { }
void ImageAcquisitionManager::presentTimeoutAlert() { }
void ImageAcquisitionManager::appWillResignActive() { }
