#pragma once

#include "FileHostingClient.h"
#include "FileHostingSettings.h"
#include "FileHostingTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class HTTPClient;
class Keychain;
class NSUserDefaults;
}

struct FileHostingSession;

// The application's link to the file-hosting service: set-up with the app key, the sign-in
// (OAuth 2 authorisation code with PKCE and a state value, no app secret), the redirect that
// ends it, the signed-in client and the unlink. The tokens live in the keychain only, as one item.
// One process-wide instance (shared()); tests make their own. Main thread.
class FileHostingClientsManager {
public:
    // The keychain item of the link (access token, refresh token, expiry, account).
    static constexpr const char* keychainItemKey = "DropboxLink";
    // A redirect is taken only while its sign-in is this recent.
    static constexpr double signInLifetimeSeconds = 600;
    static constexpr double requestTimeoutSeconds = 60;

    // What the version-1 token migration hands its completion: whether to try again on the next
    // start (the further values of the platform's migration are not kept).
    using TokenMigrationCompletion = std::function<void(bool shouldRetry)>;
    // Opens the sign-in address outside the application; false when it could not.
    using URLOpener = std::function<bool(const std::string& url)>;
    using RedirectCompletion = std::function<void(std::optional<FileHostingOAuthResult> result)>;

    static FileHostingClientsManager& shared();

    // The HTTP client the calls go through (the shared one by default), the keychain
    // (platform::Keychain::shared() when null, read at each use) and the settings' source.
    FileHostingClientsManager();
    ~FileHostingClientsManager();
    FileHostingClientsManager(const FileHostingClientsManager&) = delete;
    FileHostingClientsManager& operator=(const FileHostingClientsManager&) = delete;

    // Tests: the HTTP client (must outlive the manager's calls) and the keychain to use.
    void setHTTPClient(platform::HTTPClient* client);
    void setKeychain(std::shared_ptr<platform::Keychain> keychain);

    // The settings from the user defaults (FileHostingSettings), read now.
    static FileHostingSettings settingsFromUserDefaults();
    // Whether the settings allow any call; logs once why not, when not.
    bool isConfigured() const;

    // Configures the client with the app key (the addresses from the user defaults, or the given
    // settings); afterwards authorizedClient() exists when the keychain holds a link.
    void setupWithAppKey(const std::string& appKey);
    void setupWithSettings(const FileHostingSettings& settings);
    bool isSetUp() const;
    const FileHostingSettings& settings() const;

    // Whether a version-1 migration was started: never on this platform (no version-1 tokens),
    // unless a test scripted one (setTokenMigrationForTesting).
    bool checkAndPerformV1TokenMigration(TokenMigrationCompletion completion, const std::string& appKey,
                                         const std::string& appSecret);
    // Tests: the answer and completion of the migration; null goes back to NO.
    void setTokenMigrationForTesting(std::function<bool(TokenMigrationCompletion completion)> migration);

    // Starts a sign-in: a new PKCE verifier and state, and the sign-in page handed to the opener
    // (a browser outside the application). The controller the platform would present from has
    // no part here. Nothing when not configured.
    void authorizeFromControllerWithURLOpener(URLOpener opener);
    // Whether the URL carries this client's redirect scheme.
    bool canHandleRedirectURL(const std::string& url) const;
    // The redirect that ends a sign-in. The completion runs once on the main thread: with no
    // result when the URL is not this client's or its state matches no sign-in started in the
    // last signInLifetimeSeconds (one redirect per sign-in); a cancel result for
    // "error=access_denied"; an error result for other errors, a missing code, or a failed token
    // exchange; success once the tokens are in the keychain.
    void handleRedirectURL(const std::string& url, RedirectCompletion completion);

    // The signed-in client, or null.
    std::shared_ptr<FileHostingClient> authorizedClient() const;
    // Removes the link from the keychain and drops the client; the pending sign-in too.
    void unlinkAndResetClients();

private:
    // "db-<app key>://oauth2/redirect", where the sign-in page sends its answer.
    std::string redirectURI() const;

    std::shared_ptr<FileHostingSession> m_session;
    std::function<bool(TokenMigrationCompletion completion)> m_migration;
};
