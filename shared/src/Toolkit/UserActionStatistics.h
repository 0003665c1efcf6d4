#pragma once

#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class NotificationObserverToken;
} // namespace platform

// How often, and when last, each named user action happened, kept in the user defaults across
// launches (written when the application enters the background). The developer notices and the
// editor screens read it. Main thread.
class UserActionStatistics {
public:
    static constexpr const char* actionStatDictKey = "kUserDefaultsKeyForActionStatDict";
    static constexpr const char* installedBeforeKey = "kAppInstalledBeforeUserActionStatisticsIntroduction";
    static constexpr const char* legacyLaunchCountKey = "numberLaunches";
    static constexpr const char* countKey = "kCountKey";
    static constexpr const char* dateKey = "kDateKey";

    static UserActionStatistics& sharedUserActionStatistics();
    // A new shared instance made from the user defaults as they are now (tests).
    static void resetSharedInstanceForTesting();

    void logUserAction(const std::string& name);
    uint64_t occurrencesOfUserAction(const std::string& name) const;
    std::optional<platform::Date> dateForLastOccurenceOfUserAction(const std::string& name) const;
    bool wasAppInstalledBeforeThisClassExisted() const;
    void applicationDidEnterBackground();

    UserActionStatistics();
    ~UserActionStatistics();

private:
    // A stored record counts only when it is a dictionary whose count is a number.
    const platform::Value* validRecord(const std::string& name) const;

    platform::Value m_actionInfoDict = platform::Value::dictionary();
    std::unique_ptr<platform::NotificationObserverToken> m_backgroundObservation;
};
