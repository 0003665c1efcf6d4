/*
 * Holds the server-synced settings dictionary behind a mutex and refreshes it by downloading a
 * property list on the instance's own queue. The constructor seeds it from the cached copy in user
 * defaults when that copy is a dictionary. A successful download replaces the settings, notifies
 * observers of "settings" and writes the received value back to that cache.
 */
#include "ServerSyncedSettings.h"

#include "HTTPRequestOperation.h"
#include "NSOperationQueue.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "ServerPropertyListRequest.h"
#include "SystemLog.h"

namespace {

constexpr std::string_view logCategory = "ServerSettings";

std::unique_ptr<ServerSyncedSettings>& sharedSlot()
{
    static std::unique_ptr<ServerSyncedSettings> instance;
    return instance;
}

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

ServerSyncedSettings& ServerSyncedSettings::sharedServerSyncedSettings()
{
    // The lock makes concurrent first calls create a single instance. The returned reference stays
    // valid only until resetSharedInstanceForTesting replaces the instance.
    std::lock_guard lock(sharedMutex());
    if (!sharedSlot())
        sharedSlot() = std::make_unique<ServerSyncedSettings>();
    return *sharedSlot();
}

void ServerSyncedSettings::resetSharedInstanceForTesting()
{
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::make_unique<ServerSyncedSettings>();
}

ServerSyncedSettings::ServerSyncedSettings()
    : m_queue(std::make_unique<platform::NSOperationQueue>())
{
    m_queue->setName("ServerSyncedSettings");
    platform::Value cached = platform::NSUserDefaults::standardUserDefaults().objectForKey(cachedSettingsKey);
    if (cached.isDictionary())
        m_settings = std::move(cached);
}

ServerSyncedSettings::~ServerSyncedSettings()
{
    *m_alive = false;
    // Pending downloads are cancelled, and the destructor waits for the running ones to finish
    // before the queue is destroyed.
    m_queue->cancelAllOperations();
    m_queue->waitUntilAllOperationsAreFinished();
}

void ServerSyncedSettings::updateSettings()
{
    if (auto url = ServerPropertyListRequest::serverAddressForPath(ServerPropertyListRequest::settingsPath))
        updateSettingsFromURL(*url);
}

void ServerSyncedSettings::updateSettingsFromURL(const std::string& url)
{
    auto operation = ServerPropertyListRequest::operationForURL(url, requestTimeout, m_client);
    if (!operation)
        return;
    // Completions hold only a weak pointer to m_alive. Once the instance and its flag are gone,
    // lock fails and the handler returns without touching this.
    std::weak_ptr<bool> alive = m_alive;
    operation->setCompletionBlockWithSuccess_failure(
        [this, alive](platform::HTTPResponseObject& result) {
            if (!alive.lock())
                return;
            if (!result.value.isDictionary()) {
                platform::SystemLog::error(logCategory, "the settings received are not a dictionary");
                return;
            }
            setSettings(result.value);
            auto& defaults = platform::NSUserDefaults::standardUserDefaults();
            // The value is moved into the defaults only after setSettings has taken its own copy.
            defaults.setObject_forKey(std::move(result.value), cachedSettingsKey);
            defaults.synchronize();
        },
        [](const platform::HTTPResponse&, const platform::Error& error) {
            platform::SystemLog::notice(logCategory, "settings not updated: ", error.description);
        });
    m_queue->addOperation(operation);
}

platform::Value ServerSyncedSettings::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void ServerSyncedSettings::setSettings(platform::Value settings)
{
    // Anything that is not a dictionary becomes an empty dictionary, so m_settings is always a
    // dictionary.
    if (!settings.isDictionary())
        settings = platform::Value::dictionary();
    // The change notifications run outside the lock, so an observer can call settings() without
    // deadlocking.
    willChangeValueForKey(settingsKey);
    {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
    }
    didChangeValueForKey(settingsKey);
}

void ServerSyncedSettings::waitForDownloadsForTesting()
{
    m_queue->waitUntilAllOperationsAreFinished();
}

bool ServerSyncedSettings::crashReportingAllowed(const platform::Value& settings, const std::string& systemVersion)
{
    const platform::Value& entries = settings["CRASH_REPORTING"];
    if (!entries.isDictionary())
        return true;
    // The exact system version is looked up first, then "other". Only the string "off" forbids
    // crash reporting: {"other":"off"} forbids it on a version with no entry of its own, while a
    // missing entry or any other value allows it.
    const platform::Value* entry = entries.find(systemVersion);
    if (!entry)
        entry = entries.find("other");
    const std::string* value = entry ? entry->asString() : nullptr;
    return !(value && *value == "off");
}
