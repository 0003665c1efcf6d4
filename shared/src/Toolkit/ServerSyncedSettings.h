#pragma once

#include "KeyValueObserving.h"
#include "Value.h"

#include <memory>
#include <mutex>
#include <string>

namespace platform {
class HTTPClient;
class NSOperationQueue;
} // namespace platform

// Instructions from the maker's server: a dictionary fetched as a property list, cached in the
// user defaults under "cachedServerSyncedSettings" and offered as the observable property
// "settings". The analytics switch, the rating prompt's limits and the crash-report switch read
// it. The editor screens ask for an update at each launch and return to the foreground.
//
// settings() may be read from any thread; it is only assigned on the main thread, so observers
// of "settings" run there.
class ServerSyncedSettings : public platform::KeyValueObservable {
public:
    static constexpr const char* cachedSettingsKey = "cachedServerSyncedSettings";
    static constexpr const char* settingsKey = "settings";
    static constexpr double requestTimeout = 30;

    static ServerSyncedSettings& sharedServerSyncedSettings();
    // A new shared instance loaded from the user defaults as they are now (tests).
    static void resetSharedInstanceForTesting();

    // Fetches the settings from the configured server (nothing when none is configured).
    void updateSettings();
    // Fetches the property list at an https address in the background; a 2xx reply whose root
    // is a dictionary replaces the settings on the main queue and is cached as received.
    void updateSettingsFromURL(const std::string& url);

    platform::Value settings() const;
    void setSettings(platform::Value settings);

    // Whether the crash-report client may start on this system version under "CRASH_REPORTING"
    // of the settings: not when the version's entry, or "other" without one, is "off".
    static bool crashReportingAllowed(const platform::Value& settings, const std::string& systemVersion);

    // The client for later downloads (tests); null: the server client.
    void setHTTPClient(platform::HTTPClient* client) { m_client = client; }
    // Waits for the downloads started so far to end (their results still go through the main queue).
    void waitForDownloadsForTesting();

    ServerSyncedSettings();
    ~ServerSyncedSettings() override;

private:
    mutable std::mutex m_mutex;
    platform::Value m_settings = platform::Value::dictionary();
    platform::HTTPClient* m_client = nullptr;
    std::unique_ptr<platform::NSOperationQueue> m_queue;
    // Results already on their way to the main queue check it: a finished download cannot be
    // cancelled any more.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
