/*
 * Tests UILocalizedIndexedCollation for three locales and an empty identifier. It checks which
 * section titles each language gets, which section a string files under, and how items sort.
 * Collations come from collationForLocaleIdentifier. The last test drives currentCollation through
 * NSLocale's test-only preferred languages.
 */
#include "UILocalizedIndexedCollation.h"
#include "NSLocale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Turns sectionForString's index into the title at that index, so each expectation reads as a
// letter rather than a number.
std::string title(const UILocalizedIndexedCollation& collation, const std::string& name)
{
    // The size_t cast indexes sectionTitles directly, so every section returned must lie within
    // the titles.
    return collation.sectionTitles()[size_t(collation.sectionForString(name))];
}

TEST(UILocalizedIndexedCollationTest, EnglishHasTheLettersAndALastSectionForTheRest)
{
    auto collation = UILocalizedIndexedCollation::collationForLocaleIdentifier("en");
    std::vector<std::string> expected;
    for (char c = 'A'; c <= 'Z'; ++c)
        expected.push_back(std::string(1, c));
    // English gets 27 sections: A to Z, then "#" for names that start with no Latin letter.
    expected.push_back("#");
    EXPECT_EQ(collation->sectionTitles(), expected);
    EXPECT_EQ(collation->sectionIndexTitles(), expected);
    // Index titles equal the section titles here, so index 12 ("M") maps straight to section 12.
    EXPECT_EQ(collation->sectionForSectionIndexTitleAtIndex(12), 12);

    // Accented letters file under their base letter. Digits, punctuation, the empty name,
    // Cyrillic, Han and the raw-byte name all land in "#".
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "apple", "A" },
        { "Zebra", "Z" },
        { "Éclair", "E" },
        { "über", "U" },
        { "42nd Street", "#" },
        { "#tag", "#" },
        { "", "#" },
        { "Москва", "#" },
        { "東京", "#" },
        { std::string("\xff\xfe bad"), "#" },
    };
    for (const auto& [name, section] : cases)
        EXPECT_EQ(title(*collation, name), section) << name;
}

TEST(UILocalizedIndexedCollationTest, SortsByTheLanguagesCollationKeepingEqualNamesInOrder)
{
    auto collation = UILocalizedIndexedCollation::collationForLocaleIdentifier("en");
    struct Item {
        std::string name;
        int order;
    };
    // The two "apple" entries (orders 2 and 5) check stability. The eclair/Éclair and apple/Apple
    // pairs check that accents and case only break ties.
    const std::vector<Item> items
        = { { "eclair", 0 }, { "Zoo", 1 }, { "apple", 2 }, { "Éclair", 3 }, { "Apple", 4 }, { "apple", 5 } };
    auto sorted
        = collation->sortedArrayFromArray_collationStringSelector(items, [](const Item& item) { return item.name; });
    std::vector<std::string> names;
    for (const auto& item : sorted)
        names.push_back(item.name + std::to_string(item.order));
    // Case and accents only break ties after the letters, and equal names keep their order.
    EXPECT_EQ(names, (std::vector<std::string> { "apple2", "apple5", "Apple4", "eclair0", "Éclair3", "Zoo1" }));

    // Swedish puts Ö after Z; German files it under O.
    auto swedish = UILocalizedIndexedCollation::collationForLocaleIdentifier("sv");
    auto german = UILocalizedIndexedCollation::collationForLocaleIdentifier("de-AT");
    EXPECT_EQ(title(*swedish, "Östersund"), "Ö");
    // A positive result means the first string sorts after the second.
    EXPECT_GT(swedish->compareString_toString("Östersund", "Zürich"), 0);
    EXPECT_EQ(title(*german, "Österreich"), "O");
    EXPECT_LT(german->compareString_toString("Österreich", "Zürich"), 0);
}

TEST(UILocalizedIndexedCollationTest, ANonLatinAlphabetKeepsTheLatinLetters)
{
    auto japanese = UILocalizedIndexedCollation::collationForLocaleIdentifier("ja");
    const auto& titles = japanese->sectionTitles();
    EXPECT_EQ(titles.front(), "A");
    EXPECT_EQ(titles.back(), "#");
    // The kana section "か" sits alongside the Latin letters, between "A" first and "#" last.
    EXPECT_EQ(title(*japanese, "かさ"), "か");
    EXPECT_EQ(title(*japanese, "Tokyo"), "T");

    // An identifier ICU makes nothing of gives the root alphabet.
    auto unknown = UILocalizedIndexedCollation::collationForLocaleIdentifier("");
    EXPECT_EQ(unknown->sectionTitles().front(), "A");
    EXPECT_EQ(title(*unknown, "m"), "M");
}

TEST(UILocalizedIndexedCollationTest, TheCurrentCollationFollowsThePreferredLanguage)
{
    NSLocale::setPreferredLanguagesForTesting({ "sv" });
    EXPECT_EQ(UILocalizedIndexedCollation::currentCollation()->localeIdentifier(), "sv");
    NSLocale::setPreferredLanguagesForTesting({ "en-GB" });
    EXPECT_EQ(UILocalizedIndexedCollation::currentCollation()->localeIdentifier(), "en-GB");
    // With no change of language, two calls return the same object.
    EXPECT_EQ(UILocalizedIndexedCollation::currentCollation(), UILocalizedIndexedCollation::currentCollation());
}

} // namespace
