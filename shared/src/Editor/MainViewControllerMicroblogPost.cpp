/*
 * Posts the edited picture to a microblog. The menu action renders a size-capped composite under a
 * progress overlay. On a later run-loop turn it builds a compose sheet, from the injected maker
 * when one is set and otherwise from the shared client, and presents it over the top modal. The
 * sheet's result returns through a weak reference to microblogSheetFinishedWithResult. On Done
 * that method clears the unsaved flag, shows a delayed success overlay and logs an event.
 */
#include "MainViewController.h"

#include "HUDManager.h"
#include "Image.h"
#include "MenuManager.h"
#include "MicroblogClient.h"
#include "MicroblogComposeViewController.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSStringAdditions.h"
#include "OpenGLUtils.h"
#include "QMSize.h"
#include "RunLoop.h"
#include "TavricEditSession.h"

using namespace platform;

namespace {
// The sheet is made on a later turn, after the render, so the overlay has gone when it shows.
constexpr double sheetDelay = 0.1;
constexpr double sharedOverlayDelay = 0.3;
constexpr float sharedOverlaySeconds = 1.5f;

std::shared_ptr<UIViewController> makeClientComposeSheet(const std::string& text, std::shared_ptr<Image> image,
                                                         std::function<void(int32_t)> finished)
{
    auto sheet = MicroblogComposeViewController::initWithClient(MicroblogClient::sharedInstance());
    sheet->setInitialText(text);
    sheet->addImage(std::move(image));
    sheet->setCompletionHandler(std::move(finished));
    return sheet;
}
} // namespace

void MainViewController::postImageToMicroblogFromMenu(const std::shared_ptr<MenuManager>& menu)
{
    if (menu)
        menu->dismissAnimated_completion(false, nullptr);
    // The menu is already dismissed by this point, so a missing session or no GL access ends the
    // action with nothing shown.
    if (!OpenGLUtils::canWeMakeOpenGLCalls() || !m_editSession)
        return;
    m_hudManager->displayMessageHUDWithText(NSLocalizedString("Preparing image"));
    std::shared_ptr<Image> image
        = m_editSession->compositeImageWithMaximumSize(qm_size_make(microblogImageMaximumSide, microblogImageMaximumSide));
    m_hudManager->dismissHUD();

    // Held weakly so a controller destroyed before the delayed turn is not kept alive; the posted
    // block then does nothing.
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    RunLoop::main().postAfter(sheetDelay, [weakSelf, image] {
        auto self = weakSelf.lock();
        if (!self || !self->m_modalManager)
            return;
        const std::string text = NSStringAdditions::stringByExpandingPlaceholders(NSLocalizedString("Created with {HASHTAG}"));
        auto finished = [weakSelf](int32_t result) {
            if (auto self = weakSelf.lock())
                self->microblogSheetFinishedWithResult(result);
        };
        // An injected maker takes precedence over the client sheet; a null sheet or no presenter
        // shows nothing, and then no result ever arrives.
        auto sheet = self->m_microblogSheetMaker ? self->m_microblogSheetMaker(text, image, finished)
                                                 : makeClientComposeSheet(text, image, finished);
        auto presenter = self->m_modalManager->topModalViewController();
        if (sheet && presenter)
            presenter->presentViewController_animated_completion(sheet, true, nullptr);
    });
}

void MainViewController::microblogSheetFinishedWithResult(int32_t result)
{
    // Any result other than Done leaves the unsaved flag, overlay and analytics untouched.
    if (result != MicroblogComposeViewController::Done)
        return;
    if (m_editSession)
        m_editSession->setHasUnsavedChanges(false);
    // Weak, so a HUD manager destroyed within the 0.3 s delay simply gets no success overlay.
    std::weak_ptr<HUDManager> hud = m_hudManager;
    RunLoop::main().postAfter(sharedOverlayDelay, [hud] {
        if (auto manager = hud.lock())
            manager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Image shared"), sharedOverlaySeconds);
    });
    logAnalyticsEvent("webServiceUpload", Value::dictionary({ { "webService", Value("twitter") } }));
}
