#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class NSUserDefaults;
}

// Where the service is and which application key signs in: three https addresses (the JSON
// calls, the content calls, the sign-in page) and the key. All are settings, empty by default;
// while one is empty or not an https address the service is not configured and nothing is fetched.
struct FileHostingSettings {
    static constexpr const char* appKeyDefaultsKey = "DropboxAppKey";
    static constexpr const char* APIRootDefaultsKey = "DropboxAPIRoot";
    static constexpr const char* contentRootDefaultsKey = "DropboxContentRoot";
    static constexpr const char* webRootDefaultsKey = "DropboxWebRoot";

    std::string appKey;
    std::string APIRoot;
    std::string contentRoot;
    std::string webRoot;

    static FileHostingSettings fromUserDefaults(const platform::NSUserDefaults& defaults);
    // The root in its normal form ("https://host[:port]/path" without a trailing slash, host in
    // lower case), or nothing when it is no https address, or carries a user, query or fragment.
    static std::optional<std::string> checkedRoot(std::string_view root);
    // An app key is letters and digits only (it becomes a URL scheme and a query value).
    static bool isUsableAppKey(std::string_view key);

    // The key is usable and every root passes checkedRoot.
    bool isConfigured() const;
    // The same settings with the roots in their normal form (unchanged where one does not pass).
    FileHostingSettings normalised() const;
    // "db-" and the app key.
    std::string redirectScheme() const { return "db-" + appKey; }

    bool operator==(const FileHostingSettings&) const = default;
};
