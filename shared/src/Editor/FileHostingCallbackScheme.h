#pragma once

#include <memory>
#include <string>

namespace platform {
class NotificationObserverToken;
}

// The file-hosting service's sign-in comes back to the address scheme "db-" followed by the
// service's app key, the "DropboxAppKey" setting (lower case): the activation routing recognises
// it, and the desktop's record of the schemes the program opens (CallbackSchemeEntry) follows the
// setting, at launch and whenever it changes. Main thread.
class FileHostingCallbackScheme {
public:
    // The scheme of the current setting, in lower case; empty while no usable key is set.
    static std::string currentScheme();
    // Registers the current scheme with the desktop now and again after each change of the
    // setting (on the main thread), until the token is gone.
    [[nodiscard]] static std::unique_ptr<platform::NotificationObserverToken> followSetting();
};
