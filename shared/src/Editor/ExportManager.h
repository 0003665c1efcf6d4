#pragma once

#include "MenuItem.h"
#include "UIPrintInteractionController.h"

#include <functional>
#include <memory>
#include <optional>

class HUDManager;
class ModalManager;
class OffscreenRenderer;
class TavricEditSession;

// The print and clipboard exports of the Save/Share menu: the full-resolution JPEG handed to the
// shared print controller, or put on the general pasteboard. Made once by the editor screen
// controller, which lends it the HUD, the edit session and the modal manager. Main thread.
class ExportManager : public platform::UIPrintInteractionControllerDelegate,
                      public std::enable_shared_from_this<ExportManager> {
public:
    using PresentingBlock = std::function<void(const std::shared_ptr<platform::UIPrintInteractionController>&)>;
    static constexpr float imageCopiedOverlaySeconds = 1.5f;
    // How long "Sent to printer NAME" shows once a print job has reached its printer.
    static constexpr float sentMessageSeconds = 2.0f;
    // What a copy adds, under the title "Image copied", when the photo's file turned out to be
    // cut short while the image was made: the copy is whole, grey where the file ended.
    static constexpr const char* damagedOriginalCopyMessage
        = "Part of the photo could not be read because its file is damaged. That part came out gray in the copied image.";

    static std::shared_ptr<ExportManager> initWithHUDManager_editSession_modalManager(std::shared_ptr<HUDManager> hudManager,
                                                                                      std::shared_ptr<TavricEditSession> editSession,
                                                                                      std::shared_ptr<ModalManager> modalManager);

    // Prepares the shared print controller with the image and hands it to `presenting`, which
    // shows it. Nothing happens when GL calls are forbidden or no image can be had.
    void presentAirPrintFromBlock(const PresentingBlock& presenting);
    void copyImageToClipBoard();

    // The rows' actions. `presentingItem` gives the bar button item the print options open from.
    MenuItem::ActionBlock printActionBlock(std::function<std::shared_ptr<platform::UIBarButtonItem>()> presentingItem);
    MenuItem::ActionBlock clipboardActionBlock();

    // UIPrintInteractionControllerDelegate
    void printInteractionControllerDidDismissPrinterOptions(platform::UIPrintInteractionController& controller) override;

    const std::shared_ptr<platform::UIPrintInteractionController>& printController() const { return m_printController; }

private:
    ExportManager() = default;
    std::optional<platform::Data> renderedJPEGFor(const char* what);
    void printFinished(bool completed, const platform::Error& error);

    std::shared_ptr<HUDManager> m_hudManager;
    std::shared_ptr<ModalManager> m_modalManager;
    std::shared_ptr<TavricEditSession> m_editSession;
    std::shared_ptr<OffscreenRenderer> m_offscreenRenderer;
    std::shared_ptr<platform::UIPrintInteractionController> m_printController;
};
