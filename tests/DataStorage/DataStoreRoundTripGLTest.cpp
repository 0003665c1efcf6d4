// A real edit taken through the session store: saved, copied into the saved sessions, overwritten
// by a later edit, brought back by making the copy current, restored, edited and undone, and
// deleted.
#include "EditSessionTestSupport.h"

#include "AtomicWriteFailure.h"
#include "DataStore.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "TavricSavedSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <vector>

#include <sys/stat.h>

using namespace platform;
using namespace tavric::test;

namespace {

const CGAffineTransform kIdentity = CGAffineTransformIdentity;

void stroke(TavricEditSession& session, CGPoint from, CGPoint to)
{
    session.addBrushStrokeSegmentFrom_To_withViewTransform(from, to, kIdentity);
    session.finishBrushStroke();
}

// Every file of the folder, by its path inside it.
std::map<std::string, std::string> filesOf(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// The paths inside the folder whose bytes differ between the two listings, or that only one has.
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : before)
        if (!after.contains(name) || after.at(name) != bytes)
            changed.push_back(name);
    for (const auto& [name, bytes] : after)
        if (!before.contains(name))
            changed.push_back(name);
    return changed;
}

class DataStoreRoundTripGLTest : public StoredEditSessionFixture {
protected:
    // The background saves have landed and the newest is the current folder.
    void settleSaves()
    {
        DataStore::waitForAllAsyncWriteTasksToFinish();
        store->lockSessionFolders();
    }

    // A 96 x 64 photo with one erasing stroke across it, not saved yet.
    void startPaintedSession()
    {
        session = TavricEditSession::initWithDataStore(store);
        session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(96, 64), Value::dictionary(), nullptr);
        session->setBrushScale(0.3f);
        session->setDrawingErasesAlpha(true);
        stroke(*session, { 10, 10 }, { 70, 40 });
    }

    std::shared_ptr<TavricEditSession> restoreFromStore()
    {
        auto made = TavricEditSession::initWithDataStore(store);
        Error error;
        EXPECT_TRUE(made->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
        return made;
    }
};

} // namespace

TEST_F(DataStoreRoundTripGLTest, ACopiedEditMadeCurrentAgainRestoresItsPixelsAndUndoesLikeTheOriginal)
{
    session = TavricEditSession::initWithDataStore(store);
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(96, 64), Value::dictionary({ { "Orientation", Value(int64_t(1)) } }),
                                                    nullptr);
    session->setBrushScale(0.3f);
    session->setDrawingErasesAlpha(true);
    stroke(*session, { 10, 10 }, { 70, 40 });
    session->manipSettings()->setSaturationSliderValue(0.4f);
    session->sliderValuesDidChange();

    // The Save command: the edit into the current folder, then a copy of it.
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    ASSERT_TRUE(store->saveCurrentSession());
    ASSERT_EQ(store->allSavedSessions().size(), 1u);
    const std::shared_ptr<SavedSession> copy = store->allSavedSessions()[0];
    const Data savedMask = maskBytes(*session);
    const auto savedPicture = session->imageUsingOpenGLCompositingWithSize(96, 64);
    ASSERT_TRUE(savedPicture);

    // A later edit overwrites the current folder (saved on entering the background).
    stroke(*session, { 80, 50 }, { 20, 55 });
    session->manipSettings()->setSaturationSliderValue(-0.5f);
    session->sliderValuesDidChange();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(true));
    const Data laterMask = maskBytes(*session);
    ASSERT_NE(laterMask, savedMask);

    // Loading the copy brings back the first edit, not the later one.
    Error error;
    ASSERT_TRUE(store->makeSessionCurrent(*copy, &error)) << error.description;
    restored = restoreFromStore();
    ASSERT_TRUE(restored->isReadyForDrawing());
    EXPECT_EQ(maskBytes(*restored), savedMask);
    EXPECT_FLOAT_EQ(restored->manipSettings()->currentSliderValues().saturationSliderValue, 0.4f);
    const auto restoredPicture = restored->imageUsingOpenGLCompositingWithSize(96, 64);
    ASSERT_TRUE(restoredPicture);
    // The colour image is kept as a JPEG: the pictures agree within its loss.
    EXPECT_LE(largestChannelDifference(*savedPicture, *restoredPicture), 12);

    // The same later stroke drawn on the restored session gives the same mask, and undoing it on
    // both comes back to the saved mask.
    restored->setBrushScale(0.3f);
    restored->setDrawingErasesAlpha(true);
    stroke(*restored, { 80, 50 }, { 20, 55 });
    EXPECT_EQ(maskBytes(*restored), laterMask);
    restored->undo();
    EXPECT_EQ(maskBytes(*restored), savedMask);
    EXPECT_FALSE(restored->canUndo());
    session->undo(); // the saturation change
    session->undo(); // the later stroke
    EXPECT_EQ(maskBytes(*session), savedMask);

    // Deleting the copy leaves the current session, which still restores.
    store->deleteSession(*copy);
    EXPECT_FALSE(store->hasSavedSessions());
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(copy->saveDir()));
    EXPECT_TRUE(store->hasValidLastSession());
    auto again = restoreFromStore();
    EXPECT_EQ(maskBytes(*again), savedMask);

    // Deleting the current session leaves nothing to restore.
    store->deleteCurrentSession();
    EXPECT_FALSE(store->hasValidLastSession());
    auto none = TavricEditSession::initWithDataStore(store);
    EXPECT_FALSE(none->restorePreviousSavedSessionFromDataStoreWithError(&error));
    EXPECT_FALSE(none->isReadyForDrawing());
}

// A loaded session's files are the saved session's own files under a second name: whatever the
// editor writes afterwards, in the background or at once, with the same photo or another, must
// leave the saved session byte for byte as it was.
TEST_F(DataStoreRoundTripGLTest, EditsAndSavesAfterALoadLeaveTheSavedSessionAsItWas)
{
    startPaintedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    ASSERT_TRUE(store->saveCurrentSession());
    const std::shared_ptr<SavedSession> copy = store->allSavedSessions().at(0);
    const Data savedMask = maskBytes(*session);
    const auto savedFiles = filesOf(copy->saveDir());

    ASSERT_TRUE(store->makeSessionCurrent(*copy));
    struct stat savedPicture {}, currentPicture {};
    ASSERT_EQ(::stat((copy->saveDir() + "/bottomTexture_image").c_str(), &savedPicture), 0);
    ASSERT_EQ(::stat((store->currentSessionDir() + "/bottomTexture_image").c_str(), &currentPicture), 0);
    ASSERT_EQ(currentPicture.st_ino, savedPicture.st_ino) << "the loaded picture is the saved file itself";

    restored = restoreFromStore();
    restored->setBrushScale(0.3f);
    restored->setDrawingErasesAlpha(true);
    const struct {
        const char* name;
        bool async;
        bool otherPhoto;
    } steps[] = {
        { "a stroke saved in the background", true, false },
        { "a stroke saved at once", false, false },
        { "another photo saved in the background", true, true },
        { "another photo saved at once", false, true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.otherPhoto)
            restored->loadNewImage_withMetadata_onCompletion(makeTestPhoto(64, 96), Value::dictionary(), nullptr);
        stroke(*restored, { 30, 60 }, { 50, 5 });
        restored->manipSettings()->setSaturationSliderValue(step.async ? 0.7f : -0.7f);
        restored->sliderValuesDidChange();
        ASSERT_TRUE(restored->saveSessionToDataStoreAllowingAsyncWriting(step.async));
        settleSaves();
        EXPECT_NE(filesOf(store->currentSessionDir()).at("alphaTexture"), savedFiles.at("alphaTexture"));
        EXPECT_EQ(changedFiles(savedFiles, filesOf(copy->saveDir())), std::vector<std::string>());
    }
    store->deleteCurrentSession();
    EXPECT_EQ(changedFiles(savedFiles, filesOf(copy->saveDir())), std::vector<std::string>());
    ASSERT_TRUE(store->makeSessionCurrent(*copy));
    EXPECT_EQ(maskBytes(*restoreFromStore()), savedMask);
}

// The save on entering the background leaves the current folder as it was while its picture is
// being written, and a restore then brings back the save before; once the picture has landed, the
// new save is the current one. The save is of another photo: a photo unchanged since the last save
// has no picture to write, and its save goes in as soon as its other files are on the disk.
TEST_F(DataStoreRoundTripGLTest, TheBackgroundSaveReplacesTheCurrentSessionOnlyOnceItsPictureHasLanded)
{
    startPaintedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    const Data firstMask = maskBytes(*session);

    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(64, 96), Value::dictionary(), nullptr);
    session->setDrawingErasesAlpha(true);
    stroke(*session, { 50, 80 }, { 20, 15 });
    const Data laterMask = maskBytes(*session);
    ASSERT_NE(laterMask, firstMask);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> pictureStarted = false;
    ImageTexture::setTextureWriteObserverForTesting([released, &pictureStarted](const std::string&, ImageTexture::TextureWriteEvent event) {
        if (event != ImageTexture::TextureWriteEvent::Started)
            return;
        pictureStarted = true;
        released.wait();
    });
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(true));
    const auto meanwhile = restoreFromStore();
    EXPECT_EQ(meanwhile->bottomTextureContentSize().width, 96u);
    EXPECT_EQ(maskBytes(*meanwhile), firstMask) << "the current folder changed while the picture was being written";

    release.set_value();
    DataStore::waitForAllAsyncWriteTasksToFinish();
    ImageTexture::setTextureWriteObserverForTesting({});
    EXPECT_TRUE(pictureStarted) << "the save wrote no picture to wait for";
    const auto landed = restoreFromStore();
    EXPECT_EQ(landed->bottomTextureContentSize().width, 64u);
    EXPECT_EQ(maskBytes(*landed), laterMask);
}

// Every launch restores the session and every quit saves it: without an edit in between, the
// saved photo stays the JPEG first written (encoding it again from its own decoded pixels would
// lose a little every time), and so does every other file of the session but the date of the save.
TEST_F(DataStoreRoundTripGLTest, SavesWithoutEditsLeaveTheSessionsFilesByteForByteAsTheyWere)
{
    startPaintedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(true));
    settleSaves();
    const std::filesystem::path current = store->currentSessionDir();
    const auto firstSave = filesOf(current);
    ASSERT_TRUE(firstSave.contains("bottomTexture_image"));
    // From the first launch on, the picture shown is the stored one: its thumbnail is drawn from it.
    restored = restoreFromStore();
    ASSERT_TRUE(restored->saveSessionToDataStoreAllowingAsyncWriting(true));
    settleSaves();
    const auto saved = filesOf(current);
    EXPECT_TRUE(saved.at("bottomTexture_image") == firstSave.at("bottomTexture_image"));
    EXPECT_TRUE(saved.at("bottomTexture") == firstSave.at("bottomTexture"));
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        restored = restoreFromStore();
        // Quitting saves in the background; the Save command writes at once.
        ASSERT_TRUE(restored->saveSessionToDataStoreAllowingAsyncWriting(cycle % 2 == 0));
        settleSaves();
        const auto files = filesOf(current);
        ASSERT_EQ(files.size(), saved.size());
        // The properties hold the date of the save, which every save sets anew.
        for (const auto& [name, bytes] : saved)
            ASSERT_TRUE(name == "sessionProperties" || files.at(name) == bytes) << name << " changed";
    }
    // An edit is saved as before.
    stroke(*restored, { 80, 50 }, { 20, 55 });
    ASSERT_TRUE(restored->saveSessionToDataStoreAllowingAsyncWriting(true));
    settleSaves();
    EXPECT_NE(filesOf(current).at("alphaTexture"), saved.at("alphaTexture"));
    // Another photo is a changed picture: it is written.
    restored->loadNewImage_withMetadata_onCompletion(makeTestPhoto(64, 96), Value::dictionary(), nullptr);
    ASSERT_TRUE(restored->saveSessionToDataStoreAllowingAsyncWriting(false));
    EXPECT_NE(filesOf(current).at("bottomTexture_image"), saved.at("bottomTexture_image"));
    EXPECT_EQ(restoreFromStore()->bottomTextureContentSize().height, 96u);
}

namespace {

// Fails every atomic write whose file name starts with `prefix` with `err`, as a disk without
// room (or a read-only one) would, until it goes.
class FailingWrites {
public:
    FailingWrites(std::string prefix, int err)
    {
        setAtomicWriteFailureForTesting([prefix = std::move(prefix), err](const std::string& path) {
            return std::filesystem::path(path).filename().string().starts_with(prefix) ? err : 0;
        });
    }
    ~FailingWrites() { setAtomicWriteFailureForTesting({}); }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;
};

} // namespace

// A save whose copy of a new photo cannot be written (no room left for it) fails as a whole, in the
// foreground and in the background: the folder stays the save from before, byte for byte, and its
// photo still gives the export its full size (wider than the display texture).
TEST_F(DataStoreRoundTripGLTest, ASaveThatCannotCopyThePhotoFailsWholeAndKeepsThePreviousSession)
{
    session = TavricEditSession::initWithDataStore(store);
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(2400, 40), Value::dictionary(), nullptr);
    ASSERT_GT(session->fullResolutionOutputSize().width, session->bottomTextureContentSize().width);
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    const std::filesystem::path current = store->currentSessionDir();
    const auto previous = filesOf(current);
    ASSERT_TRUE(previous.contains("originalImage.jpg"));

    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(2200, 30), Value::dictionary(), nullptr);
    session->setDrawingErasesAlpha(true);
    stroke(*session, { 100, 5 }, { 1500, 25 });
    for (const bool inBackground : { false, true }) {
        SCOPED_TRACE(inBackground ? "in the background" : "in the foreground");
        FailingWrites full("originalImage", ENOSPC);
        Error failure;
        EXPECT_FALSE(session->saveSessionToDataStoreAllowingAsyncWriting(inBackground, &failure));
        settleSaves();
        EXPECT_EQ(failure.userInfo["NSPOSIXErrorCode"].integerValue(), ENOSPC) << failure.description;
        EXPECT_TRUE(changedFiles(previous, filesOf(current)).empty()) << "the failed save changed the current session";
    }
    restored = restoreFromStore();
    EXPECT_EQ(restored->fullResolutionOutputSize().width, 2400u);
    EXPECT_EQ(restored->fullResolutionOutputSize().height, 40u);
}

// With no room left where the undo checkpoints live, strokes and saves go on: the mask a save keeps
// is encoded from the texture, and the session restored from it shows every stroke.
TEST_F(DataStoreRoundTripGLTest, SavesNeedNoRoomWhereTheCheckpointsLive)
{
    startPaintedSession();
    FailingWrites full("temporarySnapshot", ENOSPC);
    stroke(*session, { 80, 5 }, { 5, 60 });
    const Data painted = maskBytes(*session);
    for (const bool inBackground : { false, true }) {
        SCOPED_TRACE(inBackground ? "in the background" : "in the foreground");
        stroke(*session, { 20, 60 }, { 90, 2 + (inBackground ? 10.0 : 0.0) });
        const Data expected = maskBytes(*session);
        ASSERT_NE(expected, painted);
        Error failure;
        EXPECT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(inBackground, &failure)) << failure.description;
        settleSaves();
        restored = restoreFromStore();
        EXPECT_EQ(maskBytes(*restored), expected);
        restored.reset();
    }
}

// A restore that can make no working copy of the photo (no room where it goes) leaves the photo's
// file in the session: the saves after it keep that file, and a restore with room again brings
// the photo back at its full size.
TEST_F(DataStoreRoundTripGLTest, APhotoTheRestoreCouldNotBringInStaysInTheSession)
{
    session = TavricEditSession::initWithDataStore(store);
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(2400, 40), Value::dictionary(), nullptr);
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    session.reset();

    const std::filesystem::path blocked = folder.path() / "blocked";
    std::ofstream(blocked) << "a file where the temporary folder would be";
    setTemporaryDirectoryForTesting(blocked.string());
    restored = restoreFromStore();
    ASSERT_FALSE(restored->diskCachedImage());
    restored->setDrawingErasesAlpha(true);
    stroke(*restored, { 100, 5 }, { 1500, 25 });
    const Data painted = maskBytes(*restored);
    Error failure;
    EXPECT_TRUE(restored->saveSessionToDataStoreAllowingAsyncWriting(false, &failure)) << failure.description;
    restored.reset();
    setTemporaryDirectoryForTesting(folder.path().string());

    restored = restoreFromStore();
    EXPECT_EQ(restored->fullResolutionOutputSize().width, 2400u);
    EXPECT_EQ(maskBytes(*restored), painted);
}
