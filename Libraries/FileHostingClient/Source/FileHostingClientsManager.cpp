/*
 * Runs the sign-in and link life cycle of the file-hosting service around one FileHostingSession,
 * which the manager holds strongly and each client holds weakly. Set-up reads the stored link from
 * the keychain and makes a client when one is there. A sign-in records a random state with its
 * PKCE verifier in the session's pending sign-ins, then opens the authorisation page. The redirect
 * matches that state, posts the code with its verifier to the token endpoint, and stores the
 * returned link. An unlink bumps linkGeneration, so a token reply still in flight is dropped
 * rather than stored.
 */
#include "FileHostingClientsManager.h"

#include "Base64.h"
#include "Clock.h"
#include "CredentialText.h"
#include "CryptoDigest.h"
#include "FileHostingReplies.h"
#include "FileHostingSession.h"
#include "Keychain.h"
#include "NSUserDefaults.h"
#include "SystemLog.h"

#include <algorithm>
#include <array>
#include <curl/curl.h>
#include <sys/random.h>

namespace {

constexpr const char* logCategory = "FileHosting";

// Standard Base64 made URL-safe: '+' becomes '-', '/' becomes '_', and the '=' padding is dropped.
// For example, 32 bytes encode to 44 characters with one '=' and come out as 43. A failed encode
// yields empty text.
std::string base64URL(std::span<const uint8_t> bytes)
{
    std::string text = platform::Base64::encode(bytes).value_or("");
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

// Random bytes from the kernel, as URL-safe text; empty when it has none to give.
std::string randomToken(size_t byteCount)
{
    // At most 64 bytes are drawn; a larger count is cut to 64.
    std::array<uint8_t, 64> bytes {};
    byteCount = std::min(byteCount, bytes.size());
    size_t filled = 0;
    while (filled < byteCount) {
        // getrandom may return fewer bytes than asked, so the loop resumes from filled. A signal
        // interruption retries, while any other failure or a zero return gives empty text, which
        // callers treat as no random bytes.
        const ssize_t got = getrandom(bytes.data() + filled, byteCount - filled, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return {};
        }
        filled += size_t(got);
    }
    return base64URL(std::span(bytes.data(), byteCount));
}

// A query field's text: "+" is a space, "%XX" a byte (libcurl's decoder).
std::string percentDecoded(std::string_view text)
{
    std::string plain(text);
    // '+' is turned into a space before decoding, so an encoded "%2B" still comes out as '+'.
    std::replace(plain.begin(), plain.end(), '+', ' ');
    int length = 0;
    // The decoded length comes back through length, so zero bytes inside the text survive; the
    // buffer is released with curl_free.
    char* decoded = curl_easy_unescape(nullptr, plain.c_str(), int(plain.size()), &length);
    if (!decoded)
        return {};
    std::string out(decoded, size_t(length));
    curl_free(decoded);
    return out;
}

// The scheme of a URL in lower case, empty when it has none.
std::string schemeOf(std::string_view url)
{
    const size_t colon = url.find(':');
    // A colon at index 0 means an empty scheme, which counts as none.
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// The fields of the query and of the fragment, the query's first; a field given twice keeps its
// first value.
std::map<std::string, std::string> redirectFields(std::string_view url)
{
    std::map<std::string, std::string> fields;
    for (char separator : { '?', '#' }) {
        const size_t start = url.find(separator);
        if (start == std::string_view::npos)
            continue;
        std::string_view part = url.substr(start + 1);
        // The query stops at '#'; the fragment runs to the end of the URL.
        if (separator == '?')
            part = part.substr(0, part.find('#'));
        while (!part.empty()) {
            const size_t end = part.find('&');
            std::string_view field = part.substr(0, end);
            // When no '&' remains, part becomes empty and the loop ends after this field.
            part = end == std::string_view::npos ? std::string_view() : part.substr(end + 1);
            if (field.empty())
                continue;
            // A field with no '=' maps to an empty value, so "?code" gives code "".
            const size_t equals = field.find('=');
            fields.emplace(percentDecoded(field.substr(0, equals)),
                           percentDecoded(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1)));
        }
    }
    return fields;
}

} // namespace

// The S256 challenge is the URL-safe Base64 of the verifier's SHA-256 digest: 32 digest bytes give
// 43 characters.
std::string fileHostingCodeChallenge(std::string_view verifier)
{
    return base64URL(platform::CryptoDigest::sha256(verifier));
}

FileHostingClientsManager& FileHostingClientsManager::shared()
{
    // Created on the first call and kept for the life of the process.
    static FileHostingClientsManager manager;
    return manager;
}

FileHostingClientsManager::FileHostingClientsManager()
    : m_session(std::make_shared<FileHostingSession>())
{
}

FileHostingClientsManager::~FileHostingClientsManager() = default;

void FileHostingClientsManager::setHTTPClient(platform::HTTPClient* client)
{
    // Only the pointer is kept; the caller keeps ownership.
    m_session->httpClient = client;
}

void FileHostingClientsManager::setKeychain(std::shared_ptr<platform::Keychain> keychain)
{
    m_session->keychainOverride = std::move(keychain);
}

FileHostingSettings FileHostingClientsManager::settingsFromUserDefaults()
{
    return FileHostingSettings::fromUserDefaults(platform::NSUserDefaults::standardUserDefaults());
}

bool FileHostingClientsManager::isConfigured() const
{
    return m_session->checkConfigured();
}

void FileHostingClientsManager::setupWithAppKey(const std::string& appKey)
{
    FileHostingSettings settings = settingsFromUserDefaults();
    settings.appKey = appKey;
    setupWithSettings(settings);
}

void FileHostingClientsManager::setupWithSettings(const FileHostingSettings& settings)
{
    FileHostingSession& session = *m_session;
    // Comparing normalised settings means only a real change drops the pending sign-ins and
    // re-arms the once-only "not configured" log. A sign-in started under the old settings is then
    // not completed under the new ones.
    if (session.settings != settings.normalised()) {
        session.settings = settings.normalised();
        session.loggedNotConfigured = false;
        session.pendingSignIns.clear();
    }
    // Set-up counts as done even when the settings turn out unusable. Each call discards the
    // current client and link and rebuilds them from the keychain, including when the settings are
    // unchanged.
    session.setUp = true;
    session.client = nullptr;
    session.link.reset();
    if (!session.checkConfigured())
        return;
    if (auto stored = session.keychain()->stringForKey(keychainItemKey)) {
        session.link = FileHostingLink::fromSerialised(*stored);
        // An unreadable stored link leaves the session signed out, but the keychain item stays
        // where it is.
        if (!session.link)
            platform::SystemLog::error(logCategory, "The stored file-hosting link could not be read; signed out.");
    }
    if (session.link)
        session.client = std::make_shared<FileHostingClient>(m_session);
}

bool FileHostingClientsManager::isSetUp() const
{
    return m_session->setUp;
}

const FileHostingSettings& FileHostingClientsManager::settings() const
{
    return m_session->settings;
}

bool FileHostingClientsManager::checkAndPerformV1TokenMigration(TokenMigrationCompletion completion,
                                                                const std::string& appKey, const std::string& appSecret)
{
    (void)appKey, (void)appSecret;
    // A scripted migration answers in place of the platform; the app key and secret are unused
    // either way.
    if (m_migration)
        return m_migration(std::move(completion));
    // This platform never stored version-1 tokens: nothing to migrate.
    return false;
}

void FileHostingClientsManager::setTokenMigrationForTesting(std::function<bool(TokenMigrationCompletion completion)> migration)
{
    m_migration = std::move(migration);
}

void FileHostingClientsManager::authorizeFromControllerWithURLOpener(URLOpener opener)
{
    FileHostingSession& session = *m_session;
    if (!session.setUp || !session.checkConfigured() || !opener)
        return;
    const double now = platform::Clock::current()->uptime();
    // Sign-ins older than signInLifetimeSeconds are pruned before a new one is added, using the
    // same uptime clock that handleRedirectURL checks.
    std::erase_if(session.pendingSignIns,
                  [now](const auto& entry) { return now - entry.second.startedAt > signInLifetimeSeconds; });
    // RFC 7636: a verifier of 43 characters from 32 random bytes, its SHA-256 as the challenge.
    const std::string verifier = randomToken(32);
    // 16 bytes give a 22-character state.
    const std::string state = randomToken(16);
    if (verifier.empty() || state.empty()) {
        platform::SystemLog::error(logCategory, "No random bytes for a sign-in.");
        return;
    }
    const std::string challenge = fileHostingCodeChallenge(verifier);
    // Entries are keyed by state, so several sign-ins may be pending at once and a redirect for
    // any of them can be taken.
    session.pendingSignIns[state] = FileHostingSession::PendingSignIn { verifier, now };
    const std::string key = fileHostingPercentEncoded(session.settings.appKey);
    // The challenge and state are URL-safe Base64 only, so they go into the address without
    // percent-encoding; the app key and redirect address are encoded.
    const std::string url = session.settings.webRoot + "/oauth2/authorize?client_id=" + key
        + "&response_type=code&token_access_type=offline&code_challenge_method=S256&code_challenge=" + challenge
        + "&state=" + state + "&redirect_uri=" + fileHostingPercentEncoded(redirectURI());
    // The pending entry stays even when the page failed to open; it lapses with time.
    if (!opener(url))
        platform::SystemLog::notice(logCategory, "The sign-in page could not be opened.");
}

std::string FileHostingClientsManager::redirectURI() const
{
    // The same text goes into the authorisation address and the token form, and the two must match
    // for the exchange to be accepted.
    return m_session->settings.redirectScheme() + "://oauth2/redirect";
}

bool FileHostingClientsManager::canHandleRedirectURL(const std::string& url) const
{
    const FileHostingSettings& settings = m_session->settings;
    // ":" is appended so that schemeOf can read the bare scheme. The comparison is in lower case,
    // so the redirect's letter case does not matter.
    return m_session->setUp && FileHostingSettings::isUsableAppKey(settings.appKey)
        && schemeOf(url) == schemeOf(settings.redirectScheme() + ":");
}

void FileHostingClientsManager::handleRedirectURL(const std::string& url, RedirectCompletion completion)
{
    // This finish captures completion by reference, so it is only valid until completion is moved
    // into the token callback below.
    auto finish = [&completion](std::optional<FileHostingOAuthResult> result) {
        if (completion)
            completion(std::move(result));
    };
    FileHostingSession& session = *m_session;
    if (!canHandleRedirectURL(url) || !session.checkConfigured())
        return finish(std::nullopt);
    const auto fieldMap = redirectFields(url);
    const auto* fields = &fieldMap;
    // Only the answer to a sign-in this program started, lately, may link an account: a page
    // that opens the scheme with a code of its own has no state of ours.
    auto state = fields->find("state");
    if (state == fields->end())
        return finish(std::nullopt);
    auto pending = session.pendingSignIns.find(state->second);
    if (pending == session.pendingSignIns.end())
        return finish(std::nullopt);
    const FileHostingSession::PendingSignIn signIn = pending->second;
    // The sign-in is copied and then erased before any other check, so each state is redeemed at
    // most once, even when the redirect turns out expired or carries an error.
    session.pendingSignIns.erase(pending);
    // An expired entry can still be present, because pruning happens only when a new sign-in
    // starts.
    if (platform::Clock::current()->uptime() - signIn.startedAt > signInLifetimeSeconds)
        return finish(std::nullopt);

    // An error in the redirect is checked before the code, so a reply carrying both is treated as
    // an error.
    if (auto error = fields->find("error"); error != fields->end()) {
        if (error->second == "access_denied")
            return finish(FileHostingOAuthResult::cancelResult());
        auto description = fields->find("error_description");
        return finish(FileHostingOAuthResult::errorResult(error->second,
                                                          description == fields->end() ? std::string() : description->second));
    }
    auto code = fields->find("code");
    if (code == fields->end() || code->second.empty())
        return finish(FileHostingOAuthResult::errorResult("invalid_reply", "The redirect holds no code."));

    // The authorisation-code grant sends no app secret; the verifier is what ties the code to this
    // sign-in.
    const std::string form = "grant_type=authorization_code&code=" + fileHostingPercentEncoded(code->second)
        + "&client_id=" + fileHostingPercentEncoded(session.settings.appKey)
        + "&code_verifier=" + fileHostingPercentEncoded(signIn.verifier)
        + "&redirect_uri=" + fileHostingPercentEncoded(redirectURI());
    std::weak_ptr<FileHostingSession> weakSession = m_session;
    // The generation is captured so that an unlink during the request turns the reply into
    // "cancelled" instead of a new link. A set-up does not change the generation.
    const uint64_t generation = session.linkGeneration;
    // completion is moved here, so the outer finish must not be called after this point.
    session.postTokenForm(form, [weakSession, generation, completion = std::move(completion)](
                                    std::optional<platform::HTTPResponse> response,
                                    std::optional<FileHostingNetworkError> error) {
        auto finish = [&completion](FileHostingOAuthResult result) {
            if (completion)
                completion(std::move(result));
        };
        auto session = weakSession.lock();
        if (!session || session->linkGeneration != generation)
            return finish(FileHostingOAuthResult::errorResult("cancelled", "The sign-in was reset."));
        if (error)
            return finish(FileHostingOAuthResult::errorResult("network_error", error->description()));
        auto value = FileHostingReplies::JSON(response->body);
        const bool isObject = value && value->isDictionary();
        // On a status other than 200, the service's error and error_description are used when the
        // body is a JSON object; otherwise the code is "http_" plus the status, so a 502 with an
        // HTML body gives "http_502".
        if (response->statusCode != 200) {
            const std::string* code = isObject ? (*value)["error"].asString() : nullptr;
            const std::string* text = isObject ? (*value)["error_description"].asString() : nullptr;
            return finish(FileHostingOAuthResult::errorResult(code ? *code : "http_" + std::to_string(response->statusCode),
                                                              text ? *text : std::string()));
        }
        const std::string* access = isObject ? (*value)["access_token"].asString() : nullptr;
        const std::string* refresh = isObject ? (*value)["refresh_token"].asString() : nullptr;
        const std::string* account = isObject ? (*value)["account_id"].asString() : nullptr;
        // The access token is required, while the refresh token is optional and is stored as empty
        // when absent.
        if (!access || access->empty())
            return finish(FileHostingOAuthResult::errorResult("invalid_reply", "The token reply holds no token."));
        if (!platform::isUsableCredential(*access) || (refresh && !refresh->empty() && !platform::isUsableCredential(*refresh))) {
            platform::SystemLog::error(logCategory, "The token reply holds a token that cannot be sent; not linked.");
            return finish(FileHostingOAuthResult::errorResult("invalid_reply", "The token reply holds an unusable token."));
        }
        FileHostingLink link { *access, refresh ? *refresh : std::string(), std::nullopt, account ? *account : std::string() };
        // value is known to be an object here because the access token was found in it. For
        // example, expires_in of 14400 gives an expiry 14400 seconds after Clock now(); a missing
        // or non-integer value leaves no expiry.
        if (const platform::Value& expiresIn = (*value)["expires_in"]; expiresIn.isInteger())
            link.expiresAt = platform::Clock::current()->now() + double(*expiresIn.asInteger());
        // The keychain is the one place tokens live: without it there is no link.
        if (!session->storeLink(link)) {
            // The in-memory link is cleared too, so authorizedClient() returns null after a failed
            // store.
            session->link.reset();
            platform::SystemLog::error(logCategory, "The keychain refused the sign-in; not linked.");
            return finish(FileHostingOAuthResult::errorResult("keychain", "The sign-in could not be kept."));
        }
        // Each sign-in makes a new client on the session; clients made earlier still point to the
        // same session.
        session->client = std::make_shared<FileHostingClient>(session);
        finish(FileHostingOAuthResult::successResult(link.accountId));
    });
}

std::shared_ptr<FileHostingClient> FileHostingClientsManager::authorizedClient() const
{
    // A client is only handed out while a link is held.
    return m_session->link ? m_session->client : nullptr;
}

void FileHostingClientsManager::unlinkAndResetClients()
{
    FileHostingSession& session = *m_session;
    // Bumping the generation makes any token exchange in flight finish as cancelled.
    ++session.linkGeneration;
    session.link.reset();
    session.client = nullptr;
    session.pendingSignIns.clear();
    // The in-memory state is cleared even when the removal fails, in which case the next set-up
    // reads the kept item again.
    if (!session.keychain()->removeStringForKey(keychainItemKey))
        platform::SystemLog::error(logCategory, "The keychain kept the file-hosting link.");
}
