#pragma once

#include <string>
#include <vector>

namespace platform {

// The user's languages and locale identifiers, as the platform's locale class answers them.
// Identifiers are BCP 47 ("de-AT", "zh-Hans") canonicalised by ICU. Any thread.
class NSLocale {
public:
    // The user's languages, most preferred first, never empty: the colon-separated list in
    // LANGUAGE, else the locale of LC_ALL, else LC_MESSAGES, else LANG ("de_AT.UTF-8" gives
    // "de-AT"; "C", "POSIX" and an empty value give "en"). Set for tests, the set list instead.
    static std::vector<std::string> preferredLanguages();
    // Makes preferredLanguages() answer these identifiers (canonicalised); an empty list goes
    // back to the environment.
    static void setPreferredLanguagesForTesting(std::vector<std::string> languages);

    // The BCP 47 form of a POSIX ("de_AT") or BCP 47 ("pt-br") identifier; empty when ICU makes
    // nothing of it.
    static std::string canonicalLanguageIdentifier(const std::string& identifier);
    // The language code of a locale made from the identifier: "zh-Hans" gives "zh", "pt-BR" "pt",
    // "de_AT" "de"; empty when the identifier names no language.
    static std::string languageCodeForLocaleIdentifier(const std::string& identifier);

    // The two-letter region ("country code") of the user's locale: of LC_ALL, else LANG
    // ("de_AT.UTF-8" gives "AT"); empty when the locale names none. Set for tests, that one.
    static std::string currentRegionCode();
    // An empty code goes back to the environment.
    static void setCurrentRegionCodeForTesting(std::string code);
    // The device's locale, for formatting: the first preferred language, with the current region
    // added when the language names none ("de" and region "AT" give "de-AT").
    static std::string currentLocaleIdentifier();
};

} // namespace platform
