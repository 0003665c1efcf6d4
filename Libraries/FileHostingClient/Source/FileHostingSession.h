#pragma once

#include "FileHostingSettings.h"
#include "FileHostingTask.h"
#include "FileHostingTypes.h"
#include "HTTPResponse.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class HTTPClient;
class Keychain;
}

class FileHostingClient;

// The tokens of a link, as kept in the keychain item.
struct FileHostingLink {
    std::string accessToken;
    std::string refreshToken;
    // Wall time (seconds since 2001) the access token stops; nothing when the service gave none.
    std::optional<double> expiresAt;
    std::string accountId;

    std::string serialised() const;
    static std::optional<FileHostingLink> fromSerialised(const std::string& text);
};

// One call of a signed-in client: where it goes and what it sends.
struct FileHostingCall {
    enum class Host { API, content };
    Host host = Host::API;
    std::string route;
    // API calls: the JSON body. Content calls: the "Dropbox-API-Arg" header.
    std::string argument;
    // Content uploads: the bytes sent, with progress counted as they go out.
    std::shared_ptr<const platform::Data> uploadBody;
    uint64_t maximumReplyBytes = 0;
    bool reportsDownloadProgress = false;
};

// What the clients manager and its clients share: the settings, the HTTP client, the keychain,
// the link and the sign-ins under way. Main thread, but for the transfers' own callbacks.
struct FileHostingSession : std::enable_shared_from_this<FileHostingSession> {
    using ReplyHandler = std::function<void(std::optional<platform::HTTPResponse> response,
                                            std::optional<FileHostingNetworkError> error)>;

    FileHostingSettings settings;
    bool setUp = false;
    platform::HTTPClient* httpClient = nullptr;
    std::shared_ptr<platform::Keychain> keychainOverride;
    std::optional<FileHostingLink> link;
    // Moves on at every unlink, so that a renewal or sign-in that ends afterwards is dropped.
    uint64_t linkGeneration = 0;
    std::shared_ptr<FileHostingClient> client;
    bool loggedNotConfigured = false;

    struct PendingSignIn {
        std::string verifier;
        double startedAt = 0; // uptime
    };
    std::map<std::string, PendingSignIn> pendingSignIns; // by state

    platform::HTTPClient& http() const;
    std::shared_ptr<platform::Keychain> keychain() const;
    // Whether calls may go out; logs the reason once when not.
    bool checkConfigured();

    // Runs the call for the task: on the next turn of the main loop, with the access token
    // renewed first when it has expired and once more after a 401. The handler gets a response
    // whose status is not 401, or the error that ended the call (the cancellation included);
    // progress goes to the handler given, on the main thread.
    void perform(FileHostingCall call, std::shared_ptr<FileHostingTask> task, FileHostingProgressHandler progress,
                 ReplyHandler handler);
    // Renews the access token with the refresh token; waiters of a renewal under way join it.
    void renewAccessToken(std::function<void(std::optional<FileHostingNetworkError> error)> done);
    // Posts a form to the token endpoint; the handler gets the status and the JSON reply (or an error).
    void postTokenForm(const std::string& form, ReplyHandler handler);
    bool storeLink(const FileHostingLink& newLink);

    // The reading common to every call: the network error of a reply that is no success (with
    // the route error of a 409 beside it), nothing for a 2xx reply.
    static std::optional<FileHostingNetworkError> statusError(const platform::HTTPResponse& response,
                                                              std::optional<FileHostingRouteError>& routeError);

private:
    struct Renewal;
    std::shared_ptr<Renewal> m_renewal;
    struct Attempt;
    void send(std::shared_ptr<Attempt> attempt);
};

// The PKCE S256 challenge of a verifier: its SHA-256 in URL-safe Base64 without padding.
std::string fileHostingCodeChallenge(std::string_view verifier);

// URL query and form encoding (RFC 3986 unreserved characters kept).
std::string fileHostingPercentEncoded(std::string_view text);
