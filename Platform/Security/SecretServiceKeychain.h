#pragma once

#include "Keychain.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

class DispatchQueue;

// The desktop's secret store through the Secret Service (libsecret; gnome-keyring, KWallet):
// items of the schema "org.quillmoor.Tavric" with one attribute, "key", stored in the default
// collection as text. Nothing here ever asks the user: searches never unlock, and a locked
// collection is left locked, so a locked store reads as empty and refuses writes, as a missing
// one does. Each call runs on the keychain's own serial queue while the caller waits at most
// `timeout` seconds; a slow call is then cancelled and counts as failed. Every failure writes one
// log line, with the key's name and never its value. Any thread.
class SecretServiceKeychain : public Keychain {
public:
    static constexpr double defaultTimeout = 2;

    // A keychain on the session bus's Secret Service, or null (with one log line) when none
    // answers within the timeout, or when there is no session bus (none is launched).
    static std::shared_ptr<SecretServiceKeychain> connect(double timeout = defaultTimeout);
    ~SecretServiceKeychain() override;

    std::optional<std::string> stringForKey(const std::string& key) override;
    bool setStringForKey(const std::string& value, const std::string& key) override;
    bool removeStringForKey(const std::string& key) override;

    // How long a caller waits for a call from now on.
    void setTimeout(double seconds);

    struct State;

private:
    SecretServiceKeychain(std::shared_ptr<State> state, std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<State> m_state;
    std::shared_ptr<DispatchQueue> m_queue;
};

// Start-up: makes the Secret Service's keychain the shared one when the service answers;
// otherwise the shared keychain stays in memory (logins last until quit). Whether it did.
bool installSecretServiceKeychain();

} // namespace platform
