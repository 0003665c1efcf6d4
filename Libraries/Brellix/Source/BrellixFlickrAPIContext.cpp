/*
 * Holds an API key, a shared secret and tokens, turns configured service roots into endpoint
 * addresses, and builds authorization, photo and login URLs from them. It signs requests in two
 * ways: a digest over the secret and the sorted arguments, or an OAuth 1.0 HMAC-SHA1 signature
 * over a normalized base string. setServiceRoots has to run before the URL builders can produce
 * anything. A root that fails its check leaves its endpoints empty, and each builder that needs
 * one then logs and returns nothing. Addresses are parsed with libcurl through splitURL, which the
 * root check, the photo URL and the OAuth base-string URI all share.
 */
#include "BrellixFlickrAPIContext.h"

#include "BrellixErrors.h"
#include "Clock.h"
#include "NSUserDefaults.h"
#include "SystemLog.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>

using platform::Value;

namespace {

// Lower-cases only ASCII A to Z and leaves other bytes alone, so the result never depends on the
// locale.
std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// Empty text fails, so a missing field counts as invalid rather than vacuously passing.
bool allOf(std::string_view text, bool (*accept)(char))
{
    return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetterOrDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An absolute address split by libcurl's parser; libcurl lower-cases the scheme.
struct URLParts {
    // port is empty when the address names none; path is at least "/".
    std::string scheme, host, port, path;
    // hasUser is set by either a user part or a password part.
    bool hasUser = false, hasQuery = false, hasFragment = false;
};

// Returns nothing when libcurl reports the part absent or fails, and frees libcurl's text after
// copying it.
std::optional<std::string> part(CURLU* handle, CURLUPart which)
{
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string value = text ? text : "";
    curl_free(text);
    return value;
}

std::optional<URLParts> splitURL(std::string_view url)
{
    // libcurl reads a C string and quietly drops surrounding blanks; either would let a setting
    // mean something other than what it shows.
    if (url.empty() || url.find('\0') != std::string_view::npos
        || std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::nullopt;
    CURLU* handle = curl_url();
    if (!handle)
        return std::nullopt;
    std::optional<URLParts> parts;
    // Both a scheme and a non-empty host are required; an address without a host yields nothing.
    if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        auto scheme = part(handle, CURLUPART_SCHEME);
        auto host = part(handle, CURLUPART_HOST);
        if (scheme && host && !host->empty()) {
            parts = URLParts {};
            parts->scheme = lowercase(*scheme);
            parts->host = lowercase(*host);
            // libcurl reports no port part when the address gives none, so the port becomes empty
            // and is later treated as the default.
            parts->port = part(handle, CURLUPART_PORT).value_or("");
            parts->path = part(handle, CURLUPART_PATH).value_or("/");
            // An empty path becomes "/", so rebuilt addresses always have a slash after the
            // authority.
            if (parts->path.empty())
                parts->path.push_back('/');
            parts->hasUser = part(handle, CURLUPART_USER) || part(handle, CURLUPART_PASSWORD);
            // An empty query or fragment ("...?" or "...#") is still one.
            parts->hasQuery = url.find('?') != std::string_view::npos;
            parts->hasFragment = url.find('#') != std::string_view::npos;
        }
    }
    // The handle is freed on every path, including for a rejected address.
    curl_url_cleanup(handle);
    return parts;
}

// For example, https with port "443" or with no port counts as default and is dropped from rebuilt
// addresses, while "8443" is kept.
bool isDefaultPort(const URLParts& parts)
{
    return parts.port.empty() || (parts.scheme == "https" && parts.port == "443")
        || (parts.scheme == "http" && parts.port == "80");
}

// Strings are used unchanged; any other value goes through stringValue, so a numeric field from a
// reply becomes text.
std::string text(const Value& value)
{
    return value.isString() ? *value.asString() : value.stringValue();
}

} // namespace

// Logs the named missing endpoint, so callers can simply return nothing after a false result.
bool BrellixFlickrAPIContext::requireEndpoint(const char* name, const std::string& endpoint)
{
    if (endpoint.empty()) {
        platform::SystemLog::error(BrellixLogCategory, "No ", name, " address is configured.");
        return false;
    }
    return true;
}

BrellixFlickrAPIContext::BrellixFlickrAPIContext(std::string key, std::string sharedSecret)
    : m_key(std::move(key))
    , m_sharedSecret(std::move(sharedSecret))
{
}

std::shared_ptr<BrellixFlickrAPIContext> BrellixFlickrAPIContext::initWithAPIKey_sharedSecret(std::string key,
                                                                                              std::string sharedSecret)
{
    return std::shared_ptr<BrellixFlickrAPIContext>(new BrellixFlickrAPIContext(std::move(key), std::move(sharedSecret)));
}

std::shared_ptr<BrellixFlickrAPIContext> BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots(
    std::string key, std::string sharedSecret, const BrellixServiceRoots& roots)
{
    auto context = initWithAPIKey_sharedSecret(std::move(key), std::move(sharedSecret));
    context->setServiceRoots(roots);
    return context;
}

// Absent keys give empty roots, which setServiceRoots leaves unset without logging.
BrellixServiceRoots BrellixFlickrAPIContext::serviceRootsFromUserDefaults(const platform::NSUserDefaults& defaults)
{
    return BrellixServiceRoots {
        defaults.stringForKey(RESTRootDefaultsKey).value_or(""),
        defaults.stringForKey(uploadRootDefaultsKey).value_or(""),
        defaults.stringForKey(webRootDefaultsKey).value_or(""),
        defaults.stringForKey(staticPhotosRootDefaultsKey).value_or(""),
    };
}

std::optional<std::string> BrellixFlickrAPIContext::checkedServiceRoot(std::string_view root)
{
    auto parts = splitURL(root);
    if (!parts || parts->scheme != "https" || parts->hasUser || parts->hasQuery || parts->hasFragment)
        return std::nullopt;
    std::string normal = "https://" + parts->host + (isDefaultPort(*parts) ? "" : ":" + parts->port) + parts->path;
    if (normal.back() != '/')
        normal += '/';
    return normal;
}

void BrellixFlickrAPIContext::setServiceRoots(const BrellixServiceRoots& roots)
{
    // Empty roots stay empty silently; non-empty ones that fail the check are logged and also
    // become empty.
    auto checked = [](const char* name, const std::string& root) {
        if (root.empty())
            return std::string();
        auto normal = checkedServiceRoot(root);
        if (!normal)
            platform::SystemLog::error(BrellixLogCategory, "The ", name, " root is not an https address without query: ", root);
        return normal.value_or("");
    };
    // Appending to an empty root keeps it empty, so a missing root never turns into a bare
    // relative path such as "photos/".
    auto below = [](const std::string& root, const char* path) { return root.empty() ? root : root + path; };

    std::string rest = checked("REST", roots.REST);
    std::string upload = checked("upload", roots.upload);
    std::string web = checked("web", roots.web);
    std::string photos = checked("static photos", roots.staticPhotos);
    m_RESTAPIEndpoint = below(rest, "services/rest/");
    m_uploadEndpoint = below(upload, "services/upload/");
    // The web root feeds five endpoints, so one bad web root disables the photo page, the login
    // and all three OAuth addresses.
    m_photoWebPageSource = below(web, "photos/");
    m_authEndpoint = below(web, "services/oauth/");
    // The static photos root is kept with no suffix; the photo URL builder uses only its scheme,
    // host and port.
    m_photoSource = photos;
    m_requestTokenEndpoint = below(web, "services/oauth/request_token");
    m_accessTokenEndpoint = below(web, "services/oauth/access_token");
    m_authorizationEndpoint = below(web, "services/oauth/authorize");
}

std::optional<std::string> BrellixFlickrAPIContext::userAuthorizationURLWithRequestToken_requestedPermission(
    std::string_view requestToken, std::string_view permission) const
{
    if (!requireEndpoint("authorization", m_authorizationEndpoint))
        return std::nullopt;
    // perms is left out entirely when no permission is given.
    std::string url = m_authorizationEndpoint + "?oauth_token=" + oauth_escape(requestToken);
    if (!permission.empty())
        url += "&perms=" + oauth_escape(permission);
    return url;
}

std::optional<std::string> BrellixFlickrAPIContext::photoSourceURLFromDictionary_size(const Value& photo,
                                                                                    std::string_view sizeSuffix) const
{
    if (!requireEndpoint("static photo", m_photoSource))
        return std::nullopt;
    std::string identifier = text(photo["id"]);
    std::string secret = text(photo["secret"]);
    std::string server = text(photo["server"]);
    std::string farm = text(photo["farm"]);
    // These come from the service's replies and become the host and the path.
    if (!allOf(identifier, isDigit) || !allOf(server, isDigit) || !allOf(secret, isLetterOrDigit)
        || (!farm.empty() && !allOf(farm, isDigit)))
        return std::nullopt;
    auto parts = splitURL(m_photoSource);
    if (!parts)
        return std::nullopt;
    std::string host = farm.empty() ? parts->host : "farm" + farm + "." + parts->host;
    std::string url = parts->scheme + "://" + host + (isDefaultPort(*parts) ? "" : ":" + parts->port) + "/" + server
        + "/" + identifier + "_" + secret;
    if (!sizeSuffix.empty())
        url += "_" + std::string(sizeSuffix);
    return url + ".jpg";
}

std::optional<std::string> BrellixFlickrAPIContext::photoWebPageURLFromDictionary(const Value& photo) const
{
    if (!requireEndpoint("photo web page", m_photoWebPageSource))
        return std::nullopt;
    // Owner and id are escaped but not validated, unlike the fields of the static photo URL.
    return m_photoWebPageSource + oauth_escape(text(photo["owner"])) + "/" + oauth_escape(text(photo["id"]));
}

std::optional<std::string> BrellixFlickrAPIContext::loginURLFromFrobDictionary_requestedPermission(
    const Value& reply, std::string_view permission) const
{
    if (!requireEndpoint("login", m_authEndpoint))
        return std::nullopt;
    // perms is always included, even when empty. The frob is added only when the reply holds it as
    // a string under "frob" and then "_text".
    BrellixFormPairs arguments { { "perms", std::string(permission) } };
    const Value& frob = reply["frob"]["_text"];
    if (frob.isString())
        arguments["frob"] = *frob.asString();
    return m_authEndpoint + "?" + signedQueryFromArguments(arguments);
}

std::vector<std::pair<std::string, std::string>> BrellixFlickrAPIContext::signedArgumentComponentsFromArguments_useURIEscape(
    const BrellixFormPairs& arguments, bool useURIEscape) const
{
    // api_key and auth_token overwrite same-named caller arguments, and each is skipped when
    // empty.
    BrellixFormPairs all = arguments;
    if (!m_key.empty())
        all["api_key"] = m_key;
    if (!m_authToken.empty())
        all["auth_token"] = m_authToken;
    // The signed text is the shared secret followed by each name and its raw value in map order.
    // For example, secret "s" with a=1 and b=2 gives "sa1b2". Values are escaped only in the
    // returned components, never in the signed text.
    std::string signatureText = m_sharedSecret;
    std::vector<std::pair<std::string, std::string>> components;
    for (const auto& [name, value] : all) { // a std::map is ordered by plain byte comparison
        signatureText += name + value;
        components.emplace_back(name, useURIEscape ? escape_query_value(value) : value);
    }
    // api_sig comes last and is not part of its own input.
    components.emplace_back("api_sig", md5_hex_string(signatureText));
    return components;
}

std::string BrellixFlickrAPIContext::signedQueryFromArguments(const BrellixFormPairs& arguments) const
{
    // Only values are escaped here; names pass through as they are.
    std::string query;
    for (const auto& [name, value] : signedArgumentComponentsFromArguments_useURIEscape(arguments, true)) {
        if (!query.empty())
            query += '&';
        query += name + "=" + value;
    }
    return query;
}

BrellixFormPairs BrellixFlickrAPIContext::oauthParameters(const BrellixFormPairs& arguments, std::string_view nonce,
                                                          uint64_t timestamp) const
{
    // The fixed oauth_ fields overwrite any same-named arguments. A caller's oauth_token takes
    // precedence over the stored one, and the stored token is added only when non-empty.
    BrellixFormPairs parameters = arguments;
    parameters["oauth_nonce"] = std::string(nonce);
    parameters["oauth_timestamp"] = std::to_string(timestamp);
    parameters["oauth_version"] = "1.0";
    parameters["oauth_signature_method"] = "HMAC-SHA1";
    parameters["oauth_consumer_key"] = m_key;
    if (!arguments.contains("oauth_token") && !m_oauthToken.empty())
        parameters["oauth_token"] = m_oauthToken;
    return parameters;
}

std::string BrellixFlickrAPIContext::oauthSigningKey() const
{
    // Both parts are escaped and joined by "&"; with no token secret, the key ends in "&".
    return oauth_escape(m_sharedSecret) + "&" + oauth_escape(m_oauthTokenSecret);
}

std::optional<std::string> BrellixFlickrAPIContext::oauthBaseStringURI(std::string_view url)
{
    auto parts = splitURL(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->hasUser || parts->hasQuery
        || parts->hasFragment)
        return std::nullopt;
    return parts->scheme + "://" + parts->host + (isDefaultPort(*parts) ? "" : ":" + parts->port) + parts->path;
}

std::optional<std::string> BrellixFlickrAPIContext::oauthSignatureBaseString(std::string_view method,
                                                                             std::string_view baseURL,
                                                                             const BrellixFormPairs& parameters)
{
    auto uri = oauthBaseStringURI(baseURL);
    if (!uri)
        return std::nullopt;
    // Pairs are sorted after escaping, by name and then by value (byte order); names are unique here.
    std::vector<std::pair<std::string, std::string>> escaped;
    escaped.reserve(parameters.size());
    for (const auto& [name, value] : parameters)
        escaped.emplace_back(oauth_escape(name), oauth_escape(value));
    // Sorting the pairs orders them by escaped name, then by escaped value.
    std::sort(escaped.begin(), escaped.end());
    std::string normalized;
    for (const auto& [name, value] : escaped) {
        if (!normalized.empty())
            normalized += '&';
        normalized += name + "=" + value;
    }
    // The method is used exactly as given. The URI and the joined pairs are each escaped once
    // more, so their own "&" and "=" cannot be mistaken for the separators.
    return std::string(method) + "&" + oauth_escape(*uri) + "&" + oauth_escape(normalized);
}

std::optional<std::string> BrellixFlickrAPIContext::oauthSignatureOfParameters_baseURL_method(
    const BrellixFormPairs& parameters, std::string_view baseURL, std::string_view method) const
{
    auto baseString = oauthSignatureBaseString(method, baseURL, parameters);
    if (!baseString)
        return std::nullopt;
    // An address that the base-string check rejects gives no signature.
    return hmac_sha1_base64(oauthSigningKey(), *baseString);
}

std::optional<BrellixFormPairs> BrellixFlickrAPIContext::signedOAuthHTTPQueryArguments_baseURL_method_nonce_timestamp(
    const BrellixFormPairs& arguments, std::string_view baseURL, std::string_view method, std::string_view nonce,
    uint64_t timestamp) const
{
    BrellixFormPairs parameters = oauthParameters(arguments, nonce, timestamp);
    auto signature = oauthSignatureOfParameters_baseURL_method(parameters, baseURL, method);
    if (!signature)
        return std::nullopt;
    // The signature covers every parameter except oauth_signature, which is added only after
    // signing.
    parameters["oauth_signature"] = *signature;
    return parameters;
}

std::optional<BrellixFormPairs> BrellixFlickrAPIContext::signedOAuthHTTPQueryArguments_baseURL_method(
    const BrellixFormPairs& arguments, std::string_view baseURL, std::string_view method) const
{
    double unixTime = platform::Clock::current()->now() + platform::Date::referenceDateUnixTime;
    // After the reference-date offset is added, any time at or before zero clamps to 0; otherwise
    // the seconds are floored, so 12.9 becomes 12.
    uint64_t timestamp = unixTime > 0 ? uint64_t(std::floor(unixTime)) : 0;
    // The nonce is the first 8 characters of a fresh UUID string.
    return signedOAuthHTTPQueryArguments_baseURL_method_nonce_timestamp(arguments, baseURL, method,
                                                                        new_uuid_string().substr(0, 8), timestamp);
}

std::optional<std::string> BrellixFlickrAPIContext::oauthURLFromBaseURL_method_arguments(
    std::string_view baseURL, std::string_view method, const BrellixFormPairs& arguments) const
{
    if (baseURL.empty()) {
        // Called only to log the missing address under the name OAuth.
        requireEndpoint("OAuth", std::string());
        return std::nullopt;
    }
    auto signedArguments = signedOAuthHTTPQueryArguments_baseURL_method(arguments, baseURL, method);
    if (!signedArguments)
        return std::nullopt;
    std::string query;
    // Pairs come out in map order, with both names and values escaped, unlike
    // signedQueryFromArguments.
    for (const auto& [name, value] : *signedArguments) {
        if (!query.empty())
            query += '&';
        query += oauth_escape(name) + "=" + oauth_escape(value);
    }
    return std::string(baseURL) + "?" + query;
}
