#pragma once

#include <optional>
#include <string>

namespace platform {
class NSBundle;
}

// Operations the application adds to the platform's bundle class: localised resource files named
// "<name>_<language code>.<type>" beside the plain "<name>.<type>", and the language codes of the
// user and of the localisation the application runs in.
class NSBundleAdditions {
public:
    // The path of "<name>_<active code>.<type>", else of "<name>.<type>", else nothing.
    static std::optional<std::string> qmPathForLocalizedResource_ofType(const platform::NSBundle& bundle,
                                                                        const std::string& name, const std::string& type);
    // The same within a sub-directory of the bundle; a line goes to the crash-report log when
    // neither file exists.
    static std::optional<std::string> qmPathForLocalizedResource_ofType_inDirectory(const platform::NSBundle& bundle,
                                                                                    const std::string& name,
                                                                                    const std::string& type,
                                                                                    const std::string& directory);
    // The language code of a locale made from the identifier: "de-AT" gives "de", "zh-Hans" "zh".
    static std::string shortLanguageCodeForLanguage(const std::string& identifier);
    // The language code of the user's first preferred language.
    static std::string usersNativeLanguageCode();
    // The language code of the localisation the application runs in.
    static std::string activeLocalizationCode();
};
