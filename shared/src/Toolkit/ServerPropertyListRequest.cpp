/*
 * Builds the addresses and request operations for property lists fetched from the server.
 * serverAddressForPath reads the base address from user defaults and appends a path.
 * operationForURL refuses anything that is not https. Otherwise it makes a property-list request
 * through the given client, or through a shared client that copies the shared HTTP client's
 * settings and caps the response at maximumResponseBytes.
 */
#include "ServerPropertyListRequest.h"

#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "NSUserDefaults.h"
#include "SystemLog.h"
#include "URLScheme.h"

#include <atomic>

namespace {

constexpr std::string_view logCategory = "ServerSettings";

} // namespace

bool ServerPropertyListRequest::isHTTPSAddress(const std::string& url)
{
    return platform::urlHasScheme(url, "https");
}

std::optional<std::string> ServerPropertyListRequest::serverAddressForPath(const std::string& path)
{
    std::string base = platform::NSUserDefaults::standardUserDefaults().stringForKey(serverBaseURLSettingKey).value_or("");
    if (base.empty()) {
        // The atomic exchange makes the notice appear once per process, even when several threads
        // find the setting empty at the same time.
        static std::atomic<bool> said { false };
        if (!said.exchange(true))
            platform::SystemLog::notice(logCategory, "no server address is set: settings and notices are not fetched");
        return std::nullopt;
    }
    if (!isHTTPSAddress(base)) {
        platform::SystemLog::error(logCategory, "the server address is not https: nothing is fetched");
        return std::nullopt;
    }
    // Trailing slashes are dropped so that a base ending in "/" and a path starting with "/" join
    // with a single slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

platform::HTTPClient& ServerPropertyListRequest::client()
{
    // Built once, on the first call, from the shared client's settings as they are at that moment;
    // later changes to those settings do not reach it.
    static platform::HTTPClient client([] {
        platform::HTTPClientSettings settings = platform::HTTPClient::shared().settings();
        settings.maximumResponseBytes = maximumResponseBytes;
        return settings;
    }());
    return client;
}

std::shared_ptr<platform::HTTPRequestOperation> ServerPropertyListRequest::operationForURL(const std::string& url,
                                                                                           double timeout,
                                                                                           platform::HTTPClient* client)
{
    if (!isHTTPSAddress(url)) {
        platform::SystemLog::error(logCategory, "refused to fetch a property list from an address that is not https");
        return nullptr;
    }
    auto request = platform::HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
        url, platform::NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, timeout);
    return platform::HTTPRequestOperation::operationWithRequest(std::move(request),
                                                                platform::HTTPResponseKind::PropertyList,
                                                                client ? client : &ServerPropertyListRequest::client());
}
