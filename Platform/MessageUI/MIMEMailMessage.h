#pragma once

#include "Value.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One outgoing mail as the composer holds it, and its MIME form (multipart/mixed: the body, then
// each attachment in base64), made by GMime with RFC 2047 headers and CRLF line ends. Nothing
// typed by the user reaches a header unchecked: a field with a line break or another control
// character is refused, and every address must parse as a mailbox with an ASCII address (display
// names may be any text; they are encoded).
struct MIMEMailMessage {
    struct Attachment {
        Data data;
        std::string mimeType;
        std::string fileName;
    };

    std::string from;
    std::vector<std::string> toRecipients;
    std::vector<std::string> ccRecipients;
    std::string subject;
    std::string body;
    bool bodyIsHTML = false;
    std::vector<Attachment> attachments;

    // Why the message cannot be sent as it stands (a readable reason), or nothing. `needsRecipient`
    // asks for a sender and at least one recipient, which a draft does without.
    std::optional<std::string> refusal(bool needsRecipient) const;
    // The bare addresses ("a@example.org") of the To and Cc recipients, in order; empty when one
    // does not parse.
    std::vector<std::string> envelopeRecipients() const;
    // The bare address of the sender; empty when it does not parse.
    std::string envelopeSender() const;
    // The message as it goes over the wire; nothing (and `failure` set) when refused.
    std::optional<Data> serialized(bool needsRecipient, std::string* failure) const;
};

} // namespace platform
