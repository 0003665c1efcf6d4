#pragma once

#include "BrellixUtilities.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class NSUserDefaults;
}

// The four https roots the service's addresses hang off; which hosts they name is a setting.
struct BrellixServiceRoots {
    std::string REST; // the API host: "services/rest/"
    std::string upload; // the upload host: "services/upload/"
    std::string web; // the web host: "photos/" and the OAuth pages under "services/oauth/"
    std::string staticPhotos; // the static-photo host: the image files

    bool operator==(const BrellixServiceRoots&) const = default;
};

// What every call to the photo-sharing service needs: the API key and shared secret, the
// service's addresses and the user's OAuth token and secret. It signs requests (OAuth 1.0a with
// HMAC-SHA1 when a token is held, the older MD5 "api_sig" otherwise) and builds the login and
// photo addresses. One lives for the whole application; the account manager keeps its token up
// to date and every API request signs through it. Main thread.
class BrellixFlickrAPIContext {
public:
    // The settings holding the roots; each is empty by default.
    static constexpr const char* RESTRootDefaultsKey = "BrellixServiceRESTRoot";
    static constexpr const char* uploadRootDefaultsKey = "BrellixServiceUploadRoot";
    static constexpr const char* webRootDefaultsKey = "BrellixServiceWebRoot";
    static constexpr const char* staticPhotosRootDefaultsKey = "BrellixServiceStaticPhotosRoot";

    // Every address empty: calls that need one refuse until roots are set.
    static std::shared_ptr<BrellixFlickrAPIContext> initWithAPIKey_sharedSecret(std::string key, std::string sharedSecret);
    static std::shared_ptr<BrellixFlickrAPIContext> initWithAPIKey_sharedSecret_serviceRoots(std::string key,
                                                                                             std::string sharedSecret,
                                                                                             const BrellixServiceRoots& roots);

    static BrellixServiceRoots serviceRootsFromUserDefaults(const platform::NSUserDefaults& defaults);
    // The root in its normal form ("https://host[:port]/path/", host in lower case), or nothing
    // for anything else: another scheme, no host, user information, a query or a fragment.
    static std::optional<std::string> checkedServiceRoot(std::string_view root);
    // Sets the five endpoints and the three OAuth addresses from the roots; a root that fails the
    // check leaves its addresses empty and is logged.
    void setServiceRoots(const BrellixServiceRoots& roots);
    // False, with one log line naming the address, when an address a call needs is empty: it was
    // never configured or its root failed the check.
    static bool requireEndpoint(const char* name, const std::string& endpoint);

    const std::string& key() const { return m_key; }
    const std::string& sharedSecret() const { return m_sharedSecret; }
    const std::string& authToken() const { return m_authToken; }
    void setAuthToken(std::string token) { m_authToken = std::move(token); }
    const std::string& RESTAPIEndpoint() const { return m_RESTAPIEndpoint; }
    void setRESTAPIEndpoint(std::string value) { m_RESTAPIEndpoint = std::move(value); }
    const std::string& photoSource() const { return m_photoSource; }
    void setPhotoSource(std::string value) { m_photoSource = std::move(value); }
    const std::string& photoWebPageSource() const { return m_photoWebPageSource; }
    void setPhotoWebPageSource(std::string value) { m_photoWebPageSource = std::move(value); }
    const std::string& authEndpoint() const { return m_authEndpoint; }
    void setAuthEndpoint(std::string value) { m_authEndpoint = std::move(value); }
    const std::string& uploadEndpoint() const { return m_uploadEndpoint; }
    void setUploadEndpoint(std::string value) { m_uploadEndpoint = std::move(value); }
    const std::string& OAuthToken() const { return m_oauthToken; }
    void setOAuthToken(std::string value) { m_oauthToken = std::move(value); }
    const std::string& OAuthTokenSecret() const { return m_oauthTokenSecret; }
    void setOAuthTokenSecret(std::string value) { m_oauthTokenSecret = std::move(value); }
    // The OAuth addresses the requests use (not derived from authEndpoint).
    const std::string& OAuthRequestTokenEndpoint() const { return m_requestTokenEndpoint; }
    const std::string& OAuthAccessTokenEndpoint() const { return m_accessTokenEndpoint; }
    const std::string& OAuthAuthorizationEndpoint() const { return m_authorizationEndpoint; }

    // The authorization page with "oauth_token" and, when given, "perms", both escaped.
    std::optional<std::string> userAuthorizationURLWithRequestToken_requestedPermission(std::string_view requestToken,
                                                                                        std::string_view permission) const;
    // The image address of a photo dictionary ("id", "secret", "server", optional "farm" as the
    // XML mapping gives them). Nothing unless id, server and farm are digits and secret letters
    // and digits: they become the host and the path.
    std::optional<std::string> photoSourceURLFromDictionary_size(const platform::Value& photo,
                                                                 std::string_view sizeSuffix) const;
    std::optional<std::string> photoWebPageURLFromDictionary(const platform::Value& photo) const;
    std::optional<std::string> loginURLFromFrobDictionary_requestedPermission(const platform::Value& reply,
                                                                              std::string_view permission) const;

    // The older signature: the arguments with "api_key" and "auth_token" added, sorted by name,
    // then ("api_sig", MD5 of the shared secret followed by every name and value).
    std::vector<std::pair<std::string, std::string>> signedArgumentComponentsFromArguments_useURIEscape(
        const BrellixFormPairs& arguments, bool useURIEscape) const;
    std::string signedQueryFromArguments(const BrellixFormPairs& arguments) const;

    // OAuth 1.0a (RFC 5849) with HMAC-SHA1: the arguments plus the oauth_ entries and
    // "oauth_signature". Nothing when the base URL is no http or https address without query and
    // fragment. The nonce is 8 hexadecimal digits of a new UUID, the timestamp the clock's.
    std::optional<BrellixFormPairs> signedOAuthHTTPQueryArguments_baseURL_method(const BrellixFormPairs& arguments,
                                                                                std::string_view baseURL,
                                                                                std::string_view method) const;
    // The same with the nonce and the timestamp given.
    std::optional<BrellixFormPairs> signedOAuthHTTPQueryArguments_baseURL_method_nonce_timestamp(
        const BrellixFormPairs& arguments, std::string_view baseURL, std::string_view method, std::string_view nonce,
        uint64_t timestamp) const;
    // The base URL, "?", and the signed pairs, names and values escaped.
    std::optional<std::string> oauthURLFromBaseURL_method_arguments(std::string_view baseURL, std::string_view method,
                                                                    const BrellixFormPairs& arguments) const;

    // The pieces of the signature, for tests. The parameters with the oauth_ entries (no signature).
    BrellixFormPairs oauthParameters(const BrellixFormPairs& arguments, std::string_view nonce, uint64_t timestamp) const;
    // The escaped consumer secret, "&", and the escaped token secret.
    std::string oauthSigningKey() const;
    // "oauth_signature" over the parameters as given, with this context's signing key.
    std::optional<std::string> oauthSignatureOfParameters_baseURL_method(const BrellixFormPairs& parameters,
                                                                         std::string_view baseURL,
                                                                         std::string_view method) const;
    static std::optional<std::string> oauthSignatureBaseString(std::string_view method, std::string_view baseURL,
                                                               const BrellixFormPairs& parameters);
    // The base string URI: scheme and host in lower case, no default port, no query or fragment
    // (nothing when the URL carries either, or is no http or https address).
    static std::optional<std::string> oauthBaseStringURI(std::string_view url);

private:
    BrellixFlickrAPIContext(std::string key, std::string sharedSecret);

    std::string m_key;
    std::string m_sharedSecret;
    std::string m_authToken;
    std::string m_RESTAPIEndpoint;
    std::string m_photoSource;
    std::string m_photoWebPageSource;
    std::string m_authEndpoint;
    std::string m_uploadEndpoint;
    std::string m_oauthToken;
    std::string m_oauthTokenSecret;
    std::string m_requestTokenEndpoint;
    std::string m_accessTokenEndpoint;
    std::string m_authorizationEndpoint;
};
