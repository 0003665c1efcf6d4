/*
 * Holds all records in one dictionary in memory, each record being a count under countKey and a
 * last date under countKey's sibling dateKey. The dictionary is loaded from the user defaults when
 * an instance is made and written back by applicationDidEnterBackground, which the instance calls
 * on the platform's background notification. The shared instance is made lazily under a mutex, and
 * the test reset swaps in a fresh instance read from the defaults.
 */
#include "UserActionStatistics.h"

#include "Clock.h"
#include "NSNotificationCenter.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "ServerSettingValue.h"
#include "UIApplication.h"

#include <mutex>

namespace {

std::unique_ptr<UserActionStatistics>& sharedSlot()
{
    static std::unique_ptr<UserActionStatistics> instance;
    return instance;
}

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

platform::Date now()
{
    return platform::Date { platform::Clock::current()->now() };
}

} // namespace

UserActionStatistics& UserActionStatistics::sharedUserActionStatistics()
{
    std::lock_guard lock(sharedMutex());
    if (!sharedSlot())
        sharedSlot() = std::make_unique<UserActionStatistics>();
    return *sharedSlot();
}

void UserActionStatistics::resetSharedInstanceForTesting()
{
    std::lock_guard lock(sharedMutex());
    // The previous instance is destroyed here, together with its background observation.
    sharedSlot() = std::make_unique<UserActionStatistics>();
}

UserActionStatistics::UserActionStatistics()
{
    auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    platform::Value stored = defaults.objectForKey(actionStatDictKey);
    if (!stored.isNull()) {
        // A stored value of another type holds no records; the next save replaces it.
        if (stored.isDictionary())
            m_actionInfoDict = std::move(stored);
    } else {
        // With no stored dictionary, a nonzero legacy launch counter marks the install as older
        // and seeds "appLaunched" with that count and the current date; for example, 12 legacy
        // launches gives a count of 12. The flag is written at once, but the seeded record reaches
        // the defaults only at the next background save.
        int64_t launches = ServerSettingValue::integerReading(defaults.objectForKey(legacyLaunchCountKey)).value_or(0);
        if (launches != 0) {
            defaults.setBool_forKey(true, installedBeforeKey);
            m_actionInfoDict.set("appLaunched", platform::Value::dictionary({ { countKey, platform::Value(launches) },
                                                                                { dateKey, platform::Value(now()) } }));
        }
    }
    // The block captures this as a raw pointer, and the token is a member that is released with
    // the instance.
    m_backgroundObservation = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIApplication::UIApplicationDidEnterBackgroundNotification, nullptr,
        [this](const platform::NSNotification&) { applicationDidEnterBackground(); });
}

UserActionStatistics::~UserActionStatistics() = default;

const platform::Value* UserActionStatistics::validRecord(const std::string& name) const
{
    const platform::Value* record = m_actionInfoDict.find(name);
    if (!record || !record->isDictionary())
        return nullptr;
    const platform::Value& count = (*record)[countKey];
    if (!count.isInteger() && !count.isReal())
        return nullptr;
    return record;
}

void UserActionStatistics::logUserAction(const std::string& name)
{
    // Builds on the clamped count, so an invalid record restarts at 1, and the whole record is
    // replaced, date included.
    uint64_t count = occurrencesOfUserAction(name);
    m_actionInfoDict.set(name, platform::Value::dictionary({ { countKey, platform::Value(int64_t(count + 1)) },
                                                             { dateKey, platform::Value(now()) } }));
}

uint64_t UserActionStatistics::occurrencesOfUserAction(const std::string& name) const
{
    const platform::Value* record = validRecord(name);
    if (!record)
        return 0;
    // Counts are stored unsigned; a negative or fractional one from elsewhere reads as the
    // platform reads it, clamped at zero.
    auto count = ServerSettingValue::numberReading((*record)[countKey]);
    // For example, a stored 2.7 reads as 2 and a stored -1 reads as 0, while anything from 9.2e18
    // up reads as exactly 9.2e18.
    if (!count || *count <= 0)
        return 0;
    if (*count >= 9.2e18)
        return uint64_t(9.2e18);
    return uint64_t(*count);
}

std::optional<platform::Date> UserActionStatistics::dateForLastOccurenceOfUserAction(const std::string& name) const
{
    const platform::Value* record = validRecord(name);
    if (!record)
        return std::nullopt;
    // Returns nothing when the date entry is missing or is not a date, even if the count is valid.
    return (*record)[dateKey].asDate();
}

bool UserActionStatistics::wasAppInstalledBeforeThisClassExisted() const
{
    // Reads the defaults on every call; only the constructor's legacy migration sets this flag.
    return platform::NSUserDefaults::standardUserDefaults().boolForKey(installedBeforeKey);
}

void UserActionStatistics::applicationDidEnterBackground()
{
    auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    // Replaces the stored dictionary as a whole, then flushes the defaults.
    defaults.setObject_forKey(m_actionInfoDict, actionStatDictKey);
    defaults.synchronize();
}
