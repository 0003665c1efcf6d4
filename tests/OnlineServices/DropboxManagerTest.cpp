/*
 * Tests the Dropbox account manager against a scripted client on a virtual clock. Most fixture
 * tests build the manager through makeDropbox, which shares the fixture's call log with a fresh
 * scripted client and lets the start-up check finish. The tests then fire the client's stored
 * replies by hand: downloads, uploads, account fetches, migration and redirect completions. They
 * check the overlay, alerts, user defaults, the picked-photo delegate and the analytics events
 * read back from the recorder's file. SetUp must run before makeDropbox, and TearDown puts the
 * shared analytics and server settings back after releasing the manager.
 */
#include "OnlineServicesTestSupport.h"
#include "ScriptedDropboxClient.h"

#include "AnalyticsManager.h"
#include "AnalyticsRecorder.h"
#include "DBFolderViewController.h"
#include "DBUploadViewController_ipad.h"
#include "ImageAcquisitionDelegate.h"
#include "ImageAcquisitionManager.h"
#include "ImageCache.h"
#include "LoginConfirmationViewController.h"
#include "MenuManager.h"
#include "NSNotificationCenter.h"
#include "ServerSyncedSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace tavric::test;
using platform::NSUserDefaults;
using platform::Value;

namespace {

// The alert text expected after a failed upload; it is compared whole, so any change to the
// manager's wording must be made here too.
const std::string uploadFailure = "We couldn't sync the file with your Dropbox folder. This could be your internet "
                                  "connection or a problem with your Dropbox account. Please try again later.";

// Where picked photos would reach the editor.
class PickedPhotos : public ImageAcquisitionDelegate {
public:
    // Image objects are ignored; the tests follow only the raw-bytes delivery path below.
    void acquisitionManagerDidAcquireImage_withMetadata(const std::shared_ptr<platform::Image>&, const Value&) override { }
    void acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(
        const platform::Data& data, int32_t, const std::optional<std::string>&) override
    {
        // Each delivered buffer is kept, so a test can check that nothing arrived after a
        // cancelled or replaced download, or that exactly the expected bytes did.
        received.push_back(data);
    }
    std::vector<platform::Data> received;
};

// A menu manager that only keeps the pages pushed onto it and what it was asked to present.
class RecordingMenuManager : public MenuManager {
public:
    // Installs a plain root controller so the stack starts with one entry; a page pushed on top
    // then gives the stack size of 2 the permission test expects.
    void start()
    {
        setUpNavigationControllerWithRootBlock([] { return platform::UIViewController::init(); });
    }
    void presentWithVCBlocks_completion(const std::vector<ViewControllerBlock>& blocks, std::function<void()>) override
    {
        // Only the number of blocks is kept and nothing is presented, so a test can check the menu
        // came back with, say, the root plus one page (2).
        presented.push_back(blocks.size());
    }
    // Counts dismissals instead of acting on them, so the permission test can see that the menu
    // was closed once.
    void dismissAnimated_completion(bool, std::function<void()>) override { ++dismissals; }
    std::vector<size_t> presented;
    int dismissals = 0;
};

} // namespace

// The account manager with a scripted client on the virtual clock: its overlays, alerts, user
// defaults and cache folder are the test's own, and the analytics it logs land in a file.
class DropboxManagerTest : public FlickrManagerTest {
protected:
    void SetUp() override
    {
        FlickrManagerTest::SetUp();
        // The analytics file lives in the fixture's folder, so events() reads only what this test
        // logged.
        recorder = std::make_unique<platform::AnalyticsRecorder>((folder / "analytics.jsonl").string());
        // The key and the gather setting are in place before the shared analytics instance is
        // reset onto the file recorder; the tests' expected event lists rely on events reaching
        // that file.
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value("ABCDEFGHIJ0123456789"),
                                                               AnalyticsManager::analyticsKeySettingKey);
        Value settings = Value::dictionary();
        settings.set(AnalyticsManager::gatherAnalyticsKey, Value(true));
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(settings);
        AnalyticsManager::resetSharedInstanceForTesting(recorder.get());
        // Built with no edit session or editor view and a save check that always answers true; the
        // Dropbox manager is later handed this acquisition manager.
        acquisition = ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(
            hud, modal, nullptr, nullptr, [] { return true; });
        // Bytes that the acquisition manager passes on land in picked->received.
        acquisition->setDelegate(picked);
    }
    void TearDown() override
    {
        // The manager is released first because it holds the acquisition manager; both go before
        // the base teardown.
        dropbox.reset();
        acquisition.reset();
        FlickrManagerTest::TearDown();
        ServerSyncedSettings::sharedServerSyncedSettings().setSettings(Value::dictionary());
        // The shared instance is pointed back at the shared recorder before this test's recorder
        // is freed, so analytics never holds a dangling recorder and later tests do not write into
        // this file.
        AnalyticsManager::resetSharedInstanceForTesting(&platform::AnalyticsRecorder::shared());
        recorder.reset();
    }

    // A manager as the editor makes it, once its start-up check has run.
    void makeDropbox()
    {
        // A fresh client for each call, so counters and stored replies never carry over between
        // the cases of one test.
        scripted = std::make_shared<ScriptedDropboxClient>();
        // Client calls such as "unlink" go into the same log as the logout completion and the
        // observers, so the logout test can check their order.
        scripted->callLog = &calls;
        // The picture serves as both the edit session and the controller to link from; the logout
        // completion appends "completion" to the shared log.
        dropbox = DropboxManager::
            initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
                hud, picture, picture, base, acquisition, modal, [this] { calls.push_back("completion"); }, scripted);
        // The initialiser asks the client nothing (see the first test); the start-up check runs on
        // the loop, so the loop is drained before the manager is used.
        loop.runUntilIdle();
    }
    // Scans the recorder's file line by line for the event marker and takes the text up to the
    // next quote. Lines without the marker are skipped, and a line with no closing quote yields
    // the rest of that line.
    std::vector<std::string> events() const
    {
        std::vector<std::string> names;
        std::ifstream in(recorder->path());
        const std::string marker = "\"event\":\"";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(marker);
            // The marker is 9 characters long, so for a line holding "event":"webServiceDownload"
            // the name starts 9 past the marker's position and stops before the following quote.
            if (at != std::string::npos)
                names.push_back(line.substr(at + marker.size(), line.find('"', at + marker.size()) - at - marker.size()));
        }
        return names;
    }
    static platform::Data photoBytes()
    {
        // Rewrites the same 16 by 12 JPEG in the temp folder on every call and returns the file's
        // bytes.
        const auto path = std::filesystem::path(::testing::TempDir()) / "dropbox-photo.jpg";
        writeTestJPEG(path, 16, 12, smoothTestPicture(16, 12));
        return readFileBytes(path);
    }
    // Returns nullopt when no progress overlay is on the display view and the bar's value
    // otherwise, so tests can tell "overlay gone" apart from "bar at 0".
    std::optional<float> shownProgress() const
    {
        auto overlay = platform::ProgressOverlayView::HUDForView(*hud->displayView());
        return overlay ? std::optional<float>(overlay->progress()) : std::nullopt;
    }

    // Owned here and handed to the analytics manager as a raw pointer, which is why TearDown frees
    // it only after the shared instance is reset.
    std::unique_ptr<platform::AnalyticsRecorder> recorder;
    std::shared_ptr<PickedPhotos> picked = std::make_shared<PickedPhotos>();
    std::shared_ptr<ImageAcquisitionManager> acquisition;
    std::shared_ptr<ScriptedDropboxClient> scripted;
    std::shared_ptr<DropboxManager> dropbox;
    // The shared log fed by the scripted client and by the logout completion.
    std::vector<std::string> calls;
};

// The start-up check asks the client only after the initialiser, and sets it up whatever the
// migration answers; only a migration that does not ask to be retried marks itself done.
TEST_F(DropboxManagerTest, TheTokenMigrationCheckSetsTheClientUpAndMarksOnlyAFinishedMigration)
{
    struct Case {
        const char* name;
        bool flagBefore;
        bool starts;
        // Only the cases where the migration starts answer through the completion; nullopt means
        // it is never called.
        std::optional<bool> retry; // the completion's answer, when it starts
        bool flagAfter;
        int migrations;
    };
    // In "already done" the stored flag skips the migration even though it would start (0 calls).
    // In "nothing to migrate" there is no completion, yet the client is still set up and the flag
    // stays unset.
    const Case cases[] = {
        { "nothing to migrate", false, false, std::nullopt, false, 1 },
        { "migrated", false, true, false, true, 1 },
        { "asks to be retried", false, true, true, false, 1 },
        { "already done", true, true, std::nullopt, true, 0 },
    };
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Defaults outlive each loop pass, so the flag is cleared and set again per case.
        defaults.removeObjectForKey(DropboxManager::tokenMigrationCompletedDefaultsKey);
        if (c.flagBefore)
            defaults.setBool_forKey(true, DropboxManager::tokenMigrationCompletedDefaultsKey);
        auto client = std::make_shared<ScriptedDropboxClient>();
        client->migrationStarts = c.starts;
        auto manager = DropboxManager::
            initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
                hud, picture, picture, base, acquisition, modal, nullptr, client);
        // Nothing is asked of the client before the loop runs, so the manager reads as logged out
        // until then.
        EXPECT_EQ(client->migrationCalls + client->setUpCalls, 0) << "the initialiser asks the client nothing";
        EXPECT_FALSE(manager->isLoggedIn()) << "not before the client is set up";
        loop.runUntilIdle();
        EXPECT_EQ(client->migrationCalls, c.migrations);
        // When the migration started, set-up waits for its completion; the answer then decides the
        // flag. For example, "asks to be retried" passes true, the client is still set up, and the
        // flag stays false.
        if (c.retry) {
            EXPECT_EQ(client->setUpCalls, 0) << "the set-up waits for the migration";
            ASSERT_TRUE(client->migrationCompletion);
            client->migrationCompletion(*c.retry);
        }
        EXPECT_EQ(client->setUpCalls, 1);
        EXPECT_TRUE(manager->isLoggedIn());
        EXPECT_EQ(defaults.boolForKey(DropboxManager::tokenMigrationCompletedDefaultsKey), c.flagAfter);
    }
}

// Stored values that are not what the keys hold read as absent; a good one is used as stored.
TEST_F(DropboxManagerTest, BadStoredValuesReadAsTheDefaults)
{
    struct Case {
        const char* name;
        Value folder;
        Value userName;
        std::string expectedFolder;
        std::string expectedName;
    };
    // A name stored as bytes reads as empty. Relative paths and paths with "." or ".." fall back
    // to the default folder, while "//Camera//2026/" is cleaned to "/Camera/2026". A
    // 5,000,000-character name is cut to its first 256 characters.
    const Case cases[] = {
        { "a number", Value(int64_t(42)), Value(platform::Data { 'a', 'b' }), "/Photos/Tavric", "" },
        { "relative", Value("relative/path"), Value(), "/Photos/Tavric", "" },
        { "dot-dot", Value("/a/../b"), Value(), "/Photos/Tavric", "" },
        { "a dot", Value("/a/./b"), Value(), "/Photos/Tavric", "" },
        { "doubled and trailing slashes", Value("//Camera//2026/"), Value("Ann"), "/Camera/2026", "Ann" },
        { "the root", Value("/"), Value("Ann"), "/", "Ann" },
        { "absent", Value(), Value(), "/Photos/Tavric", "" },
        { "a name stored whole", Value("/"), Value(std::string(5'000'000, 'n')), "/", std::string(256, 'n') },
    };
    auto& defaults = NSUserDefaults::standardUserDefaults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are written in every case; "absent" writes a null value.
        defaults.setObject_forKey(c.folder, DropboxManager::uploadFolderDefaultsKey);
        defaults.setObject_forKey(c.userName, DropboxManager::userNameDefaultsKey);
        // A new manager per case reads the values just stored.
        makeDropbox();
        EXPECT_EQ(dropbox->uploadFolderPath(), c.expectedFolder);
        EXPECT_EQ(dropbox->userName(), c.expectedName);
        EXPECT_EQ(dropbox->uploadFileExtension(), "jpg");
        // Only when a name is expected is the stored value checked; the long-name case shows that
        // the 256-character cut is also written back.
        if (!c.expectedName.empty()) {
            EXPECT_EQ(defaults.stringForKey(DropboxManager::userNameDefaultsKey), c.expectedName);
        }
    }
}

TEST(DropboxFolderPathTest, StandardisingDropsExtraSlashesAndNeverResolvesDotDot)
{
    // Empty and relative paths, and any path with a "." or ".." part, give nullopt. Dots inside a
    // name such as "a..b" or "c." are kept, and "//" collapses to the root.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        { "/", "/" },
        { "", std::nullopt },
        { "//", "/" },
        { "/Photos/Tavric", "/Photos/Tavric" },
        { "/Photos//Tavric/", "/Photos/Tavric" },
        { "Photos", std::nullopt },
        { "/a/..", std::nullopt },
        { "/../etc", std::nullopt },
        { "/a/./b", std::nullopt },
        { "/a..b/c.", "/a..b/c." },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(DropboxManager::standardizedFolderPath(path), expected) << path;
}

// Every set notifies the upload screen; only a change logs, stores and is kept across a start.
TEST_F(DropboxManagerTest, TheUploadFolderNotifiesEverySetButStoresOnlyChanges)
{
    makeDropbox();
    int notices = 0;
    auto token = static_cast<DBUploader&>(*dropbox).addObserverForKeyPath("uploadFolderPath", 0,
                                                                           [&](const std::string&, bool) { ++notices; });
    // The same path as the default still notifies, but it logs nothing and leaves the key unset.
    dropbox->setUploadFolderPath("/Photos/Tavric");
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(DropboxManager::uploadFolderDefaultsKey).isNull());

    // A real change notifies, logs one event and stores the path.
    dropbox->setUploadFolderPath("/Trips");
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(events(), (std::vector<std::string> { "DropboxUploadFolderChanged" }));
    // The observer token is dropped before makeDropbox replaces the manager it watches.
    token.reset();
    // The new manager picks "/Trips" up from defaults, which shows the change was stored.
    makeDropbox();
    EXPECT_EQ(dropbox->uploadFolderPath(), "/Trips");
}

// A newer download cancels the older and takes the overlay; whatever the older's reply does
// afterwards, it neither reaches the editor nor touches the newer's task or overlay.
TEST_F(DropboxManagerTest, ALateReplyOfAReplacedDownloadActsOnNothing)
{
    makeDropbox();
    dropbox->downloadFullSizeImageAtPath("/a.jpg");
    // Starting a second download cancels the first task; the overlay stays on "Loading" for the
    // newer one.
    dropbox->downloadFullSizeImageAtPath("/b.jpg");
    ASSERT_EQ(scripted->downloads.size(), 2u);
    EXPECT_TRUE(scripted->downloads[0].task->isCancelled());
    EXPECT_FALSE(scripted->downloads[1].task->isCancelled());
    EXPECT_EQ(hudText(), "Loading");

    // The cancelled one answers late, with bytes and with a cancellation error alike.
    scripted->downloads[0].progress(10, 10, 20);
    // Progress from the cancelled task is ignored: the overlay is still up, but its bar stays at
    // the newer download's 0.
    EXPECT_EQ(shownProgress(), 0.0f);
    // Neither the late bytes nor the late error end the newer download, take its overlay down, or
    // reach the delegate.
    scripted->downloads[0].download(photoBytes(), std::nullopt);
    scripted->downloads[0].download(std::nullopt, FileHostingNetworkError::httpStatusError(409, "conflict"));
    EXPECT_TRUE(dropbox->hasActiveDownload());
    EXPECT_EQ(hudText(), "Loading");

    const auto bytes = photoBytes();
    // Only the newer task's reply ends the download.
    scripted->downloads[1].download(bytes, std::nullopt);
    EXPECT_FALSE(dropbox->hasActiveDownload());
    // The bytes reach the delegate only after the clock moves, so the test advances before
    // checking.
    loop.advance(0.5);
    ASSERT_EQ(picked->received.size(), 1u);
    EXPECT_EQ(picked->received[0], bytes);
    // One webServiceDownload event per download started.
    EXPECT_EQ(events(), (std::vector<std::string> { "webServiceDownload", "webServiceDownload" }));
}

// A reply without bytes takes the overlay down and leaves the editor alone; a reply after the
// application resigned active is no longer tracked.
TEST_F(DropboxManagerTest, ADownloadWithoutBytesOrCancelledOnResigningShowsNothingFurther)
{
    makeDropbox();
    dropbox->downloadFullSizeImageAtPath("/a.jpg");
    // An error with no bytes takes the overlay down and clears the active download.
    scripted->downloads[0].download(std::nullopt, FileHostingNetworkError::httpStatusError(500, "server"));
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    EXPECT_FALSE(dropbox->hasActiveDownload());

    dropbox->downloadFullSizeImageAtPath("/b.jpg");
    // An upload is also in flight, so one notification has both kinds of transfer to cancel.
    ASSERT_TRUE(dropbox->uploadImage_destination_overwrite(picture->compositeImageWithMaximumSize({ 64, 48 }), "/c.jpg", false));
    // Resigning active cancels both tasks, hides the overlay and logs one backgrounded event for
    // each kind of transfer.
    platform::NSNotificationCenter::defaultCenter().postNotificationName(
        platform::UIApplication::UIApplicationWillResignActiveNotification, nullptr);
    EXPECT_TRUE(scripted->downloads[1].task->isCancelled());
    EXPECT_TRUE(scripted->uploads[0].task->isCancelled());
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    // Replies after the cancellation, even successful ones, deliver nothing and raise no alert.
    scripted->downloads[1].download(photoBytes(), std::nullopt);
    scripted->uploads[0].upload(true, std::nullopt);
    loop.advance(0.5);
    EXPECT_TRUE(picked->received.empty());
    EXPECT_EQ(shownAlertMessage(), "");
    EXPECT_EQ(events(), (std::vector<std::string> { "webServiceDownload", "webServiceDownload",
                                                    "backgroundedDuringFullsizeDownload", "backgroundedDuringFullsizeUpload" }));

    // With nothing running, resigning does nothing.
    dropbox->appWillResignActive();
    EXPECT_EQ(events().size(), 4u);
}

// The overlay's bar stays empty while the total is unknown and never leaves 0...1.
TEST_F(DropboxManagerTest, ProgressStaysEmptyWithoutATotalAndIsClamped)
{
    struct Case {
        int64_t written;
        int64_t expected;
        float shown;
    };
    // 50 of 100 shows 0.5; a total of 0 or below shows 0, with no NaN; 300 of 100 is clamped to
    // 1.0.
    const Case cases[] = { { 50, 100, 0.5f }, { 10, 0, 0.0f }, { 10, -1, 0.0f }, { 300, 100, 1.0f }, { 0, 0, 0.0f } };
    makeDropbox();
    dropbox->downloadFullSizeImageAtPath("/a.jpg");
    ASSERT_TRUE(dropbox->uploadImage_destination_overwrite(picture->compositeImageWithMaximumSize({ 64, 48 }), "/c.jpg", false));
    // Download and upload progress drive the same overlay, so both callbacks go through every
    // case.
    for (const auto& transfer : { scripted->downloads.at(0), scripted->uploads.at(0) }) {
        for (const Case& c : cases) {
            transfer.progress(c.written, c.written, c.expected);
            const auto shown = shownProgress();
            ASSERT_TRUE(shown);
            EXPECT_FALSE(std::isnan(*shown));
            EXPECT_EQ(*shown, c.shown) << c.written << "/" << c.expected;
        }
    }
}

// The upload starts only with a JPEG and a link, in the mode the flag asks for; success records
// the file for its folder, marks the edit saved and shows the mark; failure shows the alert.
TEST_F(DropboxManagerTest, UploadsReportWhetherTheyStartedAndRecordTheirFolder)
{
    makeDropbox();
    // A missing image is refused at once and reaches the client not at all.
    EXPECT_FALSE(dropbox->uploadImage_destination_overwrite(nullptr, "/Photos/Tavric/x.jpg", false));
    auto image = picture->compositeImageWithMaximumSize({ 64, 48 });
    // Without a link the upload is refused too; the check after it confirms neither call reached
    // the client.
    scripted->authorized = false;
    EXPECT_FALSE(dropbox->uploadImage_destination_overwrite(image, "/Photos/Tavric/x.jpg", false));
    scripted->authorized = true;
    EXPECT_TRUE(scripted->uploads.empty());

    // The overwrite flag is passed through to the client unchanged.
    ASSERT_TRUE(dropbox->uploadImage_destination_overwrite(image, "/Photos/Tavric/Tavric001.jpg", true));
    ASSERT_TRUE(dropbox->uploadImage_destination_overwrite(image, "/Photos/Tavric/Tavric002.jpg", false));
    ASSERT_EQ(scripted->uploads.size(), 2u);
    EXPECT_TRUE(scripted->uploads[0].overwrite);
    EXPECT_FALSE(scripted->uploads[1].overwrite);
    // Unlike downloads, a second upload leaves the first one running.
    EXPECT_FALSE(scripted->uploads[0].task->isCancelled()) << "an earlier upload is not cancelled";
    const auto& jpeg = scripted->uploads[1].bytes;
    // The bytes sent start with the JPEG start-of-image marker FF D8.
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    // The replaced upload's reply records its file but leaves the tracked one alone.
    hud->displayProgressHUDWithText("Uploading");
    // This reply records its file (see the list below) but keeps the newer upload active and the
    // edit unsaved.
    scripted->uploads[0].upload(true, std::nullopt);
    EXPECT_TRUE(dropbox->hasActiveUpload());
    EXPECT_EQ(hudText(), "Uploading");
    EXPECT_TRUE(picture->unsaved);

    // The tracked upload's success ends it, shows the mark and marks the picture saved.
    scripted->uploads[1].upload(true, std::nullopt);
    EXPECT_FALSE(dropbox->hasActiveUpload());
    EXPECT_TRUE(overlayShows("Image Uploaded"));
    EXPECT_FALSE(picture->unsaved);
    // Names are kept under the destination's folder, so both appear for "/Photos/Tavric".
    EXPECT_EQ(dropbox->recentFilenamesForUploadFolderPath(), (std::vector<std::string> { "Tavric001.jpg", "Tavric002.jpg" }));
    // Another folder has none of them; the path is set back so the next upload's folder matches.
    dropbox->setUploadFolderPath("/");
    EXPECT_TRUE(dropbox->recentFilenamesForUploadFolderPath().empty());
    dropbox->setUploadFolderPath("/Photos/Tavric");

    picture->unsaved = true;
    ASSERT_TRUE(dropbox->uploadImage_destination_overwrite(image, "/Photos/Tavric/Tavric003.jpg", false));
    // A failure shows the alert, leaves the edit unsaved and records no file name.
    scripted->uploads[2].upload(false, FileHostingNetworkError::httpStatusError(507, "insufficient space"));
    EXPECT_EQ(shownAlertMessage(), uploadFailure);
    EXPECT_TRUE(picture->unsaved);
    EXPECT_EQ(dropbox->recentFilenamesForUploadFolderPath().size(), 2u);
    loop.advance(2);
}

// Logout in its order: the notice, the unlink, both keys, the folder and the name, the thumbnail
// cache, then the completion; the migration flag stays.
TEST_F(DropboxManagerTest, LogoutClearsTheLinkTheKeysTheNameAndTheThumbnails)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(Value("Ann"), DropboxManager::userNameDefaultsKey);
    defaults.setObject_forKey(Value("/Trips"), DropboxManager::uploadFolderDefaultsKey);
    // The migration flag is set beforehand to show that logout leaves it in place.
    defaults.setBool_forKey(true, DropboxManager::tokenMigrationCompletedDefaultsKey);
    makeDropbox();
    // A file is put into the thumbnail cache folder so its removal can be seen.
    const std::string thumbnails = ImageCache::cacheDirectoryForGroupName(DropboxManager::thumbnailCacheGroup);
    std::filesystem::create_directories(thumbnails);
    std::ofstream(thumbnails + "/tile") << "x";
    // Entries from start-up are cleared so the log holds only what logout does.
    calls.clear();

    int folderNotices = 0;
    auto folderToken = static_cast<DBUploader&>(*dropbox).addObserverForKeyPath(
        "uploadFolderPath", 0, [&](const std::string&, bool) { ++folderNotices; });
    // Takes a snapshot at the moment the name changes: the name, the folder, whether both keys are
    // already gone, and whether thumbnails still exist.
    auto nameToken = static_cast<LoginHeaderDataSource&>(*dropbox).addObserverForKeyPath(
        "userName", 0, [&](const std::string&, bool) {
            const bool keysGone = defaults.objectForKey(DropboxManager::userNameDefaultsKey).isNull()
                && defaults.objectForKey(DropboxManager::uploadFolderDefaultsKey).isNull();
            calls.push_back("name:" + dropbox->userName() + ",folder:" + dropbox->uploadFolderPath()
                            + (keysGone ? ",keys gone" : "") + (std::filesystem::exists(thumbnails) ? ",thumbnails" : ""));
        });
    // Records whether the client is still linked when the notice arrives.
    auto unlinkNotice = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        DropboxManager::willBeUnlinkedNotification, nullptr, [&](const platform::NSNotification&) {
            calls.push_back(std::string("notice") + (scripted->authorized ? ",linked" : ""));
        });
    dropbox->logout();
    // The notice comes while still linked, then the unlink. The name notice sees both keys gone
    // and the folder back at its default, with thumbnails still present. They are removed before
    // the completion runs.
    EXPECT_EQ(calls, (std::vector<std::string> { "notice,linked", "unlink", "name:,folder:/Photos/Tavric,keys gone,thumbnails", "completion" }));
    // The folder is reset without notifying its observers.
    EXPECT_EQ(folderNotices, 0) << "the reset is stored without notice";
    EXPECT_FALSE(std::filesystem::exists(thumbnails));
    EXPECT_TRUE(defaults.objectForKey(DropboxManager::userNameDefaultsKey).isNull());
    EXPECT_TRUE(defaults.objectForKey(DropboxManager::uploadFolderDefaultsKey).isNull());
    EXPECT_TRUE(defaults.boolForKey(DropboxManager::tokenMigrationCompletedDefaultsKey));
    EXPECT_FALSE(dropbox->isLoggedIn());
}

// The account fetch stores the name; an authentication error logs out, other errors keep it.
TEST_F(DropboxManagerTest, TheAccountFetchNamesTheUserOrLogsOutOnARefusal)
{
    makeDropbox();
    int nameNotices = 0;
    auto token = static_cast<LoginHeaderDataSource&>(*dropbox).addObserverForKeyPath(
        "userName", 0, [&](const std::string&, bool) { ++nameNotices; });
    // When linked, verifying sends one account fetch, whose reply the test fires by hand.
    dropbox->verifyAuthorization();
    ASSERT_EQ(scripted->accountFetches.size(), 1u);
    scripted->accountFetches.front()("Ann Example", std::nullopt);
    EXPECT_EQ(dropbox->userName(), "Ann Example");
    EXPECT_EQ(nameNotices, 1);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey(DropboxManager::userNameDefaultsKey), "Ann Example");

    // A name of millions of characters is kept at its first 256.
    dropbox->fetchUserData();
    // A 5,000,000-character name is kept as its first 256 characters, both in memory and in
    // defaults.
    scripted->accountFetches.back()(std::string(5'000'000, 'A'), std::nullopt);
    EXPECT_EQ(dropbox->userName(), std::string(256, 'A'));
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey(DropboxManager::userNameDefaultsKey), std::string(256, 'A'));

    dropbox->fetchUserData();
    // A server error keeps the name and does not unlink.
    scripted->accountFetches.back()(std::nullopt, FileHostingNetworkError::httpStatusError(500, "server"));
    EXPECT_EQ(dropbox->userName(), std::string(256, 'A'));
    EXPECT_EQ(scripted->unlinkCalls, 0);

    dropbox->fetchUserData();
    // An authentication error logs out: one unlink, the name cleared and the logout completion run
    // last.
    scripted->accountFetches.back()(std::nullopt, FileHostingNetworkError::authenticationError(401, "expired"));
    EXPECT_EQ(scripted->unlinkCalls, 1);
    EXPECT_EQ(dropbox->userName(), "");
    EXPECT_EQ(calls.back(), "completion");

    // Unlinked: nothing is asked.
    const size_t fetches = scripted->accountFetches.size();
    // Once unlinked, verifying sends no fetch.
    dropbox->verifyAuthorization();
    EXPECT_EQ(scripted->accountFetches.size(), fetches);
}

// A reply to an account fetch of a link that was logged out meanwhile names nobody and logs
// nobody out again.
TEST_F(DropboxManagerTest, AnAccountReplyAfterALogoutIsDropped)
{
    makeDropbox();
    // Two fetches are left pending across the logout below.
    dropbox->fetchUserData();
    dropbox->fetchUserData();
    ASSERT_EQ(scripted->accountFetches.size(), 2u);
    dropbox->logout();
    ASSERT_EQ(scripted->unlinkCalls, 1);
    // A reply to a fetch made before the logout is dropped: the name stays empty and nothing is
    // stored.
    scripted->accountFetches[0]("Ann Example", std::nullopt);
    EXPECT_EQ(dropbox->userName(), "");
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(DropboxManager::userNameDefaultsKey).isNull());
    // Nor does a pending fetch's authentication error unlink a second time.
    scripted->accountFetches[1](std::nullopt, FileHostingNetworkError::authenticationError(401, "expired"));
    EXPECT_EQ(scripted->unlinkCalls, 1);

    // The next link's own fetch names its user.
    scripted->authorized = true;
    dropbox->fetchUserData();
    scripted->accountFetches.back()("Bo Example", std::nullopt);
    EXPECT_EQ(dropbox->userName(), "Bo Example");
}

// "Grant permission" drops the permission page from the stack, closes the menu and starts the
// login; the next redirect brings the menu back with the page on top only when it linked.
TEST_F(DropboxManagerTest, ThePermissionPageLinksAndComesBackOnlyAfterASuccessfulRedirect)
{
    struct Case {
        const char* name;
        std::optional<bool> redirect;
        bool menuBack;
    };
    // true links, false is a refusal, and nullopt is a URL the client does not recognise.
    const Case cases[] = { { "linked", true, true }, { "refused", false, false }, { "not ours", std::nullopt, false } };
    for (const Case& c : cases) {
        for (const bool upload : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (upload ? ", upload" : ", browse"));
            makeDropbox();
            // Unlinked, both menu rows push the permission page instead of their own pages.
            scripted->authorized = false;
            auto menu = std::make_shared<RecordingMenuManager>();
            menu->start();
            (upload ? dropbox->uploadMenuActionBlock() : dropbox->browseMenuActionBlock())(menu);
            loop.advance(1);
            // The root plus the permission page.
            ASSERT_EQ(menu->vcBlockStack().size(), 2u);
            auto permission = std::dynamic_pointer_cast<LoginConfirmationViewController>(menu->viewControllers().back());
            ASSERT_TRUE(permission);
            EXPECT_EQ(permission->buttonText(), "Grant permission");
            EXPECT_EQ(permission->headerText(), "Tavric requires permission\nto access your Dropbox.");
            // The button closes the menu once; after the clock moves, login has started and a link
            // is pending.
            permission->callback()();
            EXPECT_EQ(menu->dismissals, 1);
            loop.advance(1);
            EXPECT_EQ(scripted->authorizeCalls, 1);
            EXPECT_TRUE(dropbox->hasPendingLink());

            scripted->redirectResult = c.redirect;
            // The client reports linked only when the redirect succeeded.
            scripted->authorized = c.redirect.value_or(false);
            dropbox->handleAuthorizationURL("db-abc://1/connect?code=x&state=y");
            loop.advance(1);
            // The pending link is cleared whatever the redirect's result.
            EXPECT_FALSE(dropbox->hasPendingLink());
            // Only a successful link brings the menu back, with two blocks: the root and the
            // requested page.
            EXPECT_EQ(menu->presented, c.menuBack ? std::vector<size_t> { 2 } : std::vector<size_t> {})
                << "the root and the page, without the permission page";
            // A redirect without a pending link is still handed to the client, and does nothing more.
            dropbox->handleAuthorizationURL("db-abc://1/connect");
            // The second redirect, made with no link pending, still reaches the client but
            // presents nothing more.
            EXPECT_EQ(scripted->redirects.size(), 2u);
            EXPECT_EQ(menu->presented.size(), c.menuBack ? 1u : 0u);
        }
    }
}

// Linked, the rows push the root folder page and the upload screen at once.
TEST_F(DropboxManagerTest, LinkedRowsPushTheRootFolderAndTheUploadScreen)
{
    makeDropbox();
    auto menu = std::make_shared<RecordingMenuManager>();
    menu->start();
    // Linked, the browse row pushes the root folder page at once and logs one browser-opened
    // event.
    dropbox->browseMenuActionBlock()(menu);
    auto root = std::dynamic_pointer_cast<DBFolderViewController>(menu->viewControllers().back());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->menuTitle(), "Dropbox: (root folder)");
    EXPECT_EQ(root->title(), "Dropbox");
    EXPECT_EQ(events(), (std::vector<std::string> { "webServiceBrowserOpened" }));

    dropbox->uploadMenuActionBlock()(menu);
    // The upload row pushes the upload screen straight away, bound to the fixture's picture.
    auto upload = std::dynamic_pointer_cast<DBUploadViewController_ipad>(menu->viewControllers().back());
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->title(), "Upload to Dropbox");
    EXPECT_EQ(upload->imageCompositor(), picture);
    dropbox->logout();
    loop.advance(1);
}
