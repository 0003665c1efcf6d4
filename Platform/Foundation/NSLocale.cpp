/*
 * Turns the locale settings in the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) into
 * canonical BCP 47 identifiers and region codes, using ICU's uloc functions. Every conversion goes
 * through icuLocaleID, which reads the input as a BCP 47 tag or else as a POSIX-style ID, and
 * canonicalLanguageIdentifier then turns ICU's ID back into a tag. The test overrides for
 * languages and region are file-level statics behind one mutex, and each query checks its override
 * before it reads the environment. An ICU failure or an over-long result comes out as an empty
 * string, which callers skip or treat as absent.
 */
#include "NSLocale.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

// Guards both overrides. It is held only while an override is read or replaced, never during ICU
// calls or getenv.
std::mutex overrideMutex;
// An empty list means no override, so preferredLanguages reads the environment.
std::vector<std::string> languagesOverride;
std::string regionOverride;

// ICU writes into fixed buffers; anything longer than a full locale name is not an identifier
// we could use, and a truncated one would name a different locale.
constexpr size_t capacity = ULOC_FULLNAME_CAPACITY;

// ICU can report a length longer than the buffer when its output did not fit. Requiring length <
// capacity keeps room for the terminator, so a result that exactly fills the buffer counts as a
// failure.
bool succeeded(UErrorCode status, int32_t length)
{
    return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && length >= 0
        && size_t(length) < capacity;
}

// The ICU locale ID of a BCP 47 tag or, failing that, of a POSIX-style identifier.
std::string icuLocaleID(const std::string& identifier)
{
    char buffer[capacity] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t parsed = 0;
    int32_t length = uloc_forLanguageTag(identifier.c_str(), buffer, int32_t(capacity), &parsed, &status);
    // A tag ICU reads only in part ("de_AT" stops at the underscore) is no tag.
    if (succeeded(status, length) && size_t(parsed) == identifier.size())
        return std::string(buffer, size_t(length));
    // Reset before the second attempt, because ICU functions return at once when they are handed a
    // failing status.
    status = U_ZERO_ERROR;
    length = uloc_canonicalize(identifier.c_str(), buffer, int32_t(capacity), &status);
    if (!succeeded(status, length))
        return {};
    return std::string(buffer, size_t(length));
}

// The POSIX locale of an environment variable ("de_AT.UTF-8", "sr_RS@latin") as an identifier.
std::string identifierForPOSIXLocale(std::string_view value)
{
    // Example: "sr_RS@latin" gives base "sr_RS" and modifier "latin". "de_AT.UTF-8@euro" gives
    // modifier "euro", and the next step trims the base to "de_AT".
    std::string_view base = value.substr(0, value.find('@'));
    const std::string_view modifier = base.size() < value.size() ? value.substr(base.size() + 1) : std::string_view();
    base = base.substr(0, base.find('.'));
    if (base.empty() || base == "C" || base == "POSIX")
        return "en";
    std::string identifier(base);
    // The two modifiers that choose a script; the others (such as "euro") say nothing about
    // the language.
    const char* script = modifier == "latin" ? "Latn" : modifier == "cyrillic" ? "Cyrl" : nullptr;
    if (script) {
        const size_t underscore = identifier.find('_');
        // The script goes right after the language subtag: "sr_RS" with "latin" becomes
        // "sr_Latn_RS", and a bare "sr" becomes "sr_Latn".
        identifier.insert(underscore == std::string::npos ? identifier.size() : underscore, std::string("_") + script);
    }
    return NSLocale::canonicalLanguageIdentifier(identifier);
}

void appendUnique(std::vector<std::string>& list, std::string identifier)
{
    // Keeps the first occurrence, so preference order holds. Empty results from failed
    // canonicalisation are dropped.
    if (!identifier.empty() && std::find(list.begin(), list.end(), identifier) == list.end())
        list.push_back(std::move(identifier));
}

} // namespace

std::vector<std::string> NSLocale::preferredLanguages()
{
    {
        std::lock_guard lock(overrideMutex);
        // Returns a copy, so no reference into the shared list outlives the lock.
        if (!languagesOverride.empty())
            return languagesOverride;
    }
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest(list);
        // "de_AT:en::fr" gives de-AT, en, fr, with the empty item skipped. Only when no item
        // yields an identifier does the search fall through to the LC_* variables.
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view item = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (!item.empty())
                appendUnique(languages, identifierForPOSIXLocale(item));
        }
        if (!languages.empty())
            return languages;
    }
    // The first set, non-empty variable decides even if it canonicalises to nothing, in which case
    // "en" is used.
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            appendUnique(languages, identifierForPOSIXLocale(value));
            break;
        }
    }
    if (languages.empty())
        languages.push_back("en");
    return languages;
}

void NSLocale::setPreferredLanguagesForTesting(std::vector<std::string> languages)
{
    // Canonicalised outside the lock. A list made only of identifiers ICU cannot read ends up
    // empty and clears the override.
    std::vector<std::string> canonical;
    for (const std::string& language : languages)
        appendUnique(canonical, canonicalLanguageIdentifier(language));
    std::lock_guard lock(overrideMutex);
    languagesOverride = std::move(canonical);
}

std::string NSLocale::canonicalLanguageIdentifier(const std::string& identifier)
{
    // Input that could not fit ICU's fixed buffers is rejected before any ICU call.
    if (identifier.empty() || identifier.size() >= capacity)
        return {};
    const std::string localeID = icuLocaleID(identifier);
    if (localeID.empty())
        return {};
    char tag[capacity] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_toLanguageTag(localeID.c_str(), tag, int32_t(capacity), false, &status);
    if (!succeeded(status, length))
        return {};
    std::string result(tag, size_t(length));
    // "und" is the BCP 47 tag for an undetermined language and is reported as empty.
    return result == "und" ? std::string() : result;
}

std::string NSLocale::languageCodeForLocaleIdentifier(const std::string& identifier)
{
    // Through the canonical tag, so that deprecated codes come out as their replacements
    // ("iw" as "he") just as the tag spells them.
    const std::string tag = canonicalLanguageIdentifier(identifier);
    if (tag.empty())
        return {};
    // "zh-Hans-CN" becomes ICU's "zh_Hans_CN", from which uloc_getLanguage takes "zh".
    const std::string localeID = icuLocaleID(tag);
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLanguage(localeID.c_str(), language, int32_t(sizeof language), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0
        || size_t(length) >= sizeof language)
        return {};
    return std::string(language, size_t(length));
}

std::string NSLocale::currentLocaleIdentifier()
{
    // front() is defined here because preferredLanguages never returns an empty list.
    const std::string language = preferredLanguages().front();
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // A language that already names a country, such as "de-AT", is returned unchanged.
    const int32_t length = uloc_getCountry(icuLocaleID(language).c_str(), country, int32_t(sizeof country), &status);
    if (U_SUCCESS(status) && length > 0)
        return language;
    const std::string region = currentRegionCode();
    // "de" with region "AT" gives "de-AT"; with no region the bare language is returned.
    return region.empty() ? language : language + "-" + region;
}

std::string NSLocale::currentRegionCode()
{
    {
        std::lock_guard lock(overrideMutex);
        if (!regionOverride.empty())
            return regionOverride;
    }
    // LC_MESSAGES is not consulted here. The first set variable decides: if its locale names no
    // country, the result is empty and LANG is not tried.
    for (const char* variable : { "LC_ALL", "LANG" }) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        const std::string localeID = icuLocaleID(identifierForPOSIXLocale(value));
        char country[ULOC_COUNTRY_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uloc_getCountry(localeID.c_str(), country, int32_t(sizeof country), &status);
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0
            || size_t(length) >= sizeof country)
            return {};
        return std::string(country, size_t(length));
    }
    return {};
}

void NSLocale::setCurrentRegionCodeForTesting(std::string code)
{
    std::lock_guard lock(overrideMutex);
    // An empty code clears the override, since currentRegionCode only uses a non-empty one.
    regionOverride = std::move(code);
}

} // namespace platform
