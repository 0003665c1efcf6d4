#pragma once

#include "MFMailComposeViewControllerDelegate.h"
#include "MIMEMailMessage.h"
#include "MailAccountSettings.h"
#include "UIKeyCommand.h"
#include "UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIButton;
class UILabel;
class UITextField;
class UITextView;

// The mail composer. The caller fills in the message (recipients, subject, body, attachments),
// sets a delegate and presents it; the delegate is told once how it ended (cancelled, saved,
// sent, failed) and dismisses it. On the desktop one of two roads stands behind it:
// - an outgoing mail account is configured (MailAccountSettings): the composer is a page with
//   To, Cc, Subject, the body and the attachments as chips with their sizes; Send builds the
//   MIME message and hands it to the SMTP server off the main thread; Save Draft writes it as
//   an .eml file into the drafts folder (draftsDirectory);
// - otherwise, when the desktop has a mail program (XDGEmailHandoff): once presented, the
//   composer hands subject, body and the first attachment to it and ends as "saved", since the
//   user sends the mail there.
// Main thread only.
class MFMailComposeViewController : public UIViewController {
public:
    enum class Road { None, Account, Handoff };
    // In the userInfo of a failed send's error: where the unsent message was kept as a draft.
    static constexpr const char* draftPathErrorKey = "draftPath";

    // Whether either road is there. Until the program installs the desktop's answer
    // (installDesktopRoads) or a test its own, mail cannot be sent.
    static bool canSendMail();
    static void setCanSendMailProvider(std::function<bool()> provider);
    static void installDesktopRoads();
    // The road a composer made now would take: the account when configured, else the hand-off.
    static Road availableRoad();

    // A composer on the available road, with the account from the user defaults.
    static std::shared_ptr<MFMailComposeViewController> init();

    void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    // A delegate the composer holds until it has told it how the mail ended: for one that must
    // hear the end even when whoever made the composer is gone by then.
    void setRetainedMailComposeDelegate(std::shared_ptr<MFMailComposeViewControllerDelegate> delegate);
    void setToRecipients(std::vector<std::string> recipients);
    void setCcRecipients(std::vector<std::string> recipients);
    void setSubject(std::string subject);
    void setMessageBody_isHTML(std::string body, bool isHTML);
    // Whether the attachment was taken (an empty one is not).
    bool addAttachmentData_mimeType_fileName(Data data, std::string mimeType, std::string fileName);
    // The message as it stands (the page's fields included once it is loaded).
    MIMEMailMessage message() const;

    Road road() const { return m_road; }
    void setRoad(Road road) { m_road = road; }
    const MailAccountSettings& account() const { return m_account; }
    void setAccount(MailAccountSettings account) { m_account = std::move(account); }
    // Tests: the authority the SMTP server's certificate must chain to, and a shorter stall limit.
    void setTransportOverridesForTesting(std::string certificateAuthorityFile, double stallSeconds);
    // Where drafts go: "Tavric/Drafts" in the documents folder, else in the home folder (a user
    // without a documents folder still keeps drafts); empty when there is no home either. The
    // folders missing on the way are made when a draft is written, mode 0700.
    static std::string draftsDirectory();

    // The page's three buttons; sending and saving belong to the account road. A send that fails
    // keeps the message as a draft, as Save Draft would, and its error says where. A draft that
    // cannot be written ends nothing: the page stays with the message and says why on its status
    // line.
    void send();
    void saveDraft();
    void cancel();
    // Where the last draft of this composer was written (Save Draft, or a failed send); empty
    // before one is.
    const std::string& draftPath() const { return m_draftPath; }
    // Whether a send is under way (the buttons are disabled meanwhile).
    bool isSending() const { return m_sending; }
    // The line under the fields: what went wrong before anything was sent, or the progress.
    std::string statusText() const;

    void loadView() override;
    void viewDidAppear(bool animated) override;
    // Escape leaves the page as its Cancel button does.
    std::vector<UIKeyCommand> keyCommands() const override;

    // The body as plain text (line breaks for <br> and <hr>, paragraphs and divisions on lines of
    // their own, other tags dropped, entities decoded), as the hand-off road passes it and the
    // page shows it.
    static std::string plainTextOfHTML(const std::string& html);

protected:
    MFMailComposeViewController() = default;
    // Ends the composer: the delegate is told once; later calls do nothing.
    void finishWithResult(MFMailComposeResult result, std::optional<Error> error = std::nullopt);

private:
    void handOff();
    void syncFieldsFromPage();
    // The body as the page shows it.
    std::string shownBody() const;
    // The message as an .eml file in the drafts folder: its path (kept as draftPath), or empty
    // with the reason.
    std::string writeDraft(std::string* failure);
    void setStatus(std::string text);
    // Cancel, Save Draft, Send.
    void setButtonsEnabled(bool enabled);

    std::weak_ptr<MFMailComposeViewControllerDelegate> m_delegate;
    std::shared_ptr<MFMailComposeViewControllerDelegate> m_retainedDelegate;
    MIMEMailMessage m_message;
    Road m_road = Road::None;
    MailAccountSettings m_account;
    std::string m_certificateAuthorityFile;
    double m_stallSeconds = 30;
    bool m_finished = false;
    bool m_sending = false;
    bool m_handedOff = false;
    std::string m_status;
    std::string m_draftPath;

    std::shared_ptr<UITextField> m_toField;
    std::shared_ptr<UITextField> m_ccField;
    std::shared_ptr<UITextField> m_subjectField;
    std::shared_ptr<UITextView> m_bodyView;
    std::shared_ptr<UILabel> m_statusLabel;
    std::vector<std::shared_ptr<UIButton>> m_buttons;
};

} // namespace platform
