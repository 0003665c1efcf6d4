/*
 * Tests NSBundleAdditions against a main bundle in a temporary folder. The bundle holds German and
 * Japanese string tables, a plain and a German help page, and a tutorial file. The tests cover
 * which localisation is active for a given list of preferred languages and which resource path is
 * returned: the `_de` page when running in German, otherwise the plain file. They also check that
 * a missing file gives nullopt and that only the directory variant logs it to CrashReporter.
 * Further checks cover NSLocalizedString through changes of language and of folder, and the
 * reduction of identifiers to short language codes.
 */
#include "CrashReporter.h"
#include "LocalizationFixture.h"
#include "NSBundleAdditions.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::CrashReporter;
using platform::NSLocale;
namespace fs = std::filesystem;

namespace {

class NSBundleAdditionsTest : public tavric::test::LocalizationFixture {
protected:
    NSBundleAdditionsTest()
    {
        // The empty tables give the bundle German and Japanese localisations; French has none and
        // runs in English.
        writeStringTable("Strings/Localizable_de.strings", {});
        writeStringTable("Strings/Localizable_ja.strings", {});
        writeFile("Help/help.html", "help");
        writeFile("Help/help_de.html", "Hilfe");
        writeFile("Tutorial/slidesText.json", "[]");
        // CrashReporter is reset on both sides of each test, so its log lines are only those this
        // test caused, and the single-line count below is exact.
        CrashReporter::shared().reset();
    }
    ~NSBundleAdditionsTest() override { CrashReporter::shared().reset(); }

    // Expected paths are absolute strings under the temporary folder, compared as text.
    std::string path(const std::string& relativePath) const { return (folder / relativePath).string(); }
};

TEST_F(NSBundleAdditionsTest, TheLocalizedFileIsPreferredWhenTheApplicationRunsInItsLanguage)
{
    NSLocale::setPreferredLanguagesForTesting({ "de-AT", "en" });
    // The region is dropped: "de-AT" runs the German localisation.
    EXPECT_EQ(NSBundleAdditions::activeLocalizationCode(), "de");
    EXPECT_EQ(NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory(bundle, "help", "html", "Help"),
              path("Help/help_de.html"));
    // Without a directory, resources in the bundle's folders are found as well.
    EXPECT_EQ(NSBundleAdditions::qmPathForLocalizedResource_ofType(bundle, "help", "html"), path("Help/help_de.html"));
    // A file with no localised variant is still found, here in the Tutorial folder.
    EXPECT_EQ(NSBundleAdditions::qmPathForLocalizedResource_ofType(bundle, "slidesText", "json"),
              path("Tutorial/slidesText.json"));

    // With the German page gone, the same lookup falls back to the plain page.
    fs::remove(folder / "Help/help_de.html");
    EXPECT_EQ(NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory(bundle, "help", "html", "Help"),
              path("Help/help.html"));
    // Successful lookups write nothing to the log.
    EXPECT_TRUE(CrashReporter::shared().logLines().empty());
}

TEST_F(NSBundleAdditionsTest, OtherLanguagesGetThePlainFile)
{
    // French has no localisation: the application runs in English, with help_de.html beside it.
    NSLocale::setPreferredLanguagesForTesting({ "fr-FR" });
    EXPECT_EQ(NSBundleAdditions::activeLocalizationCode(), "en");
    // The native code comes from the first preferred language even though no localisation exists
    // for it.
    EXPECT_EQ(NSBundleAdditions::usersNativeLanguageCode(), "fr");
    EXPECT_EQ(NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory(bundle, "help", "html", "Help"),
              path("Help/help.html"));
}

TEST_F(NSBundleAdditionsTest, AMissingFileIsAbsentAndTheDirectoryVariantLogsIt)
{
    NSLocale::setPreferredLanguagesForTesting({ "de" });
    // The lookup without a directory reports a missing file only through nullopt, with no log
    // line.
    EXPECT_EQ(NSBundleAdditions::qmPathForLocalizedResource_ofType(bundle, "missing", "html"), std::nullopt);
    EXPECT_TRUE(CrashReporter::shared().logLines().empty());

    // In another directory than the one holding the page.
    EXPECT_EQ(NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory(bundle, "help", "html", "Tutorial"),
              std::nullopt);
    // The message begins with the method name and "line", and ends after " $ " with the file,
    // extension and directory; the part in between is not checked.
    const auto lines = CrashReporter::shared().logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory line "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" $ Failed to find file help with extension html in directory Tutorial"))
        << lines[0];
}

// The bundle keeps the localizations it last worked out: each change of language or of folder
// must still reach the strings.
TEST_F(NSBundleAdditionsTest, LocalizedStringsFollowEveryChangeOfLanguageAndOfFolder)
{
    writeStringTable("Strings/Localizable_de.strings", { { "Photo", "Foto" } });
    writeStringTable("Strings/Localizable_ja.strings", { { "Photo", "写真" } });
    // With "ja-JP" listed before "de", Japanese wins. French has no table, so the key itself comes
    // back.
    const std::pair<std::vector<std::string>, const char*> steps[] = {
        { { "de-AT" }, "Foto" }, { { "ja-JP", "de" }, "写真" }, { { "fr-FR" }, "Photo" }, { { "de" }, "Foto" },
    };
    for (const auto& [languages, text] : steps) {
        NSLocale::setPreferredLanguagesForTesting(languages);
        EXPECT_EQ(platform::NSLocalizedString("Photo"), text) << languages.front();
    }

    // Another folder whose only translation is Japanese: German falls back to the key.
    tavric::test::TemporaryFolder other;
    // The new folder holds only the Japanese table, so German, still preferred, falls back to the
    // key.
    fs::create_directories(other.path() / "Strings");
    fs::copy_file(folder / "Strings/Localizable_ja.strings", other.path() / "Strings/Localizable_ja.strings");
    bundle.setResourceDirectory(other.path().string());
    EXPECT_EQ(platform::NSLocalizedString("Photo"), "Photo");
    NSLocale::setPreferredLanguagesForTesting({ "ja" });
    EXPECT_EQ(platform::NSLocalizedString("Photo"), "写真");
}

TEST_F(NSBundleAdditionsTest, LanguageCodes)
{
    // Both "-" and "_" separate the parts, and script and region are dropped alike.
    const std::pair<const char*, const char*> cases[] = {
        { "de-AT", "de" }, { "zh-Hans", "zh" }, { "pt-BR", "pt" }, { "de_AT", "de" },
        { "en", "en" },    { "ja-JP", "ja" },   { "zh-Hant-TW", "zh" },
    };
    for (const auto& [identifier, code] : cases)
        EXPECT_EQ(NSBundleAdditions::shortLanguageCodeForLanguage(identifier), code) << identifier;

    // The editor warns a user whose own language differs from the Japanese localisation it runs
    // in: here a French reader whose second language is Japanese.
    NSLocale::setPreferredLanguagesForTesting({ "fr-FR", "ja-JP" });
    EXPECT_EQ(NSBundleAdditions::usersNativeLanguageCode(), "fr");
    // The active localisation is the first preferred language that has one, here Japanese after
    // French.
    EXPECT_EQ(NSBundleAdditions::activeLocalizationCode(), "ja");
    NSLocale::setPreferredLanguagesForTesting({ "ja-JP", "de" });
    EXPECT_EQ(NSBundleAdditions::usersNativeLanguageCode(), "ja");
    EXPECT_EQ(NSBundleAdditions::activeLocalizationCode(), "ja");
}

} // namespace
