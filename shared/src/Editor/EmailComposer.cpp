/*
 * Shares the edited picture as a JPEG attachment by mail or by message. A menu action shows a
 * "Preparing image" overlay, dismisses the menu, then builds and presents the composer. Building
 * needs GL calls to be allowed, and a missing composer or empty image ends in an error alert. The
 * composer reports back through the delegate callbacks, which first dismiss whatever the presenter
 * shows and then report the outcome. A sent item clears the session's unsaved-changes flag, and
 * every deferred step holds this object weakly so that releasing it ends them quietly.
 */
#include "EmailComposer.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "HUDManager.h"
#include "MFMailComposeViewController.h"
#include "MFMessageComposeViewController.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "NSStringAdditions.h"
#include "OffscreenRenderer.h"
#include "OpenGLUtils.h"
#include "TavricEditSession.h"
#include "UIViewController.h"

using namespace platform;

namespace {

// How long the sent or saved overlay stays on screen.
constexpr float resultOverlaySeconds = 2.0f;

} // namespace

std::shared_ptr<EmailComposer> EmailComposer::initWithHUDManager_presentor_editSession(
    std::shared_ptr<HUDManager> hudManager, std::weak_ptr<UIViewController> presentor,
    std::shared_ptr<TavricEditSession> editSession)
{
    // The object is owned by a shared_ptr from the start, because the action blocks use
    // weak_from_this and the composers get shared_from_this as their delegate.
    std::shared_ptr<EmailComposer> composer(new EmailComposer);
    composer->m_hudManager = std::move(hudManager);
    composer->m_presentor = std::move(presentor);
    composer->m_editSession = std::move(editSession);
    return composer;
}

MenuItem::ActionBlock EmailComposer::emailActionBlock() { return actionBlockPresenting(&EmailComposer::presentEmailComposeView); }

MenuItem::ActionBlock EmailComposer::messageActionBlock() { return actionBlockPresenting(&EmailComposer::presentMessageComposeView); }

// Shared by the mail and message actions; present is the member function run once the menu is
// gone.
MenuItem::ActionBlock EmailComposer::actionBlockPresenting(void (EmailComposer::*present)())
{
    std::weak_ptr<EmailComposer> weak = weak_from_this();
    return [weak, present](const std::shared_ptr<MenuManager>& menuManager) {
        auto self = weak.lock();
        if (!self)
            return;
        // The overlay goes up before the menu closes and stays during rendering. Every return of
        // both present methods takes it down.
        if (self->m_hudManager)
            self->m_hudManager->displayMessageHUDWithText(NSLocalizedString("Preparing image"));
        auto then = [weak, present] {
            if (auto self = weak.lock())
                ((*self).*present)();
        };
        // With no menu manager, the composer is prepared at once.
        if (menuManager)
            menuManager->dismissAnimated_completion(true, then);
        else
            then();
    };
}

std::string EmailComposer::emailDefaultBody()
{
    return NSStringAdditions::stringByExpandingPlaceholders(
        NSLocalizedString("Hi,<br>I made this image using {APPONDEVICE}.<br>Enjoy!"));
}

std::string EmailComposer::attachmentName()
{
    return NSStringAdditions::stringByExpandingPlaceholders("{APPSHORTNAME}") + "_image.jpg";
}

// An injected data source takes precedence over rendering the session offscreen. With neither, the
// result is empty, which leads to the error alert.
std::optional<Data> EmailComposer::fullSizeJPEGImageData()
{
    std::optional<Data> data;
    if (m_jpegDataSource)
        data = m_jpegDataSource();
    else if (m_editSession)
        data = OffscreenRenderer::initWithCompositedImageSource(m_editSession)->fullSizeJPEGImageData();
    // A composer never opens with an empty attachment.
    if (data && data->empty())
        data.reset();
    return data;
}

void EmailComposer::presentEmailComposeView()
{
    // While GL calls are prohibited, the action ends quietly: the overlay goes and no alert is
    // shown.
    if (!OpenGLUtils::canWeMakeOpenGLCalls()) {
        if (m_hudManager)
            m_hudManager->dismissHUD();
        return;
    }
    // A composer factory, when set, replaces the platform composer. A null composer is treated
    // like missing image data.
    auto composer = m_mailComposerFactory ? m_mailComposerFactory() : MFMailComposeViewController::init();
    auto data = fullSizeJPEGImageData();
    if (!composer || !data) {
        if (m_hudManager)
            m_hudManager->dismissHUD();
        presentEmailErrorAlert();
        return;
    }
    // This object becomes the composer's delegate, so the result comes back to the callbacks
    // below.
    composer->setMailComposeDelegate(std::static_pointer_cast<MFMailComposeViewControllerDelegate>(shared_from_this()));
    composer->addAttachmentData_mimeType_fileName(std::move(*data), "image/jpeg", attachmentName());
    composer->setMessageBody_isHTML(emailDefaultBody(), true);
    if (m_hudManager)
        m_hudManager->dismissHUD();
    // With the presenter gone, the composer is built but never shown.
    if (auto presentor = m_presentor.lock())
        presentor->presentViewController_animated_completion(composer, true, nullptr);
}

void EmailComposer::presentMessageComposeView()
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls()) {
        if (m_hudManager)
            m_hudManager->dismissHUD();
        return;
    }
    auto composer = m_messageComposerFactory ? m_messageComposerFactory() : MFMessageComposeViewController::init();
    auto data = fullSizeJPEGImageData();
    if (!composer || !data) {
        if (m_hudManager)
            m_hudManager->dismissHUD();
        presentMessageErrorAlert();
        return;
    }
    composer->setMessageComposeDelegate(std::static_pointer_cast<MFMessageComposeViewControllerDelegate>(shared_from_this()));
    // The message composer takes a type identifier where the mail composer takes a MIME type.
    composer->addAttachmentData_typeIdentifier_filename(std::move(*data), "public.jpeg", attachmentName());
    if (m_hudManager)
        m_hudManager->dismissHUD();
    if (auto presentor = m_presentor.lock())
        presentor->presentViewController_animated_completion(composer, true, nullptr);
}

// A non-empty detail follows the message after a blank line.
void EmailComposer::presentEmailErrorAlert(const std::string& detail)
{
    std::string message = NSLocalizedString("Unable to send email.");
    if (!detail.empty())
        message += "\n\n" + detail;
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage(message);
}

void EmailComposer::presentMessageErrorAlert()
{
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSLocalizedString("Unable to send message."));
}

// Dismisses only when the presenter shows something; otherwise the step runs at once. Either way,
// it does nothing if this object is gone by then.
void EmailComposer::afterDismissingComposer(std::function<void(EmailComposer&)> then)
{
    std::weak_ptr<EmailComposer> weak = weak_from_this();
    auto completion = [weak, then = std::move(then)] {
        if (auto self = weak.lock())
            then(*self);
    };
    auto presentor = m_presentor.lock();
    if (presentor && presentor->presentedViewController())
        presentor->dismissViewControllerAnimated_completion(true, completion);
    else
        completion();
}

void EmailComposer::mailComposeController_didFinishWithResult_error(const std::shared_ptr<MFMailComposeViewController>& controller,
                                                                    MFMailComposeResult result, const std::optional<Error>& error)
{
    // A draft kept on disk is only found again by its path, so the user is told it: after Save
    // Draft in an alert of its own, after a failed send in the error (the composer's error names it).
    const std::string draftPath = controller ? controller->draftPath() : std::string();
    // The error's description becomes the failure alert's detail; with no error, the alert shows
    // only the plain message.
    const std::string detail = error ? error->description : std::string();
    afterDismissingComposer([result, draftPath, detail](EmailComposer& self) {
        switch (result) {
        case MFMailComposeResult::Saved:
            // A draft with a path gets an alert naming that path; one without a path gets only the
            // overlay.
            if (!draftPath.empty())
                AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(
                    NSLocalizedString("Email saved"),
                    AlertManager::localizedStringWithArguments("Your message was saved as a draft: %@", { draftPath }));
            else if (self.m_hudManager)
                self.m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Email saved"), resultOverlaySeconds);
            break;
        case MFMailComposeResult::Sent:
            AnalyticsManager::sharedAnalyticsManager().logEvent("emailSent");
            if (self.m_hudManager)
                self.m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Email sent"), resultOverlaySeconds);
            // Sending clears the session's unsaved-changes flag.
            if (self.m_editSession)
                self.m_editSession->setHasUnsavedChanges(false);
            break;
        case MFMailComposeResult::Failed:
            self.presentEmailErrorAlert(detail);
            break;
        // A cancel only closes the composer.
        case MFMailComposeResult::Cancelled:
            break;
        }
    });
}

// This follows the mail callback, but there is no draft path or error detail to report.
void EmailComposer::messageComposeViewController_didFinishWithResult(const std::shared_ptr<MFMessageComposeViewController>&,
                                                                     MessageComposeResult result)
{
    afterDismissingComposer([result](EmailComposer& self) {
        switch (result) {
        case MessageComposeResult::Sent:
            AnalyticsManager::sharedAnalyticsManager().logEvent("iMessageSent");
            if (self.m_hudManager)
                self.m_hudManager->displaySuccessHUDWithText_forSeconds(NSLocalizedString("Message sent"), resultOverlaySeconds);
            if (self.m_editSession)
                self.m_editSession->setHasUnsavedChanges(false);
            break;
        case MessageComposeResult::Failed:
            self.presentMessageErrorAlert();
            break;
        case MessageComposeResult::Cancelled:
            break;
        }
    });
}
