#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class HTTPClient;
class HTTPRequestOperation;
} // namespace platform

// The maker's server and the property lists fetched from it: the server-synced settings and the
// developer notifications. The server's base address is the user-defaults setting
// "TavricServerBaseURL", empty by default; without it nothing is fetched. Only https addresses
// are fetched, with certificate checks and redirects to https only, and a reply counts only with
// a 2xx status, an accepted content type and a body of at most 1 MiB that passes the
// property-list input check. Any thread.
class ServerPropertyListRequest {
public:
    static constexpr const char* serverBaseURLSettingKey = "TavricServerBaseURL";
    static constexpr const char* settingsPath = "/settings/tavric_ipad.plist";
    static constexpr const char* notificationsPath = "/notifications/tavric_ipad.plist";
    // A settings or notifications list is a few kilobytes; a megabyte leaves room for years of
    // entries while bounding what the server can make the process hold.
    static constexpr uint64_t maximumResponseBytes = uint64_t(1) << 20;

    // The base setting followed by the path; nothing when the setting is empty (said once in the
    // log) or is not an https address (said every time).
    static std::optional<std::string> serverAddressForPath(const std::string& path);
    static bool isHTTPSAddress(const std::string& url);

    // The client these requests go through when none is given: the shared client's settings with
    // the body capped at maximumResponseBytes.
    static platform::HTTPClient& client();

    // A property-list request for an https address, ignoring local caches, or nothing (logged)
    // for any other address.
    static std::shared_ptr<platform::HTTPRequestOperation> operationForURL(const std::string& url, double timeout,
                                                                           platform::HTTPClient* client = nullptr);
};
