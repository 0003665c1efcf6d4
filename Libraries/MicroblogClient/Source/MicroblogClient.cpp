/*
 * Sends the microblog service's calls and chains them into two flows: the OAuth 1.0a sign-in and
 * the photo post. sendSignedPOST builds every request: it signs the form pairs with the OAuth
 * extras, using the consumer key and secret and the user's token, and puts the oauth_ pairs in the
 * Authorization header. It hands back a body only for a 2xx reply. The sign-in keeps its state in
 * m_pendingSignIn: signInWithCompletion gets a request token and opens the authorise page,
 * handleCallbackURL matches the callback against that token, requestAccessToken trades the
 * verifier for the saved access token, and finishSignIn clears the state before running the
 * completion. A post uploads a multipart body file, then sends the status that names the returned
 * media identifier.
 */
#include "MicroblogClient.h"

#include "BrellixFlickrAPIContext.h"
#include "BrellixUploadBodyWriter.h"
#include "CredentialText.h"
#include "HTTPClient.h"
#include "NSFileManager.h"
#include "NSInputStream.h"
#include "NSJSONSerialization.h"
#include "NSUserDefaults.h"
#include "SystemLog.h"
#include "UTF8Text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

using namespace platform;

namespace {

// A reply body the client reads is small (a token pair, a media identifier, a status); anything
// longer is not the service's answer.
constexpr uint64_t maximumReplyBytes = 64 * 1024;
// In seconds, the unit of the request's timeout interval.
constexpr double requestTimeout = 60;

// Every error handed to callers carries the client's own domain, so the codes declared beside that
// domain tell the failures apart.
Error clientError(int64_t code, std::string description)
{
    return Error::make(MicroblogClientErrorDomain, code, std::move(description));
}

std::string lowercased(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The form body: names and values escaped as OAuth escapes them, so that the body the server
// decodes is the set of pairs that was signed.
std::string formBody(const BrellixFormPairs& form)
{
    std::string body;
    // Pairs are joined with '&' in the pairs' own order, e.g. media_ids 7 and status hi give
    // "media_ids=7&status=hi".
    for (const auto& [name, value] : form) {
        if (!body.empty())
            body += '&';
        body += oauth_escape(name) + "=" + oauth_escape(value);
    }
    return body;
}

// RFC 5849 section 3.5.1: the oauth_ pairs of the signed set, each value quoted.
std::string authorizationHeader(const BrellixFormPairs& signedPairs)
{
    std::string header = "OAuth ";
    bool first = true;
    for (const auto& [name, value] : signedPairs) {
        // Form pairs such as status are part of the signed set but travel only in the body; the
        // header keeps the oauth_ ones, e.g. oauth_consumer_key k and oauth_nonce n give OAuth
        // oauth_consumer_key="k", oauth_nonce="n".
        if (!name.starts_with("oauth_"))
            continue;
        header += (first ? "" : ", ") + oauth_escape(name) + "=\"" + oauth_escape(value) + "\"";
        first = false;
    }
    return header;
}

// The pairs of a token reply; empty for no body or one that is no form.
BrellixFormPairs formPairsOfBody(const std::optional<Data>& body)
{
    if (!body)
        return {};
    // A body that does not parse as a form also gives no pairs, so the caller sees missing tokens
    // and reports a bad reply rather than a parse failure.
    return parse_form_pairs(std::string_view(reinterpret_cast<const char*>(body->data()), body->size())).value_or(BrellixFormPairs());
}

// Whether the reply's token and secret can sign a call: a value that cannot go into the
// Authorization header would leave every call unsigned.
bool usableTokenPair(BrellixFormPairs& pairs)
{
    // Called only after both values were found non-empty.
    return isUsableCredential(pairs["oauth_token"]) && isUsableCredential(pairs["oauth_token_secret"]);
}

Error unusableTokenError()
{
    SystemLog::error(MicroblogClientLogCategory, "the service sent a token that cannot be sent back; the sign-in is refused");
    return clientError(MicroblogClientBadReplyError, "The service sent a token that cannot be used.");
}

// A text field of a JSON object reply; empty when there is none.
std::string JSONStringField(const std::optional<Data>& body, const std::string& name)
{
    if (!body)
        return {};
    const auto reply = NSJSONSerialization::JSONObjectWithData(*body);
    // No body, a body that is not JSON, a reply that is not an object, or a field that is not text
    // all give "", e.g. {"media_id_string":42} gives "" while {"media_id_string":"42"} gives "42";
    // callers treat "" as a missing identifier.
    if (!reply || !reply->isDictionary() || !(*reply)[name].isString())
        return {};
    return (*reply)[name].stringValue();
}

} // namespace

const std::shared_ptr<MicroblogClient>& MicroblogClient::sharedInstance()
{
    // Built once, on the first call, with a fresh session store and no settings.
    static const std::shared_ptr<MicroblogClient> client = initWithSessionStore(std::make_shared<MicroblogSessionStore>());
    return client;
}

std::shared_ptr<MicroblogClient> MicroblogClient::initWithSessionStore(std::shared_ptr<MicroblogSessionStore> store)
{
    // Built with new because the constructor is private; shared ownership is needed for the
    // weak_from_this the callbacks hold.
    return std::shared_ptr<MicroblogClient>(new MicroblogClient(std::move(store)));
}

MicroblogClient::MicroblogClient(std::shared_ptr<MicroblogSessionStore> store)
    : m_sessionStore(store ? std::move(store) : std::make_shared<MicroblogSessionStore>())
{
}

void MicroblogClient::startWithConsumerKey_consumerSecret(std::string key, std::string secret)
{
    // Nothing is checked here: an empty key or secret leaves isConfigured false.
    m_consumerKey = std::move(key);
    m_consumerSecret = std::move(secret);
}

void MicroblogClient::setAPIBaseURL(std::string_view url)
{
    // Cleared first, so an empty or refused address leaves the client unconfigured rather than
    // keeping the previous one.
    m_APIBaseURL.clear();
    if (url.empty())
        return;
    if (auto checked = BrellixFlickrAPIContext::checkedServiceRoot(url))
        m_APIBaseURL = *checked;
    else
        SystemLog::error(MicroblogClientLogCategory, "The API address is not an https address without query: ", url);
}

void MicroblogClient::startWithUserDefaults(const NSUserDefaults& defaults)
{
    // A missing setting reads as empty.
    startWithConsumerKey_consumerSecret(defaults.stringForKey(consumerKeyDefaultsKey).value_or(""),
                                        defaults.stringForKey(consumerSecretDefaultsKey).value_or(""));
    setAPIBaseURL(defaults.stringForKey(APIBaseURLDefaultsKey).value_or(""));
}

std::string MicroblogClient::callbackURL() const
{
    return std::string(callbackSchemePrefix) + lowercased(m_consumerKey) + "://callback";
}

void MicroblogClient::sendSignedPOST(std::string_view path, const BrellixFormPairs& form, const BrellixFormPairs& oauthExtras,
                                     const std::string& token, const std::string& tokenSecret,
                                     const std::string& multipartBodyPath, const std::string& contentType,
                                     ReplyHandler handler)
{
    // The path is appended as it stands; the base address's own ending decides where it lands.
    const std::string url = m_APIBaseURL + std::string(path);
    // A fresh signer for each call, so one call's token never signs another.
    auto signer = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret(m_consumerKey, m_consumerSecret);
    signer->setOAuthToken(token);
    signer->setOAuthTokenSecret(tokenSecret);
    BrellixFormPairs toSign = form;
    // The signed set is the form plus the extras (oauth_callback, oauth_verifier); the extras
    // reach the server only through the header. insert keeps a form pair whose name an extra
    // repeats.
    toSign.insert(oauthExtras.begin(), oauthExtras.end());
    auto signedPairs = signer->signedOAuthHTTPQueryArguments_baseURL_method(toSign, url, "POST");
    // Reported synchronously, before any request is made.
    if (!signedPairs) {
        handler(std::nullopt, clientError(MicroblogClientNotConfiguredError, "The API address cannot be signed."));
        return;
    }

    HTTPRequest request = HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
        url, NSURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, requestTimeout);
    request.method = "POST";
    request.httpShouldHandleCookies = false;
    request.maximumResponseBytes = maximumReplyBytes;
    request.headers["Authorization"] = authorizationHeader(*signedPairs);
    // A form call sends the escaped form as its body; a multipart call streams the file, whose
    // fields are outside the signature.
    HTTPRequestBody body;
    if (multipartBodyPath.empty()) {
        request.headers["Content-Type"] = "application/x-www-form-urlencoded";
        const std::string text = formBody(form);
        body.data = std::make_shared<const Data>(text.begin(), text.end());
    } else {
        request.headers["Content-Type"] = contentType;
        body.filePath = multipartBodyPath;
        std::error_code ignored;
        // A failing size lookup is not reported here.
        body.length = std::filesystem::file_size(multipartBodyPath, ignored);
    }
    request.body = std::move(body);

    HTTPClient::shared().dataTaskWithRequest(request, [handler = std::move(handler)](HTTPResponse response,
                                                                                     std::optional<Error> error) {
        // Only the description reaches the caller; the domain and code go to the log.
        if (error) {
            SystemLog::error(MicroblogClientLogCategory, "request failed: ", error->domain, " ", std::to_string(error->code));
            handler(std::nullopt, clientError(MicroblogClientNetworkError, error->description));
            return;
        }
        // Any status outside 200–299 drops the body and becomes a bad-reply error naming the
        // status.
        if (response.statusCode < 200 || response.statusCode > 299) {
            SystemLog::error(MicroblogClientLogCategory, "the service answered HTTP ", std::to_string(response.statusCode));
            handler(std::nullopt, clientError(MicroblogClientBadReplyError,
                                              "The service answered with status " + std::to_string(response.statusCode) + "."));
            return;
        }
        handler(std::move(response.body), std::nullopt);
    });
}

// ---- Sign-in ----

void MicroblogClient::signInWithCompletion(SignInCompletion completion)
{
    // An earlier sign-in's completion runs first, with a sign-in failure, even when this call then
    // fails as not configured.
    if (m_pendingSignIn)
        finishSignIn(std::nullopt, clientError(MicroblogClientSignInFailedError, "Another sign-in started."));
    if (!isConfigured()) {
        completion(std::nullopt, clientError(MicroblogClientNotConfiguredError, "Posting is not set up."));
        return;
    }
    auto pending = std::make_shared<PendingSignIn>();
    pending->completion = std::move(completion);
    m_pendingSignIn = pending;
    // A reply that arrives after the client is gone does nothing.
    std::weak_ptr<MicroblogClient> weak = weak_from_this();
    sendSignedPOST("oauth/request_token", {}, { { "oauth_callback", callbackURL() } }, "", "", "", "",
                   [weak, pending](std::optional<Data> body, std::optional<Error> error) {
                       auto self = weak.lock();
                       // A reply for a sign-in that was given up or already finished no longer
                       // matches m_pendingSignIn and is dropped.
                       if (!self || self->m_pendingSignIn != pending)
                           return;
                       BrellixFormPairs pairs = formPairsOfBody(body);
                       // OAuth 1.0a requires oauth_callback_confirmed to be "true"; any other
                       // value counts as no request token.
                       if (!error && (pairs["oauth_token"].empty() || pairs["oauth_token_secret"].empty()
                                      || pairs["oauth_callback_confirmed"] != "true"))
                           error = clientError(MicroblogClientBadReplyError, "The service sent no request token.");
                       if (!error && !usableTokenPair(pairs))
                           error = unusableTokenError();
                       if (error) {
                           self->finishSignIn(std::nullopt, error);
                           return;
                       }
                       // Kept so the callback can be matched and the access-token call signed.
                       pending->requestToken = pairs["oauth_token"];
                       pending->requestTokenSecret = pairs["oauth_token_secret"];
                       const std::string page = self->m_APIBaseURL + "oauth/authorize?oauth_token=" + oauth_escape(pending->requestToken);
                       // Without an opener, or when it refuses the page, the sign-in ends now;
                       // otherwise it waits for handleCallbackURL.
                       if (!self->m_urlOpener || !self->m_urlOpener(page))
                           self->finishSignIn(std::nullopt, clientError(MicroblogClientSignInFailedError,
                                                                        "The sign-in page could not be opened."));
                   });
}

bool MicroblogClient::handleCallbackURL(const std::string& url)
{
    const std::string scheme = lowercased(url.substr(0, url.find(':')));
    // false lets other handlers try the address; an address with this scheme returns true even
    // when it is refused.
    if (!scheme.starts_with(callbackSchemePrefix))
        return false;
    // A callback of no sign-in of this process, or for another request token, may come from
    // anyone who can hand the program an address: it is dropped.
    std::string token, verifier;
    // requestToken is empty both before the request-token reply and after the token was spent, so
    // such callbacks are refused.
    if (!m_pendingSignIn || m_pendingSignIn->requestToken.empty()
        || !BrellixExtractOAuthCallback(url, callbackURL(), token, verifier) || token != m_pendingSignIn->requestToken
        || verifier.empty()) {
        SystemLog::notice(MicroblogClientLogCategory, "a sign-in callback that no sign-in waits for was refused");
        return true;
    }
    // The sign-in now waits for the access-token reply.
    requestAccessToken(verifier);
    return true;
}

void MicroblogClient::requestAccessToken(const std::string& verifier)
{
    auto pending = m_pendingSignIn;
    // The request token is spent: a second callback for it is refused.
    const std::string token = std::exchange(pending->requestToken, std::string());
    std::weak_ptr<MicroblogClient> weak = weak_from_this();
    // Signed with the request token and its secret, the verifier as an OAuth extra.
    sendSignedPOST("oauth/access_token", {}, { { "oauth_verifier", verifier } }, token, pending->requestTokenSecret, "", "",
                   [weak, pending](std::optional<Data> body, std::optional<Error> error) {
                       auto self = weak.lock();
                       if (!self || self->m_pendingSignIn != pending)
                           return;
                       BrellixFormPairs pairs = formPairsOfBody(body);
                       if (!error && (pairs["oauth_token"].empty() || pairs["oauth_token_secret"].empty()))
                           error = clientError(MicroblogClientBadReplyError, "The service sent no access token.");
                       if (!error && !usableTokenPair(pairs))
                           error = unusableTokenError();
                       if (error) {
                           self->finishSignIn(std::nullopt, error);
                           return;
                       }
                       // The screen name may be missing from the reply, which gives an empty name.
                       MicroblogSession session { pairs["oauth_token"], pairs["oauth_token_secret"],
                                                  boundedUTF8(pairs["screen_name"]) };
                       // A session the store did not keep ends the sign-in as a failure, never as
                       // a success.
                       if (!self->m_sessionStore->saveSession(session)) {
                           self->finishSignIn(std::nullopt, clientError(MicroblogClientSignInFailedError,
                                                                        "The keychain did not keep the sign-in."));
                           return;
                       }
                       self->finishSignIn(session, std::nullopt);
                   });
}

void MicroblogClient::finishSignIn(std::optional<MicroblogSession> session, std::optional<Error> error)
{
    // Taken out before the completion runs, so a completion that starts a new sign-in keeps that
    // one's state, and late replies for this one no longer match.
    auto pending = std::move(m_pendingSignIn);
    m_pendingSignIn.reset();
    if (pending && pending->completion)
        pending->completion(std::move(session), std::move(error));
}

// ---- Posting ----

void MicroblogClient::postStatus_withJPEGData(std::string text, Data jpeg, PostCompletion completion)
{
    // The store is read only for a configured client; the error then tells not configured apart
    // from not signed in.
    const auto session = isConfigured() ? m_sessionStore->session() : std::nullopt;
    if (!session) {
        completion(std::nullopt, clientError(isConfigured() ? MicroblogClientNotSignedInError : MicroblogClientNotConfiguredError,
                                             isConfigured() ? "Nobody is signed in." : "Posting is not set up."));
        return;
    }
    // A fresh UUID in the boundary keeps it from occurring in the JPEG bytes.
    const std::string boundary = "tavric-" + new_uuid_string();
    auto stream = NSInputStream::inputStreamWithData(std::move(jpeg));
    Error writeError;
    // The multipart body is written to a file, with no other fields; a write failure is passed on
    // with its description.
    auto multipart = BrellixUploadBodyWriter::writeBody({}, boundary, *stream, "photo.jpg", "image/jpeg", &writeError);
    if (!multipart) {
        completion(std::nullopt, clientError(MicroblogClientBadReplyError, writeError.description));
        return;
    }
    std::weak_ptr<MicroblogClient> weak = weak_from_this();
    // The path is copied into the reply handler so the file can be removed however the upload
    // ends.
    const std::string bodyPath = multipart->path;
    sendSignedPOST(
        "media/upload", {}, {}, session->token, session->tokenSecret, bodyPath, "multipart/form-data; boundary=" + boundary,
        [weak, bodyPath, text = std::move(text), session = *session, completion = std::move(completion)](
            std::optional<Data> body, std::optional<Error> error) mutable {
            // Removed before the client check, so the file goes even when the client is gone, the
            // upload failed, or signing failed and the handler ran at once.
            NSFileManager::defaultManager().removeItemAtPath(bodyPath);
            auto self = weak.lock();
            if (!self)
                return;
            // Read even on an error, but used only when there is none.
            const std::string mediaID = JSONStringField(body, "media_id_string");
            if (!error && mediaID.empty())
                error = clientError(MicroblogClientBadReplyError, "The service sent no media identifier.");
            if (error) {
                completion(std::nullopt, error);
                return;
            }
            // The session copied at the start signs this second call too; the text and media
            // identifier are signed and sent as the form body.
            self->sendSignedPOST("statuses/update", { { "status", text }, { "media_ids", mediaID } }, {}, session.token,
                                 session.tokenSecret, "", "",
                                 [completion = std::move(completion)](std::optional<Data> body, std::optional<Error> error) {
                                     const std::string statusID = JSONStringField(body, "id_str");
                                     if (!error && statusID.empty())
                                         error = clientError(MicroblogClientBadReplyError, "The service sent no status.");
                                     // The status identifier is passed only when there is no
                                     // error.
                                     completion(error ? std::nullopt : std::optional(statusID), error);
                                 });
        });
}
