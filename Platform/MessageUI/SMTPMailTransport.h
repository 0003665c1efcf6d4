#pragma once

#include "Value.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Hands one finished message to an SMTP server with libcurl. TLS is required: port 465 speaks
// it from the start (SMTPS), any other port must accept STARTTLS, and the server's certificate
// must chain to a trusted authority and name the server. A server that sends nothing for
// `stallSeconds` (30 by default), a reply line that never ends, a refusal at any
// step: the send fails with a reason that never holds the password.
struct SMTPMailTransport {
    std::string server;
    int64_t port = 587;
    std::string userName;
    std::string password;
    std::string envelopeSender;
    std::vector<std::string> envelopeRecipients;
    // Empty: the system's trust store. Tests name their own authority's file.
    std::string certificateAuthorityFile;
    double stallSeconds = 30;

    // Blocks until the server has taken the message or the send failed; the reason, or nothing
    // on success. Any thread.
    std::optional<std::string> sendSynchronously(const Data& message) const;
    // Sends on a background thread; the completion runs on the main queue.
    void send(Data message, std::function<void(std::optional<std::string> failure)> completion) const;
};

} // namespace platform
