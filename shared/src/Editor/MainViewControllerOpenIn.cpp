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

std::optional<std::string> MainViewController::writeOpenInFile()
{
    auto renderer = OffscreenRenderer::initWithCompositedImageSource(m_editSession);
    auto image = renderer->imageWithMaxSize(m_editSession->fullResolutionOutputSize());
    if (!image) {
        SystemLog::error(logCategory, "the image for another program could not be rendered");
        return std::nullopt;
    }
    Error error;
    auto jpeg = uprightJPEGRepresentation(*image, openInJPEGQuality, &error);
    image.reset(); // the full-resolution pixels go before the file is written
    if (!jpeg) {
        SystemLog::error(logCategory, "the image for another program could not be encoded: ", error.description);
        return std::nullopt;
    }
    std::string path;
    try {
        path = NSTemporaryDirectory() + openInFileName;
    } catch (const NamedException& exception) {
        SystemLog::error(logCategory, "no private temporary folder for the image: ", exception.reason());
        return std::nullopt;
    }
    // A copy of the picture for another program, not the user's work: replaced whole, so that the
    // program never reads half of it, but not waited for on the disk.
    if (!NSFileManager::defaultManager().writeDataAtomicallyWithoutSync(*jpeg, path, &error)) {
        SystemLog::error(logCategory, "the image for another program could not be written: ", error.description);
        return std::nullopt;
    }
    return path;
}

void MainViewController::presentOpenInMenu()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || !m_editSession) {
        if (m_hudManager)
            m_hudManager->dismissHUD();
        return;
    }
    const auto path = writeOpenInFile();
    if (!path) {
        // No menu for a file that is not there (or is an earlier export's).
        if (m_hudManager)
            m_hudManager->dismissHUD();
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString(openInFailedText));
        return;
    }
    m_documentController = UIDocumentInteractionController::interactionControllerWithURL(fileURLWithPath(*path));
    if (m_hudManager)
        m_hudManager->dismissHUD();
    if (!m_modalManager || !m_modalManager->presentDocumentController(m_documentController))
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString(openInNoApplicationText));
}
