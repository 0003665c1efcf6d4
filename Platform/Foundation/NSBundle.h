#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The application's resource bundle: a directory of resources found by name and type.
// Resources are looked up in the directory itself and then in its immediate subfolders, the way
// an application bundle flattens the groups of its source tree; a named subdirectory is searched
// on its own. The directory is TAVRIC_RESOURCE_DIR from the environment when set, else the
// source tree's Resources folder; tests and the program may set it at start-up.
//
// Localised texts come from string tables: XML property-list dictionaries named
// "<table>_<localisation>.strings" (the default table is "Localizable"), each mapping an English
// text to its translation. English is the development language and needs no table. Any thread.
class NSBundle {
public:
    static NSBundle& mainBundle();

    // Also forgets the localisations and string tables read so far.
    void setResourceDirectory(std::string directory);
    std::string resourceDirectory() const;
    // Where the resources the build makes ("currentGitSHA") are looked for when the resource
    // directory lacks them: TAVRIC_BUILT_RESOURCE_DIR from the environment when set, else the
    // build's own folder; empty: nowhere else.
    void setBuiltResourceDirectory(std::string directory);
    std::string builtResourceDirectory() const;

    // The full path of "name.type" (type may be empty when the name carries its extension),
    // or nothing when there is no such file.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& directory = {}) const;

    // The whole file, or nothing when the resource is missing or unreadable.
    std::optional<std::string> contentsOfResource(const std::string& name, const std::string& type = {},
                                                  const std::string& directory = {}) const;

    // The text under the key in the bundle's "Info.plist"; nothing when the file, the key or a
    // text under it is missing.
    std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;

    // "en" and every localisation that has a "Localizable_<localisation>.strings" table, sorted.
    std::vector<std::string> localizations() const;
    // The localisations the user's preferred languages ask for, in the order of those languages
    // (a language takes the localisation of its own identifier, else of its language code); "en"
    // alone when none is asked for. Never empty.
    std::vector<std::string> preferredLocalizations() const;
    // The translation of `key` in the table (empty: "Localizable") of the first preferred
    // localisation; else `value` when not empty; else the key itself.
    std::string localizedStringForKey_value_table(const std::string& key, const std::string& value,
                                                  const std::string& table) const;

private:
    NSBundle();
    // The entry for the key in "<tableFile>.strings"; the table is read on first use.
    std::optional<std::string> translationInTable(const std::string& tableFile, const std::string& key) const;
    static std::optional<std::string> pathForResourceIn(const std::string& root, const std::string& name,
                                                        const std::string& type, const std::string& directory);

    mutable std::mutex m_mutex;
    std::string m_resourceDirectory;
    std::string m_builtResourceDirectory;
    // Read on first use and kept until the directory changes; guarded by m_mutex.
    mutable std::optional<std::vector<std::string>> m_localizations;
    mutable std::map<std::string, std::map<std::string, std::string>> m_stringTables;
    // The last answer of preferredLocalizations and the preferred languages it was worked out
    // for: every localized string asks, and working it out reads each localization through ICU.
    mutable std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> m_preferredLocalizations;
    // Counts the directory's changes, so that an answer worked out for the one before is not kept.
    uint64_t m_directoryChanges = 0;
};

// The text for the key in the main bundle's default string table, in the language the application
// runs in; the key itself when the table has no entry for it.
std::string NSLocalizedString(const std::string& key);

} // namespace platform
