/*
 * Tests how the user's languages and region are read from the locale environment variables, how
 * locale identifiers are canonicalised, and how the main bundle picks localizations and string
 * tables. LocaleEnvironment saves LANGUAGE, LC_ALL, LC_MESSAGES and LANG when it is built and puts
 * them back when it is destroyed, so each case may overwrite all four through use().
 * BundleLocalizationTest points the shared main bundle at a temporary folder and writes plist
 * string tables named Table_language.strings there, either at the top or under Strings, then
 * restores the previous directory. The testing overrides for languages and region replace the
 * environment until they are emptied.
 */
#include "NSBundle.h"
#include "NSLocale.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;
using tavric::test::writeTextFile;

namespace {

using Languages = std::vector<std::string>;

// Sets the locale variables for one test and puts the previous ones back.
class LocaleEnvironment {
public:
    // This order fixes the layout of m_saved and of every vector given to use(), and each Case
    // lists its environment in the same order.
    static constexpr const char* names[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };

    // Keeps nullopt for an unset variable rather than an empty string, so the destructor can unset
    // it again instead of leaving it set to "".
    LocaleEnvironment()
    {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            m_saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~LocaleEnvironment()
    {
        // Restores by index, so m_saved must stay aligned with names.
        for (size_t i = 0; i < std::size(names); ++i)
            set(names[i], m_saved[i]);
    }
    // Values for LANGUAGE, LC_ALL, LC_MESSAGES and LANG; nothing unsets the variable.
    void use(const std::vector<std::optional<std::string>>& values)
    {
        // values is indexed without a size check, so callers must pass exactly four entries.
        for (size_t i = 0; i < std::size(names); ++i)
            set(names[i], values[i]);
    }

private:
    // The overwrite flag 1 replaces any existing value. nullopt unsets the variable, which is not
    // the same as setting "", although the cases show that both count as absent.
    static void set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::vector<std::optional<std::string>> m_saved;
};

// LANGUAGE wins when it is non-empty, then LC_ALL, LC_MESSAGES and LANG. Identifiers lose their
// codeset and modifier, except @latin, which becomes the script Latn. C, POSIX and no locale give
// "en". Worked example: "pt_BR:pt::en_GB:pt_BR" is split at the colons, the empty item is skipped
// and the repeated pt_BR is dropped, giving pt-BR, pt, en-GB. LC_ALL's ja_JP is ignored.
TEST(NSLocaleTest, PreferredLanguagesComeFromTheEnvironmentInItsOrderOfPrecedence)
{
    const auto none = std::nullopt;
    struct Case {
        std::vector<std::optional<std::string>> environment; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        Languages expected;
    };
    const Case cases[] = {
        { { none, none, none, "de_AT.UTF-8" }, { "de-AT" } },
        { { none, none, "fr_CA.UTF-8", "de_AT.UTF-8" }, { "fr-CA" } },
        { { none, "ja_JP.eucJP", "fr_CA.UTF-8", "de_AT.UTF-8" }, { "ja-JP" } },
        { { "pt_BR:pt::en_GB:pt_BR", "ja_JP", none, "de_AT" }, { "pt-BR", "pt", "en-GB" } },
        { { "", none, none, "de_AT" }, { "de-AT" } }, // an empty list is no list
        { { none, "", "", "it_IT" }, { "it-IT" } }, // nor are empty variables
        { { none, none, none, "C.UTF-8" }, { "en" } },
        { { none, none, none, "POSIX" }, { "en" } },
        { { none, none, none, none }, { "en" } },
        { { none, none, none, "sr_RS.UTF-8@latin" }, { "sr-Latn-RS" } },
        { { none, none, none, "de_DE@euro" }, { "de-DE" } },
        { { none, none, none, "zh_TW.Big5" }, { "zh-TW" } },
    };
    // A single guard covers every case and the override checks below, and it restores the
    // variables when the test ends.
    LocaleEnvironment environment;
    for (const Case& c : cases) {
        environment.use(c.environment);
        EXPECT_EQ(NSLocale::preferredLanguages(), c.expected) << testing::PrintToString(c.expected);
    }

    // A list set for tests wins over the environment until it is emptied again.
    NSLocale::setPreferredLanguagesForTesting({ "de_CH", "ja" });
    // The override is canonicalised too, so de_CH comes back as de-CH.
    EXPECT_EQ(NSLocale::preferredLanguages(), (Languages { "de-CH", "ja" }));
    NSLocale::setPreferredLanguagesForTesting({});
    // With the override emptied, the environment of the last case (zh_TW.Big5) applies again.
    EXPECT_EQ(NSLocale::preferredLanguages(), Languages { "zh-TW" });
}

// The region comes from LC_ALL and then LANG. LANGUAGE and LC_MESSAGES are passed over: in the
// third case it_IT in LC_MESSAGES loses to pt_BR in LANG. A locale without a region, or C, gives
// "".
TEST(NSLocaleTest, TheRegionComesFromTheLocaleOfFormats)
{
    const auto none = std::nullopt;
    struct Case {
        std::vector<std::optional<std::string>> environment; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        std::string expected;
    };
    const Case cases[] = {
        { { none, none, none, "de_AT.UTF-8" }, "AT" },
        { { "fr_CA", "ja_JP.UTF-8", "it_IT", "de_AT" }, "JP" }, // the languages say nothing of it
        { { none, none, "it_IT", "pt_BR" }, "BR" },
        { { none, none, none, "de" }, "" },
        { { none, none, none, "C.UTF-8" }, "" },
        { { none, none, none, none }, "" },
    };
    LocaleEnvironment environment;
    for (const Case& c : cases) {
        environment.use(c.environment);
        EXPECT_EQ(NSLocale::currentRegionCode(), c.expected) << c.expected;
    }
    NSLocale::setCurrentRegionCodeForTesting("CH");
    EXPECT_EQ(NSLocale::currentRegionCode(), "CH");
    // The last case also leaves every variable unset, which itself gives "".
    NSLocale::setCurrentRegionCodeForTesting("");
    EXPECT_EQ(NSLocale::currentRegionCode(), "");
}

// Underscores become hyphens, the region is uppercased and the script is kept. The language code
// is the first subtag of the canonical form, and input that is empty or only a separator yields ""
// for both.
TEST(NSLocaleTest, IdentifiersAndLanguageCodes)
{
    struct Case {
        const char* identifier;
        const char* canonical;
        const char* languageCode;
    };
    const Case cases[] = {
        { "de-AT", "de-AT", "de" },
        { "de_AT", "de-AT", "de" },
        { "pt-br", "pt-BR", "pt" },
        { "zh-Hans", "zh-Hans", "zh" },
        { "zh_Hant_TW", "zh-Hant-TW", "zh" },
        { "en", "en", "en" },
        { "iw_IL", "he-IL", "he" }, // a deprecated code comes out as its replacement
        { "", "", "" },
        { "-", "", "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSLocale::canonicalLanguageIdentifier(c.identifier), c.canonical) << c.identifier;
        EXPECT_EQ(NSLocale::languageCodeForLocaleIdentifier(c.identifier), c.languageCode) << c.identifier;
    }
    // Longer than any locale name ICU can hold: refused, never truncated into another locale.
    EXPECT_EQ(NSLocale::languageCodeForLocaleIdentifier("de-" + std::string(300, 'a')), "");
}

// A bundle of string tables in a temporary folder, with the user's languages set; both are put
// back afterwards.
class BundleLocalizationTest : public testing::Test {
protected:
    // Strings is created first because several tests write tables into it. Changing the main
    // bundle alters state shared with every other user of mainBundle().
    BundleLocalizationTest()
    {
        fs::create_directories(folder / "Strings");
        bundle.setResourceDirectory(folder.path().string());
    }
    // previousDirectory is initialised after bundle and before this constructor's body changes the
    // directory, so it holds the value from before the test.
    ~BundleLocalizationTest() override
    {
        bundle.setResourceDirectory(previousDirectory);
    }

    // Keys and values are pasted in without escaping, so entries must not contain XML markup
    // characters.
    static std::string table(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        for (const auto& [key, value] : entries)
            xml += "<key>" + key + "</key><string>" + value + "</string>";
        return xml + "</dict></plist>";
    }

    NSBundle& bundle = NSBundle::mainBundle();
    const std::string previousDirectory = bundle.resourceDirectory();
    tavric::test::TemporaryFolder folder;
};

TEST_F(BundleLocalizationTest, PreferredLocalizationsFollowTheUsersLanguages)
{
    writeTextFile(folder / "Localizable_de.strings", table({}));
    writeTextFile(folder / "Strings/Localizable_ja.strings", table({}));
    writeTextFile(folder / "Strings/Localizable_pt.strings", table({}));
    writeTextFile(folder / "Strings/Localizable_pt-BR.strings", table({}));
    writeTextFile(folder / "Strings/Localizable_zh_Hans.strings", table({}));
    writeTextFile(folder / "Strings/Other_fr.strings", table({})); // not the default table
    // Only Localizable tables count, from both folders. "en" appears without a table of its own,
    // and suffixes are kept as written (zh_Hans, not zh-Hans).
    EXPECT_EQ(bundle.localizations(), (Languages { "de", "en", "ja", "pt", "pt-BR", "zh_Hans" }));

    struct Case {
        Languages preferred;
        Languages expected;
    };
    // Each preferred language adds at most one match, in preference order. fr-FR finds nothing, so
    // the second case gives de, en, and the repeated de match in the last case collapses to one
    // entry.
    const Case cases[] = {
        { { "ja-JP", "de-AT" }, { "ja", "de" } },
        { { "fr-FR", "de-DE", "en-US" }, { "de", "en" } },
        { { "pt-BR" }, { "pt-BR" } }, // its own identifier before the plain language
        { { "pt-PT" }, { "pt" } },
        { { "zh-Hans-CN" }, { "zh_Hans" } }, // by language code when nothing closer exists
        { { "fr", "it" }, { "en" } }, // the development language when nothing matches
        { { "de", "de-CH" }, { "de" } },
    };
    for (const Case& c : cases) {
        // The override is left set when the test ends.
        NSLocale::setPreferredLanguagesForTesting(c.preferred);
        EXPECT_EQ(bundle.preferredLocalizations(), c.expected) << testing::PrintToString(c.preferred);
    }
}

TEST_F(BundleLocalizationTest, LocalizedStringsComeFromTheTableOfTheActiveLocalization)
{
    // Localizable is the table used when no table name, or an empty one, is given.
    writeTextFile(folder / "Strings/Localizable_de.strings", table({ { "Cancel", "Abbrechen" }, { "OK", "" } }));
    writeTextFile(folder / "Strings/Menu_de.strings", table({ { "Cancel", "Zurück" } }));

    NSLocale::setPreferredLanguagesForTesting({ "de-AT" });
    EXPECT_EQ(NSLocalizedString("Cancel"), "Abbrechen");
    EXPECT_EQ(bundle.localizedStringForKey_value_table("Cancel", "", "Menu"), "Zurück");
    EXPECT_EQ(NSLocalizedString("OK"), ""); // an empty translation is still a translation
    // A missing key returns the given value when there is one, otherwise the key; a missing table
    // behaves the same way.
    EXPECT_EQ(NSLocalizedString("Save"), "Save");
    EXPECT_EQ(bundle.localizedStringForKey_value_table("Save", "Store", ""), "Store");
    EXPECT_EQ(bundle.localizedStringForKey_value_table("Cancel", "", "Missing"), "Cancel");

    NSLocale::setPreferredLanguagesForTesting({ "en-GB", "de" });
    // en-GB matches the development language first, and since it has no table the key comes back
    // even though de is also preferred.
    EXPECT_EQ(NSLocalizedString("Cancel"), "Cancel");
}

// The bundle caches both the tables it has read and its list of localizations, and only
// setResourceDirectory drops them, even when it is given the same path again.
TEST_F(BundleLocalizationTest, TablesAreReadOnceUntilTheDirectoryIsSetAgain)
{
    NSLocale::setPreferredLanguagesForTesting({ "de" });
    writeTextFile(folder / "Localizable_de.strings", table({ { "Cancel", "Abbrechen" } }));
    EXPECT_EQ(NSLocalizedString("Cancel"), "Abbrechen");

    writeTextFile(folder / "Localizable_de.strings", table({ { "Cancel", "Zurück" } }));
    writeTextFile(folder / "Localizable_fr.strings", table({}));
    EXPECT_EQ(NSLocalizedString("Cancel"), "Abbrechen");
    EXPECT_EQ(bundle.localizations(), (Languages { "de", "en" }));

    bundle.setResourceDirectory(folder.path().string());
    EXPECT_EQ(NSLocalizedString("Cancel"), "Zurück");
    EXPECT_EQ(bundle.localizations(), (Languages { "de", "en", "fr" }));
}

TEST_F(BundleLocalizationTest, AnUnreadableTableLeavesTextsUntranslatedAndIsLoggedOnce)
{
    NSLocale::setPreferredLanguagesForTesting({ "de" });
    // Written in the old quoted-strings syntax rather than as a plist, so the table cannot be
    // read.
    writeTextFile(folder / "Localizable_de.strings", "\"Cancel\" = \"Abbrechen\";");
    SystemLogCapture log;
    EXPECT_EQ(NSLocalizedString("Cancel"), "Cancel");
    EXPECT_EQ(bundle.localizedStringForKey_value_table("Save", "Store", ""), "Store");
    // Both lookups reach the unreadable table, yet only one log entry names it.
    EXPECT_EQ(log.count("Localizable_de.strings"), 1u);
}

} // namespace

// Lookups search the resource directory before the built one. Clearing the built directory makes
// resources found only there disappear. The previous built directory is restored at the end, and
// the EXPECTs above do not return early.
TEST_F(BundleLocalizationTest, ResourcesTheBuildMakesAreFoundAfterThoseOfTheDirectory)
{
    const std::string previousBuilt = bundle.builtResourceDirectory();
    tavric::test::TemporaryFolder built;
    writeTextFile(built / "currentGitSHA", "abc123");
    writeTextFile(built / "Info.plist", "built");
    writeTextFile(folder / "Info.plist", "source");
    bundle.setBuiltResourceDirectory(built.path().string());
    EXPECT_EQ(bundle.contentsOfResource("currentGitSHA"), "abc123");
    EXPECT_EQ(bundle.contentsOfResource("Info", "plist"), "source") << "the directory's own comes first";
    bundle.setBuiltResourceDirectory("");
    EXPECT_FALSE(bundle.contentsOfResource("currentGitSHA"));
    bundle.setBuiltResourceDirectory(previousBuilt);
}
