#include "KeychainStorage.h"

#include "Keychain.h"
#include "NSUserDefaults.h"
#include "SystemLog.h"

using platform::Keychain;
using platform::NSUserDefaults;

namespace {

constexpr const char* logCategory = "keychain";

// Moves the defaults' string into the keychain; the value, whether or not the move succeeded.
std::optional<std::string> moveClearCopy(const std::string& key)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    const platform::Value stored = defaults.objectForKey(key);
    const std::string* value = stored.asString();
    if (!value)
        return std::nullopt;
    std::string copy = *value;
    if (Keychain::shared()->setStringForKey(copy, key)) {
        defaults.removeObjectForKey(key);
        defaults.synchronize();
    } else {
        // Without a working store the clear copy is all there is: deleting it would lose the login.
        platform::SystemLog::notice(logCategory, "could not move a stored value into the keychain; it stays where it was");
    }
    return copy;
}

} // namespace

bool KeychainStorage::keyExists(const std::string& key)
{
    if (Keychain::shared()->stringForKey(key))
        return true;
    return !NSUserDefaults::standardUserDefaults().objectForKey(key).isNull();
}

std::optional<std::string> KeychainStorage::stringForKey(const std::string& key)
{
    if (auto value = Keychain::shared()->stringForKey(key))
        return value;
    return moveClearCopy(key);
}

bool KeychainStorage::setString_forKey(const std::string& value, const std::string& key)
{
    return Keychain::shared()->setStringForKey(value, key);
}

void KeychainStorage::removeStringForKey(const std::string& key)
{
    Keychain::shared()->removeStringForKey(key);
    auto& defaults = NSUserDefaults::standardUserDefaults();
    if (!defaults.objectForKey(key).isNull()) {
        defaults.removeObjectForKey(key);
        defaults.synchronize();
    }
}

void KeychainStorage::migrateKeysFromUserDefaults(const std::vector<std::string>& keys)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const auto& key : keys) {
        const platform::Value stored = defaults.objectForKey(key);
        if (stored.isNull())
            continue;
        // A copy the keychain already holds, or one that is no string (it cannot be moved, and
        // would keep keyExists true for ever), is only deleted.
        if (!stored.isString() || Keychain::shared()->stringForKey(key)) {
            defaults.removeObjectForKey(key);
            defaults.synchronize();
            continue;
        }
        moveClearCopy(key);
    }
}
