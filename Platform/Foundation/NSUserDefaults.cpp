#include "NSUserDefaults.h"

#include "NSFileManager.h"
#include "NSNotificationCenter.h"
#include "NSPropertyListSerialization.h"
#include "SystemLog.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Settings are a handful of small values; a file far beyond that is not ours and is not read
// into memory.
constexpr off_t maximumFileSize = 8 << 20;

// "<XDG_CONFIG_HOME or ~/.config>/Tavric/Preferences.plist"; a relative XDG_CONFIG_HOME is
// ignored, as the base-directory convention asks. Empty when there is no home either.
std::string defaultFilePath()
{
    const std::string configHome = userBaseDirectory("XDG_CONFIG_HOME", ".config");
    return configHome.empty() ? std::string() : configHome + "/Tavric/Preferences.plist";
}

// A property list has no null; one nested in an array or dictionary would make the whole domain
// unwritable.
bool isPropertyList(const Value& value)
{
    if (value.isNull())
        return false;
    if (const ValueArray* array = value.asArray()) {
        for (const Value& element : *array)
            if (!isPropertyList(element))
                return false;
    } else if (const ValueDictionary* dictionary = value.asDictionary()) {
        for (const auto& [key, element] : *dictionary)
            if (!isPropertyList(element))
                return false;
    }
    return true;
}

// Why the entry cannot be written into the settings file (a string with a NUL character, a date
// outside the years XML spells, ...), or nothing when it can. Property lists read from a file may
// hold such values, and one of them in the domain would make every later save fail.
std::optional<std::string> whyNotWritable(const std::string& key, const Value& value)
{
    Error error;
    if (NSPropertyListSerialization::dataWithPropertyList(Value::dictionary({ { key, value } }),
                                                          NSPropertyListSerialization::PropertyListFormat::XML, &error))
        return std::nullopt;
    return error.description;
}

// The persistent domain stored at `path`: nothing when the file does not exist, an empty domain
// (logged) when it cannot be read. Entries that could not be saved again are left out (logged).
ValueDictionary readDomain(const std::string& path)
{
    if (path.empty())
        return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            SystemLog::error("settings", "NSUserDefaults: cannot read " + path + "; starting with no saved settings");
        return {};
    }
    if (!S_ISREG(st.st_mode) || st.st_size > maximumFileSize) {
        SystemLog::error("settings", "NSUserDefaults: " + path + " is not a settings file; starting with no saved settings");
        return {};
    }
    Error error;
    auto list = NSPropertyListSerialization::propertyListWithContentsOfFile(path, &error);
    if (!list) {
        SystemLog::error("settings", "NSUserDefaults: cannot read " + path + " (" + error.description
                                     + "); starting with no saved settings");
        return {};
    }
    ValueDictionary* dictionary = list->asDictionary();
    if (!dictionary) {
        SystemLog::error("settings", "NSUserDefaults: " + path + " holds no dictionary; starting with no saved settings");
        return {};
    }
    // One pass over the whole domain first; only a domain that cannot be written is looked at entry
    // by entry.
    if (!NSPropertyListSerialization::dataWithPropertyList(*list, NSPropertyListSerialization::PropertyListFormat::XML))
        std::erase_if(*dictionary, [&](const auto& entry) {
            const auto why = whyNotWritable(entry.first, entry.second);
            if (why)
                SystemLog::error("settings", "NSUserDefaults: left out the saved value for \"" + entry.first + "\" of " + path
                                                 + ", which could not be saved again (" + *why + ")");
            return why.has_value();
        });
    return std::move(*dictionary);
}

} // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults()
{
    static NSUserDefaults defaults;
    return defaults;
}

void NSUserDefaults::setStandardUserDefaultsPathForTesting(std::string path)
{
    NSUserDefaults& defaults = standardUserDefaults();
    std::lock_guard lock(defaults.m_mutex);
    defaults.m_path = std::move(path);
    defaults.m_loaded = false;
    defaults.m_persistent.clear();
    defaults.m_registered.clear();
    defaults.m_dirty = false;
}

void NSUserDefaults::loadIfNeeded() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_persistent = readDomain(m_path.empty() ? defaultFilePath() : m_path);
}

void NSUserDefaults::registerDefaults(const ValueDictionary& defaults)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [key, value] : defaults)
        m_registered[key] = value;
}

Value NSUserDefaults::objectForKey(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    loadIfNeeded();
    if (auto it = m_persistent.find(key); it != m_persistent.end())
        return it->second;
    if (auto it = m_registered.find(key); it != m_registered.end())
        return it->second;
    return Value();
}

bool NSUserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }

int64_t NSUserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).integerValue(); }

double NSUserDefaults::doubleForKey(const std::string& key) const { return objectForKey(key).doubleValue(); }

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const
{
    const Value value = objectForKey(key);
    if (const std::string* text = value.asString())
        return *text;
    return std::nullopt;
}

void NSUserDefaults::setObject_forKey(Value value, const std::string& key)
{
    if (!value.isNull() && !isPropertyList(value)) {
        SystemLog::error("settings", "NSUserDefaults: refused a value for \"" + key + "\" that holds a null");
        return;
    }
    if (!value.isNull()) {
        if (const auto why = whyNotWritable(key, value)) {
            SystemLog::error("settings", "NSUserDefaults: refused a value for \"" + key + "\" that cannot be saved (" + *why + ")");
            return;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        loadIfNeeded();
        auto it = m_persistent.find(key);
        if (value.isNull()) {
            if (it == m_persistent.end())
                return;
            m_persistent.erase(it);
        } else if (it == m_persistent.end()) {
            m_persistent.emplace(key, std::move(value));
        } else if (it->second != value) {
            it->second = std::move(value);
        } else {
            return;
        }
        m_dirty = true;
    }
    // Outside the lock: observers read the settings.
    NSNotificationCenter::defaultCenter().postNotificationName(NSUserDefaultsDidChangeNotification, this);
}

bool NSUserDefaults::hasPersistentValueForKey(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    loadIfNeeded();
    return m_persistent.contains(key);
}

ValueDictionary NSUserDefaults::dictionaryRepresentationOfPersistentDomain() const
{
    std::lock_guard lock(m_mutex);
    loadIfNeeded();
    return m_persistent;
}

bool NSUserDefaults::synchronize()
{
    // Written under the lock, so that a value set meanwhile is either in this file or still
    // marked for the next one.
    std::lock_guard lock(m_mutex);
    if (!m_dirty)
        return true;
    const std::string path = m_path.empty() ? defaultFilePath() : m_path;
    if (path.empty()) {
        SystemLog::error("settings", "NSUserDefaults: no home directory to keep settings in");
        return false;
    }
    Error error;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    auto data = NSPropertyListSerialization::dataWithPropertyList(Value(m_persistent),
                                                                  NSPropertyListSerialization::PropertyListFormat::XML,
                                                                  &error);
    if (!data || (!folder.empty() && !NSFileManager::defaultManager().createDirectoryAtPath(folder, true, &error))
        || !NSFileManager::defaultManager().writeDataAtomically(*data, path, &error)) {
        SystemLog::error("settings", "NSUserDefaults: cannot save settings to " + path + " (" + error.description + ")");
        return false;
    }
    m_dirty = false;
    return true;
}

} // namespace platform
