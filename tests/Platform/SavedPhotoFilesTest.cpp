/*
 * Tests how photos saved through the shared photo library reach the user's pictures folder under
 * time-based names, and how that folder is found. The fixture points HOME at a temporary folder,
 * clears XDG_CONFIG_HOME and XDG_DATA_HOME, runs in UTC and grants add-only authorization, so
 * saved names follow the virtual clock. The save helper writes the bytes to a source file and
 * submits a creation request on the shared library. It then pumps the run loop until the
 * completion handler reports, and returns the primary resource path of the last fetched asset. The
 * tests cover collision naming, the saved-path check, the index after reopening, a sweep that
 * leaves the pictures folder alone, and a crash between writing a file and indexing it.
 */
#include "PHAsset.h"
#include "PHAssetChangeRequest.h"
#include "PHPhotoLibrary.h"
#include "SavedPhotoFiles.h"

#include "ForkedProcess.h"
#include "ImageDecoderTestEncoders.h"
#include "JPEGTestSupport.h"
#include "PhotoLibraryStore.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace {

using namespace tavric::test;
using platform::PHAccessLevel;
using platform::PHAsset;
using platform::PHAssetChangeRequest;
using platform::PHAuthorizationStatus;
using platform::PHPhotoLibrary;
namespace fs = std::filesystem;

// The virtual clock's start, 2023-03-08 20:26:40 in UTC, the zone the tests run in.
const std::string firstName = "Tavric-20230308-202640";

// The user's folders of a test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME inside a temporary
// folder, and the local time zone UTC.
class SavedPhotoFilesTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        // Home must exist before HOME names it, since the folder lookups below look for folders
        // inside it.
        fs::create_directories(home());
        environment.set("HOME", home().string());
        // Unset, the XDG lookups fall back to paths under HOME, so the runner's own settings never
        // leak in.
        environment.set("XDG_CONFIG_HOME", std::nullopt);
        environment.set("XDG_DATA_HOME", std::nullopt);
        // TZ is set before tzset so that local time is UTC and the first saved name equals
        // firstName.
        environment.set("TZ", "UTC");
        ::tzset();
        // The authorization and the library directory are process-wide overrides, so TearDown puts
        // both back before the base fixture ends.
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::AddOnly, PHAuthorizationStatus::Authorized);
    }
    void TearDown() override
    {
        PHPhotoLibrary::resetAuthorizationStatusForTesting();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
        VirtualTimeFixture::TearDown();
    }

    fs::path home() const { return folder / "home"; }
    fs::path libraryFolder() const { return folder / "Library"; }
    fs::path savedFolder() const { return folder / "Pictures" / "Tavric"; }

    // Saves one photo through a change of the shared library; its path, or empty on failure.
    std::string save(const Bytes& bytes)
    {
        // Every call reuses this source path; the saved file's bytes are compared with the input,
        // not with this file.
        const fs::path source = folder / "picture.jpg";
        writeFileBytes(source, bytes);
        // Stays empty until the completion handler runs, which tells "no answer yet" apart from a
        // reported failure.
        std::optional<bool> success;
        PHPhotoLibrary::sharedPhotoLibrary()->performChanges_completionHandler(
            [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(source.string()); },
            [&](bool ok, platform::Error) { success = ok; });
        // The bound uses the steady clock, so it holds whatever the fixture's virtual clock reads.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!success && std::chrono::steady_clock::now() < giveUp)
            loop.runOnce(0.5);
        // A timeout and a reported failure both yield an empty path.
        if (!success.value_or(false))
            return {};
        auto library = PHPhotoLibrary::sharedPhotoLibrary();
        const auto assets = PHAsset::fetchAllAssetsInLibrary(*library);
        // The last fetched asset is taken as the one just saved; the reopened-index check below
        // expects assets in the order they were saved.
        return assets.empty() ? std::string() : library->filePathOfPrimaryResource(*assets.back());
    }

    // Sorted so that comparisons do not depend on directory order; a missing directory gives an
    // empty list.
    static std::vector<std::string> namesIn(const fs::path& directory)
    {
        std::vector<std::string> names;
        if (fs::exists(directory)) {
            for (const auto& entry : fs::directory_iterator(directory))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Unsorted and counting regular files only; a missing directory gives an empty list.
    static std::vector<fs::path> filesBelow(const fs::path& directory)
    {
        std::vector<fs::path> files;
        if (fs::exists(directory)) {
            for (const auto& entry : fs::recursive_directory_iterator(directory))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        }
        return files;
    }

    // Told after the environment is put back, so that local times are the user's again.
    struct TimeZoneReset {
        // Members are destroyed in reverse order, so this runs after environment has restored TZ
        // and rereads it.
        ~TimeZoneReset() { ::tzset(); }
    } timeZoneReset;
    TemporaryFolder folder;
    ScopedEnvironment environment;
};

TEST_F(SavedPhotoFilesTest, ThePicturesFolderIsTheUsersSettingElsePicturesInTheHomeFolder)
{
    const std::string h = home().string();
    // Each case gives the user-dirs.dirs text (or none), whether ~/Pictures exists, and the
    // expected folder; the last assignment wins, and an unusable entry falls back to ~/Pictures
    // only when that folder exists, else to "".
    const struct {
        const char* userDirs; // nullptr: no file
        bool picturesInHome;
        std::string expected;
    } cases[] = {
        { "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", false, h + "/Bilder" },
        { "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR=\"/srv/photos/\"\n", true,
          "/srv/photos" },
        { "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\" \\$1\"\n", false, h + "/My \"Pics\" $1" },
        { "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", false, h + "/B" },
        // Switched off by naming the home folder itself.
        { "XDG_PICTURES_DIR=\"$HOME/\"\n", true, "" },
        // Not a form xdg-user-dirs writes: the default applies.
        { "XDG_PICTURES_DIR=\"Pictures\"\n", true, h + "/Pictures" },
        { "XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", false, "" },
        { "XDG_PICTURES_DIR=$HOME/Unquoted\n", true, h + "/Pictures" },
        { "XDG_PICTURES_DIR=\"$HOME/Unclosed\n", false, "" },
        { nullptr, true, h + "/Pictures" },
        { nullptr, false, "" },
    };
    for (const auto& c : cases) {
        // Each case starts from an empty home so that a Pictures folder from the previous case
        // cannot decide the result.
        fs::remove_all(home());
        fs::create_directories(home() / ".config");
        if (c.picturesInHome)
            fs::create_directories(home() / "Pictures");
        if (c.userDirs)
            writeTextFile(home() / ".config" / "user-dirs.dirs", c.userDirs);
        EXPECT_EQ(platform::userPicturesDirectory(), c.expected) << (c.userDirs ? c.userDirs : "(no file)");
    }

    // XDG_CONFIG_HOME moves the file; the one under ~/.config is then not read.
    fs::create_directories(folder / "config");
    writeTextFile(folder / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Elsewhere\"\n");
    // The variable is read at call time, so setting it after writing the file is enough.
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    EXPECT_EQ(platform::userPicturesDirectory(), h + "/Elsewhere");
    // The saved-photos folder is the pictures folder with "Tavric" appended.
    EXPECT_EQ(platform::savedPhotosDirectory(), h + "/Elsewhere/Tavric");
}

TEST_F(SavedPhotoFilesTest, OnlyNamesTheStoreGivesAreReadBackAsPaths)
{
    // Accepted: an absolute path with no "." or ".." parts, "Tavric-", eight digits, "-", six
    // digits, an optional counter that does not start with 0, and a lowercase extension.
    for (const char* good : { "/p/Tavric-20230308-202640.jpg", "/p/Tavric-20230308-202640-2.heic",
                              "/home/a b/Tavric-20230308-202640-999.png" })
        EXPECT_TRUE(platform::isSavedPhotoPath(good)) << good;
    for (const char* bad : { "", "Tavric-20230308-202640.jpg", "/p/../etc/Tavric-20230308-202640.jpg",
                             "/p/./Tavric-20230308-202640.jpg", "//Tavric-20230308-202640.jpg", "/p/passwd",
                             "/p/Tavric-2023030-202640.jpg", "/p/Tavric-20230308-202640-1x.jpg", "/p/Tavric-20230308-202640-0.jpg",
                             "/p/Tavric-20230308-202640.JPG", "/p/Tavric-20230308-202640.", "/p/Tavric-20230308-202640" })
        EXPECT_FALSE(platform::isSavedPhotoPath(bad)) << bad;
}

TEST_F(SavedPhotoFilesTest, SavedPhotosAreNamedForTheirTimeAndNeverReplaceWhatIsThere)
{
    // The index stays in libraryFolder while the second argument sends saved files to savedFolder.
    PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting(libraryFolder().string(), savedFolder().string());
    const Bytes first = encodeJPEG(blocksPicture(8, 8));
    const Bytes second = encodeJPEG(blocksPicture(16, 8));
    // Both saves fall in the same virtual second, so the second one takes the counter -2.
    EXPECT_EQ(save(first), (savedFolder() / (firstName + ".jpg")).string());
    EXPECT_EQ(save(second), (savedFolder() / (firstName + "-2.jpg")).string());

    // Names taken by a folder and by links (one dangling, one to a file) are passed over untouched.
    fs::create_directories(savedFolder() / (firstName + "-3.jpg"));
    fs::create_symlink(folder / "nowhere.jpg", savedFolder() / (firstName + "-4.jpg"));
    writeTextFile(folder / "target.txt", "kept");
    fs::create_symlink(folder / "target.txt", savedFolder() / (firstName + "-5.jpg"));
    // Names -3 (a folder), -4 (a dangling link) and -5 (a link to a file) are taken, so the next
    // free name is -6.
    EXPECT_EQ(save(first), (savedFolder() / (firstName + "-6.jpg")).string());
    // The dangling link is not followed, so its target is never created.
    EXPECT_FALSE(fs::exists(folder / "nowhere.jpg"));
    EXPECT_TRUE(fs::is_directory(savedFolder() / (firstName + "-3.jpg")));
    EXPECT_EQ(textOf(readFileBytes(folder / "target.txt")), "kept");

    // A second later, the plain name again.
    clock->advance(1);
    // At 20:26:41 the counter starts over with the plain name.
    EXPECT_EQ(save(second), (savedFolder() / "Tavric-20230308-202641.jpg").string());

    EXPECT_EQ(readFileBytes(savedFolder() / (firstName + ".jpg")), first);
    EXPECT_EQ(readFileBytes(savedFolder() / (firstName + "-2.jpg")), second);
    // Readable as the user's other photos are, not private as a temporary file.
    EXPECT_EQ(fs::status(savedFolder() / (firstName + ".jpg")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The library's own Resources folder holds no copy; the saved folder holds the only one.
    EXPECT_TRUE(filesBelow(libraryFolder() / "Resources").empty());
    // Nothing else is left beside them: no temporary file.
    EXPECT_EQ(namesIn(savedFolder()).size(), 7u);

    // The index holds the paths: another library object on the folder reads them back.
    auto reopened = PHPhotoLibrary::initWithDirectory(libraryFolder().string());
    std::vector<std::string> paths;
    for (const auto& asset : PHAsset::fetchAllAssetsInLibrary(*reopened))
        paths.push_back(reopened->filePathOfPrimaryResource(*asset));
    EXPECT_EQ(paths, (std::vector<std::string> { (savedFolder() / (firstName + ".jpg")).string(),
                                                 (savedFolder() / (firstName + "-2.jpg")).string(),
                                                 (savedFolder() / (firstName + "-6.jpg")).string(),
                                                 (savedFolder() / "Tavric-20230308-202641.jpg").string() }));
}

TEST_F(SavedPhotoFilesTest, EarlierPhotosStayInTheLibraryAndTheSweepLeavesPicturesAlone)
{
    // A photo saved by an earlier build, into the library folder.
    PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting(libraryFolder().string());
    const std::string earlier = save(encodeJPEG(blocksPicture(8, 8)));
    // The earlier photo lies in a subfolder of the library's Resources.
    ASSERT_EQ(fs::path(earlier).parent_path().parent_path(), libraryFolder() / "Resources");

    PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting(libraryFolder().string(), savedFolder().string());
    const std::string later = save(encodeJPEG(blocksPicture(16, 8)));
    // The name is free because the earlier photo lives in the library folder, not in savedFolder.
    EXPECT_EQ(later, (savedFolder() / (firstName + ".jpg")).string());

    // Files in the pictures folder the index does not know, and one a killed writer left there.
    const std::string finished = nameOfAFinishedProcess();
    ASSERT_FALSE(finished.empty());
    const std::vector<fs::path> strangers { savedFolder() / "Tavric-20000101-000000.jpg",
                                            savedFolder() / (".Tavric.jpg.tmp-" + finished + "-Ab12Cd"),
                                            savedFolder() / "holiday.jpg" };
    for (const fs::path& path : strangers)
        writeFileBytes(path, encodeJPEG(blocksPicture(4, 4)));
    // The sweep removes nothing here, not even a Tavric-style name or the leftover temporary file.
    EXPECT_EQ(PHPhotoLibrary::sharedPhotoLibrary()->removeFilesUnknownToIndex().files, 0u);
    for (const fs::path& path : strangers)
        EXPECT_TRUE(fs::exists(path)) << path;

    std::vector<std::string> paths;
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    for (const auto& asset : PHAsset::fetchAllAssetsInLibrary(*library))
        paths.push_back(library->filePathOfPrimaryResource(*asset));
    // Both photos stay indexed, in saving order, whichever folder holds each one.
    EXPECT_EQ(paths, (std::vector<std::string> { earlier, later }));
    EXPECT_TRUE(fs::exists(earlier));
}

TEST_F(SavedPhotoFilesTest, TheUsersLibrarySavesIntoPicturesOrElseKeepsPhotosInItsFolder)
{
    // With XDG_DATA_HOME set, the user's library lies at data/Tavric/PhotoLibrary.
    environment.set("XDG_DATA_HOME", (folder / "data").string());
    const fs::path userLibrary = folder / "data" / "Tavric" / "PhotoLibrary";
    {
        platform::SystemLogCapture log;
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
        // The home folder has no Pictures yet, so the photo goes into the library's Resources and
        // one log line says so.
        const std::string path = save(encodeJPEG(blocksPicture(8, 8)));
        EXPECT_EQ(fs::path(path).parent_path().parent_path(), userLibrary / "Resources");
        EXPECT_EQ(log.count("no pictures folder"), 1u);
    }
    fs::create_directories(home() / "Pictures");
    // Set again after ~/Pictures exists, so the next save finds it and writes under
    // Pictures/Tavric.
    PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
    EXPECT_EQ(save(encodeJPEG(blocksPicture(8, 8))), (home() / "Pictures" / "Tavric" / (firstName + ".jpg")).string());
}

// A crash between writing a saved photo and the index taking it, as a throw from the points in
// between stands for one: no file is ever under a photo's name before all of it is there, and a
// whole file whose index entry never came is the user's photo all the same, left where it is.
TEST_F(SavedPhotoFilesTest, ACrashBeforeTheIndexLeavesNoHalfFileUnderAPhotosName)
{
    const Bytes photo = encodeJPEG(blocksPicture(8, 8));
    platform::PhotoLibraryNewAsset asset { "A1", { { platform::PHAssetResourceType::Photo, photo, "" } } };
    // The virtual clock's default start, which gives firstName.
    const platform::Date when { platform::VirtualClock::defaultNow };
    struct Stage {
        std::string name;
        std::vector<std::string> namedFiles; // files under a photo's name after the crash
    };
    // When the crash comes at "photo written", no file carries a photo's name yet; when it comes
    // at "files written", the whole file is already there under firstName.
    for (const Stage& stage : { Stage { "photo written", {} }, Stage { "files written", { firstName + ".jpg" } } }) {
        // Each stage starts with no pictures or library folder.
        fs::remove_all(folder / "Pictures");
        fs::remove_all(libraryFolder());
        {
            platform::PhotoLibraryStore store(libraryFolder().string(), savedFolder().string());
            // The store calls this hook at named points; throwing at the stage's point stands for
            // the crash.
            store.setInterruptionForTesting([&](const std::string& at) {
                if (at == stage.name)
                    throw std::runtime_error("crash");
            });
            std::string failure;
            EXPECT_THROW(store.addAssets({ asset }, when, &failure), std::runtime_error) << stage.name;
        }
        std::vector<std::string> named;
        for (const std::string& name : namesIn(savedFolder())) {
            // Names starting with a dot are temporary files, not photos.
            if (name.front() != '.')
                named.push_back(name);
        }
        EXPECT_EQ(named, stage.namedFiles) << stage.name;
        for (const std::string& name : named)
            EXPECT_EQ(readFileBytes(savedFolder() / name), photo) << stage.name;

        platform::PhotoLibraryStore reopened(libraryFolder().string(), savedFolder().string());
        // The index never took the asset, so the reopened store lists nothing.
        EXPECT_TRUE(reopened.allAssets().empty()) << stage.name;
        // The sweep leaves the unindexed whole file in the pictures folder.
        reopened.removeFilesUnknownToIndex();
        for (const std::string& name : named)
            EXPECT_TRUE(fs::exists(savedFolder() / name)) << stage.name;
    }
}

} // namespace
