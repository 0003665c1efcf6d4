#include "EditSessionTestSupport.h"

#include "Clock.h"
#include "Compositor.h"
#include "DataStore.h"
#include "DiskCachedImage.h"
#include "GLES.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "LegacyUndoStackReader.h"
#include "MaskSnapshot.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "NSPropertyListSerialization.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
#include "RenderingErrors.h"
#include "RunLoop.h"
#include "SingleChannelTexture.h"
#include "SystemLog.h"
#include "TavricEditSessionSnapshot.h"
#include "TavricSavedSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

using namespace platform;
using namespace tavric::test;
namespace fs = std::filesystem;

namespace {

const CGAffineTransform kIdentity = CGAffineTransformIdentity;

NSFileManager& files() { return NSFileManager::defaultManager(); }

std::map<std::string, Data> folderContents(const std::string& folder)
{
    std::map<std::string, Data> contents;
    for (const std::string& name : files().contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string> {}))
        contents[name] = files().contentsAtPath(folder + "/" + name).value_or(Data {});
    return contents;
}

class DataStoreIOGLTest : public StoredEditSessionFixture {
protected:
    // A photo with metadata (so its original is kept), a stroke of colour, an inversion and
    // non-default settings.
    std::shared_ptr<TavricEditSession> editedSession(uint32_t width = 96, uint32_t height = 64)
    {
        auto made = TavricEditSession::initWithDataStore(store);
        const Value metadata = Value::dictionary({ { "Orientation", Value(int64_t(1)) } });
        made->loadNewImage_withMetadata_onCompletion(makeTestPhoto(width, height), metadata, nullptr);
        made->setBrushScale(0.3f);
        made->setDrawingErasesAlpha(true);
        made->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 70, 40 }, kIdentity);
        made->finishBrushStroke();
        made->manipSettings()->setSaturationSliderValue(0.4f);
        made->manipSettings()->setHueShiftSliderValue(-0.25f);
        made->sliderValuesDidChange();
        return made;
    }

    std::shared_ptr<TavricSavedSession> current() { return store->currentSessionAs<TavricSavedSession>(); }

    static void expectEmpty(TavricEditSession& s)
    {
        EXPECT_FALSE(s.isReadyForDrawing());
        EXPECT_FALSE(s.colorImageTexture());
        EXPECT_FALSE(s.blendMaskTexture());
        EXPECT_FALSE(s.diskCachedImage());
        EXPECT_FALSE(s.canUndo());
        s.applyBlockToCompositors([](Compositor& compositor) {
            EXPECT_FALSE(compositor.image());
            EXPECT_FALSE(compositor.blendMask());
        });
    }
};

// ---- Round trips ----

TEST_F(DataStoreIOGLTest, ASavedEditRestoresItsMaskSettingsOriginalAndPicture)
{
    for (const bool async : { false, true }) {
        SCOPED_TRACE(async ? "written by a write task" : "written at once");
        session = editedSession();
        // The save keeps the session, not the work: the unsaved-changes flag is stored as it is,
        // either way, and comes back with the session.
        const bool unsaved = !async;
        session->setHasUnsavedChanges(unsaved);
        ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(async));
        DataStore::waitForAllAsyncWriteTasksToFinish();
        EXPECT_EQ(session->hasUnsavedChanges(), unsaved);
        EXPECT_TRUE(store->hasValidLastSession());

        restored = TavricEditSession::initWithDataStore(store);
        Error error;
        ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
        EXPECT_TRUE(restored->isReadyForDrawing());
        EXPECT_EQ(maskBytes(*restored), maskBytes(*session));
        EXPECT_EQ(restored->bottomTextureContentSize().width, session->bottomTextureContentSize().width);
        EXPECT_EQ(restored->bottomTextureContentSize().height, session->bottomTextureContentSize().height);
        EXPECT_EQ(restored->manipSettings()->currentSliderValues(), session->manipSettings()->currentSliderValues());
        EXPECT_EQ(restored->manipSettings()->contrastOffset(), session->manipSettings()->contrastOffset());
        EXPECT_EQ(restored->lastSliderValues(), session->manipSettings()->currentSliderValues());
        ASSERT_TRUE(restored->diskCachedImage());
        EXPECT_FALSE(restored->canUndo());
        ASSERT_EQ(restored->editSnapshots().size(), 1u);
        EXPECT_EQ(restored->editSnapshots()[0]->undoStackSize(), 0);
        EXPECT_TRUE(restored->hasAnyColor());
        EXPECT_EQ(restored->hasUnsavedChanges(), unsaved);
        restored->applyBlockToCompositors([&](Compositor& compositor) {
            EXPECT_EQ(compositor.image(), restored->colorImageTexture());
            EXPECT_EQ(compositor.blendMask(), restored->blendMaskTexture());
        });

        // The colour image is stored as a JPEG: the picture agrees within its loss.
        auto before = session->imageUsingOpenGLCompositingWithSize(96, 64);
        auto after = restored->imageUsingOpenGLCompositingWithSize(96, 64);
        ASSERT_TRUE(before && after);
        EXPECT_LE(largestChannelDifference(*before, *after), 12);
    }
}

// The restore reads the folder on worker threads and writes the base checkpoint in the
// background; what it shows at once must be what the synchronous road made of the same folder:
// the picture read by ImageTexture::initFromFile, the mask by MaskSnapshot::restoreToTexture_error
// and its colour found by reading it back, the same settings baked the same way.
TEST_F(DataStoreIOGLTest, TheFirstFrameAfterARestoreIsTheSynchronousRestoresFrame)
{
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    const std::shared_ptr<TavricSavedSession> folder = current();
    const Data storedMask = *files().contentsAtPath(folder->blendMaskTexturePath());

    // The reference, put together from the synchronous pieces.
    auto reference = TavricEditSession::initWithDataStore(store);
    auto color = ImageTexture::initFromFile(folder->colorImageTexturePath());
    ASSERT_TRUE(color);
    auto mask = SingleChannelTexture::initWithContentSize(session->blendMaskTexture()->contentSize());
    mask->clearToValue(1.0f);
    ASSERT_TRUE(folder->maskSnapshot()->restoreToTexture_error(mask, nullptr));
    reference->renderer().adoptTextures(color, mask);
    reference->model().setManipSettings(folder->manipSettings());
    reference->renderer().attachCompositors();
    reference->pcCompositor()->prepareForRendering();
    ASSERT_EQ(reference->currentCompositor(), std::shared_ptr<Compositor>(reference->pcCompositor()));

    restored = TavricEditSession::initWithDataStore(store);
    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
    const CGRect viewPort = CGRectMake(0, 0, 96, 64);
    // Drawn before anything asks for the checkpoints.
    auto first = restored->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(kIdentity, viewPort, false);
    auto expected = reference->imageUsingOpenGLCompositingWithViewTransform_viewPort_withFrameEffects(kIdentity, viewPort, false);
    ASSERT_TRUE(first && expected);
    EXPECT_EQ(first->pixels(), expected->pixels());
    EXPECT_EQ(restored->colorImageTexture()->newRGBAPixelData(), color->newRGBAPixelData());
    EXPECT_EQ(maskBytes(*restored), maskBytes(*reference));
    EXPECT_EQ(restored->hasAnyColor(), reference->renderer().blendMaskHasNonOpaquePixels());
    EXPECT_EQ(restored->currentCompositor(), std::shared_ptr<Compositor>(restored->pcCompositor()));

    // The base checkpoint, once there, is a file of the stored mask's own encoding.
    ASSERT_EQ(restored->editSnapshots().size(), 1u);
    EXPECT_EQ(restored->editSnapshots()[0]->undoStackSize(), 0);
    const std::shared_ptr<MaskSnapshot> base = restored->editSnapshots()[0]->maskSnapshot();
    ASSERT_TRUE(base);
    EXPECT_NE(base->savedFile(), folder->blendMaskTexturePath());
    EXPECT_EQ(files().contentsAtPath(base->savedFile()), storedMask);
}

// A restore hands its mask over as its bytes, made into the mask a moment later (before the fade
// to grey begins): until then a stand-in shows it, which the canvas's frame in colour alone gives
// no weight. Whatever else uses the mask before that moment gets the restored mask: the canvas part
// way to grey and with the overlay, the finished picture, the mask's colour, a stroke and its undo.
TEST_F(DataStoreIOGLTest, ARestoredMaskActsTheSameUsedAtOnceOrAfterTheMoment)
{
    auto clock = std::make_shared<VirtualClock>();
    Clock::setCurrent(clock);
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    constexpr uint32_t kWidth = 96, kHeight = 64;
    auto controller = std::make_shared<RecordingAnimationController>();
    // A restore of its own for each use, the fade to grey at `fade` when it comes.
    const auto restoreWithFadeAt = [&](double fade) {
        restored = TavricEditSession::initWithDataStore(store);
        restored->setAnimationController(controller);
        if (fade > 0) {
            restored->scheduleColorToGrayFade();
            RunLoop::main().advance(0.71);
            ASSERT_TRUE(controller->isAnimationRunning());
            controller->block(fade);
        }
        Error error;
        ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
    };
    const auto drawn = [&](int32_t maskMode) {
        restored->setMaskMode(maskMode);
        auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(kWidth, kHeight, false);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.2f, 0.4f, 0.6f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        restored->drawWithViewTransform_viewScale_withFrameEffects(buffer->pixelProjection().get(), 1, false);
        restored->setMaskMode(0);
        return buffer->newRGBAPixelData();
    };
    const auto maskIsMade = [&] {
        bool made = true;
        restored->applyBlockToCompositors([&](Compositor& compositor) { made = made && compositor.blendMask()->contentSize().width == kWidth; });
        return made;
    };
    struct Use {
        const char* name;
        double fade;
        std::function<Data()> use;
    };
    const std::vector<Use> uses = {
        { "the canvas in colour alone", 0, [&] { return drawn(0); } },
        { "the canvas part way to grey", 0.5, [&] { return drawn(0); } },
        { "the canvas with the overlay", 0, [&] { return drawn(1); } },
        { "the finished picture", 0,
          [&] {
              auto picture = restored->imageUsingOpenGLCompositingWithSize(kWidth, kHeight);
              return picture ? picture->pixels() : Data {};
          } },
        { "the mask's colour", 0, [&] { return Data { uint8_t(restored->renderer().blendMaskHasNonOpaquePixels()) }; } },
        { "a stroke and its undo", 0,
          [&] {
              restored->setBrushScale(0.3f);
              restored->addBrushStrokeSegmentFrom_To_withViewTransform({ 20, 50 }, { 80, 20 }, kIdentity);
              restored->finishBrushStroke();
              Data masks = maskBytes(*restored);
              restored->undo();
              const Data undone = maskBytes(*restored);
              masks.insert(masks.end(), undone.begin(), undone.end());
              return masks;
          } },
    };
    std::vector<Data> atOnce;
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        for (const bool afterTheMoment : { false, true }) {
            restoreWithFadeAt(use.fade);
            if (afterTheMoment)
                RunLoop::main().advance(0.5);
            const Data seen = use.use();
            EXPECT_FALSE(seen.empty());
            if (!afterTheMoment)
                atOnce.push_back(seen);
            else
                EXPECT_EQ(seen, atOnce.back());
        }
    }
    // The frame in colour alone did without the mask; the fade and the mask's colour showed.
    restoreWithFadeAt(0);
    drawn(0);
    EXPECT_FALSE(maskIsMade());
    RunLoop::main().advance(0.5);
    EXPECT_TRUE(maskIsMade());
    EXPECT_NE(atOnce[1], atOnce[0]);
    EXPECT_EQ(atOnce[4], Data { 1 });
    RunLoop::main().runUntilIdle();
    Clock::setCurrent(nullptr);
}

// The first undo after a restore takes the base checkpoint the background wrote. Whether the
// checkpoint was waited for before painting (the eager road), is first needed by the undo, is
// first needed by the 50th step's checkpoint, or could not be written at all (kept in memory),
// the undo leaves the same mask and the same history.
TEST_F(DataStoreIOGLTest, TheFirstUndoAfterARestoreMatchesAnEagerRebuild)
{
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    const Data savedMask = maskBytes(*session);

    struct Outcome {
        Data afterOneUndo;
        size_t steps = 0;
        Data afterAllUndone;
        bool canUndo = true;
    };
    enum class Road { Eager, Lazy, LazyFiftySteps, CheckpointNotWritten };
    const auto paint = [](TavricEditSession& s, int strokes) {
        s.setBrushScale(0.3f);
        s.setDrawingErasesAlpha(true);
        for (int i = 0; i < strokes; ++i) {
            s.addBrushStrokeSegmentFrom_To_withViewTransform({ 5.0 + i % 80, 60 }, { 90.0 - i % 70, 5.0 + i % 50 }, kIdentity);
            s.finishBrushStroke();
        }
    };
    const auto run = [&](Road road) {
        SystemLogCapture log;
        restored = TavricEditSession::initWithDataStore(store);
        if (road == Road::CheckpointNotWritten)
            setTemporaryDirectoryForTesting((folder.path() / "missing").string());
        EXPECT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
        if (road == Road::Eager) {
            EXPECT_EQ(restored->editSnapshots().size(), 1u);
        }
        const int strokes = road == Road::LazyFiftySteps ? 51 : 2;
        paint(*restored, strokes);
        Outcome outcome;
        restored->undo();
        outcome.afterOneUndo = maskBytes(*restored);
        outcome.steps = restored->undoStepCount();
        for (size_t step = 0; step < outcome.steps; ++step)
            restored->undo();
        outcome.afterAllUndone = maskBytes(*restored);
        outcome.canUndo = restored->canUndo();
        setTemporaryDirectoryForTesting(folder.path().string());
        EXPECT_EQ(log.contains("The first mask checkpoint is kept in memory"), road == Road::CheckpointNotWritten);
        return outcome;
    };
    const Outcome eager = run(Road::Eager);
    EXPECT_EQ(eager.steps, 1u);
    EXPECT_NE(eager.afterOneUndo, savedMask);
    EXPECT_EQ(eager.afterAllUndone, savedMask);
    EXPECT_FALSE(eager.canUndo);
    for (const Road road : { Road::Lazy, Road::CheckpointNotWritten }) {
        SCOPED_TRACE(road == Road::Lazy ? "lazy" : "checkpoint not written");
        const Outcome lazy = run(road);
        EXPECT_EQ(lazy.afterOneUndo, eager.afterOneUndo);
        EXPECT_EQ(lazy.steps, eager.steps);
        EXPECT_EQ(lazy.afterAllUndone, eager.afterAllUndone);
        EXPECT_FALSE(lazy.canUndo);
    }
    // Past the 50th step the eager road has a checkpoint at 50 too; the histories match again.
    Outcome eagerFifty;
    {
        restored = TavricEditSession::initWithDataStore(store);
        ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
        ASSERT_EQ(restored->editSnapshots().size(), 1u);
        paint(*restored, 51);
        restored->undo();
        eagerFifty.afterOneUndo = maskBytes(*restored);
        eagerFifty.steps = restored->undoStepCount();
    }
    const Outcome lazyFifty = run(Road::LazyFiftySteps);
    EXPECT_EQ(lazyFifty.steps, 50u);
    EXPECT_EQ(lazyFifty.afterOneUndo, eagerFifty.afterOneUndo);
    EXPECT_EQ(lazyFifty.afterAllUndone, savedMask);
}

TEST_F(DataStoreIOGLTest, AnUneditedPhotoRestoresWithoutColour)
{
    session = TavricEditSession::initWithDataStore(store);
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(96, 64), Value(), nullptr);
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    restored = TavricEditSession::initWithDataStore(store);
    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
    EXPECT_FALSE(restored->hasAnyColor());
    EXPECT_FALSE(restored->diskCachedImage());
}

// Every save, at once or by write tasks, records the version of the program that wrote it.
TEST_F(DataStoreIOGLTest, EverySaveStoresTheBundlesVersion)
{
    const std::optional<std::string> infoPath = NSBundle::mainBundle().pathForResource("Info", "plist");
    ASSERT_TRUE(infoPath) << "the bundle has an Info.plist";
    const std::optional<Value> info = NSPropertyListSerialization::propertyListWithContentsOfFile(*infoPath);
    ASSERT_TRUE(info && (*info)["CFBundleVersion"].asString());
    const std::string version = *(*info)["CFBundleVersion"].asString();
    ASSERT_FALSE(version.empty());
    for (const bool async : { false, true }) {
        SCOPED_TRACE(async ? "written by a write task" : "written at once");
        session = editedSession();
        ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(async));
        DataStore::waitForAllAsyncWriteTasksToFinish();
        // Read back from the file by an object of its own, not from a cache.
        auto reread = TavricSavedSession::initWithSaveDir(store->currentSessionDir());
        EXPECT_EQ(reread->appVersion(), version);
        store->deleteCurrentSession();
    }
}

// A folder that lost one of the two mask sides (or never had both) takes the photo's size, as
// folders older than the keys do, and restores its mask.
TEST_F(DataStoreIOGLTest, AFolderWithOneMaskSideMissingRestoresAtThePhotosSize)
{
    for (const char* missing : { "alphaTextureWidth", "alphaTextureHeight" }) {
        SCOPED_TRACE(missing);
        session = editedSession();
        ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
        current()->updateSessionProperties([&](Value& properties) { properties.remove(missing); });
        restored = TavricEditSession::initWithDataStore(store);
        Error error;
        ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
        EXPECT_EQ(restored->blendMaskTexture()->contentSize().width, 96u);
        EXPECT_EQ(restored->blendMaskTexture()->contentSize().height, 64u);
        EXPECT_EQ(maskBytes(*restored), maskBytes(*session));
        EXPECT_TRUE(restored->hasAnyColor());
        store->deleteCurrentSession();
    }
}

TEST_F(DataStoreIOGLTest, TwoSavesInARowAddTwoCheckpointsAtTheSameStackSize)
{
    session = editedSession();
    const size_t before = session->editSnapshots().size();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    ASSERT_EQ(session->editSnapshots().size(), before + 2);
    EXPECT_EQ(session->editSnapshots()[before]->undoStackSize(), int32_t(session->undoStack().size()));
    EXPECT_EQ(session->editSnapshots()[before + 1]->undoStackSize(), int32_t(session->undoStack().size()));
}

TEST_F(DataStoreIOGLTest, NothingIsSavedWhenNotReadyOrInTheBackground)
{
    session = TavricEditSession::initWithDataStore(store);
    EXPECT_FALSE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    session = loadedSession();
    OpenGLUtils::setOpenGLCallsProhibited(true);
    EXPECT_FALSE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_TRUE(folderContents(store->currentSessionDir()).empty());
}

// ---- A save whose mask checkpoint cannot be written ----

// Without a temporary folder to take the checkpoint in, the save still keeps the whole session:
// the mask is encoded from its texture into the folder.
TEST_F(DataStoreIOGLTest, ASaveWhoseCheckpointCannotBeWrittenKeepsTheMaskFromItsTexture)
{
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    const Data firstMask = maskBytes(*session);

    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 80, 50 }, { 90, 20 }, kIdentity);
    session->finishBrushStroke();
    session->manipSettings()->setSaturationSliderValue(-0.5f);
    const Data laterMask = maskBytes(*session);
    ASSERT_NE(laterMask, firstMask);
    // Checkpoints go to the temporary directory; one that does not exist takes none.
    setTemporaryDirectoryForTesting((folder.path() / "missing").string());
    Error failure;
    EXPECT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false, &failure)) << failure.description;
    setTemporaryDirectoryForTesting(folder.path().string());
    EXPECT_TRUE(session->hasUnsavedChanges());

    restored = TavricEditSession::initWithDataStore(store);
    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
    EXPECT_EQ(maskBytes(*restored), laterMask);
    EXPECT_FLOAT_EQ(restored->manipSettings()->currentSliderValues().saturationSliderValue, -0.5f);
}

// ---- Failed restores ----

TEST_F(DataStoreIOGLTest, AFailedRestoreLeavesNoPhotoAndSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void(TavricSavedSession&)> damage;
        const char* domain;
        int64_t code;
    };
    const auto setSides = [](Value width, Value height) {
        return [width, height](TavricSavedSession& saved) {
            saved.updateSessionProperties([&](Value& properties) {
                if (width.isNull())
                    properties.remove("alphaTextureWidth");
                else
                    properties.set("alphaTextureWidth", width);
                properties.set("alphaTextureHeight", height);
            });
        };
    };
    const Case cases[] = {
        { "no colour image", [](TavricSavedSession& saved) { ImageTexture::clearTextureAtPath(saved.colorImageTexturePath()); },
          "com.quillmoor.tavric", -1 },
        { "damaged mask file",
          [](TavricSavedSession& saved) {
              Data bytes = *files().contentsAtPath(saved.blendMaskTexturePath());
              bytes.resize(bytes.size() / 2);
              files().writeDataAtomically(bytes, saved.blendMaskTexturePath());
          },
          "com.quillmoor", 3 },
        // Sides the mask file does not hold, with a mask file that does not hold the photo's either.
        { "sides neither the properties nor the photo give",
          [setSides](TavricSavedSession& saved) {
              setSides(Value(int64_t(95)), Value(int64_t(64)))(saved);
              Data bytes = *files().contentsAtPath(saved.blendMaskTexturePath());
              bytes[0] ^= 0x01;
              files().writeDataAtomically(bytes, saved.blendMaskTexturePath());
          },
          "com.quillmoor", 3 },
        // Read side by side, the files still fail in the order the restore checks them.
        { "no colour image and a damaged mask file",
          [](TavricSavedSession& saved) {
              ImageTexture::clearTextureAtPath(saved.colorImageTexturePath());
              files().writeDataAtomically(Data { 1, 2, 3 }, saved.blendMaskTexturePath());
          },
          "com.quillmoor.tavric", -1 },
        { "mask runs damaged behind an intact header",
          [](TavricSavedSession& saved) {
              Data bytes = *files().contentsAtPath(saved.blendMaskTexturePath());
              std::fill(bytes.begin() + 4, bytes.end(), uint8_t(0xFF));
              files().writeDataAtomically(bytes, saved.blendMaskTexturePath());
          },
          "com.quillmoor", 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = editedSession();
        ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
        c.damage(*current());

        // A session showing a photo when the restore starts.
        restored = TavricEditSession::initWithDataStore(store);
        restored->loadNewImage_withMetadata_onCompletion(makeTestPhoto(32, 32), Value(), nullptr);
        // The announcement of the change is completed: observers see the session go empty.
        int announcements = 0;
        auto token = restored->addObserverForKeyPath("isReadyForDrawing", KeyValueObservable::None,
                                                     [&](const std::string&, bool) { ++announcements; });
        Error error;
        EXPECT_FALSE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error));
        EXPECT_EQ(error.domain, c.domain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(error.description.empty());
        expectEmpty(*restored);
        EXPECT_EQ(announcements, 1);
        token.reset();
        store->deleteCurrentSession();
    }
}

// Damaged mask sides in the properties are no reason to lose the photo and its mask: the mask file
// says it holds the photo's size, and is restored at it.
TEST_F(DataStoreIOGLTest, MaskSidesTheFolderCannotUseAreTakenFromThePhotoWhenTheMaskFileHoldsIt)
{
    const auto setSides = [](Value width, Value height) {
        return [width, height](TavricSavedSession& saved) {
            saved.updateSessionProperties([&](Value& properties) {
                properties.set("alphaTextureWidth", width);
                properties.set("alphaTextureHeight", height);
            });
        };
    };
    const int64_t glLimit = OpenGLUtils::maxTextureSize();
    const std::pair<const char*, std::function<void(TavricSavedSession&)>> cases[] = {
        { "zero width", setSides(Value(int64_t(0)), Value(int64_t(64))) },
        { "negative height", setSides(Value(int64_t(96)), Value(int64_t(-64))) },
        { "beyond the GL limit", setSides(Value(glLimit + 1), Value(int64_t(1))) },
        { "a side that is text", setSides(Value("96"), Value(int64_t(64))) },
        { "sides the mask file does not hold", setSides(Value(int64_t(95)), Value(int64_t(64))) },
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        session = editedSession();
        ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
        damage(*current());
        restored = TavricEditSession::initWithDataStore(store);
        Error error;
        ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
        EXPECT_EQ(restored->blendMaskTexture()->contentSize().width, 96u);
        EXPECT_EQ(restored->blendMaskTexture()->contentSize().height, 64u);
        EXPECT_EQ(maskBytes(*restored), maskBytes(*session));
        EXPECT_TRUE(restored->hasAnyColor());
        store->deleteCurrentSession();
    }
    // A photo wider than the display's limit has a mask of its own size, larger than the picture:
    // that is the size the mask file is read at then.
    session = editedSession(2400, 40);
    ASSERT_GT(session->blendMaskTexture()->contentSize().width, session->bottomTextureContentSize().width);
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    setSides(Value("2400"), Value(int64_t(40)))(*current());
    restored = TavricEditSession::initWithDataStore(store);
    Error error;
    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
    EXPECT_EQ(restored->blendMaskTexture()->contentSize().width, 2400u);
    EXPECT_EQ(restored->blendMaskTexture()->contentSize().height, 40u);
    EXPECT_EQ(maskBytes(*restored), maskBytes(*session));
    EXPECT_EQ(restored->fullResolutionOutputSize().width, 2400u);
}

TEST_F(DataStoreIOGLTest, ARestoreInTheBackgroundChangesNothing)
{
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    restored = TavricEditSession::initWithDataStore(store);
    restored->loadNewImage_withMetadata_onCompletion(makeTestPhoto(32, 32), Value(), nullptr);
    const auto colour = restored->colorImageTexture();
    const auto mask = restored->blendMaskTexture();
    OpenGLUtils::setOpenGLCallsProhibited(true);
    Error error;
    EXPECT_FALSE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error));
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_EQ(error.domain, "com.quillmoor.tavric:SessionLoad");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Session load aborted due to app being in the background");
    EXPECT_EQ(restored->colorImageTexture(), colour);
    EXPECT_EQ(restored->blendMaskTexture(), mask);
}

TEST_F(DataStoreIOGLTest, UnreadableSettingsRestoreAsDefaultsWithTheContrastMeasuredAgain)
{
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    files().writeDataAtomically(bytesOf("not an archive"), current()->manipSettingsPath());
    restored = TavricEditSession::initWithDataStore(store);
    Error error;
    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(&error)) << error.description;
    EXPECT_TRUE(restored->manipSettings()->hasDefaultValues());
    EXPECT_FLOAT_EQ(restored->manipSettings()->contrastOffset(), session->manipSettings()->contrastOffset());
    EXPECT_EQ(maskBytes(*restored), maskBytes(*session));
}

TEST_F(DataStoreIOGLTest, ARestoreBakesItsAdjustmentsIntoTheStorageOfTheBakeBefore)
{
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    restored = TavricEditSession::initWithDataStore(store);
    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
    ASSERT_EQ(restored->currentCompositor(), restored->pcCompositor());
    ASSERT_TRUE(restored->pcCompositor()->bakedTexture());
    const GLuint bake = restored->pcCompositor()->bakedTexture()->name();
    const Data baked = restored->pcCompositor()->bakedTexture()->newRGBAPixelDataWithSize(CGSizeMake(24, 16));

    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
    ASSERT_TRUE(restored->pcCompositor()->bakedTexture());
    EXPECT_EQ(restored->pcCompositor()->bakedTexture()->name(), bake);
    EXPECT_EQ(restored->pcCompositor()->bakedTexture()->newRGBAPixelDataWithSize(CGSizeMake(24, 16)), baked);
}

// ---- Format 1 strokes ----

TEST_F(DataStoreIOGLTest, ARestoreReusesTheShownPhotosTextureAndKeepsACheckpointOfItsOwn)
{
    session = editedSession();
    ASSERT_TRUE(session->saveSessionToDataStoreAllowingAsyncWriting(false));
    const Data savedMask = maskBytes(*session);
    const auto savedPicture = session->imageUsingOpenGLCompositingWithSize(96, 64);
    ASSERT_TRUE(savedPicture);
    const std::string maskPath = current()->blendMaskTexturePath();
    const Data maskFile = *files().contentsAtPath(maskPath);

    // A session showing a photo of the saved one's size: its texture goes to the restored picture.
    restored = TavricEditSession::initWithDataStore(store);
    restored->loadNewImage_withMetadata_onCompletion(makeTestPhoto(96, 64), Value(), nullptr);
    // A restore that fails once the picture has been read drops it, storage and all.
    Data damaged = maskFile;
    damaged.resize(damaged.size() / 2);
    ASSERT_TRUE(files().writeDataAtomically(damaged, maskPath));
    EXPECT_FALSE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
    expectEmpty(*restored);

    ASSERT_TRUE(files().writeDataAtomically(maskFile, maskPath));
    restored->loadNewImage_withMetadata_onCompletion(makeTestPhoto(96, 64), Value(), nullptr);
    const GLuint reloaded = restored->colorImageTexture()->name();
    ASSERT_TRUE(restored->restorePreviousSavedSessionFromDataStoreWithError(nullptr));
    EXPECT_EQ(restored->colorImageTexture()->name(), reloaded);
    const auto picture = restored->imageUsingOpenGLCompositingWithSize(96, 64);
    ASSERT_TRUE(picture);
    EXPECT_LE(largestChannelDifference(*savedPicture, *picture), 12);
    EXPECT_EQ(maskBytes(*restored), savedMask);

    // The base checkpoint owns a file of its own: undo still finds it once the folder is gone.
    ASSERT_EQ(restored->editSnapshots().size(), 1u);
    const std::shared_ptr<MaskSnapshot> base = restored->editSnapshots()[0]->maskSnapshot();
    ASSERT_TRUE(base);
    EXPECT_NE(base->savedFile(), maskPath);
    store->deleteCurrentSession();
    restored->setBrushScale(0.3f);
    restored->setDrawingErasesAlpha(true);
    restored->addBrushStrokeSegmentFrom_To_withViewTransform({ 80, 50 }, { 20, 55 }, kIdentity);
    restored->finishBrushStroke();
    ASSERT_NE(maskBytes(*restored), savedMask);
    restored->undo();
    EXPECT_EQ(maskBytes(*restored), savedMask);
}

// A legacy stroke painted zoomed far in may put many translucent dabs on one mask point, each
// adding again. The reader keeps such a count (bounded where more dabs change nothing): the
// replay of what it reads is the picture of every dab the record asks for.
TEST_F(DataStoreIOGLTest, LegacyDabsOnOnePointReplayAsManyAsTheRecordAsks)
{
    const auto maskAfter = [this](const BrushSegmentRecord& record) {
        auto painted = loadedSession();
        painted->addUndoableAction(BrushStrokeUndoStep { record });
        painted->replayRecordedUndoableStepsFromStep(0);
        return maskBytes(*painted);
    };
    BrushSegmentRecord record {};
    record.startPoint = record.endPoint = { 48, 32 };
    record.brushSize = 0.4f;
    record.opacity = 0.02f; // the translucent hard brush
    record.eraseFlag = 1;
    for (const int32_t stored : { 40, 600, 5000 }) {
        SCOPED_TRACE(stored);
        record.numberOfPoints = stored;
        const std::optional<BrushSegmentRecord> read = LegacyUndoStackReader::validatedSegment(record);
        ASSERT_TRUE(read);
        EXPECT_EQ(maskAfter(*read), maskAfter(record)) << read->numberOfPoints << " dabs read";
    }
    // What a single dab leaves is far lighter: reading one dab for all of them would show.
    record.numberOfPoints = 1;
    const Data single = maskAfter(record);
    record.numberOfPoints = 40;
    const Data forty = maskAfter(*LegacyUndoStackReader::validatedSegment(record));
    EXPECT_LT(*std::min_element(forty.begin(), forty.end()) + 100, *std::min_element(single.begin(), single.end()));
}

TEST(DataStoreIOStrokeShift, Format1StrokesMoveIntoTheMaskFrame)
{
    BrushSegmentRecord segment;
    segment.startPoint = { 5, 300 };
    segment.endPoint = { 6, 400 };
    const std::vector<UndoStep> stack { BrushStrokeUndoStep { segment, segment }, MaskInversionUndoStep {}, SliderValues {} };

    std::vector<UndoStep> shifted = stack;
    TavricEditSession::updateSession1BrushstrokesToSession2(shifted, { 1024, 768 }, 1024, { 1024, 768 }, 768);
    for (const BrushSegmentRecord& record : std::get<BrushStrokeUndoStep>(shifted[0])) {
        EXPECT_EQ(record.startPoint.x, 5);
        EXPECT_EQ(record.startPoint.y, 300 - 256);
        EXPECT_EQ(record.endPoint.y, 400 - 256);
    }
    EXPECT_TRUE(std::holds_alternative<MaskInversionUndoStep>(shifted[1]));
    EXPECT_EQ(std::get<SliderValues>(shifted[2]), SliderValues {});

    // No difference between the frames: nothing moves.
    std::vector<UndoStep> same = stack;
    TavricEditSession::updateSession1BrushstrokesToSession2(same, { 1024, 768 }, 768, { 1024, 768 }, 768);
    EXPECT_EQ(std::get<BrushStrokeUndoStep>(same[0])[1].endPoint.y, 400);
}

} // namespace
