#pragma once

#include "BrellixUtilities.h"
#include "Error.h"
#include "MicroblogSessionStore.h"
#include "Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class HTTPTask;
class NSUserDefaults;
} // namespace platform

inline constexpr const char* MicroblogClientErrorDomain = "org.tavric.MicroblogClient";
inline constexpr const char* MicroblogClientLogCategory = "microblog";

enum : int64_t {
    // The consumer key, its secret or the API address is not set.
    MicroblogClientNotConfiguredError = 1,
    MicroblogClientNotSignedInError = 2,
    // The service answered with an HTTP error status or a reply that could not be read.
    MicroblogClientBadReplyError = 3,
    // The sign-in was given up (another one started, or the keychain refused the session).
    MicroblogClientSignInFailedError = 4,
    MicroblogClientNetworkError = 5,
};

// Our client of the microblogging service. It is started with the consumer key and secret and
// talks to the API under one https base address; all three are settings, empty by default, and
// while any is empty the client counts as not configured and nobody as signed in. The user signs
// in through the browser (OAuth 1.0a: a request token, the service's authorise page, the callback
// through the program's URL handler, the access token); the session goes to the keychain. A post
// uploads the photo, then the status naming it. Every call is signed with the photo-sharing
// client's OAuth signer, its OAuth fields in the Authorization header. Main thread.
class MicroblogClient : public std::enable_shared_from_this<MicroblogClient> {
public:
    static constexpr const char* consumerKeyDefaultsKey = "TwitterConsumerKey";
    static constexpr const char* consumerSecretDefaultsKey = "TwitterConsumerSecret";
    static constexpr const char* APIBaseURLDefaultsKey = "TwitterAPIBaseURL";
    // Callback addresses are "<prefix><consumer key in lower case>://callback".
    static constexpr std::string_view callbackSchemePrefix = "twitterkit-";

    using SignInCompletion = std::function<void(std::optional<MicroblogSession> session, std::optional<platform::Error> error)>;
    using PostCompletion = std::function<void(std::optional<std::string> statusID, std::optional<platform::Error> error)>;

    // The program's client; not configured until started.
    static const std::shared_ptr<MicroblogClient>& sharedInstance();
    static std::shared_ptr<MicroblogClient> initWithSessionStore(std::shared_ptr<MicroblogSessionStore> store);

    void startWithConsumerKey_consumerSecret(std::string key, std::string secret);
    // The API's base address: an https address without user, query or fragment, else none is set
    // (and the refusal logged without the address's query).
    void setAPIBaseURL(std::string_view url);
    // Starts with the three settings.
    void startWithUserDefaults(const platform::NSUserDefaults& defaults);
    bool isConfigured() const { return !m_consumerKey.empty() && !m_consumerSecret.empty() && !m_APIBaseURL.empty(); }
    const std::string& APIBaseURL() const { return m_APIBaseURL; }

    MicroblogSessionStore& sessionStore() { return *m_sessionStore; }
    // A configured client with a session in the store.
    bool hasLoggedInUser() { return isConfigured() && m_sessionStore->hasLoggedInUser(); }

    // How the authorise page reaches the browser (the program's URL opener); without one the
    // sign-in fails at that step.
    void setURLOpener(std::function<bool(const std::string& url)> opener) { m_urlOpener = std::move(opener); }
    std::string callbackURL() const;
    // Starts a sign-in; one started before is given up (its completion told so). The completion
    // runs once, with the saved session or the error.
    void signInWithCompletion(SignInCompletion completion);
    // Whether the address is a callback of this client (its scheme). Only the callback of the
    // sign-in this process started, with its request token, goes on to the access token; any
    // other is refused and leaves a running sign-in waiting.
    bool handleCallbackURL(const std::string& url);
    bool isSigningIn() const { return m_pendingSignIn != nullptr; }

    // Uploads the JPEG, then posts the text with the uploaded media's identifier. The completion
    // runs once, on the main loop, with the new status's identifier or the error.
    void postStatus_withJPEGData(std::string text, platform::Data jpeg, PostCompletion completion);

private:
    explicit MicroblogClient(std::shared_ptr<MicroblogSessionStore> store);

    struct PendingSignIn {
        SignInCompletion completion;
        std::string requestToken;
        std::string requestTokenSecret;
    };
    using ReplyHandler = std::function<void(std::optional<platform::Data> body, std::optional<platform::Error> error)>;

    // A signed POST to the path below the base address: `form` as the form body (and signed), or,
    // when `multipartBodyPath` names a file, that file as a multipart body (whose fields are not
    // signed). The token and its secret sign for the user; empty for the request-token step.
    void sendSignedPOST(std::string_view path, const BrellixFormPairs& form, const BrellixFormPairs& oauthExtras,
                        const std::string& token, const std::string& tokenSecret, const std::string& multipartBodyPath,
                        const std::string& contentType, ReplyHandler handler);
    void finishSignIn(std::optional<MicroblogSession> session, std::optional<platform::Error> error);
    void requestAccessToken(const std::string& verifier);

    std::shared_ptr<MicroblogSessionStore> m_sessionStore;
    std::string m_consumerKey;
    std::string m_consumerSecret;
    std::string m_APIBaseURL;
    std::function<bool(const std::string&)> m_urlOpener;
    std::shared_ptr<PendingSignIn> m_pendingSignIn;
};
