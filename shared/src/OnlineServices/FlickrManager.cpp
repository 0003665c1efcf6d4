/*
 * Signs the user in to and out of Flickr, keeps the account's name, NSID and icon, uploads the
 * current composite, and builds the menu pages for browsing and uploading. Login runs in three
 * legs: flickrAuthorizationRequest gets a request token and opens the browser page,
 * handleAuthorizationURL takes the callback and trades the verifier for an access token, and
 * finishLogin runs the block the permission page left. Every service call stays in
 * m_flickrRequests until it answers. Each completion captures m_generation and drops its answer
 * once logout has moved it, so nothing from an earlier login touches the new state. Tokens and
 * account details live in the keychain, and the icon lives in a cache file.
 */
#include "FlickrManager.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "BrellixErrors.h"
#include "BrellixFlickrAPIContext.h"
#include "BrellixXMLMapper.h"
#include "CompositedImageSource.h"
#include "CredentialText.h"
#include "DispatchQueue.h"
#include "ExternalDataSource.h"
#include "FlickrDataModel.h"
#include "FlickrPrivacySetting.h"
#include "FlickrSelectionController.h"
#include "FlickrUploadViewController_ipad.h"
#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "HUDManager.h"
#include "ImageCache.h"
#include "ImageDrawing.h"
#include "ImageEditingSession.h"
#include "KeychainStorage.h"
#include "LoginConfirmationViewController.h"
#include "LoginHeaderView.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "NSInputStream.h"
#include "NSOperationQueue.h"
#include "NSStringAdditions.h"
#include "NSUserDefaults.h"
#include "OpenGLUtils.h"
#include "RateAndReviewManager.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIImage.h"
#include "UIImageScaleAndCrop.h"
#include "UIViewController.h"
#include "UTF8Text.h"

#include <algorithm>

using platform::Error;
using platform::Value;

namespace {

constexpr const char* logCategory = "flickr";
constexpr const char* cacheFolderName = "Tavric";

// Built once on first use and shared by the analytics events this file logs.
const AnalyticsManager::Attributes& serviceAttributes()
{
    static const AnalyticsManager::Attributes attributes { { "webService", "flickr" } };
    return attributes;
}

// The request-token call and the callback check both use this address, so a callback is matched
// against the same text that was sent.
std::string callbackURL()
{
    return std::string(FlickrManager::callbackScheme) + "://flickrauth";
}

bool allDigits(const std::string& text)
{
    // Empty text is rejected, so an NSID with nothing on one side of "@N" fails. Only ASCII digits
    // count.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An NSID as the service makes them: digits, "@N", digits.
bool isWellFormedNSID(const std::string& nsid)
{
    // The text is split at the first "@N": "12345@N07" gives "12345" and "07", both digits, so it
    // passes. "@N07" and "12@N" fail on their empty side, and "1@N2@N3" fails because "2@N3" is
    // not all digits.
    const size_t at = nsid.find("@N");
    return at != std::string::npos && allDigits(nsid.substr(0, at)) && allDigits(nsid.substr(at + 2));
}

// The element's dictionary, or nothing when it is missing or not one element (a repeated name
// maps to an array).
const Value* elementNamed(const Value& parent, const std::string& name)
{
    const Value* element = parent.find(name);
    return element && element->isDictionary() ? element : nullptr;
}

// The element's text, or nothing when the element is missing, repeated or holds no string.
std::optional<std::string> textOfElement(const Value& parent, const std::string& name)
{
    const Value* element = elementNamed(parent, name);
    if (!element)
        return std::nullopt;
    // An element with no text node counts as present but empty, so the caller gets "" rather than
    // nothing.
    const Value* text = element->find("_text");
    if (!text)
        return std::string();
    if (const std::string* string = text->asString())
        return *string;
    return std::nullopt;
}

std::optional<std::string> stringAttribute(const Value& element, const std::string& name)
{
    // Only a string attribute counts. An attribute of any other kind gives nothing, just as a
    // missing one does.
    if (const Value* value = element.find(name); value && value->asString())
        return *value->asString();
    return std::nullopt;
}

// Digits, "@N", digits: far shorter than this.
constexpr size_t maximumNSIDLength = 64;

std::string errorDescription(const Error& error)
{
    // Falls back to the domain, so an alert never shows an empty reason when the description is
    // blank.
    return error.description.empty() ? error.domain : error.description;
}

std::string pairValue(const Value& reply, const char* name)
{
    // A missing or non-string pair reads as empty, which every caller treats as having no token.
    const Value* value = reply.find(name);
    return value && value->asString() ? *value->asString() : std::string();
}

} // namespace

// The image queue exists from construction on, so the destructor and logout can always cancel on
// it.
FlickrManager::FlickrManager(Passkey)
    : m_imageQueue(std::make_shared<platform::NSOperationQueue>())
{
}

FlickrManager::~FlickrManager()
{
    // Icon downloads that are still queued or running are cancelled. Their completions hold only a
    // weak pointer, so one that still ran would find no manager.
    m_imageQueue->cancelAllOperations();
}

std::shared_ptr<FlickrManager> FlickrManager::initWithHUDManager_editSession_fullsizeFetcher_modalManager_logoutCompletion(
    std::shared_ptr<HUDManager> hudManager, std::shared_ptr<CompositedImageSource> compositor,
    std::shared_ptr<ImageEditingSession> editSession, std::shared_ptr<FullsizeFetcher> fullsizeFetcher,
    std::shared_ptr<ModalManager> modalManager, std::function<void()> logoutCompletion)
{
    // The Passkey makes construction go through this factory, so the manager always sits in a
    // shared_ptr and weak_from_this works in every callback below.
    auto manager = std::make_shared<FlickrManager>(Passkey {});
    manager->m_hudManager = std::move(hudManager);
    manager->m_compositor = std::move(compositor);
    manager->m_editSession = std::move(editSession);
    manager->m_fullsizeFetcher = std::move(fullsizeFetcher);
    manager->m_modalManager = std::move(modalManager);
    manager->m_logoutCompletion = std::move(logoutCompletion);

    const auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    // A missing default gives an empty key or secret, and the context is built all the same.
    // isServiceConfigured is the separate check for that case.
    manager->m_flickrContext = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots(
        defaults.stringForKey(APIKeyDefaultsKey).value_or(""), defaults.stringForKey(sharedSecretDefaultsKey).value_or(""),
        BrellixFlickrAPIContext::serviceRootsFromUserDefaults(defaults));

    // Older versions kept these in the user defaults.
    KeychainStorage::migrateKeysFromUserDefaults(
        { requestTokenKey, requestTokenSecretKey, authTokenKey, authTokenSecretKey, userNameKey, userNSIDKey });
    // A stored login counts only when both halves of the access token are present. Otherwise the
    // manager starts signed out, with the default thumbnail and no name.
    const std::string token = KeychainStorage::stringForKey(authTokenKey).value_or("");
    const std::string secret = KeychainStorage::stringForKey(authTokenSecretKey).value_or("");
    manager->m_userThumbnail = defaultThumbnail();
    if (!token.empty() && !secret.empty()) {
        manager->m_flickrContext->setOAuthToken(token);
        manager->m_flickrContext->setOAuthTokenSecret(secret);
        // The stored name goes through the same bound as a freshly fetched one.
        manager->m_userName = platform::boundedUTF8(KeychainStorage::stringForKey(userNameKey).value_or(""));
        manager->m_userNSID = KeychainStorage::stringForKey(userNSIDKey).value_or("");
        const std::string icon = buddyIconPath();
        // A cached icon from an earlier session replaces the default. A missing or unreadable file
        // leaves the default in place.
        if (!icon.empty() && platform::NSFileManager::defaultManager().fileExistsAtPath(icon)) {
            if (auto image = platform::UIImage::imageWithContentsOfFile(icon))
                manager->m_userThumbnail = image;
        }
    }
    return manager;
}

bool FlickrManager::isServiceConfigured(const platform::NSUserDefaults& defaults)
{
    // A key that is present but holds empty text counts as missing, so all six defaults must hold
    // text.
    const auto set = [&](const char* key) { return !defaults.stringForKey(key).value_or("").empty(); };
    return set(APIKeyDefaultsKey) && set(sharedSecretDefaultsKey) && set(BrellixFlickrAPIContext::RESTRootDefaultsKey)
        && set(BrellixFlickrAPIContext::uploadRootDefaultsKey) && set(BrellixFlickrAPIContext::webRootDefaultsKey)
        && set(BrellixFlickrAPIContext::staticPhotosRootDefaultsKey);
}

std::string FlickrManager::defaultImageCaption()
{
    // The key is built by hand around the %@ slot and expanded before the lookup. The looked-up
    // text is expanded again at the end, for placeholders a translation brings.
    const std::string key = NSStringAdditions::stringByExpandingPlaceholders(
        std::string("Created using <a href=%@") + "\"" + ">{APPSHORTNAME}</a> on my {DEVICE}.");
    const std::string storePage
        = platform::NSUserDefaults::standardUserDefaults().stringForKey(storePageDefaultsKey).value_or("");
    std::string text = platform::NSLocalizedString(key);
    if (storePage.empty()) {
        // No address to link to: keep the words, drop the anchor around them.
        const size_t open = text.find("<a ");
        // Each find starts after the one before it, and npos carries through, so a text missing
        // any of the three pieces is left as it is.
        const size_t openEnd = open == std::string::npos ? open : text.find('>', open);
        const size_t close = openEnd == std::string::npos ? openEnd : text.find("</a>", openEnd);
        if (close != std::string::npos)
            text = text.substr(0, open) + text.substr(openEnd + 1, close - openEnd - 1) + text.substr(close + 4);
    } else if (const size_t slot = text.find("%@"); slot != std::string::npos) {
        // The key itself (the text when no translation has it) lacks the address's opening quote.
        if (slot > 0 && text[slot - 1] == '=' && text.compare(slot + 2, 1, "\"") == 0)
            text.insert(slot, "\"");
        // Looked up again because the inserted quote moved the slot by one.
        const size_t at = text.find("%@");
        text.replace(at, 2, storePage);
    }
    return NSStringAdditions::stringByExpandingPlaceholders(text);
}

std::string FlickrManager::buddyIconPath()
{
    // The path sits under the user's cache base, taken from XDG_CACHE_HOME or the ".cache"
    // fallback. With no base there is no icon file, and the callers skip reading, writing and
    // deleting it.
    const std::string base = platform::userBaseDirectory("XDG_CACHE_HOME", ".cache");
    if (base.empty())
        return {};
    return base + "/" + cacheFolderName + "/" + buddyIconFileName;
}

std::shared_ptr<platform::UIImage> FlickrManager::defaultThumbnail()
{
    return platform::UIImage::imageNamed("user_default_50x50");
}

void FlickrManager::setUserName(std::string name)
{
    // The will/did pair tells key-value observers of "userName", such as a login header, about the
    // change.
    willChangeValueForKey("userName");
    m_userName = std::move(name);
    didChangeValueForKey("userName");
}

void FlickrManager::setUserThumbnail(std::shared_ptr<platform::UIImage> thumbnail)
{
    // Observed like the name, so a header showing the icon updates when a download or logout
    // replaces it.
    willChangeValueForKey("userThumbnail");
    m_userThumbnail = std::move(thumbnail);
    didChangeValueForKey("userThumbnail");
}

std::shared_ptr<BrellixFlickrAPIRequest> FlickrManager::newRequest()
{
    // A test client, when one is set, carries the call. Otherwise the request uses its own default
    // transport.
    auto request = m_HTTPClient ? BrellixFlickrAPIRequest::initWithAPIContext_HTTPClient(m_flickrContext, *m_HTTPClient)
                                : BrellixFlickrAPIRequest::initWithAPIContext(m_flickrContext);
    // Every request is listed so logout can cancel it, and each completion removes its own entry.
    m_flickrRequests.push_back(request);
    return request;
}

std::shared_ptr<BrellixFlickrAPIRequest> FlickrManager::newRequestForThisLogin(
    std::function<void(FlickrManager&, std::optional<Value>, std::optional<Error>)> handler)
{
    auto request = newRequest();
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    // The handler runs only while the manager lives and while the login that started the call is
    // still current. The request is captured weakly, because a strong capture would make it own
    // itself through its own completion block.
    request->setCompletionBlock([weak, request = std::weak_ptr(request), generation = m_generation,
                                 handler = std::move(handler)](std::optional<Value> response, std::optional<Error> error) {
        auto self = weak.lock();
        if (!self || generation != self->m_generation)
            return;
        // The request leaves the list before the handler runs, so a handler that logs out or
        // starts new calls sees the list without it.
        if (auto call = request.lock())
            self->removeRequest(call);
        handler(*self, std::move(response), std::move(error));
    });
    return request;
}

void FlickrManager::removeRequest(const std::shared_ptr<BrellixFlickrAPIRequest>& request)
{
    // Removes every entry equal to this pointer. A request that is already gone is simply not
    // found.
    std::erase(m_flickrRequests, request);
}

// ---- Authorisation ----

bool FlickrManager::isAuthorizedForActivity(int32_t)
{
    // The activity is not looked at, because every activity needs the same login. Signed in means
    // an access token is set and no request token is left over from a login that did not finish.
    return !m_flickrContext->OAuthToken().empty() && !KeychainStorage::keyExists(requestTokenKey);
}

void FlickrManager::flickrAuthorizationRequest()
{
    // A second start while the request token is on its way would open a second browser page
    // whose login then fails on the first one's secret.
    if (m_loginStep == LoginStep::requesting)
        return;
    // The old token is dropped first, so isAuthorizedForActivity reports signed out while this
    // login runs.
    m_flickrContext->setOAuthToken({});
    m_flickrContext->setOAuthTokenSecret({});
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText(platform::NSLocalizedString("Contacting Flickr"));

    // Each attempt has its own state, shared by the watchdog and the completion. Whichever of the
    // two runs first marks it, and the other one sees that mark.
    auto attempt = std::make_shared<LoginAttempt>();
    m_loginAttempt = attempt;
    m_loginStep = LoginStep::requesting;
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    // Watchdog: when no answer has come after loginWatchdogSeconds, the attempt is marked timed
    // out and the user is told to try again. The step is reset only if this attempt is still the
    // current one, so a later login is left alone.
    platform::DispatchQueue::mainQueue().asyncAfter(loginWatchdogSeconds, [weak, attempt] {
        auto self = weak.lock();
        if (!self || attempt->state != LoginAttempt::pending)
            return;
        attempt->state = LoginAttempt::timedOut;
        if (self->m_loginAttempt == attempt && self->m_loginStep == LoginStep::requesting)
            self->m_loginStep = LoginStep::none;
        if (attempt->overlayShown && self->m_hudManager) {
            attempt->overlayShown = false;
            self->m_hudManager->dismissHUD();
        }
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(NSStringAdditions::stringByExpandingPlaceholders(
            platform::NSLocalizedString("{APPNAME} tried to verify your permissions with Flickr but did not get a "
                                        "response.  Please try again in a few minutes.")));
    });

    auto request = newRequest();
    const uint64_t generation = m_generation;
    request->setCompletionBlock([weak, attempt, request = std::weak_ptr(request), generation](
                                    std::optional<Value> response, std::optional<Error> error) {
        auto self = weak.lock();
        // Locked before the checks, so the removal at the end still finds the request.
        auto call = request.lock();
        if (!self || generation != self->m_generation)
            return;
        if (attempt->overlayShown && self->m_hudManager) {
            attempt->overlayShown = false;
            self->m_hudManager->dismissHUD();
        }
        // Read before the state is overwritten. A successful reply that arrives after the watchdog
        // fired is then ignored, because the user was already told to retry. An error is still
        // shown.
        const bool timedOut = attempt->state == LoginAttempt::timedOut;
        if (self->m_loginAttempt == attempt && self->m_loginStep == LoginStep::requesting)
            self->m_loginStep = LoginStep::none;
        if (error) {
            attempt->state = LoginAttempt::answered;
            BrellixLogError("error in flickrAuthorizationRequest", *error);
            self->showLoginFailure(errorDescription(*error));
        } else if (!timedOut && response) {
            attempt->state = LoginAttempt::answered;
            const std::string token = pairValue(*response, "oauth_token");
            const std::string secret = pairValue(*response, "oauth_token_secret");
            // Both pairs are present but one of them cannot be sent, so a failure is shown and
            // nothing is stored. A reply missing either pair ends here with nothing shown, and the
            // step is already reset.
            if (!token.empty() && !secret.empty() && !(platform::isUsableCredential(token) && platform::isUsableCredential(secret))) {
                platform::SystemLog::error(logCategory, "the request token reply holds a token that cannot be sent");
                self->showLoginFailure(platform::NSLocalizedString("The service sent a token that cannot be used."));
            } else if (!token.empty() && !secret.empty()) {
                self->m_flickrContext->setOAuthToken(token);
                self->m_flickrContext->setOAuthTokenSecret(secret);
                // The request token is also kept in the keychain. isAuthorizedForActivity treats
                // its presence as an unfinished login until the exchange removes it.
                KeychainStorage::setString_forKey(token, requestTokenKey);
                KeychainStorage::setString_forKey(secret, requestTokenSecretKey);
                // A callback must carry this exact token to be accepted.
                self->m_pendingRequestToken = token;
                self->m_loginStep = LoginStep::authorizing;
                // Asks for write permission, which verifyAuthorization later insists on.
                if (auto page = self->m_flickrContext->userAuthorizationURLWithRequestToken_requestedPermission(token, "write"))
                    platform::UIApplication::sharedApplication().openURL(*page);
            }
        }
        if (call)
            self->removeRequest(call);
    });
    if (!request->fetchOAuthRequestTokenWithCallbackURL(callbackURL())) {
        // Refused before anything was sent: say so now rather than after the watchdog.
        attempt->state = LoginAttempt::answered;
        m_loginStep = LoginStep::none;
        removeRequest(request);
        if (attempt->overlayShown && m_hudManager) {
            attempt->overlayShown = false;
            m_hudManager->dismissHUD();
        }
        showLoginFailure(platform::NSLocalizedString("The request could not be sent."));
        finishLogin(false);
    }
}

void FlickrManager::showLoginFailure(const std::string& description)
{
    // The format is the program's own and not looked up; the description is shown as it is.
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage("Flickr authorization request failed.  Received error:\n\n"
                                                                    + description);
}

void FlickrManager::handleAuthorizationURL(const std::string& url)
{
    // Any web page can open one of our addresses: only the callback of the login that waits counts.
    if (m_loginStep != LoginStep::authorizing)
        return;
    std::string token, verifier;
    // The callback must match the callback address sent earlier and carry the pending request
    // token.
    if (!BrellixExtractOAuthCallback(url, callbackURL(), token, verifier) || token != m_pendingRequestToken) {
        // Not the answer to the login that waits: that one goes on waiting for its own callback.
        platform::SystemLog::notice(logCategory, "a sign-in callback that the waiting login did not ask for was ignored");
        return;
    }
    // A callback with no verifier ends the login as failed, and the post-login block runs with
    // false.
    if (verifier.empty()) {
        m_loginStep = LoginStep::none;
        m_pendingRequestToken.clear();
        finishLogin(false);
        return;
    }
    // While the access token is fetched, the step is no longer authorizing, so a repeated callback
    // for the same token is ignored.
    m_loginStep = LoginStep::exchanging;
    auto request = newRequest();
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    const uint64_t generation = m_generation;
    request->setCompletionBlock(
        [weak, request = std::weak_ptr(request), generation](std::optional<Value> response, std::optional<Error>) {
            auto self = weak.lock();
            if (!self || generation != self->m_generation)
                return;
            // An error is treated like an empty reply: with no token, the login fails.
            const std::string token = response ? pairValue(*response, "oauth_token") : std::string();
            const std::string secret = response ? pairValue(*response, "oauth_token_secret") : std::string();
            bool success = !token.empty() && !secret.empty();
            if (success && !(platform::isUsableCredential(token) && platform::isUsableCredential(secret))) {
                platform::SystemLog::error(logCategory, "the access token reply holds a token that cannot be sent");
                success = false;
            }
            if (success) {
                self->m_flickrContext->setOAuthToken(token);
                self->m_flickrContext->setOAuthTokenSecret(secret);
                KeychainStorage::setString_forKey(token, authTokenKey);
                KeychainStorage::setString_forKey(secret, authTokenSecretKey);
                // Removing the request token is what makes isAuthorizedForActivity true from here
                // on.
                KeychainStorage::removeStringForKey(requestTokenKey);
                KeychainStorage::removeStringForKey(requestTokenSecretKey);
            }
            // The step and token are reset on either outcome. finishLogin runs last so its block
            // sees the final state.
            self->m_loginStep = LoginStep::none;
            self->m_pendingRequestToken.clear();
            if (auto call = request.lock())
                self->removeRequest(call);
            self->finishLogin(success);
        });
    if (!request->fetchOAuthAccessTokenWithRequestToken_verifier(token, verifier)) {
        removeRequest(request);
        m_loginStep = LoginStep::none;
        m_pendingRequestToken.clear();
        finishLogin(false);
    }
}

void FlickrManager::finishLogin(bool success)
{
    // The block is taken out before it is called, so a block that starts another login and sets a
    // new block is neither overwritten afterwards nor run twice.
    auto block = std::move(m_postLoginBlock);
    // Cleared explicitly, because a moved-from std::function is not guaranteed to be empty.
    m_postLoginBlock = nullptr;
    if (block)
        block(success);
}

void FlickrManager::cancelAuthorizationURLHandling()
{
    // Only the post-login block is dropped. A login that is under way still goes on and stores its
    // tokens.
    m_postLoginBlock = nullptr;
}

void FlickrManager::verifyAuthorizationUsingError(const Error& error)
{
    // Only service errors count. Errors from any other domain never log the user out.
    if (error.domain != BrellixServiceErrorDomain)
        return;
    const Value* reason = error.userInfo.find(BrellixFailureReasonKey);
    const bool invalidToken = reason && reason->asString() && *reason->asString() == "Invalid auth token";
    // Either code 98 or the "Invalid auth token" reason ends the login.
    if (error.code == 98 || invalidToken)
        logout();
}

void FlickrManager::verifyAuthorization()
{
    // Skipped when signed out or in the middle of a login.
    if (!isAuthorizedForActivity(accountUpkeep))
        return;
    auto request = newRequestForThisLogin([](FlickrManager& self, std::optional<Value> response, std::optional<Error> error) {
        if (error) {
            self.verifyAuthorizationUsingError(*error);
            return;
        }
        const Value* oauth = response ? elementNamed(*response, "oauth") : nullptr;
        const auto perms = oauth ? textOfElement(*oauth, "perms") : std::nullopt;
        if (!perms) {
            // A reply that says nothing about the permission is no rejection.
            platform::SystemLog::notice(logCategory, "the login check's reply holds no permission");
            return;
        }
        // Any permission other than "write", which the login asked for, signs the user out.
        if (*perms != "write")
            self.logout();
    });
    // A call that could not be started is taken off the list here.
    if (!request->callAPIMethodWithGET_arguments("flickr.auth.oauth.checkToken"))
        removeRequest(request);
}

void FlickrManager::fetchUserData()
{
    if (!isAuthorizedForActivity(accountUpkeep)) {
        platform::SystemLog::info(logCategory, "attempting to fetch user info when not logged in");
        return;
    }
    auto request = newRequestForThisLogin([](FlickrManager& self, std::optional<Value> response, std::optional<Error> error) {
        if (error) {
            BrellixLogError("ERROR fetching user data", *error);
            return;
        }
        const Value* oauth = response ? elementNamed(*response, "oauth") : nullptr;
        const Value* user = oauth ? elementNamed(*oauth, "user") : nullptr;
        const auto name = user ? stringAttribute(*user, "username") : std::nullopt;
        const auto nsid = user ? stringAttribute(*user, "nsid") : std::nullopt;
        // An NSID is an identifier, not cut like a name: one of any other form is no NSID.
        if (!name || !nsid || name->empty() || !isWellFormedNSID(*nsid) || nsid->size() > maximumNSIDLength) {
            platform::SystemLog::info(logCategory, "response dict missing user name or NSID");
            return;
        }
        // The name is bounded once, so the header and the keychain hold the same text.
        const std::string userName = platform::boundedUTF8(*name);
        self.setUserName(userName);
        self.setUserNSID(*nsid);
        KeychainStorage::setString_forKey(userName, userNameKey);
        KeychainStorage::setString_forKey(*nsid, userNSIDKey);
        // The icon is fetched only after a well-formed NSID is set, because the profile call is
        // made with that NSID.
        self.fetchBuddyIcon();
    });
    if (!request->callAPIMethodWithGET_arguments("flickr.auth.oauth.checkToken"))
        removeRequest(request);
}

std::optional<std::string> FlickrManager::buddyIconURLForPerson(const Value& person) const
{
    const auto webRoot = BrellixFlickrAPIContext::checkedServiceRoot(
        platform::NSUserDefaults::standardUserDefaults().stringForKey(BrellixFlickrAPIContext::webRootDefaultsKey).value_or(""));
    const auto staticRoot = BrellixFlickrAPIContext::checkedServiceRoot(
        platform::NSUserDefaults::standardUserDefaults()
            .stringForKey(BrellixFlickrAPIContext::staticPhotosRootDefaultsKey)
            .value_or(""));
    const std::string farm = stringAttribute(person, "iconfarm").value_or("");
    const std::string server = stringAttribute(person, "iconserver").value_or("");
    const std::string nsid = stringAttribute(person, "nsid").value_or("");
    // Farm and server must be digits of at most nine and eighteen characters, the NSID must be
    // well formed, and a server of "0" counts as having no icon.
    const bool wellFormed = allDigits(farm) && allDigits(server) && isWellFormedNSID(nsid) && server != "0"
        && farm.size() <= 9 && server.size() <= 18;
    // With any part malformed or no usable static root, the generic icon on the web root is used.
    // If the web root is unusable too, there is no address at all.
    if (!wellFormed || !staticRoot)
        return webRoot ? std::optional(*webRoot + "images/buddyicon.jpg") : std::nullopt;
    // The farm's host is "farm<n>." in front of the static-photo host.
    const std::string& root = *staticRoot;
    const size_t host = root.find("://") + 3;
    return root.substr(0, host) + "farm" + farm + "." + root.substr(host) + server + "/buddyicons/" + nsid + ".jpg";
}

void FlickrManager::fetchBuddyIcon()
{
    auto request = newRequestForThisLogin([](FlickrManager& self, std::optional<Value> response, std::optional<Error> error) {
        if (error) {
            BrellixLogError("ERROR fetching buddy icon", *error);
            return;
        }
        const Value* person = response ? elementNamed(*response, "person") : nullptr;
        // A reply with no person element still goes through buddyIconURLForPerson with an empty
        // value, which gives the generic web-root icon.
        if (auto url = self.buddyIconURLForPerson(person ? *person : Value()))
            self.loadBuddyIconFromURL(*url);
    });
    // Asks for the signed-in user's own profile by NSID.
    if (!request->callAPIMethodWithGET_arguments("flickr.people.getInfo", { { "user_id", m_userNSID } }))
        removeRequest(request);
}

void FlickrManager::loadBuddyIconFromURL(const std::string& url)
{
    platform::HTTPRequest request;
    request.url = url;
    // Always a fresh download, without cookies, and capped at buddyIconMaximumBytes.
    request.cachePolicy = platform::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = buddyIconTimeout;
    request.httpShouldHandleCookies = false;
    request.httpShouldUsePipelining = true;
    request.maximumResponseBytes = buddyIconMaximumBytes;
    auto operation = platform::HTTPRequestOperation::operationWithRequest(request, platform::HTTPResponseKind::Image, m_HTTPClient);
    // A few kilobytes can claim a picture of hundreds of megabytes: an icon is refused before
    // decoding when its header names a side no thumbnail has.
    operation->setMaximumImageSize(buddyIconMaximumBytes, ExternalDataSource::maximumThumbnailPixelSide);
    // The picture is cropped to its 40×40 centre before the success block sees it.
    operation->setProcessingBlock([](platform::HTTPResponseObject& result) {
        if (result.image)
            result.image = UIImageScaleAndCrop::centerCroppedImageWithSize(result.image, platform::CGSizeMake(40, 40));
    });
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    const uint64_t generation = m_generation;
    operation->setCompletionBlockWithSuccess_failure(
        [weak, generation](platform::HTTPResponseObject& result) {
            auto self = weak.lock();
            // An icon that arrives after a logout belongs to nobody.
            if (!self || generation != self->m_generation || !result.image)
                return;
            self->setUserThumbnail(platform::UIImage::imageWithCGImage(result.image));
            const std::string path = buddyIconPath();
            // With no cache base, or a folder that cannot be made, the icon lives only in memory
            // for this session.
            if (path.empty()
                || !platform::NSFileManager::defaultManager().createDirectoryAtPath(platform::parentDirectory(path), true))
                return;
            // Written as an upright JPEG at full quality, so the next launch shows it before any
            // call is made.
            if (auto jpeg = platform::uprightJPEGRepresentation(*result.image, 1.0f))
                platform::NSFileManager::defaultManager().writeDataAtomically(*jpeg, path);
        },
        [](const platform::HTTPResponse&, const Error& error) { BrellixLogError("headerViewSetup profile pic ERROR", error); });
    m_imageQueue->addOperation(operation);
}

void FlickrManager::logout()
{
    // The generation moves first, so every completion still on its way drops its answer.
    ++m_generation;
    // The list is moved out before cancelling, so a removal made from inside a cancel cannot
    // change the list being walked.
    auto requests = std::move(m_flickrRequests);
    m_flickrRequests.clear();
    for (const auto& request : requests)
        request->cancel();
    m_imageQueue->cancelAllOperations();
    // The overlays of a login or an upload that was just cancelled would otherwise stay up.
    if (m_loginAttempt && m_loginAttempt->overlayShown && m_hudManager) {
        m_loginAttempt->overlayShown = false;
        m_hudManager->dismissHUD();
    }
    if (m_uploadShowingOverlay && m_hudManager)
        m_hudManager->dismissHUD();
    m_uploadShowingOverlay.reset();
    // A login that is waiting for its callback is abandoned, so a late callback is ignored.
    m_loginStep = LoginStep::none;
    m_pendingRequestToken.clear();

    // The context, the observed name and thumbnail, the NSID, the keychain entries and the cached
    // icon all return to the signed-out state.
    m_flickrContext->setOAuthToken({});
    m_flickrContext->setOAuthTokenSecret({});
    setUserName({});
    m_userNSID.clear();
    setUserThumbnail(defaultThumbnail());
    for (const char* key : { authTokenKey, authTokenSecretKey, userNameKey, userNSIDKey })
        KeychainStorage::removeStringForKey(key);
    if (const std::string icon = buddyIconPath(); !icon.empty())
        ::unlink(icon.c_str());
    // Clears the thumbnail and cover caches. The cover group name matches FlickrDataModel's
    // coverCacheGroup.
    ImageCache::removeCacheGroup("FlickrThumbs");
    ImageCache::removeCacheGroup("FlickrPrimaries");
    // Runs last, after everything above is cleared.
    if (m_logoutCompletion)
        m_logoutCompletion();
}

// ---- Upload ----

void FlickrManager::showUploadFailure()
{
    AlertManager::sharedAlertManager().presentUploadErrorForService(0);
}

void FlickrManager::uploadImageTitled_privacy(const std::string& title, const std::shared_ptr<FlickrPrivacySetting>& privacy)
{
    if (!OpenGLUtils::canWeMakeOpenGLCalls())
        return;
    // Every upload carries uploadTag and the linked caption. A missing privacy setting uploads
    // with visibility state 0.
    BrellixFormPairs arguments { { "title", title }, { "tags", uploadTag }, { "description", defaultImageCaption() } };
    arguments.merge(FlickrPrivacySetting::uploadArgumentsForVisibilityState(privacy ? privacy->imageVisibility() : 0));
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("webServiceUpload", serviceAttributes());

    // Encoded as the composite is read back, so the upload never holds the picture twice.
    std::optional<platform::Data> jpeg = m_compositor ? m_compositor->compositeJPEGDataWithMaximumSize(QMSize { 2048, 2048 }, 0.85f)
                                                      : std::nullopt;
    auto request = newRequest();
    // The manager is the delegate, so the byte counts reach the progress overlay.
    request->setDelegate(std::static_pointer_cast<BrellixFlickrAPIRequestDelegate>(shared_from_this()));
    request->setRequestTimeoutInterval(uploadWatchdogSeconds);
    // The title rides with the request, so finishUpload can set it again together with the
    // caption.
    request->setSessionInfo(Value(title));
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    const uint64_t generation = m_generation;
    request->setCompletionBlock(
        [weak, request = std::weak_ptr(request), generation](std::optional<Value> response, std::optional<Error> error) {
            auto self = weak.lock();
            auto call = request.lock();
            // The request is held weakly, so a completion that comes after the watchdog removed
            // and released it does nothing.
            if (!self || generation != self->m_generation || !call)
                return;
            // Only the upload that owns the overlay takes it down.
            if (self->m_uploadShowingOverlay == call) {
                self->m_uploadShowingOverlay.reset();
                if (self->m_hudManager)
                    self->m_hudManager->dismissHUD();
            }
            if (error) {
                BrellixLogError("ERROR uploading to Flickr", *error);
                self->showUploadFailure();
                // An authorisation error also signs the user out.
                self->verifyAuthorizationUsingError(*error);
            } else {
                self->finishUpload(call, response.value_or(Value()));
            }
            self->removeRequest(call);
        });

    std::shared_ptr<platform::NSInputStream> stream = jpeg ? platform::NSInputStream::inputStreamWithData(std::move(*jpeg)) : nullptr;
    if (!stream
        || !request->uploadImageStream_suggestedFilename_MIMEType_arguments(*stream, uploadFileName, "image/jpeg", arguments)) {
        // Nothing went out: tell the user now rather than after the watchdog.
        platform::SystemLog::notice(logCategory, "the upload could not be started");
        removeRequest(request);
        showUploadFailure();
        return;
    }
    if (m_hudManager)
        m_hudManager->displayProgressHUDWithText(platform::NSLocalizedString("Uploading"));
    // Marks this upload as the owner of the progress overlay.
    m_uploadShowingOverlay = request;

    // Watchdog: an upload still in the list after uploadWatchdogSeconds is cancelled and dropped,
    // and the user is told it may have arrived without its title or caption.
    platform::DispatchQueue::mainQueue().asyncAfter(uploadWatchdogSeconds, [weak, watched = std::weak_ptr(request)] {
        auto self = weak.lock();
        auto call = watched.lock();
        // An upload that has already been answered has left the list, so the watchdog does nothing
        // for it.
        if (!self || !call || std::find(self->m_flickrRequests.begin(), self->m_flickrRequests.end(), call) == self->m_flickrRequests.end())
            return;
        call->cancel();
        self->removeRequest(call);
        if (self->m_uploadShowingOverlay == call) {
            self->m_uploadShowingOverlay.reset();
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
        }
        AlertManager::sharedAlertManager().presentErrorAlertWithMessage(platform::NSLocalizedString(
            "The image upload could not be completed in the allotted time. It is possible the image was uploaded, but is "
            "missing data such as the title or description."));
    });
}

void FlickrManager::finishUpload(const std::shared_ptr<BrellixFlickrAPIRequest>& upload, const Value& response)
{
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    // The success steps shared by every ending below: the confirmation overlay, a review prompt a
    // second later, and the edit session marked as saved.
    auto succeed = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_hudManager)
            self->m_hudManager->displaySuccessHUDWithText_forSeconds(platform::NSLocalizedString("Image Uploaded"), 1.5f);
        platform::DispatchQueue::mainQueue().asyncAfter(1.0, [] {
            RateAndReviewManager::sharedRateAndReviewManager().recordSignificantActionAndPossiblyRequestReview();
        });
        if (self->m_editSession)
            self->m_editSession->setHasUnsavedChanges(false);
    };
    // Without a usable photo id there is nothing to attach the caption to; the title went with
    // the photo, so the upload has succeeded all the same.
    const auto photoID = textOfElement(response, "photoid");
    // The id must be all digits. A missing element, an empty text or a non-string counts as no id.
    if (!photoID || !allDigits(*photoID)) {
        platform::SystemLog::notice(logCategory, "the upload reply holds no photo id");
        succeed();
        return;
    }
    if (m_hudManager)
        m_hudManager->displayMessageHUDWithText(platform::NSLocalizedString("Finishing upload"));
    // Sets the title and caption again on the new photo. Whatever that call answers, including an
    // error, the upload is reported as done.
    auto request = newRequest();
    const uint64_t generation = m_generation;
    request->setCompletionBlock([weak, request = std::weak_ptr(request), succeed, generation](std::optional<Value>,
                                                                                             std::optional<Error>) {
        auto self = weak.lock();
        if (!self || generation != self->m_generation)
            return;
        if (self->m_hudManager)
            self->m_hudManager->dismissHUD();
        succeed();
        if (auto call = request.lock())
            self->removeRequest(call);
    });
    // sessionInfo still holds the title that was given at upload.
    const BrellixFormPairs arguments { { "photo_id", *photoID },
                                       { "title", upload->sessionInfo().stringValue() },
                                       { "description", defaultImageCaption() } };
    // A call that cannot be started still ends in success, because the photo itself is already up.
    if (!request->callAPIMethodWithPOST_arguments("flickr.photos.setMeta", arguments)) {
        removeRequest(request);
        if (m_hudManager)
            m_hudManager->dismissHUD();
        succeed();
    }
}

void FlickrManager::flickrAPIRequest_imageUploadSentBytes_totalBytes(BrellixFlickrAPIRequest&, uint64_t sentBytes,
                                                                     uint64_t totalBytes)
{
    // A zero total is skipped so nothing is divided by zero. For example, 512 of 2048 bytes shows
    // 0.25.
    if (m_hudManager && totalBytes > 0)
        m_hudManager->updateProgress(float(sentBytes) / float(totalBytes));
}

// ---- Menu rows ----

std::shared_ptr<platform::UIViewController> FlickrManager::browseRootPage()
{
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    // The header's logout button holds the manager weakly, so the page does not keep it alive.
    auto header = LoginHeaderView::initWithDataSource_logoutButtonCallback(shared_from_this(), [weak] {
        if (auto self = weak.lock())
            self->logout();
    });
    // A new model is made each time the page opens, using the same test client as the manager.
    auto model = FlickrDataModel::initWithContext_authorizationManager(m_flickrContext, shared_from_this());
    model->setHTTPClientForTesting(m_HTTPClient);
    auto page = FlickrSelectionController::initWithLoginHeader_dataModel_fullsizeFetcher(header, model, m_fullsizeFetcher);
    page->setTitle(platform::NSLocalizedString("Flickr"));
    return page;
}

std::shared_ptr<platform::UIViewController> FlickrManager::uploadPage()
{
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    auto header = LoginHeaderView::initWithDataSource_logoutButtonCallback(shared_from_this(), [weak] {
        if (auto self = weak.lock())
            self->logout();
    });
    auto page = FlickrUploadViewController_ipad::initWithLoginHeader_uploader(header, shared_from_this());
    page->setTitle(platform::NSLocalizedString("Upload to Flickr"));
    return page;
}

std::shared_ptr<platform::UIViewController> FlickrManager::permissionPage(const std::weak_ptr<MenuManager>& menuManager,
                                                                          bool forUpload)
{
    auto page = LoginConfirmationViewController::initWithStyle(platform::UITableViewStyle::Grouped);
    page->setHeaderText(NSStringAdditions::stringByExpandingPlaceholders(platform::NSLocalizedString(
        forUpload ? "{APPSHORTNAME} requires permission\nto upload to your Flickr account."
                  : "{APPSHORTNAME} requires permission\nto access your Flickr photos.")));
    page->setFooterText(
        platform::NSLocalizedString("You will be taken out of the app for this\nbut will automatically return afterwards."));
    page->setButtonText(platform::NSLocalizedString("Connect to Flickr"));
    page->setLogoImage(platform::UIImage::imageNamed("flickr_logo"));
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    // On the button, the menu closes and keeps its current page stack without this permission
    // page. After a successful login the stack reopens with the browse or upload page on top, and
    // a failed login leaves the menu closed.
    page->setCallback([weak, menuManager, forUpload] {
        auto self = weak.lock();
        auto menu = menuManager.lock();
        if (!self || !menu)
            return;
        auto stack = menu->blockStackCopy();
        if (!stack.empty())
            stack.pop_back();
        menu->dismissAnimated_completion(true, nullptr);
        std::weak_ptr<MenuManager> weakMenu = menu;
        // Stored before the login starts, because a request refused at once calls finishLogin
        // before flickrAuthorizationRequest returns.
        self->m_postLoginBlock = [weak, weakMenu, stack, forUpload](bool success) mutable {
            auto self = weak.lock();
            auto menu = weakMenu.lock();
            if (!self || !menu || !success)
                return;
            AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("webServiceLogin", serviceAttributes());
            // The pushed block builds the page only when the menu shows it, and gives nothing if
            // the manager is gone.
            stack.push_back([weak, forUpload]() -> std::shared_ptr<platform::UIViewController> {
                auto self = weak.lock();
                if (!self)
                    return nullptr;
                return forUpload ? self->uploadPage() : self->browseRootPage();
            });
            menu->presentWithVCBlocks_completion(stack, nullptr);
        };
        self->flickrAuthorizationRequest();
    });
    return page;
}

void FlickrManager::pushPermissionPage(MenuManager& menuManager, bool forUpload)
{
    std::weak_ptr<FlickrManager> weak = weak_from_this();
    // The permission page's block holds the menu weakly.
    std::weak_ptr<MenuManager> menu = std::static_pointer_cast<MenuManager>(menuManager.shared_from_this());
    menuManager.pushUsingBlock([weak, menu, forUpload]() -> std::shared_ptr<platform::UIViewController> {
        auto self = weak.lock();
        return self ? self->permissionPage(menu, forUpload) : nullptr;
    });
}

MenuItem::ActionBlock FlickrManager::browseMenuActionBlock()
{
    // The action holds the manager strongly, so the manager lives as long as the menu item keeps
    // the block.
    auto self = shared_from_this();
    return [self](const std::shared_ptr<MenuManager>& menuManager) {
        // When not signed in, the permission page goes up instead, and the browse page opens after
        // the login.
        if (!self->isAuthorizedForActivity(browsing)) {
            self->pushPermissionPage(*menuManager, false);
            return;
        }
        std::weak_ptr<FlickrManager> weak = self;
        menuManager->pushUsingBlock([weak]() -> std::shared_ptr<platform::UIViewController> {
            auto self = weak.lock();
            if (!self)
                return nullptr;
            // Logged when the page is built, not when the row is tapped.
            AnalyticsManager::sharedAnalyticsManager().logEvent_attributes("webServiceBrowserOpened", serviceAttributes());
            return self->browseRootPage();
        });
    };
}

MenuItem::ActionBlock FlickrManager::uploadMenuActionBlock()
{
    auto self = shared_from_this();
    return [self](const std::shared_ptr<MenuManager>& menuManager) {
        // When not signed in, the permission page goes up with the upload page as the page to open
        // after login.
        if (!self->isAuthorizedForActivity(uploading)) {
            self->pushPermissionPage(*menuManager, true);
            return;
        }
        std::weak_ptr<FlickrManager> weak = self;
        menuManager->pushUsingBlock([weak]() -> std::shared_ptr<platform::UIViewController> {
            auto self = weak.lock();
            return self ? self->uploadPage() : nullptr;
        });
    };
}
