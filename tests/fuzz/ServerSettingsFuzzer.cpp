// Server settings and developer notice lists arrive from the network and sit in the user defaults:
// whatever property list they hold, the typed readers, the rating limits, the crash-report switch
// and the notices' applicability rule must answer without a crash or an endless loop.
#include "NSPropertyListSerialization.h"
#include "RateAndReviewManager.h"
#include "ServerSettingValue.h"
#include "ServerSyncedSettings.h"
#include "WebNotificationManager.h"

#include <cstddef>
#include <cstdint>

using platform::Value;

namespace {

// Every typed reader runs on every node, whatever its kind. With depth starting at 0, nodes down
// to depth 4 are read, and children below depth 4 are not visited.
void readEverything(const Value& value, int depth)
{
    ServerSettingValue::booleanReading(value);
    ServerSettingValue::numberReading(value);
    ServerSettingValue::integerReading(value);
    ServerSettingValue::stringArrayReading(value);
    ServerSettingValue::stringDictionaryReading(value);
    WebNotificationManager::identifierOf(value);
    if (depth > 3)
        return;
    if (const auto* array = value.asArray()) {
        for (const Value& element : *array)
            readEverything(element, depth + 1);
    } else if (const auto* dictionary = value.asDictionary()) {
        for (const auto& [key, element] : *dictionary)
            readEverything(element, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::Data bytes(data, data + size);
    auto value = platform::NSPropertyListSerialization::propertyListWithData(bytes);
    if (!value)
        return 0;
    readEverything(*value, 0);

    // The manager is static, so rating state carries over from one input to the next.
    static RateAndReviewManager manager;
    manager.applyServerSettings(*value, "DE");
    ServerSyncedSettings::crashReportingAllowed(*value, "13.3");

    // The context is fixed, so whether a notice applies depends only on the input. Identifier "1"
    // counts as already displayed, which reaches the already-shown branch.
    NotificationContext context;
    context.displayedIdentifiers = { "1" };
    context.buildVersion = "3.10";
    context.systemVersion = "13.3";
    context.hardwareIdentifier = "iPad7,3";
    context.languagePrefix = "de";
    context.now = 700'000'000;
    context.firstLaunchDate = 690'000'000;
    context.launches = 5;
    // The whole plist is first tried as a single notice, then each entry of its "notifications"
    // array.
    WebNotificationManager::isNotificationApplicable_inContext(*value, context);
    if (const auto* entries = (*value)["notifications"].asArray()) {
        for (const Value& entry : *entries) {
            WebNotificationManager::isNotificationApplicable_inContext(entry, context);
            WebNotificationManager::localizedStringForKey_inDictionary("title", entry);
            // compareVersions only ever gets the string taken from minVersion, compared with the
            // fixed build version.
            if (const std::string* version = entry["minVersion"].asString())
                WebNotificationManager::compareVersions(*version, context.buildVersion);
        }
    }
    return 0;
}
