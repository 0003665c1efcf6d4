/*
 * Renders the edited picture to a full-size JPEG through an offscreen renderer on the edit
 * session, then hands it either to the shared print controller or to the general pasteboard.
 * renderedJPEGFor is the one place the image is made, and it takes the overlay down when no image
 * comes. For printing, the controller is held in m_printController, with this object as its
 * delegate, until its options are dismissed. printFinished decides from the job's outcome whether
 * the session's unsaved-changes flag clears.
 */
#include "ExportManager.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "HUDManager.h"
#include "MenuManager.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSStringAdditions.h"
#include "OffscreenRenderer.h"
#include "OpenGLUtils.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "UIPasteboard.h"
#include "UIPrintInfo.h"

using namespace platform;

namespace {
constexpr std::string_view logCategory = "export";
}

std::shared_ptr<ExportManager> ExportManager::initWithHUDManager_editSession_modalManager(std::shared_ptr<HUDManager> hudManager,
                                                                                          std::shared_ptr<TavricEditSession> editSession,
                                                                                          std::shared_ptr<ModalManager> modalManager)
{
    auto manager = std::shared_ptr<ExportManager>(new ExportManager());
    manager->m_hudManager = std::move(hudManager);
    manager->m_editSession = std::move(editSession);
    manager->m_modalManager = std::move(modalManager);
    // Without an edit session no renderer is made, so every later export finds no image and only
    // takes the overlay down.
    if (manager->m_editSession)
        manager->m_offscreenRenderer = OffscreenRenderer::initWithCompositedImageSource(manager->m_editSession);
    return manager;
}

MenuItem::ActionBlock ExportManager::printActionBlock(std::function<std::shared_ptr<UIBarButtonItem>()> presentingItem)
{
    std::weak_ptr<ExportManager> weakSelf = weak_from_this();
    return [weakSelf, presentingItem = std::move(presentingItem)](const std::shared_ptr<MenuManager>& menuManager) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (self->m_hudManager)
            self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Preparing image"));
        auto print = [weakSelf, presentingItem] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
            // presentAirPrintFromBlock calls this block only when an image was made; on failure it
            // returns before reaching it.
            self->presentAirPrintFromBlock([presentingItem, weakSelf](const std::shared_ptr<UIPrintInteractionController>& controller) {
                // presentingItem is asked at this moment, not when the menu was built, and a
                // missing provider gives a null item.
                const bool shown = controller->presentFromBarButtonItem_animated_completionHandler(
                    presentingItem ? presentingItem() : nullptr, true,
                    [weakSelf](UIPrintInteractionController&, bool completed, const Error& error) {
                        if (auto self = weakSelf.lock())
                            self->printFinished(completed, error);
                    });
                // No page (no button to hang it from): nothing will be dismissed, so let go now.
                if (!shown) {
                    // Going through the delegate method keeps the release in one place: it unhooks
                    // this object and drops m_printController only if it still holds this
                    // controller.
                    if (auto self = weakSelf.lock())
                        self->printInteractionControllerDidDismissPrinterOptions(*controller);
                }
            });
        };
        // With a menu manager the print step runs from the dismissal's completion, so the options
        // open only once the menu is gone; without one it runs at once.
        if (menuManager)
            menuManager->dismissAnimated_completion(false, print);
        else
            print();
    };
}

MenuItem::ActionBlock ExportManager::clipboardActionBlock()
{
    std::weak_ptr<ExportManager> weakSelf = weak_from_this();
    return [weakSelf](const std::shared_ptr<MenuManager>& menuManager) {
        // Unlike print, the copy does not wait for the menu's dismissal to finish; it runs right
        // after asking the menu to close.
        if (menuManager)
            menuManager->dismissAnimated_completion(true, nullptr);
        if (auto self = weakSelf.lock())
            self->copyImageToClipBoard();
    };
}

// The export's JPEG; none, with the overlay gone, when GL calls are forbidden (the program is
// leaving the foreground) or nothing could be rendered.
std::optional<Data> ExportManager::renderedJPEGFor(const char* what)
{
    std::optional<Data> data;
    if (OpenGLUtils::canWeMakeOpenGLCalls() && m_offscreenRenderer) {
        data = m_offscreenRenderer->fullSizeJPEGImageData();
        // An empty buffer is treated like a failed render, so callers only ever get a non-empty
        // JPEG or nothing.
        if (!data || data->empty()) {
            SystemLog::error(logCategory, "the image to ", what, " could not be rendered");
            data.reset();
        }
    }
    // Only failure takes the overlay down here; on success the caller decides when it goes.
    if (!data && m_hudManager)
        m_hudManager->dismissHUD();
    return data;
}

void ExportManager::presentAirPrintFromBlock(const PresentingBlock& presenting)
{
    std::optional<Data> data = renderedJPEGFor("print");
    if (!data)
        return;
    // The shared controller stays in m_printController until
    // printInteractionControllerDidDismissPrinterOptions lets go of it.
    m_printController = UIPrintInteractionController::sharedPrintController();
    auto info = UIPrintInfo::printInfo();
    info->setOutputType(UIPrintInfoOutputType::Photo);
    info->setJobName(NSStringAdditions::stringByExpandingPlaceholders("{APPNAME} image"));
    m_printController->setPrintInfo(std::move(info));
    m_printController->setPrintingItem(std::move(data));
    // shared_from_this needs this object to be owned by a shared_ptr, which the factory function
    // guarantees.
    m_printController->setDelegate(shared_from_this());
    // A job takes seconds to finish: say at once where it went (a failure says so when it comes).
    std::weak_ptr<ExportManager> weakSelf = weak_from_this();
    // The handler captures this object weakly, so the print controller holding it does not keep
    // the manager alive.
    m_printController->setJobSentHandler([weakSelf](const std::string& printer) {
        auto self = weakSelf.lock();
        if (self && self->m_hudManager)
            self->m_hudManager->displaySuccessHUDWithText_forSeconds("Sent to printer " + printer, sentMessageSeconds);
    });
    // A null presenting block leaves the controller prepared but never shown, still held in
    // m_printController.
    if (presenting)
        presenting(m_printController);
}

// Only a job the printer finished clears the flag: one that was cancelled, aborted or never
// arrived leaves the picture unsaved. A job that failed says why, since the page that would have
// shown it has closed; one the user cancelled says nothing.
void ExportManager::printFinished(bool completed, const Error& error)
{
    // Traced: completed with code 0 clears the flag; not completed with code 0 (a cancel) returns
    // silently; any nonzero code logs and alerts, whatever completed says.
    if (!completed || error.code != 0) {
        if (error.code != 0) {
            SystemLog::error(logCategory, "printing did not complete: ", error.description);
            AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString("Unable to print image.") + "\n\n"
                                                                            + error.description);
        }
        return;
    }
    if (m_editSession)
        m_editSession->setHasUnsavedChanges(false);
}

void ExportManager::printInteractionControllerDidDismissPrinterOptions(UIPrintInteractionController& controller)
{
    controller.setDelegate(nullptr);
    // A dismissal of some other controller only loses its delegate; the one held here is left
    // alone.
    if (m_printController.get() == &controller)
        m_printController.reset();
}

void ExportManager::copyImageToClipBoard()
{
    // The damaged-original count is read before and after the render: a rise, say from 3 to 4,
    // means this very render met a cut-short file.
    const uint64_t damagedBefore = m_editSession ? m_editSession->exportsFromDamagedOriginal() : 0;
    std::optional<Data> data = renderedJPEGFor("copy");
    if (!data)
        return;
    const bool originalDamaged = m_editSession && m_editSession->exportsFromDamagedOriginal() > damagedBefore;
    // A clipboard that could not be taken is not reported as a copy.
    const bool copied = UIPasteboard::generalPasteboard().setData_forPasteboardType(std::move(*data), "public.jpeg");
    // The overlay goes down before the outcome is known, so a failed copy leaves no overlay up.
    if (m_hudManager)
        m_hudManager->dismissHUD();
    if (!copied) {
        SystemLog::error(logCategory, "the clipboard could not be taken");
        return;
    }
    if (m_hudManager)
        m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Image copied"), imageCopiedOverlaySeconds);
    AnalyticsManager::sharedAnalyticsManager().logEvent("copyImageToClipboard");
    // The damaged-file alert comes only after a successful copy, in addition to the success
    // overlay.
    if (originalDamaged)
        AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(NSLocalizedString("Image copied"),
                                                                              NSLocalizedString(damagedOriginalCopyMessage));
}
