// The "Open image in..." export of the editor screen controller: the full-resolution picture as
// a JPEG file in the private temporary folder, handed to another program through the Open-in menu.
#include "MainViewController.h"

#include "AlertManager.h"
#include "FileURL.h"
#include "HUDManager.h"
#include "Image.h"
#include "ImageDrawing.h"
#include "MenuManager.h"
#include "ModalManager.h"
#include "DispatchQueue.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "NamedException.h"
#include "OffscreenRenderer.h"
#include "OpenGLUtils.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "UIDocumentInteractionController.h"

using namespace platform;

namespace {

constexpr std::string_view logCategory = "editor";
constexpr float openInJPEGQuality = 0.9f;

// The export's path in the private temporary folder; nothing (logged) when there is no folder.
std::optional<std::string> openInFilePath()
{
    try {
        return NSTemporaryDirectory() + MainViewController::openInFileName;
    } catch (const NamedException& exception) {
        SystemLog::error(logCategory, "no private temporary folder for the image: ", exception.reason());
        return std::nullopt;
    }
}

// Makes the file from the picture off the main thread and tells the document when it is written,
// or could not be.
void writeOpenInFile(OffscreenRenderer::SizedPicture picture, const std::string& path,
                     const std::shared_ptr<UIDocumentInteractionController>& document)
{
    // One queue for every export, so that a later export's file replaces an earlier one's and
    // never the other way round.
    static const auto queue = DispatchQueue::makeSerial("open-in file");
    std::weak_ptr<UIDocumentInteractionController> weakDocument = document;
    auto shared = std::make_shared<const OffscreenRenderer::SizedPicture>(std::move(picture));
    queue->async([picture = std::move(shared), path, weakDocument]() mutable {
        const bool written = [&] {
            auto image = picture->image();
            picture.reset(); // the file's bytes, or the rendered picture, once decoded
            if (!image) {
                SystemLog::error(logCategory, "the image for another program could not be decoded");
                return false;
            }
            Error error;
            auto jpeg = uprightJPEGRepresentation(*image, openInJPEGQuality, &error);
            image.reset(); // the full-resolution pixels go before the file is written
            if (!jpeg) {
                SystemLog::error(logCategory, "the image for another program could not be encoded: ", error.description);
                return false;
            }
            // A copy of the picture for another program, not the user's work: replaced whole, so
            // that the program never reads half of it, but not waited for on the disk.
            if (!NSFileManager::defaultManager().writeDataAtomicallyWithoutSync(*jpeg, path, &error)) {
                SystemLog::error(logCategory, "the image for another program could not be written: ", error.description);
                return false;
            }
            return true;
        }();
        dispatchAsyncMain([weakDocument, written] {
            // A user still at the menu, or waiting for a program picked there, hears that there
            // is no file; a later export's document has taken this one's place (and it is gone).
            auto document = weakDocument.lock();
            if (document && document->fileWritten(written) && !written)
                AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString(MainViewController::openInFailedText));
        });
    });
}

} // namespace

void MainViewController::installOpenInExport()
{
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    m_exportSeams[ExportActionSeam::OpenIn]->setAction([weakSelf](const std::shared_ptr<MenuManager>& menuManager) {
        if (auto self = weakSelf.lock())
            self->openImageInWithMenuManager(menuManager);
    });
}

void MainViewController::openImageInWithMenuManager(const std::shared_ptr<MenuManager>& menuManager)
{
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText(NSLocalizedString("Preparing image"));
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    auto present = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->presentOpenInMenu();
    };
    if (menuManager)
        menuManager->dismissAnimated_completion(true, present);
    else
        present();
}

void MainViewController::presentOpenInMenu()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || !m_editSession) {
        if (m_hudManager)
            m_hudManager->dismissHUD();
        return;
    }
    // Only the rendering needs the main thread. The decode of a ready-made file, the encode and
    // the write go to a queue of their own while the menu shows: the programs offered depend on
    // the file's type alone, and one picked before the file is complete waits for it.
    auto picture = OffscreenRenderer::initWithCompositedImageSource(m_editSession)->pictureWithMaxSize(m_editSession->fullResolutionOutputSize());
    if (!picture)
        SystemLog::error(logCategory, "the image for another program could not be rendered");
    const auto path = picture ? openInFilePath() : std::nullopt;
    if (!path) {
        // No menu for a file that is not there (or is an earlier export's).
        if (m_hudManager)
            m_hudManager->dismissHUD();
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString(openInFailedText));
        return;
    }
    auto document = UIDocumentInteractionController::interactionControllerWithURL(fileURLWithPath(*path));
    document->setFilePending();
    // Titled as the row that opened it, as every other menu is.
    document->setMenuTitle(NSLocalizedString("Open image in..."));
    m_documentController = document;
    writeOpenInFile(std::move(picture), *path, document);
    if (m_hudManager)
        m_hudManager->dismissHUD();
    if (!m_modalManager || !m_modalManager->presentDocumentController(m_documentController))
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString(openInNoApplicationText));
}

