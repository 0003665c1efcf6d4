#pragma once

#include "MFMessageComposeViewControllerDelegate.h"
#include "UIViewController.h"
#include "Value.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The message composer: a body and attachments, and the delegate told how it ended. A desktop
// has no message service, so both availability answers are false and the editor never offers
// the row; the class is complete so that a composer made elsewhere (a test's) can stand in.
// Main thread only.
class MFMessageComposeViewController : public UIViewController {
public:
    struct Attachment {
        Data data;
        std::string typeIdentifier;
        std::string fileName;
    };

    static bool canSendText();
    static bool canSendAttachments();
    // Tests only: both answers; nullopt restores the desktop's.
    static void setAvailabilityForTesting(std::optional<bool> available);

    static std::shared_ptr<MFMessageComposeViewController> init();

    void setMessageComposeDelegate(std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::string& body() const { return m_body; }
    void setBody(std::string body) { m_body = std::move(body); }
    // Whether the attachment was taken (an empty one is not).
    bool addAttachmentData_typeIdentifier_filename(Data data, std::string typeIdentifier, std::string fileName);
    const std::vector<Attachment>& attachments() const { return m_attachments; }

    // Ends the composer: the delegate is told once; later calls do nothing.
    void finishWithResult(MessageComposeResult result);

protected:
    MFMessageComposeViewController() = default;

private:
    std::weak_ptr<MFMessageComposeViewControllerDelegate> m_delegate;
    std::string m_body;
    std::vector<Attachment> m_attachments;
    bool m_finished = false;
};

} // namespace platform
