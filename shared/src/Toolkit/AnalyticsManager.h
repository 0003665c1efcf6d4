#pragma once

#include "Value.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class AnalyticsRecorder;
class NotificationObserverToken;
} // namespace platform

// The one entry for usage-analytics events from every part of the program. It obeys the server
// setting "GATHER_ANALYTICS": while it is on, events go to the analytics client at once; until
// the settings first arrive, events wait in memory and are replayed once it turns on; once it is
// off, events are dropped. Logging works from any thread.
class AnalyticsManager {
public:
    using Attributes = std::map<std::string, std::string>;

    static constexpr const char* analyticsKeySettingKey = "TavricAnalyticsKey";
    static constexpr const char* gatherAnalyticsKey = "GATHER_ANALYTICS";
    // Without settings (no server configured, or no network) the queue would grow for as long as
    // the program runs; this many events is more than a long session logs.
    static constexpr size_t maximumStoredEvents = 10000;
    static constexpr double replayDelay = 0.1;

    static AnalyticsManager& sharedAnalyticsManager();
    // A new shared instance over the current shared settings and the given client (tests).
    static void resetSharedInstanceForTesting(platform::AnalyticsRecorder* client);

    void logEvent(const std::string& name);
    void logEvent_attributes(const std::string& name, const Attributes& attributes);
    static std::string stringFromLocationOfNumber_inIntervalsWithEndpoints(float number,
                                                                           const std::vector<double>& endpoints);
    void logAllStoredEvents();

    void applicationDidEnterBackground() { }
    void applicationWillEnterForeground() { }
    void applicationWillTerminate() { }

    bool analyticsEnabled() const { return m_analyticsEnabled.load(); }
    bool keepEventsForLaterLogging() const { return m_keepEventsForLaterLogging.load(); }
    size_t storedEventCount() const;

    explicit AnalyticsManager(platform::AnalyticsRecorder* client);
    ~AnalyticsManager();

private:
    struct StoredEvent {
        std::string name;
        std::optional<Attributes> attributes;
    };
    void log(const std::string& name, const Attributes* attributes);
    void send(const StoredEvent& event);
    void startSession();
    void settingsDidChange();

    std::atomic<bool> m_analyticsEnabled { false };
    std::atomic<bool> m_keepEventsForLaterLogging { false };
    mutable std::mutex m_storedEventsLock;
    std::vector<StoredEvent> m_storedAnalyticsEvents;
    size_t m_droppedEvents = 0;
    platform::AnalyticsRecorder* const m_client;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<platform::NotificationObserverToken> m_settingsObservation;
};
