#pragma once

#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class ModalManager;

namespace platform {
class HTTPClient;
class NSOperationQueue;
} // namespace platform

// What the applicability of a developer notice is decided against.
struct NotificationContext {
    std::set<std::string> displayedIdentifiers;
    std::string buildVersion;
    std::string systemVersion;
    std::string hardwareIdentifier;
    // The first two letters of the user's first preferred language.
    std::string languagePrefix;
    double now = 0; // seconds since the reference date
    std::optional<double> firstLaunchDate;
    uint64_t launches = 0;
    uint64_t newsletterSignups = 0;
};

// Developer notices from the maker's server: the list is fetched, the last entry that applies to
// this user, device and installation becomes pending, and a presentation request shows it once
// (an alert, or a web page in the help screen) when the user is not busy. Shown notices are
// remembered by their "uid" in "displayedNotificationIDs" and never shown again. Made once by the
// editor screen controller. Main thread; downloads and presentation requests run one at a time
// on the manager's queue, and the pending notice is only read and written on the main queue.
class WebNotificationManager : public std::enable_shared_from_this<WebNotificationManager> {
public:
    static constexpr const char* displayedNotificationIDsKey = "displayedNotificationIDs";
    static constexpr double requestTimeout = 10;

    static std::shared_ptr<WebNotificationManager> initWithModalManager(std::shared_ptr<ModalManager> modalManager);
    ~WebNotificationManager();

    void backgroundNotificationCheck();
    void presentPendingNotificationOnCondition(std::function<bool()> condition);
    bool isNotificationApplicable(const platform::Value& entry) const;
    static bool isNotificationApplicable_inContext(const platform::Value& entry, const NotificationContext& context);
    static std::optional<std::string> localizedStringForKey_inDictionary(const std::string& key,
                                                                         const platform::Value& entry);
    // The entry's identifier as text: a string, or a whole number in decimal ("1" and 1 are one).
    static std::optional<std::string> identifierOf(const platform::Value& uid);
    // -1, 0 or 1, comparing runs of digits as numbers ("1.10" after "1.9").
    static int compareVersions(const std::string& a, const std::string& b);

    bool prohibitNotificationDisplay() const { return m_prohibitNotificationDisplay; }
    void setProhibitNotificationDisplay(bool prohibit) { m_prohibitNotificationDisplay = prohibit; }
    const std::optional<platform::Value>& notification() const;
    void setNotification(std::optional<platform::Value> notification);
    const std::set<std::string>& displayedNotifications() const { return m_displayedNotifications; }

    // The context of this process (build, system, device, language, statistics).
    NotificationContext currentContext() const;

    // The list's address instead of the configured server's, and the client (tests).
    void setNotificationsURL(std::string url) { m_notificationsURL = std::move(url); }
    void setHTTPClient(platform::HTTPClient* client) { m_client = client; }
    void waitForQueueForTesting();

private:
    explicit WebNotificationManager(std::shared_ptr<ModalManager> modalManager);
    void applyDownloadedList(const platform::Value& list);
    void showPendingNotification(const std::function<bool()>& condition);
    void recordShown(const platform::Value& entry);

    std::set<std::string> m_displayedNotifications;
    std::shared_ptr<ModalManager> m_modalManager;
    std::unique_ptr<platform::NSOperationQueue> m_notificationFetchQueue;
    bool m_prohibitNotificationDisplay = false;
    std::optional<platform::Value> m_notification;
    std::string m_notificationsURL;
    platform::HTTPClient* m_client = nullptr;
};
