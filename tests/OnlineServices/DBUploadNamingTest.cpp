/*
 * Checks the naming rules used when uploading a picture to a Dropbox folder. They cover the
 * proposed numbered name, the name actually sent, which typed names are refused, how folder paths
 * are judged and tidied, and the path helpers. Each test walks a table of cases under
 * SCOPED_TRACE, so a failure names its case. The folder selector's filter for a listing is checked
 * here too, and it keeps only the paths those rules accept.
 */
#include "DBFolderSelectorController.h"
#include "DBUploadNaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Problem = DBUploadNaming::NameProblem;

namespace {

// Builds zero-padded names from first to last inclusive; 1 to 999 fills every three-digit number.
std::vector<std::string> numberedNames(int first, int last)
{
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Tavric%03d.jpg", i);
        names.emplace_back(name);
    }
    return names;
}

} // namespace

TEST(DBUploadNamingTest, TheProposalIsTheFirstFreeNumberedNameWithTheExactExtension)
{
    struct Case {
        const char* name;
        std::vector<std::string> filenames;
        std::string proposal;
        bool taken;
    };
    // The proposal is the lowest free number from 001. Names are compared case-sensitively and a
    // duplicate counts once, so "Tavric001.JPG" leaves 001 free. With 001 through 999 all present,
    // the result is Tavric999.jpg marked as taken.
    const Case cases[] = {
        { "an empty folder", {}, "Tavric001.jpg", false },
        { "after 001 and 002", { "Tavric001.jpg", "Tavric002.jpg" }, "Tavric003.jpg", false },
        { "a gap is filled", { "Tavric001.jpg", "Tavric003.jpg" }, "Tavric002.jpg", false },
        { "an upper-case extension is another name", { "Tavric001.JPG" }, "Tavric001.jpg", false },
        { "a name twice counts once", { "Tavric001.jpg", "Tavric001.jpg" }, "Tavric002.jpg", false },
        { "all numbers taken", numberedNames(1, 999), "Tavric999.jpg", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extension is passed without a leading dot.
        const auto proposal = DBUploadNaming::proposedFilename(c.filenames, "jpg");
        EXPECT_EQ(proposal.name, c.proposal);
        EXPECT_EQ(proposal.taken, c.taken);
    }
}

TEST(DBUploadNamingTest, TheUploadNameGetsTheExtensionUnlessItEndsInItExactly)
{
    struct Case {
        const char* typed;
        const char* proposal;
        const char* sent;
    };
    // The extension is added unless the typed name ends in ".jpg" exactly, and an empty typed name
    // sends the proposal unchanged. A trailing dot gives "Boats..jpg", and a name that is only
    // ".jpg" still gets the extension added, giving ".jpg.jpg".
    const Case cases[] = {
        { "", "Tavric003.jpg", "Tavric003.jpg" },
        { "Boats", "Tavric003.jpg", "Boats.jpg" },
        { "Boats.jpg", "Tavric003.jpg", "Boats.jpg" },
        { "Boats.jpeg", "Tavric003.jpg", "Boats.jpeg.jpg" },
        { "Boats.JPG", "Tavric003.jpg", "Boats.JPG.jpg" },
        { "Boats.", "", "Boats..jpg" },
        { ".jpg", "", ".jpg.jpg" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(DBUploadNaming::uploadFilename(c.typed, c.proposal, "jpg"), c.sent);
    }
}

TEST(DBUploadNamingTest, ATypedNameThatWouldLeaveTheFolderOrCannotBeStoredIsRefused)
{
    struct Case {
        const char* name;
        std::string text;
        Problem problem;
    };
    // Refused: a slash, a backslash, NUL, any ASCII control, DEL and the C1 control byte pair, as
    // well as "." and ".." as whole names; "..jpg" is allowed. The limit counts bytes, not
    // letters: 251 + 4 = 255 passes, 252 + 4 = 256 fails, and 128 two-byte sequences make 256
    // bytes and also fail.
    const Case cases[] = {
        { "a plain name", "Holiday 2026.jpg", Problem::none },
        { "dots inside a name", "..jpg", Problem::none },
        { "letters outside ASCII", "Ferien \xC3\xBC\xE2\x80\x94 Br\xC3\xBC" "cke.jpg", Problem::none },
        { "a parent folder", "../x", Problem::separatorOrControl },
        { "a subfolder", "a/b.jpg", Problem::separatorOrControl },
        { "a backslash", "a\\b.jpg", Problem::separatorOrControl },
        { "NUL", std::string("a\0b.jpg", 7), Problem::separatorOrControl },
        { "a tab", "a\tb", Problem::separatorOrControl },
        { "a line break", "a\nb", Problem::separatorOrControl },
        { "DEL", "a\x7F", Problem::separatorOrControl },
        { "a C1 control (NEL)", "a\xC2\x85", Problem::separatorOrControl },
        { "the folder itself", ".", Problem::dotName },
        { "the parent", "..", Problem::dotName },
        { "255 bytes", std::string(251, 'a') + ".jpg", Problem::none },
        { "256 bytes", std::string(252, 'a') + ".jpg", Problem::tooLong },
        { "128 two-byte letters", [] {
              std::string text;
              for (int i = 0; i < 128; ++i)
                  text += "\xC3\xA9";
              return text;
          }(),
          Problem::tooLong },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DBUploadNaming::problemWithFilename(c.text), c.problem);
        // Every problem other than none has a non-empty message, and none has an empty one.
        EXPECT_EQ(DBUploadNaming::messageForProblem(c.problem).empty(), c.problem == Problem::none);
    }
}

TEST(DBUploadNamingTest, FolderPathsAreCheckedAndStandardisedWithoutResolvingParents)
{
    struct Case {
        const char* path;
        bool acceptable;
        const char* standardized;
    };
    // A path is acceptable only if it is absolute, is not the root, and has no empty, "." or ".."
    // parts. Standardising merges repeated slashes and drops a trailing one, but keeps "." and
    // "..": "///Photos//" becomes "/Photos" and "//" becomes "/".
    const Case cases[] = {
        { "/Photos", true, "/Photos" },
        { "/Photos/Tavric 2026", true, "/Photos/Tavric 2026" },
        { "/", false, "/" },
        { "", false, "" },
        { "relative/path", false, "relative/path" },
        { "/a/../b", false, "/a/../b" },
        { "/a/./b", false, "/a/./b" },
        { "/..", false, "/.." },
        { "/a//b", false, "/a/b" },
        { "/a/", false, "/a" },
        { "//", false, "/" },
        { "///Photos//", false, "/Photos" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DBUploadNaming::isAcceptableFolderPath(c.path), c.acceptable);
        EXPECT_EQ(DBUploadNaming::standardizedPath(c.path), c.standardized);
    }
}

TEST(DBUploadNamingTest, TheSelectorShowsOnlyCheckedFolderPathsSortedByNameWithoutCase)
{
    // Only acceptable paths survive; "/Photos/" is dropped for its trailing slash. The rest are
    // sorted ignoring case, and the sort is stable for names that compare equal.
    const std::vector<std::string> listed { "/zebra", "/Photos/", "/Archive", "relative", "/b/../c", "/x//y", "/apples", "/.", "/Bananas" };
    EXPECT_EQ(DBFolderSelectorController::subdirectoriesFromListing(listed),
              (std::vector<std::string> { "/apples", "/Archive", "/Bananas", "/zebra" }));
    // Equal names keep the listing's order.
    EXPECT_EQ(DBFolderSelectorController::subdirectoriesFromListing({ "/a/Same", "/b/same" }),
              (std::vector<std::string> { "/a/Same", "/b/same" }));
}

TEST(DBUploadNamingTest, PathPartsFollowThePlatformsStringRules)
{
    // Appending to "/" adds no second slash. The last component ignores a trailing slash and is
    // "/" for the root. The extension comes only from the last component and keeps its case.
    EXPECT_EQ(DBUploadNaming::stringByAppendingPathComponent("/", "a.jpg"), "/a.jpg");
    EXPECT_EQ(DBUploadNaming::stringByAppendingPathComponent("/Photos/Tavric", "a.jpg"), "/Photos/Tavric/a.jpg");
    EXPECT_EQ(DBUploadNaming::lastPathComponent("/Photos/Tavric/"), "Tavric");
    EXPECT_EQ(DBUploadNaming::lastPathComponent("/"), "/");
    EXPECT_EQ(DBUploadNaming::pathExtension("/a.b/c"), "");
    EXPECT_EQ(DBUploadNaming::pathExtension("c.tar.JPG"), "JPG");
}
