/*
 * Finds resources first in the resource directory and then in the built-resource directory, each
 * taken from an environment variable when set and non-empty, otherwise from a compile-time
 * default. Localizations are found by scanning "Localizable_<localisation>.strings" files, matched
 * against the user's preferred languages, and cached for that language list. String tables are
 * read from property lists on first use and cached per file name. One mutex guards the directories
 * and caches; setResourceDirectory drops the caches and advances a counter so that a computation
 * racing the change is not cached.
 */
#include "NSBundle.h"

#include "NSFileManager.h"
#include "NSLocale.h"
#include "NSPropertyListSerialization.h"
#include "SystemLog.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef TAVRIC_RESOURCE_DIR
// Default used when neither the build nor the environment supplies a resource directory.
#define TAVRIC_RESOURCE_DIR "Resources"
#endif
#ifndef TAVRIC_BUILT_RESOURCE_DIR
// Empty means pathForResource searches no second directory.
#define TAVRIC_BUILT_RESOURCE_DIR ""
#endif

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr const char* developmentLocalization = "en";
constexpr const char* defaultTable = "Localizable";
constexpr const char* tablePrefix = "Localizable_";
constexpr const char* tableExtension = ".strings";
// A string table holds the application's texts, a few hundred kilobytes in all languages
// together; anything far larger is not one and is not read into memory.
constexpr uintmax_t maximumTableSize = 16 << 20;

// The localisation in a file name "Localizable_<localisation>.strings", or nothing.
std::optional<std::string> localizationOfTableFile(const std::string& fileName)
{
    const std::string_view prefix(tablePrefix), extension(tableExtension);
    // Example: "Localizable_de.strings" has a 12-character prefix and an 8-character extension, so
    // the name must exceed 20 characters, and here yields "de"; "Localizable.strings" yields
    // nothing.
    if (fileName.size() <= prefix.size() + extension.size() || !fileName.starts_with(prefix)
        || !fileName.ends_with(extension))
        return std::nullopt;
    std::string localization = fileName.substr(prefix.size(), fileName.size() - prefix.size() - extension.size());
    // Only letters, digits, hyphens and underscores.
    const bool plausible = std::all_of(localization.begin(), localization.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!plausible)
        return std::nullopt;
    return localization;
}

std::map<std::string, std::string> readStringTable(const std::string& path)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // The size is checked before parsing, so an oversized file is never read; on failure the empty
    // table makes every lookup fall back to its default.
    if (ec || size > maximumTableSize) {
        SystemLog::error("localization", "String table " + path + " is not readable or too large; its texts stay untranslated");
        return {};
    }
    Error error;
    const auto list = NSPropertyListSerialization::propertyListWithContentsOfFile(path, &error);
    const ValueDictionary* dictionary = list ? list->asDictionary() : nullptr;
    if (!dictionary) {
        const std::string why = list ? std::string("another value") : error.description;
        SystemLog::error("localization", "String table " + path + " is not a property-list dictionary (" + why
                                         + "); its texts stay untranslated");
        return {};
    }
    std::map<std::string, std::string> table;
    // Values that are not strings are dropped.
    for (const auto& [key, value] : *dictionary)
        if (const std::string* text = value.asString())
            table.emplace(key, *text);
    return table;
}

} // namespace

NSBundle::NSBundle()
{
    const char* env = std::getenv("TAVRIC_RESOURCE_DIR");
    // An empty environment value counts as unset.
    m_resourceDirectory = (env && *env) ? env : TAVRIC_RESOURCE_DIR;
    const char* built = std::getenv("TAVRIC_BUILT_RESOURCE_DIR");
    m_builtResourceDirectory = (built && *built) ? built : TAVRIC_BUILT_RESOURCE_DIR;
}

NSBundle& NSBundle::mainBundle()
{
    static NSBundle bundle;
    return bundle;
}

void NSBundle::setResourceDirectory(std::string directory)
{
    std::lock_guard lock(m_mutex);
    m_resourceDirectory = std::move(directory);
    // Only the resource directory feeds these caches, which is why setBuiltResourceDirectory
    // leaves them alone.
    m_localizations.reset();
    m_preferredLocalizations.reset();
    // Lets preferredLocalizations tell that the directory changed while it worked without the
    // lock.
    ++m_directoryChanges;
    m_stringTables.clear();
}

std::string NSBundle::resourceDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_resourceDirectory;
}

void NSBundle::setBuiltResourceDirectory(std::string directory)
{
    std::lock_guard lock(m_mutex);
    m_builtResourceDirectory = std::move(directory);
}

std::string NSBundle::builtResourceDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_builtResourceDirectory;
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& directory) const
{
    if (auto path = pathForResourceIn(resourceDirectory(), name, type, directory))
        return path;
    const std::string built = builtResourceDirectory();
    if (built.empty())
        return std::nullopt;
    return pathForResourceIn(built, name, type, directory);
}

std::optional<std::string> NSBundle::pathForResourceIn(const std::string& rootDirectory, const std::string& name,
                                                       const std::string& type, const std::string& directory)
{
    if (name.empty())
        return std::nullopt;
    std::string fileName = type.empty() ? name : name + "." + type;
    // A resource name is a plain file name, never a path that could leave the bundle.
    if (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return std::nullopt;
    // A subdirectory must be relative and contain no "..".
    if (!directory.empty() && (directory.find("..") != std::string::npos || directory.front() == '/'))
        return std::nullopt;

    std::error_code ec;
    fs::path root(rootDirectory);
    // With a directory given, only that folder is checked.
    if (!directory.empty()) {
        fs::path candidate = root / directory / fileName;
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
        return std::nullopt;
    }
    fs::path candidate = root / fileName;
    if (fs::is_regular_file(candidate, ec))
        return candidate.string();
    // Otherwise each immediate subfolder is tried after the root, first match winning; deeper
    // folders are not searched, and an unreadable root gives an empty range.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (!entry.is_directory(ec))
            continue;
        fs::path nested = entry.path() / fileName;
        if (fs::is_regular_file(nested, ec))
            return nested.string();
    }
    return std::nullopt;
}

std::optional<std::string> NSBundle::contentsOfResource(const std::string& name, const std::string& type,
                                                        const std::string& directory) const
{
    auto path = pathForResource(name, type, directory);
    if (!path)
        return std::nullopt;
    // The file is read whole, as bytes.
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> NSBundle::objectForInfoDictionaryKey(const std::string& key) const
{
    const std::optional<std::string> path = pathForResource("Info", "plist");
    // Info.plist is found and parsed on every call; a missing file, a non-dictionary or a
    // non-string value gives nothing.
    const std::optional<Value> info = path ? NSPropertyListSerialization::propertyListWithContentsOfFile(*path) : std::nullopt;
    const Value* value = info && info->isDictionary() ? info->find(key) : nullptr;
    const std::string* text = value ? value->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<std::string> NSBundle::localizations() const
{
    std::lock_guard lock(m_mutex);
    // Kept until setResourceDirectory clears it.
    if (m_localizations)
        return *m_localizations;

    // The same places pathForResource looks in: the directory and its immediate subfolders.
    std::vector<std::string> found { developmentLocalization };
    auto collect = [&](const fs::path& folder) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (!entry.is_regular_file(ec))
                continue;
            if (auto localization = localizationOfTableFile(entry.path().filename().string()))
                found.push_back(std::move(*localization));
        }
    };
    const fs::path root(m_resourceDirectory);
    collect(root);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.is_directory(ec))
            collect(entry.path());

    // Sorted and deduplicated, so a table found in both the root and a subfolder, or one named
    // "en", counts once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    m_localizations = found;
    return found;
}

std::vector<std::string> NSBundle::preferredLocalizations() const
{
    // Read before taking the lock; the cache is keyed by the whole list.
    std::vector<std::string> languages = NSLocale::preferredLanguages();
    uint64_t directoryChanges;
    {
        std::lock_guard lock(m_mutex);
        if (m_preferredLocalizations && m_preferredLocalizations->first == languages)
            return m_preferredLocalizations->second;
        // The lock is released here because localizations() takes the same mutex.
        directoryChanges = m_directoryChanges;
    }
    struct Localization {
        std::string name;
        std::string identifier;
        std::string languageCode;
    };
    std::vector<Localization> available;
    for (std::string& name : localizations()) {
        std::string identifier = NSLocale::canonicalLanguageIdentifier(name);
        std::string languageCode = NSLocale::languageCodeForLocaleIdentifier(name);
        available.push_back({ std::move(name), std::move(identifier), std::move(languageCode) });
    }
    auto find = [&](auto matches) -> const Localization* {
        auto it = std::find_if(available.begin(), available.end(), matches);
        return it == available.end() ? nullptr : &*it;
    };

    std::vector<std::string> preferred;
    for (const std::string& language : languages) {
        const std::string code = NSLocale::languageCodeForLocaleIdentifier(language);
        // "de-AT" takes a "de-AT" table first, then the plain "de" one, then any other German one.
        const Localization* match = find([&](const Localization& l) { return l.identifier == language; });
        // With no language code only the exact identifier match is tried; languages matching
        // nothing are skipped.
        if (!match && !code.empty())
            match = find([&](const Localization& l) { return l.identifier == code; });
        if (!match && !code.empty())
            match = find([&](const Localization& l) { return l.languageCode == code; });
        if (match && std::find(preferred.begin(), preferred.end(), match->name) == preferred.end())
            preferred.push_back(match->name);
    }
    // The fallback guarantees that front() in localizedStringForKey_value_table always has an
    // element.
    if (preferred.empty())
        preferred.push_back(developmentLocalization);
    std::lock_guard lock(m_mutex);
    // Cached only if the resource directory did not change since the counter was read.
    if (directoryChanges == m_directoryChanges)
        m_preferredLocalizations.emplace(std::move(languages), preferred);
    return preferred;
}

std::string NSBundle::localizedStringForKey_value_table(const std::string& key, const std::string& value,
                                                        const std::string& table) const
{
    const std::string tableName = table.empty() ? defaultTable : table;
    // Example: an empty table and preferred ["de", "fr"] read only "Localizable_de"; a missing key
    // returns the value, or the key when the value is empty.
    if (auto translation = translationInTable(tableName + "_" + preferredLocalizations().front(), key))
        return *translation;
    return value.empty() ? key : value;
}

std::optional<std::string> NSBundle::translationInTable(const std::string& tableFile, const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto table = m_stringTables.find(tableFile);
    if (table == m_stringTables.end()) {
        // A missing table is no fault: the development language has none.
        std::map<std::string, std::string> entries;
        // Only the resource directory is searched; a missing or unreadable table is cached as
        // empty, so it is not read again until the directory changes.
        if (auto path = pathForResourceIn(m_resourceDirectory, tableFile, "strings", {}))
            entries = readStringTable(*path);
        table = m_stringTables.emplace(tableFile, std::move(entries)).first;
    }
    auto entry = table->second.find(key);
    if (entry == table->second.end())
        return std::nullopt;
    return entry->second;
}

std::string NSLocalizedString(const std::string& key)
{
    // Empty value and table: the default table, with the key itself as the fallback.
    return NSBundle::mainBundle().localizedStringForKey_value_table(key, "", "");
}

} // namespace platform
