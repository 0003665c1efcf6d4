#pragma once

#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class NotificationObserverToken;
} // namespace platform

// Decides when to ask the user to rate the application: callers report significant actions
// (a save, an export, an upload), and once there were enough, the application has been installed
// long enough and the last prompt that appeared lies far enough back, the store's review prompt
// is asked for. The server settings may change the three limits. Main thread.
class RateAndReviewManager {
public:
    static constexpr const char* significantEventCountKey = "kAppiraterSignificantEventCount";
    static constexpr const char* lastAskedDateKey = "LastAskedUserForRatingDate";
    static constexpr const char* timesAskedKey = "TimesAskedUserForRating";
    static constexpr const char* firstLaunchDateKey = "firstLaunchDate";
    static constexpr const char* ratingRequestsKey = "rating_requests";

    static RateAndReviewManager& sharedRateAndReviewManager();
    // A new shared instance with the built-in limits (tests).
    static void resetSharedInstanceForTesting();

    void recordSignificantActionAndPossiblyRequestReview();
    bool conditionsMetForAskingForRating() const;
    void requestAppRating();
    int64_t numberOfSignificantActions() const;
    void setNumberOfSignificantActions(int64_t count);
    double hoursSinceFirstLaunch() const;
    double hoursSinceLastReviewRequest() const;
    // The class name of the window that became visible decides: a store prompt is recorded.
    void windowDidBecomeVisibleNotification(const std::string& windowClassName);
    void recordReviewRequestDisplayed();
    bool canOpenAppStoreReviewPageDirectly() const { return false; }
    void openAppStoreReviewPage();

    int64_t minNumberOfSignificantActions() const { return m_minNumberOfSignificantActions; }
    void setMinNumberOfSignificantActions(int64_t count) { m_minNumberOfSignificantActions = count; }
    double minHoursSinceFirstLaunch() const { return m_minHoursSinceFirstLaunch; }
    void setMinHoursSinceFirstLaunch(double hours) { m_minHoursSinceFirstLaunch = hours; }
    double minHoursSinceLastReviewRequest() const { return m_minHoursSinceLastReviewRequest; }
    void setMinHoursSinceLastReviewRequest(double hours) { m_minHoursSinceLastReviewRequest = hours; }

    // Applies the "rating_requests" entry of the server settings, in the order of its keys, so
    // that "DISABLE_IN_COUNTRIES" wins over "MIN_HOURS_SINCE_FIRST_LAUNCH". `regionCode` is the
    // two-letter region of the user's locale. Values of another type are ignored.
    void applyServerSettings(const platform::Value& settings, const std::string& regionCode);

    RateAndReviewManager();
    ~RateAndReviewManager();

private:
    int64_t m_minNumberOfSignificantActions = 10;
    double m_minHoursSinceFirstLaunch = 24.0;
    double m_minHoursSinceLastReviewRequest = 744.0;
    std::unique_ptr<platform::NotificationObserverToken> m_windowObservation;
};
