/*
 * Reads the service's four settings from user defaults and checks them with libcurl's URL parser.
 * isConfigured needs a usable app key and all three roots passing checkedRoot. normalised puts
 * each passing root in its normal form and leaves any other root unchanged.
 */
#include "FileHostingSettings.h"

#include "NSUserDefaults.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <memory>

namespace {

// Gives nothing when the part is absent or libcurl fails; otherwise the part is copied and
// libcurl's string is freed.
std::optional<std::string> urlPart(CURLU* handle, CURLUPart which)
{
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

// Lowers each byte with std::tolower, read as unsigned char.
std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

FileHostingSettings FileHostingSettings::fromUserDefaults(const platform::NSUserDefaults& defaults)
{
    return FileHostingSettings {
        defaults.stringForKey(appKeyDefaultsKey).value_or(""),
        defaults.stringForKey(APIRootDefaultsKey).value_or(""),
        defaults.stringForKey(contentRootDefaultsKey).value_or(""),
        defaults.stringForKey(webRootDefaultsKey).value_or(""),
    };
}

std::optional<std::string> FileHostingSettings::checkedRoot(std::string_view root)
{
    // Empty text, a query or fragment mark, and spaces or control bytes are rejected before any
    // parsing.
    if (root.empty() || root.find_first_of("?#") != std::string_view::npos
        || std::any_of(root.begin(), root.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(root).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    auto host = urlPart(handle.get(), CURLUPART_HOST);
    // The scheme is compared case-insensitively, and a user name or password in the address
    // rejects it.
    if (!scheme || lowercase(*scheme) != "https" || !host || host->empty() || urlPart(handle.get(), CURLUPART_USER)
        || urlPart(handle.get(), CURLUPART_PASSWORD))
        return std::nullopt;
    const std::string port = urlPart(handle.get(), CURLUPART_PORT).value_or("");
    std::string path = urlPart(handle.get(), CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return "https://" + lowercase(*host) + (port.empty() || port == "443" ? "" : ":" + port) + path;
}

bool FileHostingSettings::isUsableAppKey(std::string_view key)
{
    // Between 1 and 64 bytes, each one a letter or digit by std::isalnum.
    return !key.empty() && key.size() <= 64
        && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool FileHostingSettings::isConfigured() const
{
    return isUsableAppKey(appKey) && checkedRoot(APIRoot) && checkedRoot(contentRoot) && checkedRoot(webRoot);
}

FileHostingSettings FileHostingSettings::normalised() const
{
    FileHostingSettings result = *this;
    for (std::string* root : { &result.APIRoot, &result.contentRoot, &result.webRoot }) {
        if (auto checked = checkedRoot(*root))
            *root = *checked;
    }
    return result;
}
