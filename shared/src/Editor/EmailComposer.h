#pragma once

#include "MFMailComposeViewControllerDelegate.h"
#include "MFMessageComposeViewControllerDelegate.h"
#include "MenuItem.h"
#include "Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class HUDManager;
class TavricEditSession;

namespace platform {
class MFMailComposeViewController;
class MFMessageComposeViewController;
class UIViewController;
} // namespace platform

// The mail and message exports of the Save/Share menu: renders the full-resolution JPEG,
// attaches it to a composer the editor screen presents, and reports the composer's result
// (overlay, alert, analytics). Only a sent mail or message clears the session's unsaved-changes
// flag. Made once by the editor screen controller; main thread only.
class EmailComposer : public std::enable_shared_from_this<EmailComposer>,
                      public platform::MFMailComposeViewControllerDelegate,
                      public platform::MFMessageComposeViewControllerDelegate {
public:
    // The presentor is the screen controller that owns this object (not kept alive by it).
    static std::shared_ptr<EmailComposer> initWithHUDManager_presentor_editSession(
        std::shared_ptr<HUDManager> hudManager, std::weak_ptr<platform::UIViewController> presentor,
        std::shared_ptr<TavricEditSession> editSession);

    // The rows' actions: "Preparing image", the menu closes, then the composer.
    MenuItem::ActionBlock emailActionBlock();
    MenuItem::ActionBlock messageActionBlock();

    void presentEmailComposeView();
    void presentMessageComposeView();
    static std::string emailDefaultBody();
    static std::string attachmentName();
    // "Unable to send email.", then `detail` (why, and where the message was kept) when there is one.
    void presentEmailErrorAlert(const std::string& detail = {});
    void presentMessageErrorAlert();

    void mailComposeController_didFinishWithResult_error(const std::shared_ptr<platform::MFMailComposeViewController>& controller,
                                                         platform::MFMailComposeResult result,
                                                         const std::optional<platform::Error>& error) override;
    void messageComposeViewController_didFinishWithResult(const std::shared_ptr<platform::MFMessageComposeViewController>& controller,
                                                          platform::MessageComposeResult result) override;

    // Where the composers and the image come from: the platform's composers and a renderer on
    // the edit session unless a test puts its own in.
    using MailComposerFactory = std::function<std::shared_ptr<platform::MFMailComposeViewController>()>;
    using MessageComposerFactory = std::function<std::shared_ptr<platform::MFMessageComposeViewController>()>;
    using JPEGDataSource = std::function<std::optional<platform::Data>()>;
    void setMailComposerFactory(MailComposerFactory factory) { m_mailComposerFactory = std::move(factory); }
    void setMessageComposerFactory(MessageComposerFactory factory) { m_messageComposerFactory = std::move(factory); }
    void setJPEGDataSource(JPEGDataSource source) { m_jpegDataSource = std::move(source); }

private:
    EmailComposer() = default;
    MenuItem::ActionBlock actionBlockPresenting(void (EmailComposer::*present)());
    // The full-resolution JPEG, or nothing when it could not be made (an empty one counts as none).
    std::optional<platform::Data> fullSizeJPEGImageData();
    void afterDismissingComposer(std::function<void(EmailComposer&)> then);

    std::shared_ptr<HUDManager> m_hudManager;
    std::weak_ptr<platform::UIViewController> m_presentor;
    std::shared_ptr<TavricEditSession> m_editSession;
    MailComposerFactory m_mailComposerFactory;
    MessageComposerFactory m_messageComposerFactory;
    JPEGDataSource m_jpegDataSource;
};
