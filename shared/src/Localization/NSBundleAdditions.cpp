/*
 * Finds localised bundle resources by trying a name with a language suffix first and the plain
 * name second. It also turns locale identifiers into short language codes. The suffix comes from
 * the main bundle's first preferred localisation, so a run in Spanish looks for "help_es.html"
 * before "help.html".
 */
#include "NSBundleAdditions.h"

#include "CrashReporter.h"
#include "NSBundle.h"
#include "NSLocale.h"

std::optional<std::string> NSBundleAdditions::qmPathForLocalizedResource_ofType(const platform::NSBundle& bundle,
                                                                                const std::string& name,
                                                                                const std::string& type)
{
    // Without a localised file the plain name is the fallback; neither miss is logged here, unlike
    // the directory variant.
    if (auto path = bundle.pathForResource(name + "_" + activeLocalizationCode(), type))
        return path;
    return bundle.pathForResource(name, type);
}

std::optional<std::string> NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory(
    const platform::NSBundle& bundle, const std::string& name, const std::string& type, const std::string& directory)
{
    if (auto path = bundle.pathForResource(name + "_" + activeLocalizationCode(), type, directory))
        return path;
    // The same two-step lookup, each step limited to `directory`.
    if (auto path = bundle.pathForResource(name, type, directory))
        return path;
    // A missing help page or tutorial text is a packaging fault; the crash-report log is where
    // it shows up from users' devices.
    platform::CrashReporter::shared().log(std::string("NSBundleAdditions::") + __func__ + " line "
                                          + std::to_string(__LINE__) + " $ Failed to find file " + name
                                          + " with extension " + type + " in directory " + directory);
    // Only this variant reports a total miss; the caller receives nullopt either way.
    return std::nullopt;
}

std::string NSBundleAdditions::shortLanguageCodeForLanguage(const std::string& identifier)
{
    return platform::NSLocale::languageCodeForLocaleIdentifier(identifier);
}

std::string NSBundleAdditions::usersNativeLanguageCode()
{
    // Requires preferredLanguages() to hold at least one entry, since front() reads the first
    // without a check.
    return shortLanguageCodeForLanguage(platform::NSLocale::preferredLanguages().front());
}

std::string NSBundleAdditions::activeLocalizationCode()
{
    // Same precondition: the main bundle must report at least one preferred localisation.
    return shortLanguageCodeForLanguage(platform::NSBundle::mainBundle().preferredLocalizations().front());
}
