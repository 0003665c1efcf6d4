/*
 * Loads the outgoing account from the user defaults, judges whether it is enough to try a send,
 * and turns it into a transport, reading the password from the keychain only when there is a user
 * name.
 */
#include "MailAccountSettings.h"

#include "Keychain.h"
#include "NSUserDefaults.h"

namespace platform {

MailAccountSettings MailAccountSettings::fromUserDefaults()
{
    const NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    MailAccountSettings settings;
    settings.server = defaults.stringForKey(serverKey).value_or(std::string());
    // A port of zero keeps defaultPort, 587.
    if (const int64_t port = defaults.integerForKey(portKey); port != 0)
        settings.port = port;
    settings.senderAddress = defaults.stringForKey(senderAddressKey).value_or(std::string());
    settings.userName = defaults.stringForKey(userNameKey).value_or(std::string());
    return settings;
}

bool MailAccountSettings::isConfigured() const
{
    return !server.empty() && port > 0 && port <= 65535 && !senderAddress.empty();
}

SMTPMailTransport MailAccountSettings::transport() const
{
    SMTPMailTransport transport;
    transport.server = server;
    transport.port = port;
    transport.userName = userName;
    // No user name means no password is read and the transport does not log in; with no keychain
    // the password stays empty.
    if (!userName.empty()) {
        if (auto keychain = Keychain::shared())
            transport.password = keychain->stringForKey(passwordKeychainKey).value_or(std::string());
    }
    return transport;
}

} // namespace platform
