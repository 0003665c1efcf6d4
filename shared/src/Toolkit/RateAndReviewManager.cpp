/*
 * Keeps the rating-prompt bookkeeping in the standard user defaults, which hold the action count,
 * the first-launch date, the date of the last prompt shown and how many times one was shown. Each
 * recorded significant action adds one to the count and, when conditionsMetForAskingForRating
 * holds, asks the store controller for a review. A notification observer watches for a store
 * review window becoming visible and records the date of that showing, which then holds off the
 * next request. The three limits begin at built-in values that applyServerSettings may replace.
 * The shared instance is created lazily under a mutex.
 */
#include "RateAndReviewManager.h"

#include "AnalyticsManager.h"
#include "Clock.h"
#include "NSNotificationCenter.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "SKStoreReviewController.h"
#include "ServerSettingValue.h"
#include "UIWindow.h"

#include <cmath>
#include <cxxabi.h>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <typeinfo>

namespace {

std::unique_ptr<RateAndReviewManager>& sharedSlot()
{
    // One instance for the process, created on first use; resetSharedInstanceForTesting replaces
    // it under the same mutex.
    static std::unique_ptr<RateAndReviewManager> instance;
    return instance;
}

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

double hoursSince(const char* key, double whenAbsent)
{
    auto date = platform::NSUserDefaults::standardUserDefaults().objectForKey(key).asDate();
    if (!date)
        return whenAbsent;
    // The stored date and the clock count seconds from the same reference date, so the difference
    // divided by 3600 gives hours.
    return (platform::Clock::current()->now() - date->secondsSinceReferenceDate) / 3600.0;
}

// The class name of a live window posted as a notification's sender, found among the windows
// (the sender comes as an untyped pointer). Empty when it is not a window.
std::string classNameOfWindow(const void* sender)
{
    for (const auto& window : platform::UIWindow::windows()) {
        if (window.get() != sender)
            continue;
        const platform::UIWindow& found = *window;
        const char* mangled = typeid(found).name();
        int status = 0;
        // The window's dynamic type name is demangled into a readable class name; if that fails
        // the mangled name is used as it is.
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : mangled;
        std::free(demangled);
        return name;
    }
    return {};
}

} // namespace

RateAndReviewManager& RateAndReviewManager::sharedRateAndReviewManager()
{
    std::lock_guard lock(sharedMutex());
    if (!sharedSlot())
        sharedSlot() = std::make_unique<RateAndReviewManager>();
    return *sharedSlot();
}

void RateAndReviewManager::resetSharedInstanceForTesting()
{
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::make_unique<RateAndReviewManager>();
}

RateAndReviewManager::RateAndReviewManager()
{
    // Every visible window is checked by class name, so a store prompt is counted only when one
    // actually appears, not each time one is requested.
    m_windowObservation = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIWindow::UIWindowDidBecomeVisibleNotification, nullptr,
        [this](const platform::NSNotification& notification) {
            windowDidBecomeVisibleNotification(classNameOfWindow(notification.object));
        });
}

RateAndReviewManager::~RateAndReviewManager() = default;

void RateAndReviewManager::recordSignificantActionAndPossiblyRequestReview()
{
    // The count is stored before the check, so the action that reaches the minimum can trigger the
    // request itself.
    setNumberOfSignificantActions(numberOfSignificantActions() + 1);
    if (conditionsMetForAskingForRating())
        requestAppRating();
}

bool RateAndReviewManager::conditionsMetForAskingForRating() const
{
    // With the built-in limits, the tenth action 30 hours after first launch, with no prompt ever
    // shown, passes all three tests.
    return numberOfSignificantActions() >= m_minNumberOfSignificantActions
        && hoursSinceFirstLaunch() >= m_minHoursSinceFirstLaunch
        && hoursSinceLastReviewRequest() >= m_minHoursSinceLastReviewRequest;
}

void RateAndReviewManager::requestAppRating()
{
    platform::SKStoreReviewController::requestReview();
    AnalyticsManager::sharedAnalyticsManager().logEvent("RatingRequested");
}

int64_t RateAndReviewManager::numberOfSignificantActions() const
{
    return platform::NSUserDefaults::standardUserDefaults().integerForKey(significantEventCountKey);
}

void RateAndReviewManager::setNumberOfSignificantActions(int64_t count)
{
    platform::NSUserDefaults::standardUserDefaults().setInteger_forKey(count, significantEventCountKey);
}

double RateAndReviewManager::hoursSinceFirstLaunch() const
{
    // With no first-launch date stored the age counts as 0, which fails any positive minimum.
    return hoursSince(firstLaunchDateKey, 0);
}

double RateAndReviewManager::hoursSinceLastReviewRequest() const
{
    // With no prompt ever shown the gap counts as infinite, so this test never holds back the
    // first request.
    return hoursSince(lastAskedDateKey, std::numeric_limits<double>::infinity());
}

void RateAndReviewManager::windowDidBecomeVisibleNotification(const std::string& windowClassName)
{
    // Only window class names containing "StoreReview" count as a prompt shown.
    if (windowClassName.find("StoreReview") != std::string::npos)
        recordReviewRequestDisplayed();
}

void RateAndReviewManager::recordReviewRequestDisplayed()
{
    auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(platform::Value(platform::Date { platform::Clock::current()->now() }), lastAskedDateKey);
    // A missing count reads as 0, so the first showing stores 1.
    defaults.setInteger_forKey(defaults.integerForKey(timesAskedKey) + 1, timesAskedKey);
    AnalyticsManager::sharedAnalyticsManager().logEvent("RatingRequestDisplayed");
}

void RateAndReviewManager::openAppStoreReviewPage()
{
    AnalyticsManager::sharedAnalyticsManager().logEvent("AppReviewPageOpened");
    platform::SKStoreReviewController::openStorePage();
}

void RateAndReviewManager::applyServerSettings(const platform::Value& settings, const std::string& regionCode)
{
    const platform::Value& requests = settings[ratingRequestsKey];
    if (!requests.isDictionary())
        return;
    if (auto hours = ServerSettingValue::numberReading(requests["MIN_HOURS_SINCE_FIRST_LAUNCH"]))
        setMinHoursSinceFirstLaunch(*hours);
    if (auto hours = ServerSettingValue::numberReading(requests["MIN_HOURS_SINCE_LAST_REQUEST"]))
        setMinHoursSinceLastReviewRequest(*hours);
    if (auto count = ServerSettingValue::numberReading(requests["MIN_SIGNIFICANT_ACTIONS"])) {
        // Read as the platform reads an integer: the fraction dropped, the range kept.
        const double whole = std::trunc(*count);
        // A value of 7.9 becomes 7, and anything at or past 9.2e18 in either direction is pinned
        // to that bound.
        setMinNumberOfSignificantActions(whole >= 9.2e18 ? int64_t(9.2e18) : whole <= -9.2e18 ? int64_t(-9.2e18) : int64_t(whole));
    }
    if (auto countries = ServerSettingValue::stringArrayReading(requests["DISABLE_IN_COUNTRIES"])) {
        for (const std::string& country : *countries) {
            // An entry of "all" disables prompts everywhere; an empty region code matches only
            // that. The minimum becomes infinite, which no finite age reaches, so requests stop.
            if (country == "all" || (!regionCode.empty() && country == regionCode)) {
                setMinHoursSinceFirstLaunch(std::numeric_limits<double>::infinity());
                break;
            }
        }
    }
}
