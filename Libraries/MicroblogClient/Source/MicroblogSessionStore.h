#pragma once

#include "Keychain.h"

#include <memory>
#include <optional>
#include <string>

// The signed-in user of the microblogging service: the access token and its secret, which sign
// every call made for the user, and the user's screen name.
struct MicroblogSession {
    std::string token;
    std::string tokenSecret;
    std::string userName;

    bool operator==(const MicroblogSession&) const = default;
};

// Keeps the session in the keychain (the Secret Service on the desktop), never in the settings or
// the log, and nowhere else: every question reads the keychain, so a session removed there is gone
// here too. Main thread.
class MicroblogSessionStore {
public:
    static constexpr const char* tokenKey = "MicroblogClient.accessToken";
    static constexpr const char* tokenSecretKey = "MicroblogClient.accessTokenSecret";
    static constexpr const char* userNameKey = "MicroblogClient.userName";

    // The keychain given, or the program's (platform::Keychain::shared()) when null.
    explicit MicroblogSessionStore(std::shared_ptr<platform::Keychain> keychain = nullptr);

    std::optional<MicroblogSession> session();
    bool hasLoggedInUser() { return session().has_value(); }
    // Whether the keychain took every part; on a refusal nothing of the session is kept.
    bool saveSession(const MicroblogSession& session);
    void logOut();

private:
    std::shared_ptr<platform::Keychain> keychain() const;

    std::shared_ptr<platform::Keychain> m_keychain;
};
