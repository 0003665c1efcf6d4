/*
 * Keeps the desktop's registration of the sign-in callback scheme in step with the user-defaults
 * setting. currentScheme derives the lower-case scheme from the stored settings.
 * registerCurrentScheme passes it to CallbackSchemeEntry only when it differs from what this
 * process last registered, and followSetting runs that again on every defaults change.
 */
#include "FileHostingCallbackScheme.h"

#include "CallbackSchemeEntry.h"
#include "FileHostingSettings.h"
#include "NSNotificationCenter.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "SystemLog.h"

#include <algorithm>
#include <cctype>
#include <optional>

using namespace platform;

namespace {

// The scheme the desktop was last told of by this process; nothing until the first registration.
std::optional<std::string> registeredScheme;

void registerCurrentScheme()
{
    const std::string scheme = FileHostingCallbackScheme::currentScheme();
    // Defaults change for unrelated keys too; this comparison skips registering a scheme that has
    // not changed.
    if (registeredScheme == scheme)
        return;
    std::string why;
    // An empty scheme registers an empty list. A failed registration is logged but still recorded
    // below, so it is not tried again until the scheme changes.
    if (!CallbackSchemeEntry::registerSchemes(scheme.empty() ? std::vector<std::string> {} : std::vector { scheme },
                                              &why)) {
        SystemLog::notice("filehosting", "the sign-in callback is not registered with the desktop: ", why);
    }
    registeredScheme = scheme;
}

} // namespace

std::string FileHostingCallbackScheme::currentScheme()
{
    const FileHostingSettings settings = FileHostingSettings::fromUserDefaults(NSUserDefaults::standardUserDefaults());
    if (settings.appKey.empty() || !FileHostingSettings::isUsableAppKey(settings.appKey))
        return {};
    std::string scheme = settings.redirectScheme();
    // tolower takes the char as unsigned char, so bytes above 127 are not passed as negative
    // values; for example, "DB-Ab1" becomes "db-ab1".
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme;
}

std::unique_ptr<NotificationObserverToken> FileHostingCallbackScheme::followSetting()
{
    // Forgetting the last scheme forces this first registration even when an earlier call recorded
    // the same one.
    registeredScheme.reset();
    registerCurrentScheme();
    return NSNotificationCenter::defaultCenter().addObserverForName(
        NSUserDefaults::NSUserDefaultsDidChangeNotification, nullptr, [](const NSNotification&) { registerCurrentScheme(); },
        NSNotificationCenter::DeliveryQueue::Main);
}
