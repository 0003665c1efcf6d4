#include "LocalizationFixture.h"
#include "NSStringAdditions.h"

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

TEST_F(NSStringAdditionsTest, PlaceholdersExpandOnAnIPad)
{
    expectExpansions({
        { "Hi,<br>I made this image using {APPONDEVICE}.<br>Enjoy!",
          "Hi,<br>I made this image using Tavric for iPad.<br>Enjoy!" },
        { "Created with {HASHTAG}", "Created with #Tavric" },
        { "{APPNAME} could not reach {APPNAME}'s server.",
          "Tavric for iPad could not reach Tavric for iPad's server." },
        { "{APPSHORTNAME} on {DEVICE}{DEVICE}", "Tavric on iPadiPad" },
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
        { "I made this image using {APPONDEVICE}.", "I made this image using Tavric for iPad on my iPhone." },
        { "{APPONDEVICE} / {APPONDEVICE}", "Tavric for iPad on my iPhone / Tavric for iPad on my iPhone" },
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

    // On the iPad the phrase is not needed at all.
    UIDevice::currentDevice().setModelForTesting("iPad");
    EXPECT_EQ(NSStringAdditions::stringByExpandingPlaceholders("Erstellt mit {APPONDEVICE}."),
              "Erstellt mit Tavric for iPad.");
}

} // namespace
