#pragma once

#include "SMTPMailTransport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The outgoing mail account the in-app composer sends through: server, port, sender address and
// user name in the user defaults, the password in the keychain (the Secret Service on the
// desktop), never in the defaults. Main thread (the defaults).
struct MailAccountSettings {
    static constexpr const char* serverKey = "OutgoingMailServer";
    static constexpr const char* portKey = "OutgoingMailPort";
    static constexpr const char* senderAddressKey = "OutgoingMailSenderAddress";
    static constexpr const char* userNameKey = "OutgoingMailUserName";
    // The keychain entry of the password.
    static constexpr const char* passwordKeychainKey = "OutgoingMailPassword";
    static constexpr int64_t defaultPort = 587;

    std::string server;
    int64_t port = defaultPort;
    std::string senderAddress;
    std::string userName;

    static MailAccountSettings fromUserDefaults();
    // A server, a port in range and a sender address: enough to try a send.
    bool isConfigured() const;
    // The transport for this account, its password read from the keychain (none: no login).
    SMTPMailTransport transport() const;
};

} // namespace platform
