/*
 * Routes analytics events either straight to the recorder or into a bounded in-memory queue,
 * depending on the server-synced gather flag read at construction and again on each settings
 * change. Two atomic flags steer log(): m_analyticsEnabled sends at once, while
 * m_keepEventsForLaterLogging queues the event. The queue, its drop counter and the keep flag
 * change together under m_storedEventsLock. When the flag turns on, a session starts and the queue
 * is replayed on the main run loop after replayDelay; when it turns off, the queue is cleared and
 * later events are dropped.
 */
#include "AnalyticsManager.h"

#include "AnalyticsRecorder.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "RunLoop.h"
#include "ServerSettingValue.h"
#include "ServerSyncedSettings.h"
#include "SystemLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::string_view logCategory = "Analytics";

// Function-local statics, so the slot and its mutex exist on first use whatever the order of
// static initialisation.
std::unique_ptr<AnalyticsManager>& sharedSlot()
{
    static std::unique_ptr<AnalyticsManager> instance;
    return instance;
}

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A missing or unreadable setting counts as off.
bool gatherAnalytics(const platform::Value& settings)
{
    return ServerSettingValue::booleanReading(settings[AnalyticsManager::gatherAnalyticsKey]).value_or(false);
}

// %g keeps six significant digits and drops trailing zeros, so 2.5 prints "2.5" and 1234567 prints
// "1.23457e+06".
std::string formatG(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

// Built lazily under the mutex on the first call, over the process-wide recorder; later calls
// return the same object until resetSharedInstanceForTesting replaces it.
AnalyticsManager& AnalyticsManager::sharedAnalyticsManager()
{
    std::lock_guard lock(sharedMutex());
    if (!sharedSlot())
        sharedSlot() = std::make_unique<AnalyticsManager>(&platform::AnalyticsRecorder::shared());
    return *sharedSlot();
}

void AnalyticsManager::resetSharedInstanceForTesting(platform::AnalyticsRecorder* client)
{
    std::lock_guard lock(sharedMutex());
    sharedSlot().reset();
    sharedSlot() = std::make_unique<AnalyticsManager>(client);
}

AnalyticsManager::AnalyticsManager(platform::AnalyticsRecorder* client)
    : m_client(client)
{
    auto& settings = ServerSyncedSettings::sharedServerSyncedSettings();
    // Settings not yet received read as off here, so events are kept for a later replay rather
    // than dropped; only a flush or a settings report of off clears the keep flag.
    m_analyticsEnabled = gatherAnalytics(settings.settings());
    if (m_analyticsEnabled)
        startSession();
    else
        m_keepEventsForLaterLogging = true;
    // Only the after-change notification is acted on; the prior one would still see the old
    // settings.
    m_settingsObservation = settings.addObserverForKeyPath(
        ServerSyncedSettings::settingsKey, platform::KeyValueObservable::None,
        [this](const std::string&, bool isPrior) {
            if (!isPrior)
                settingsDidChange();
        });
}

// m_alive is destroyed with the manager, so callbacks posted to the run loop that hold only its
// weak pointer fail to lock and do nothing.
AnalyticsManager::~AnalyticsManager()
{
    *m_alive = false;
}

void AnalyticsManager::startSession()
{
    // A null client makes session starts and sends do nothing.
    if (!m_client)
        return;
    platform::AnalyticsSessionConfiguration configuration;
    configuration.logLevel = 1;
    configuration.crashReportingEnabled = false;
    configuration.sessionContinueSeconds = 30;
    // A key missing from user defaults starts the session with an empty key.
    m_client->startSession(
        platform::NSUserDefaults::standardUserDefaults().stringForKey(analyticsKeySettingKey).value_or(""),
        configuration);
}

void AnalyticsManager::settingsDidChange()
{
    const bool enabled = gatherAnalytics(ServerSyncedSettings::sharedServerSyncedSettings().settings());
    // Only a real change acts, so a repeated notification with the flag already on neither
    // restarts the session nor replays twice.
    if (enabled != m_analyticsEnabled.load()) {
        if (enabled) {
            startSession();
            std::weak_ptr<bool> alive = m_alive;
            // The replay waits replayDelay seconds (0.1) after the session start and is skipped if
            // the manager has been destroyed meanwhile.
            platform::RunLoop::main().postAfter(replayDelay, [this, alive] {
                if (alive.lock())
                    logAllStoredEvents();
            });
        }
        m_analyticsEnabled = enabled;
    }
    // Off clears the queue on every notification, so events kept since construction are dropped
    // once the settings say no.
    if (!enabled) {
        std::lock_guard lock(m_storedEventsLock);
        m_keepEventsForLaterLogging = false;
        m_storedAnalyticsEvents.clear();
    }
}

void AnalyticsManager::logEvent(const std::string& name)
{
    log(name, nullptr);
}

void AnalyticsManager::logEvent_attributes(const std::string& name, const Attributes& attributes)
{
    log(name, &attributes);
}

void AnalyticsManager::log(const std::string& name, const Attributes* attributes)
{
    // Lock-free fast paths: when enabled the event is sent at once, and when neither flag is set
    // it is dropped.
    if (m_analyticsEnabled.load()) {
        send({ name, attributes ? std::optional<Attributes>(*attributes) : std::nullopt });
        return;
    }
    if (!m_keepEventsForLaterLogging.load())
        return;
    bool sayDropped = false;
    {
        // The flags are looked at again under the lock: a flush or a clear may have happened
        // since, and an event appended after it would wait for ever.
        std::unique_lock lock(m_storedEventsLock);
        if (!m_keepEventsForLaterLogging.load()) {
            if (!m_analyticsEnabled.load())
                return;
            lock.unlock();
            send({ name, attributes ? std::optional<Attributes>(*attributes) : std::nullopt });
            return;
        }
        // Example: with 10000 events queued, the 10001st raises the counter from 0 to 1 and
        // reports once; the 10002nd only counts, until logAllStoredEvents resets the counter.
        if (m_storedAnalyticsEvents.size() >= maximumStoredEvents) {
            sayDropped = m_droppedEvents++ == 0;
        } else {
            m_storedAnalyticsEvents.push_back(
                { name, attributes ? std::optional<Attributes>(*attributes) : std::nullopt });
        }
    }
    // The notice is written after the lock is released, so the system log is never called while
    // the queue is held.
    if (sayDropped)
        platform::SystemLog::notice(logCategory, "the analytics queue is full (",
                                    std::to_string(maximumStoredEvents),
                                    " events): later events are dropped until the settings arrive");
}

void AnalyticsManager::logAllStoredEvents()
{
    std::vector<StoredEvent> events;
    size_t dropped = 0;
    {
        std::lock_guard lock(m_storedEventsLock);
        // Emptying the queue and clearing the keep flag happen in one locked step, so a concurrent
        // event either lands in this batch or is caught by log()'s recheck under the lock.
        events.swap(m_storedAnalyticsEvents);
        m_keepEventsForLaterLogging = false;
        dropped = m_droppedEvents;
        m_droppedEvents = 0;
    }
    if (dropped > 0)
        platform::SystemLog::notice(logCategory, "dropped ", std::to_string(dropped),
                                    " analytics events that did not fit the queue");
    std::weak_ptr<bool> alive = m_alive;
    for (auto& event : events) {
        // Each event is posted as its own task and sent on the main run loop, guarded by the weak
        // alive pointer.
        platform::RunLoop::main().post([this, alive, event = std::move(event)] {
            if (alive.lock())
                send(event);
        });
    }
}

void AnalyticsManager::send(const StoredEvent& event)
{
    if (!m_client)
        return;
    if (event.attributes)
        m_client->logEvent_withParameters(event.name, *event.attributes);
    else
        m_client->logEvent(event.name);
}

size_t AnalyticsManager::storedEventCount() const
{
    std::lock_guard lock(m_storedEventsLock);
    return m_storedAnalyticsEvents.size();
}

std::string AnalyticsManager::stringFromLocationOfNumber_inIntervalsWithEndpoints(float number,
                                                                                  const std::vector<double>& endpoints)
{
    // An empty list, or one holding only NaNs, yields the error string rather than a label.
    if (endpoints.empty())
        return "ERROR: Empty partitioning array";
    std::vector<float> sorted;
    sorted.reserve(endpoints.size());
    for (double endpoint : endpoints) {
        // A NaN has no place in the order (and would break the sort).
        if (!std::isnan(float(endpoint)))
            sorted.push_back(float(endpoint));
    }
    if (sorted.empty())
        return "ERROR: Empty partitioning array";
    // Example with end points {20, 0, 10}: sorted to 0, 10, 20; then 5 gives "(0 ... 10]", 10
    // gives "(0 ... 10]", -3 gives "<= 0" and 25 gives "> 20".
    std::sort(sorted.begin(), sorted.end());
    // Built by appending: GCC 12 at -O2 warns, wrongly, of an overlap in `"<= " + text`.
    std::string label;
    // A number at or below the lowest end point falls in the open-ended first interval.
    if (sorted.front() >= number)
        return label.append("<= ").append(formatG(sorted.front()));
    // The lowest end point at or above the number: an end point equal to it closes its interval.
    auto upper = std::lower_bound(sorted.begin() + 1, sorted.end(), number);
    if (upper != sorted.end())
        return label.append("(").append(formatG(*(upper - 1))).append(" ... ").append(formatG(*upper)).append("]");
    return label.append("> ").append(formatG(sorted.back()));
}
