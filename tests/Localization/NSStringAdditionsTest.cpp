#include "LocalizationFixture.h"
#include "NSStringAdditions.h"
#include "UTF8Text.h"

#include <gtest/gtest.h>

using platform::NSLocale;
using platform::UIDevice;

namespace {

using NSStringAdditionsTest = tavric::test::LocalizationFixture;

struct Expansion {
    const char* text;
    const char* expected;
};

void expectExpansions(std::initializer_list<Expansion> cases)
{
    for (const Expansion& c : cases)
        EXPECT_EQ(NSStringAdditions::stringByExpandingPlaceholders(c.text), c.expected) << c.text;
}

// On the computer the program is made for, texts name the program alone, and no tablet.
TEST_F(NSStringAdditionsTest, PlaceholdersExpandOnTheComputer)
{
    expectExpansions({
        { "Hi,<br>I made this image using {APPONDEVICE}.<br>Enjoy!",
          "Hi,<br>I made this image using Tavric.<br>Enjoy!" },
        { "Created with {HASHTAG}", "Created with #Tavric" },
        { "{APPNAME} could not reach {APPNAME}'s server.",
          "Tavric could not reach Tavric's server." },
        { "{APPSHORTNAME} on {DEVICE}{DEVICE}", "Tavric on computercomputer" },
        // Literal and case-sensitive: near misses stay as they are.
        { "{appname} {APPNAME {APP NAME} APPNAME}", "{appname} {APPNAME {APP NAME} APPNAME}" },
        { "Nothing to expand.", "Nothing to expand." },
        { "", "" },
    });
}

TEST_F(NSStringAdditionsTest, AnotherDeviceIsNamedAfterTheApplication)
{
    UIDevice::currentDevice().setModelForTesting("iPhone");
    expectExpansions({
        { "I made this image using {APPONDEVICE}.", "I made this image using Tavric on my iPhone." },
        { "{APPONDEVICE} / {APPONDEVICE}", "Tavric on my iPhone / Tavric on my iPhone" },
        { "{DEVICE}", "iPhone" },
    });
}

TEST_F(NSStringAdditionsTest, TheDevicePhraseIsLookedUpInTheActiveLanguage)
{
    // A translation may bring in any placeholder; the later steps expand it.
    writeStringTable("Strings/Localizable_de.strings",
                     { { "{APPNAME} on my {DEVICE}", "{APPSHORTNAME} auf meinem {DEVICE} {HASHTAG}" } });
    NSLocale::setPreferredLanguagesForTesting({ "de-DE" });

    UIDevice::currentDevice().setModelForTesting("iPod touch");
    EXPECT_EQ(NSStringAdditions::stringByExpandingPlaceholders("Erstellt mit {APPONDEVICE}."),
              "Erstellt mit Tavric auf meinem iPod touch #Tavric.");

    // On the computer the phrase is not needed at all.
    UIDevice::currentDevice().setModelForTesting("computer");
    EXPECT_EQ(NSStringAdditions::stringByExpandingPlaceholders("Erstellt mit {APPONDEVICE}."),
              "Erstellt mit Tavric.");
}

TEST(NSStringTests, ContainsBeginsWithAndEndsWith)
{
    struct Case {
        const char* text;
        const char* part;
        bool contains, beginsWith, endsWith;
    };
    const Case cases[] = {
        { "Photos/2020", "Photos", true, true, false },
        { "Photos/2020", "2020", true, false, true },
        { "Photos/2020", "/", true, false, false },
        { "Photos/2020", "", false, true, true }, // empty: contained nowhere, begins and ends everything
        { "", "", false, true, true },
        { "ab", "abc", false, false, false },
        { "Fotos für Sie", "für", true, false, false },
        { "photos", "Photos", false, false, false }, // case matters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.part);
        EXPECT_EQ(NSStringAdditions::contains(c.text, c.part), c.contains);
        EXPECT_EQ(NSStringAdditions::beginsWith(c.text, c.part), c.beginsWith);
        EXPECT_EQ(NSStringAdditions::endsWith(c.text, c.part), c.endsWith);
    }
}

TEST(NSStringTests, TruncationsCutBetweenCharacters)
{
    struct Case {
        std::string text;
        std::string end, front;
    };
    const Case cases[] = {
        { "abcdef", "abcd…", "…cdef" },
        { "abc", "a…", "…c" },
        { "ab", "…", "…" },
        { "a", "…", "…" },
        { "", "…", "…" },
        { "é", "…", "…" },
        { "Grüße", "Grü…", "…üße" },
        { "日本語テキスト", "日本語テキ…", "…語テキスト" },
        // One character each, although several code points: an accent written as a combining
        // mark, a thumb with a skin tone, a flag, CR LF.
        { "xe\u0301yz", "xe\u0301…", "…yz" },
        { "a👍🏽bc", "a👍🏽…", "…bc" },
        { "🇩🇪🇫🇷🇮🇹", "🇩🇪…", "…🇮🇹" },
        { "a\r\nbc", "a\r\n…", "…bc" },
        // A byte outside UTF-8 is a character of its own and stays as it was.
        { "ab\xff", "a…", "…\xff" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NSStringAdditions::stringByTruncatingWithEllipsis(c.text), c.end);
        EXPECT_EQ(NSStringAdditions::stringByFrontTruncatingWithEllipsis(c.text), c.front);
    }
    EXPECT_EQ(NSStringAdditions::characterCount("a👍🏽🇩🇪e\u0301\r\n"), 5u);
    EXPECT_EQ(NSStringAdditions::characterCount(""), 0u);

    // Truncated again and again, a text of every kind of character stays valid UTF-8.
    std::string end = "Ångström 日本 👍🏽🇩🇪 e\u0301 ☃", front = end;
    while (end != "…") {
        end = NSStringAdditions::stringByTruncatingWithEllipsis(end);
        front = NSStringAdditions::stringByFrontTruncatingWithEllipsis(front);
        EXPECT_TRUE(platform::isValidUTF8(end)) << end;
        EXPECT_TRUE(platform::isValidUTF8(front)) << front;
    }
}

TEST(NSStringTests, RawImageTypesAndUUIDs)
{
    for (const char* raw : { "public.camera-raw-image", "com.adobe.raw-image", "com.canon.cr3-raw-image",
                             "com.sony.arw-raw-image", "COM.Nikon.RAW-image" })
        EXPECT_TRUE(NSStringAdditions::isRawImageUTI(raw)) << raw;
    for (const char* other : { "public.jpeg", "public.heic", "public.image", "", "public.camera-raw-image.x",
                               "com.example.raw-image" })
        EXPECT_FALSE(NSStringAdditions::isRawImageUTI(other)) << other;

    const std::string uuid = NSStringAdditions::stringWithNewUUID();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << uuid;
    EXPECT_NE(NSStringAdditions::stringWithNewUUID(), uuid);
}

} // namespace
