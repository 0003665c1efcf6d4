#pragma once

#include "FileHostingSettings.h"

#include <memory>

namespace platform {
class HTTPClient;
class Keychain;
}

// What the clients manager and its clients share: the settings, the HTTP client, the keychain,
// the link and the sign-ins under way. Main thread.
struct FileHostingSession : std::enable_shared_from_this<FileHostingSession> {
    FileHostingSettings settings;
    bool setUp = false;
    platform::HTTPClient* httpClient = nullptr;
    std::shared_ptr<platform::Keychain> keychain;
};
