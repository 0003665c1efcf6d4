/*
 * Checks the wording users read. It gathers the tutorial slides, the English string table, the
 * desktop entry and every help page from the bundle's resource folder, then searches each one,
 * ignoring case, for British spellings. A second test checks that the footnotes of six settings
 * end in a full stop, and pins the exact text of one of them.
 */
#include "MultiValueSettingItem.h"
#include "NSBundle.h"
#include "SettingItem.h"
#include "SettingsTable.h"
#include "SubMenuSettingItem.h"
#include "ToggleSettingItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Works byte by byte; the cast to unsigned char keeps bytes above 127 in the range tolower
// accepts.
std::string lowerCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Reads the file whole, as raw bytes; a file that cannot be opened yields an empty string, which
// the caller's ASSERT_FALSE then reports.
std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words a user reads in the help pages, the tutorial, the string table and the desktop entry
// are spelt as the rest of the program's words are: American ("colored", "Color temp.",
// "Favorites"). The desktop entry's search keywords keep both spellings, so that either finds it.
TEST(UserTextSpelling, EveryTextForUsersIsSpeltTheAmericanWay)
{
    const std::filesystem::path resources = platform::NSBundle::mainBundle().resourceDirectory();
    std::vector<std::filesystem::path> files = { resources / "tutorial" / "slidesText.json", resources / "Localizable_en.strings",
                                                 resources / "Desktop" / "tavric.desktop" };
    // Every entry of the help folder is searched, whatever its extension.
    for (const auto& page : std::filesystem::directory_iterator(resources / "help"))
        files.push_back(page.path());
    // Stems rather than whole words, so "organis" matches organise, organised and organisation
    // alike.
    const char* british[] = { "colour", "favourite", "centre", "behaviour", "cancelled", "organis", "recognis",
                              "customis", "licence", "dialogue", "catalogue", "honour", "neighbour" };
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::string text = contentsOf(file);
        ASSERT_FALSE(text.empty());
        // Lines starting "Keywords=" are left out of the search because they carry both spellings
        // on purpose; every other line is kept with its line break.
        if (file.extension() == ".desktop") {
            std::string shown;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                if (!line.starts_with("Keywords="))
                    shown += line + "\n";
            text = shown;
        }
        const std::string lower = lowerCased(text);
        for (const char* word : british)
            EXPECT_EQ(lower.find(word), std::string::npos) << word << " near: " << lower.substr(lower.find(word) - std::min<size_t>(40, lower.find(word)), 80);
    }
}

// Each setting's footnote is a whole sentence, full stop included.
TEST(UserTextSpelling, EverySettingsFootnoteEndsWithAFullStop)
{
    const std::shared_ptr<SettingItem> settings[] = { SettingsTable::brushMonitorSetting(), SettingsTable::brushTipVisibleSetting(),
                                                      SettingsTable::applePencilSettings(), SettingsTable::saveCapturedPhotosSetting(),
                                                      SettingsTable::preserveMetadataSetting(), SettingsTable::leftieModeSetting() };
    for (const auto& setting : settings) {
        ASSERT_TRUE(setting);
        SCOPED_TRACE(setting->title());
        // A setting with no footnote passes; only a footnote that is present must end with a full
        // stop.
        if (!setting->description().empty()) {
            EXPECT_TRUE(setting->description().ends_with(".")) << setting->description();
        }
    }
    EXPECT_EQ(SettingsTable::leftieModeSetting()->description(),
              "Turn on if you are left handed. It affects the positioning of the brush monitor.");
}

} // namespace
