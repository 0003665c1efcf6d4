#pragma once

#include "Value.h"

#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The application's settings: a registered domain of defaults (never written) under a persistent
// domain kept in one property-list file, written atomically by synchronize(). A value set in the
// persistent domain hides the registered one for the same key. Any thread; every access is
// under the object's own lock.
class NSUserDefaults {
public:
    // Posted on the default centre, on the setting thread, after a persistent value changed.
    static constexpr const char* NSUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";

    // The program's defaults, kept in "<XDG_CONFIG_HOME or ~/.config>/Tavric/Preferences.plist"
    // unless a file was set with setStandardUserDefaultsPathForTesting.
    static NSUserDefaults& standardUserDefaults();
    // Points the standard defaults at another file (tests: a temporary folder) and forgets the
    // registered domain and every value read or set so far; the file is read on first use.
    static void setStandardUserDefaultsPathForTesting(std::string path);

    // Defaults for keys the persistent domain lacks; a dictionary, merged over earlier ones.
    void registerDefaults(const ValueDictionary& defaults);

    // The persistent value, else the registered one, else a null Value.
    Value objectForKey(const std::string& key) const;
    // The platform's readings of objectForKey (strings such as "YES", "1" read as true; missing
    // and unreadable values read as false, 0 and 0.0; non-strings give nothing for stringForKey).
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;

    // Sets the persistent value; a null Value removes it. A value the settings file cannot hold (a
    // null inside it, a string with a NUL character, a date outside the years 1000 to 9999) is
    // refused with a log line, as is a saved one when the file is read: one such value would
    // keep every later save from being written.
    void setObject_forKey(Value value, const std::string& key);
    void setBool_forKey(bool value, const std::string& key) { setObject_forKey(Value(value), key); }
    void setInteger_forKey(int64_t value, const std::string& key) { setObject_forKey(Value(value), key); }
    void setDouble_forKey(double value, const std::string& key) { setObject_forKey(Value(value), key); }
    void removeObjectForKey(const std::string& key) { setObject_forKey(Value(), key); }

    // Whether the persistent domain holds a value for the key (a registered default does not count).
    bool hasPersistentValueForKey(const std::string& key) const;
    // The persistent domain as a dictionary.
    ValueDictionary dictionaryRepresentationOfPersistentDomain() const;

    // Writes the persistent domain to its file atomically when it changed; false (logged) when
    // the file cannot be written.
    bool synchronize();

private:
    NSUserDefaults() = default;
    void loadIfNeeded() const;

    mutable std::mutex m_mutex;
    std::string m_path;
    mutable bool m_loaded = false;
    mutable ValueDictionary m_persistent;
    ValueDictionary m_registered;
    bool m_dirty = false;
};

} // namespace platform
