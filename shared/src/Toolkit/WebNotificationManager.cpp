/*
 * Fetches a property list of developer notices and judges each entry against one
 * NotificationContext snapshot of this process. The last applicable entry is kept as pending; it
 * is shown later, and its identifier is recorded so it is never picked again. Downloads and
 * presentation requests share one serial operation queue, so a presentation request waits for any
 * download queued before it. Both hand their work to the main run loop, where m_notification is
 * read and written. Displayed identifiers are loaded from the user defaults at construction, and
 * the whole set is written back after each shown notice; launch and newsletter counts come from
 * UserActionStatistics.
 */
#include "WebNotificationManager.h"

#include "AlertManager.h"
#include "Clock.h"
#include "HTTPRequestOperation.h"
#include "HelpViewController.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "NSOperationQueue.h"
#include "NSPropertyListSerialization.h"
#include "NSUserDefaults.h"
#include "RateAndReviewManager.h"
#include "RunLoop.h"
#include "ServerPropertyListRequest.h"
#include "ServerSettingValue.h"
#include "SystemLog.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIDevice.h"
#include "UIKitMainThread.h"
#include "UserActionStatistics.h"

#include <cctype>
#include <cmath>

using platform::Value;

namespace {

constexpr std::string_view logCategory = "Notifications";
// This is the largest launch bound accepted. A minLaunches or maxLaunches above it, below zero, or
// not an integer fails the entry.
constexpr int64_t maximumLaunchBound = 2147483647;

// Returns the main bundle's CFBundleVersion, or an empty string when the plist, its dictionary or
// the string is missing. An empty build compares below any non-empty minVersion
// (compareVersions("", "1") is -1), so such entries are rejected, while every maxVersion passes.
std::string buildVersion()
{
    const std::optional<std::string> path = platform::NSBundle::mainBundle().pathForResource("Info", "plist");
    if (!path)
        return {};
    const std::optional<Value> info = platform::NSPropertyListSerialization::propertyListWithContentsOfFile(*path);
    const std::string* version = info && info->isDictionary() ? (*info)["CFBundleVersion"].asString() : nullptr;
    return version ? *version : std::string();
}

std::string languagePrefix()
{
    // Takes the first two characters of the first preferred language, so "en-GB" gives "en". With
    // no languages the result is empty, which skips the suffixed lookup in
    // localizedStringForKey_inDictionary and matches only an empty exclusiveCountryCodes item.
    const auto languages = platform::NSLocale::preferredLanguages();
    return languages.empty() ? std::string() : languages.front().substr(0, 2);
}

// Both bounds hold, inclusive. An absent bound sets no limit; one of the wrong type fails the
// test (compare answers nothing for it).
template<typename Compare>
bool withinBounds(const Value& entry, const char* minimumKey, const char* maximumKey, Compare compare)
{
    // Checks the minimum first, then the maximum. For example, minVersion "2.0" with build "1.9"
    // gives order -1 and fails, while maxVersion "2.0" with build "2.0" gives 0 and passes.
    for (const char* key : { minimumKey, maximumKey }) {
        const Value* bound = entry.find(key);
        if (!bound)
            continue;
        std::optional<int> order = compare(*bound); // value compared with the bound
        if (!order)
            return false;
        // Tells the minimum from the maximum by pointer, which works because key is always one of
        // the two pointers passed in.
        if (key == minimumKey ? *order < 0 : *order > 0)
            return false;
    }
    return true;
}

// The bound must be a date value; a string or number there gives no order, and withinBounds then
// fails the entry.
std::optional<int> compareDates(double value, const Value& bound)
{
    auto date = bound.asDate();
    if (!date)
        return std::nullopt;
    return value < date->secondsSinceReferenceDate ? -1 : value > date->secondsSinceReferenceDate ? 1 : 0;
}

// A list that is not an array of strings contains nothing.
bool containsString(const Value& list, const std::string& wanted)
{
    // Items must match exactly, case included, so "en" is not found in a list holding only "EN".
    auto strings = ServerSettingValue::stringArrayReading(list);
    if (!strings)
        return false;
    for (const std::string& item : *strings) {
        if (item == wanted)
            return true;
    }
    return false;
}

} // namespace

std::shared_ptr<WebNotificationManager> WebNotificationManager::initWithModalManager(std::shared_ptr<ModalManager> modalManager)
{
    return std::shared_ptr<WebNotificationManager>(new WebNotificationManager(std::move(modalManager)));
}

WebNotificationManager::WebNotificationManager(std::shared_ptr<ModalManager> modalManager)
    : m_modalManager(std::move(modalManager))
    , m_notificationFetchQueue(std::make_unique<platform::NSOperationQueue>())
{
    // This setting is process-wide: property list responses with these content types are accepted
    // for every request in the process, not only for this manager's.
    platform::HTTPRequestOperation::addProcessWideAcceptableContentTypes(
        platform::HTTPResponseKind::PropertyList, { "text/plain", "text/xml", "application/octet-stream" });
    m_notificationFetchQueue->setName("WebNotificationManager");
    // Running one operation at a time keeps downloads and presentation requests in the order they
    // were queued, and presentPendingNotificationOnCondition relies on that order.
    m_notificationFetchQueue->setMaxConcurrentOperationCount(1);
    const Value stored = platform::NSUserDefaults::standardUserDefaults().objectForKey(displayedNotificationIDsKey);
    // Stored entries other than strings and whole numbers are dropped. A stored 7 and "7" both
    // become "7", so they count as one identifier.
    if (const platform::ValueArray* identifiers = stored.asArray()) {
        for (const Value& identifier : *identifiers) {
            if (auto text = identifierOf(identifier))
                m_displayedNotifications.insert(*text);
        }
    }
}

WebNotificationManager::~WebNotificationManager()
{
    // Queued operations are cancelled, then the destructor blocks until the running one ends. The
    // blocks hold only weak pointers, so any work that reaches the main queue later finds no
    // manager and does nothing.
    m_notificationFetchQueue->cancelAllOperations();
    m_notificationFetchQueue->waitUntilAllOperationsAreFinished();
}

void WebNotificationManager::waitForQueueForTesting()
{
    m_notificationFetchQueue->waitUntilAllOperationsAreFinished();
}

const std::optional<Value>& WebNotificationManager::notification() const
{
    UIKIT_ASSERT_MAIN_THREAD();
    return m_notification;
}

void WebNotificationManager::setNotification(std::optional<Value> notification)
{
    UIKIT_ASSERT_MAIN_THREAD();
    m_notification = std::move(notification);
}

std::optional<std::string> WebNotificationManager::identifierOf(const Value& uid)
{
    if (const std::string* text = uid.asString())
        return *text;
    if (auto integer = uid.asInteger())
        return std::to_string(*integer);
    // A real counts only when it is finite, whole and smaller in magnitude than 9e15: 3.0 gives
    // "3", while 3.5, NaN and 1e16 give nothing.
    if (auto real = uid.asReal()) {
        if (std::isfinite(*real) && std::trunc(*real) == *real && std::fabs(*real) < 9e15)
            return std::to_string(int64_t(*real));
    }
    return std::nullopt;
}

// Walks both strings together, comparing digit runs as numbers and other characters as unsigned
// bytes. Tracing "1.10" against "1.9": the runs "1" and "1" are equal, the dots match, then "10"
// is longer than "9", so the result is 1. "1.02" equals "1.2", and when one string ends first the
// longer one is larger, so "1.0" comes after "1".
int WebNotificationManager::compareVersions(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros do not count; then the longer run is the larger number.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            // Two runs of the same length compare character by character, which gives numeric
            // order; for example, "19" comes before "21".
            const int order = a.compare(i, endA - i, b, j, endB - j);
            if (order != 0)
                return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        // A digit against a non-digit is also ordered by byte value, so "2.x" comes after "2.0".
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// Tries the key with the language suffix first, such as "title_de", then the bare key. A value
// that is not a string counts as absent, so a numeric "title_de" falls back to "title".
std::optional<std::string> WebNotificationManager::localizedStringForKey_inDictionary(const std::string& key,
                                                                                      const Value& entry)
{
    const std::string prefix = languagePrefix();
    if (!prefix.empty()) {
        if (const std::string* text = entry[key + "_" + prefix].asString())
            return *text;
    }
    if (const std::string* text = entry[key].asString())
        return *text;
    return std::nullopt;
}

NotificationContext WebNotificationManager::currentContext() const
{
    NotificationContext context;
    context.displayedIdentifiers = m_displayedNotifications;
    context.buildVersion = buildVersion();
    context.systemVersion = platform::UIDevice::currentDevice().systemVersion();
    context.hardwareIdentifier = platform::UIDevice::currentDevice().hardwareIdentifier();
    context.languagePrefix = languagePrefix();
    context.now = platform::Clock::current()->now();
    // A stored first launch date that is not a date value leaves firstLaunchDate empty, and the
    // first-launch bounds are then skipped.
    if (auto date = platform::NSUserDefaults::standardUserDefaults().objectForKey(RateAndReviewManager::firstLaunchDateKey).asDate())
        context.firstLaunchDate = date->secondsSinceReferenceDate;
    auto& statistics = UserActionStatistics::sharedUserActionStatistics();
    // The constructor of UserActionStatistics may have seeded this count from the legacy launch
    // counter.
    context.launches = statistics.occurrencesOfUserAction("appLaunched");
    context.newsletterSignups = statistics.occurrencesOfUserAction("newsletterSignup");
    return context;
}

bool WebNotificationManager::isNotificationApplicable(const Value& entry) const
{
    return isNotificationApplicable_inContext(entry, currentContext());
}

bool WebNotificationManager::isNotificationApplicable_inContext(const Value& entry, const NotificationContext& context)
{
    if (!entry.isDictionary())
        return false;
    // Without an identifier an entry could never be recorded, and would show at every launch.
    const Value* uidValue = entry.find("uid");
    auto uid = uidValue ? identifierOf(*uidValue) : std::nullopt;
    // Entries whose identifier is in the displayed set are rejected here, before any bound is
    // checked.
    if (!uid || context.displayedIdentifiers.contains(*uid))
        return false;

    // Builds a bound comparer for one version string; the captured reference stays valid while
    // withinBounds runs. A bound that is not a string fails the entry.
    auto versionOrder = [](const std::string& value) {
        return [&value](const Value& bound) -> std::optional<int> {
            const std::string* text = bound.asString();
            if (!text)
                return std::nullopt;
            return compareVersions(value, *text);
        };
    };
    if (!withinBounds(entry, "minVersion", "maxVersion", versionOrder(context.buildVersion)))
        return false;
    if (!withinBounds(entry, "minOSVersion", "maxOSVersion", versionOrder(context.systemVersion)))
        return false;
    if (!withinBounds(entry, "minDate", "maxDate", [&context](const Value& bound) { return compareDates(context.now, bound); }))
        return false;
    // The exclusive lists apply only when present. The device identifier, or the language prefix,
    // must then appear in the list, and a list that is not an array of strings excludes every
    // user.
    if (const Value* models = entry.find("exclusiveDeviceModels")) {
        if (!containsString(*models, context.hardwareIdentifier))
            return false;
    }
    if (const Value* languages = entry.find("exclusiveCountryCodes")) {
        if (!containsString(*languages, context.languagePrefix))
            return false;
    }
    // Without a known first launch date the first-launch bounds are not checked at all, so such
    // entries still pass this step.
    if (context.firstLaunchDate) {
        const double firstLaunch = *context.firstLaunchDate;
        if (!withinBounds(entry, "minFirstLaunchDate", "maxFirstLaunchDate",
                          [firstLaunch](const Value& bound) { return compareDates(firstLaunch, bound); }))
            return false;
    }
    const uint64_t launches = context.launches;
    // For example, minLaunches 5 with 3 launches gives -1 and fails, and maxLaunches 10 with 12
    // launches gives 1 and fails.
    if (!withinBounds(entry, "minLaunches", "maxLaunches", [launches](const Value& bound) -> std::optional<int> {
            auto limit = ServerSettingValue::integerReading(bound);
            if (!limit || *limit < 0 || *limit > maximumLaunchBound)
                return std::nullopt;
            const uint64_t value = uint64_t(*limit);
            return launches < value ? -1 : launches > value ? 1 : 0;
        }))
        return false;
    // Only the key's presence is tested, so any value, even false, excludes users with a recorded
    // newsletter signup.
    if (entry.contains("neverSignedUpForNewsletter") && context.newsletterSignups != 0)
        return false;
    return true;
}

void WebNotificationManager::backgroundNotificationCheck()
{
    // While display is prohibited nothing is fetched, and any notice already pending is kept.
    if (m_prohibitNotificationDisplay)
        return;
    // A test address set through setNotificationsURL wins over the configured server path; with
    // neither, no request is made.
    std::string url = m_notificationsURL;
    if (url.empty()) {
        auto configured = ServerPropertyListRequest::serverAddressForPath(ServerPropertyListRequest::notificationsPath);
        if (!configured)
            return;
        url = *configured;
    }
    auto operation = ServerPropertyListRequest::operationForURL(url, requestTimeout, m_client);
    if (!operation)
        return;
    // The success block holds only a weak pointer, so a manager released before the response
    // arrives is not touched.
    std::weak_ptr<WebNotificationManager> weak = weak_from_this();
    operation->setCompletionBlockWithSuccess_failure(
        [weak](platform::HTTPResponseObject& result) {
            if (auto self = weak.lock())
                self->applyDownloadedList(result.value);
        },
        [](const platform::HTTPResponse&, const platform::Error& error) {
            // A failed fetch only logs, and any notice already pending stays pending.
            platform::SystemLog::error(logCategory, "ERROR getting plist: ", error.description);
        });
    m_notificationFetchQueue->addOperation(operation);
}

void WebNotificationManager::applyDownloadedList(const Value& list)
{
    // A list without a "notifications" array changes nothing.
    const platform::ValueArray* entries = list["notifications"].asArray();
    if (!entries)
        return;
    // The context is built once, so every entry in the list is judged against the same moment and
    // the same counts.
    const NotificationContext context = currentContext();
    for (const Value& entry : *entries) {
        if (isNotificationApplicable_inContext(entry, context))
            m_notification = entry;
    }
}

void WebNotificationManager::presentPendingNotificationOnCondition(std::function<bool()> condition)
{
    // Prohibition is checked here, when the request is made, and again when the notice would be
    // shown.
    if (m_prohibitNotificationDisplay)
        return;
    std::weak_ptr<WebNotificationManager> weak = weak_from_this();
    // Queued behind any download; the pending notice itself is looked at on the main queue, after
    // that download's result (posted there first) has been applied.
    m_notificationFetchQueue->addOperationWithBlock([weak, condition = std::move(condition)] {
        platform::RunLoop::main().post([weak, condition] {
            if (auto self = weak.lock())
                self->showPendingNotification(condition);
        });
    });
}

void WebNotificationManager::showPendingNotification(const std::function<bool()>& condition)
{
    if (!m_notification || m_prohibitNotificationDisplay)
        return;
    // An empty condition always passes. A false one leaves the notice pending for a later request.
    if (condition && !condition())
        return;
    const Value entry = *m_notification;
    const std::string* type = entry["type"].asString();
    // A missing or unknown type shows nothing but still falls through to recording, so such a
    // notice is consumed.
    if (type && *type == "alert") {
        auto title = localizedStringForKey_inDictionary("title", entry).value_or("");
        auto message = localizedStringForKey_inDictionary("message", entry).value_or("");
        auto button = localizedStringForKey_inDictionary("buttonTitle", entry).value_or(platform::NSLocalizedString("OK"));
        auto alert = platform::UIAlertController::alertControllerWithTitle_message_preferredStyle(
            title, message, platform::UIAlertControllerStyle::Alert);
        alert->addAction(platform::UIAlertAction::actionWithTitle_style_handler(button, platform::UIAlertActionStyle::Default,
                                                                                nullptr));
        AlertManager::sharedAlertManager().presentAlertController(alert);
    } else if (type && *type == "webpage") {
        auto title = localizedStringForKey_inDictionary("title", entry)
                         .value_or(platform::NSLocalizedString("Message from the developer"));
        auto url = localizedStringForKey_inDictionary("url", entry);
        // Only https addresses are loaded. Another scheme is logged, and a webpage entry without a
        // url is dropped silently; both are still recorded as shown.
        if (url && ServerPropertyListRequest::isHTTPSAddress(*url)) {
            auto help = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
            help->setContentURL(*url);
            help->setModalPresentationStyle(platform::UIModalPresentationStyle::PageSheet);
            help->setPageTitle(title);
            help->setHTTPClient(m_client);
            // Without a modal manager the help screen is built but not presented.
            if (m_modalManager)
                m_modalManager->presentNewTopViewController(help);
        } else if (url) {
            platform::SystemLog::error(logCategory, "a notice's page address is not https: nothing is shown");
        }
    }
    // Every path past the condition records and clears the notice, whether or not anything
    // appeared on screen.
    recordShown(entry);
    m_notification.reset();
}

void WebNotificationManager::recordShown(const Value& entry)
{
    const Value* uid = entry.find("uid");
    auto identifier = uid ? identifierOf(*uid) : std::nullopt;
    // An entry without a usable uid adds nothing, but the set is still written.
    if (identifier)
        m_displayedNotifications.insert(*identifier);
    // Writes the whole set on each call, in the set's sorted order, replacing the stored array.
    platform::ValueArray identifiers;
    for (const std::string& shown : m_displayedNotifications)
        identifiers.emplace_back(shown);
    auto& defaults = platform::NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(Value(std::move(identifiers)), displayedNotificationIDsKey);
    defaults.synchronize();
}
