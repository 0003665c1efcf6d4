#include "NSStringPathAdditions.h"
#include "QMUIAppearance.h"
#include "UIFont.h"
#include "UTF8Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::CGFloat;

namespace {

class NSStringPathAdditionsTest : public testing::Test {
protected:
    CGFloat width(const std::string& text) const { return QMUIAppearance::sizeForText_font(text, font).width; }
    std::optional<std::string> fit(const std::string& path, CGFloat maximum) const
    {
        return NSStringPathAdditions::fitPathToWidth_font(path, maximum, font);
    }

    std::shared_ptr<platform::UIFont> font = QMUIAppearance::uiFontWithSize(15);
};

TEST_F(NSStringPathAdditionsTest, PathComponentsAndTheirWidth)
{
    using Components = std::vector<std::string>;
    EXPECT_EQ(NSStringPathAdditions::pathComponents("/Photos/2020/"), (Components { "/", "Photos", "2020" }));
    EXPECT_EQ(NSStringPathAdditions::pathComponents("a//b"), (Components { "a", "b" }));
    EXPECT_EQ(NSStringPathAdditions::pathComponents("//"), (Components { "/" }));
    EXPECT_TRUE(NSStringPathAdditions::pathComponents("").empty());
    EXPECT_DOUBLE_EQ(NSStringPathAdditions::widthOfPathFromComponents_font({ "Photos", "2020" }, font), width("Photos/2020"));
}

TEST_F(NSStringPathAdditionsTest, PathsThatFitOrCannotShrink)
{
    EXPECT_EQ(fit("", 100), std::nullopt);
    EXPECT_EQ(fit("/", 1), "/");
    // A single component is returned whole, however wide.
    EXPECT_EQ(fit("/Photos", 1), "Photos");
    EXPECT_EQ(fit("/Photos/2020/Holiday", 1000), "Photos/2020/Holiday");
    // Not even one character each fits.
    EXPECT_EQ(fit("Photos/2020", 1), std::nullopt);
    EXPECT_EQ(fit("Apps/Tavric/Exports/2020", 1), std::nullopt);
}

TEST_F(NSStringPathAdditionsTest, TwoComponentsShortenTheLongerOneFirst)
{
    // The first loses characters at its end, the last at its start, one a pass, the longer one
    // first; each case's width is exactly its expected result's, so earlier passes do not fit.
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        { "Holidays2020/abc", "Holida…/abc" },
        { "abc/Holidays2020", "abc/…days2020" },
        { "abcdefgh/uvwxyz12", "abcd…/…yz12" },
        { "Größenänderung/Bilder", "Größ…/…lder" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit(c.path, width(c.expected)), c.expected) << c.path;
}

TEST_F(NSStringPathAdditionsTest, MiddleComponentsShortenFirstThenGoThenTheEnds)
{
    // The middle's width is judged as the ends' width plus the middle's (without the slashes
    // between them).
    auto middleBudget = [&](const std::string& ends, const std::string& middle) { return width(ends) + width(middle); };

    // Every middle component down to the longest's length minus one, then minus two...
    EXPECT_EQ(fit("Apps/Tavric Exports/Holiday/x", middleBudget("Apps/x", "Tavric Ex…/Holiday")),
              "Apps/Tavric Ex…/Holiday/x");
    EXPECT_EQ(fit("Apps/Tavric Exports/Holidays/x", middleBudget("Apps/x", "Tavri…/Holid…")), "Apps/Tavri…/Holid…/x");

    // ...down to two characters; then only the first middle component stays.
    EXPECT_EQ(fit("Apps/Tavric/Exports/Holiday/x", middleBudget("Apps/x", "…")), "Apps/…/x");

    // Then the ends shorten, the whole path measured.
    EXPECT_EQ(fit("Applications/Tavric/Exports/Holiday/xyz", width("Appl…/…/xyz")), "Appl…/…/xyz");
}

TEST_F(NSStringPathAdditionsTest, ShorteningNeverCutsACharacter)
{
    const std::string path = "Größenänderung/日本語のフォルダ名/😀👍🏽🇩🇪 Ferien/Überblick";
    for (CGFloat maximum = 20; maximum < width(path); maximum += 7) {
        const auto fitted = fit(path, maximum);
        if (!fitted)
            continue;
        EXPECT_TRUE(platform::isValidUTF8(*fitted)) << maximum;
        EXPECT_LE(width(*fitted), maximum + width("//")) << *fitted;
    }
}

} // namespace
