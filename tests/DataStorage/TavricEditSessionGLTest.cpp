#include "EditSessionTestSupport.h"

#include "BrushStrokeRenderer.h"
#include "Clock.h"
#include "Compositor.h"
#include "DiskCachedImage.h"
#include "DisplayLinkAnimationController.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "MaskSnapshot.h"
#include "NSNotificationCenter.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSessionSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

using namespace platform;
using namespace tavric::test;

namespace {

using TavricEditSessionGLTest = EditSessionFixture;

const CGAffineTransform kIdentity = CGAffineTransformIdentity;

size_t countOf(const Data& bytes, uint8_t value) { return size_t(std::count(bytes.begin(), bytes.end(), value)); }

// ---- Loading ----

TEST_F(TavricEditSessionGLTest, ANewPhotoMakesAReadySessionWithAGreyMaskAndOneCheckpoint)
{
    session = TavricEditSession::initWithDataStore(nullptr);
    EXPECT_FALSE(session->isReadyForDrawing());

    std::vector<std::string> events;
    auto readyToken = session->addObserverForKeyPath("isReadyForDrawing", KeyValueObservable::Prior,
                                                     [&](const std::string&, bool prior) {
                                                         events.push_back(prior ? "will ready" : "did ready");
                                                     });
    int settingsPosts = 0;
    auto postToken = NSNotificationCenter::defaultCenter().addObserverForName(
        "manipSettingsUpdated", nullptr, [&](const NSNotification&) { ++settingsPosts; });
    bool completed = false;
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(120, 80, 2.0), Value(), [&] { completed = true; });

    EXPECT_TRUE(completed);
    EXPECT_TRUE(session->isReadyForDrawing());
    EXPECT_EQ(events, (std::vector<std::string> { "will ready", "did ready" }));
    EXPECT_EQ(settingsPosts, 1);
    EXPECT_FALSE(session->canUndo());
    EXPECT_FALSE(session->hasUnsavedChanges());
    EXPECT_FALSE(session->hasAnyColor());
    EXPECT_EQ(session->lastSliderValues(), SliderValues {});
    ASSERT_EQ(session->editSnapshots().size(), 1u);
    EXPECT_EQ(session->editSnapshots()[0]->undoStackSize(), 0);
    // The texture holds the pixels; the mask follows the size in points (scale 2).
    EXPECT_EQ(session->bottomTextureContentSize().width, 120u);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().width, 60u);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().height, 40u);
    const Data mask = maskBytes(*session);
    EXPECT_EQ(countOf(mask, 255), mask.size());
    EXPECT_EQ(session->colorImageTexture()->label(), "color image");
    EXPECT_EQ(session->blendMaskTexture()->label(), "blend mask");
    // Small and without metadata: nothing is kept on disk.
    EXPECT_EQ(session->diskCachedImage(), nullptr);
}

TEST_F(TavricEditSessionGLTest, TextureAndMaskSizesFollowTheirLimits)
{
    ASSERT_GE(OpenGLUtils::maxTextureSize(), 4096);
    session = loadedSession(2100, 1000);
    // The colour texture stays within 2048; the mask keeps the photo's size up to half the GL limit.
    EXPECT_EQ(session->maxDisplayTextureSize(), 2048);
    EXPECT_EQ(session->bottomTextureContentSize().width, 2048u);
    EXPECT_EQ(session->bottomTextureContentSize().height, 975u);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().width, 2100u);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().height, 1000u);
    // Larger than the display texture: the original is kept.
    ASSERT_NE(session->diskCachedImage(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(session->diskCachedImage()->imageFilePath()));
}

TEST_F(TavricEditSessionGLTest, APhotoWithMetadataIsAlwaysKeptOnDisk)
{
    session = TavricEditSession::initWithDataStore(nullptr);
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(40, 30), Value::dictionary({ { "Orientation", Value(1) } }),
                                                    nullptr);
    ASSERT_NE(session->diskCachedImage(), nullptr);
    EXPECT_EQ(session->diskCachedImage()->metadata().type(), Value::Type::Dictionary);
}

TEST_F(TavricEditSessionGLTest, WithGLCallsForbiddenLoadsOnlyRunTheirCompletion)
{
    session = TavricEditSession::initWithDataStore(nullptr);
    OpenGLUtils::setOpenGLCallsProhibited(true);
    int completions = 0;
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(40, 30), Value(), [&] { ++completions; });
    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(Data(10, 0xFF), 0, "jpg",
                                                                                             [&] { ++completions; });
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(session->isReadyForDrawing());
}

TEST_F(TavricEditSessionGLTest, ClearSessionDropsTexturesAndTheOriginal)
{
    session = loadedSession(2100, 1000);
    const std::string original = session->diskCachedImage()->imageFilePath();
    session->clearSession();
    EXPECT_FALSE(session->isReadyForDrawing());
    EXPECT_EQ(session->diskCachedImage(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(original));
    session->applyBlockToCompositors([](Compositor& compositor) {
        EXPECT_EQ(compositor.image(), nullptr);
        EXPECT_EQ(compositor.blendMask(), nullptr);
    });
}

// ---- Compositor choice ----

TEST_F(TavricEditSessionGLTest, TheCompositorFollowsSettingsOverlayPanelAndConserveMemoryMode)
{
    session = loadedSession();
    struct Case {
        bool force;
        int32_t task;
        bool isDefault;
        int32_t maskMode;
        std::shared_ptr<Compositor> expected;
    };
    const std::vector<Case> cases = {
        { true, 0, true, 0, session->noManipGreyscaleCompositor() },
        { true, 1, true, 1, session->noManipRubylithCompositor() },
        { true, 0, false, 0, session->greyscaleCompositor() },
        { true, 1, false, 1, session->rubylithCompositor() },
        { false, 1, true, 0, session->greyscaleCompositor() },
        { false, 1, false, 1, session->rubylithCompositor() },
        { false, 0, true, 0, session->noManipGreyscaleCompositor() },
        { false, 0, true, 1, session->noManipRubylithCompositor() },
        { false, 0, false, 0, session->pcCompositor() },
        { false, 0, false, 1, session->rubylithCompositor() },
    };
    for (const Case& c : cases) {
        session->setForceRealtimeCompositor(c.force);
        session->setCurrentManipTask(c.task);
        session->manipSettings()->setSaturationSliderValue(c.isDefault ? 0.0f : 0.5f);
        session->setMaskMode(c.maskMode);
        EXPECT_EQ(session->currentCompositor(), c.expected)
            << "force " << c.force << " task " << c.task << " default " << c.isDefault << " overlay " << c.maskMode;
    }
}

TEST_F(TavricEditSessionGLTest, ClosingThePanelBakesNonDefaultSettingsAndFreesTheBakeForDefaults)
{
    session = loadedSession();
    session->setCurrentManipTask(1);
    session->manipSettings()->setExpoBrightSliderValue(0.4f);
    session->setCurrentManipTask(0);
    EXPECT_GT(session->pcCompositor()->bakedLevelCount(), 0);

    session->setCurrentManipTask(1);
    session->manipSettings()->setExpoBrightSliderValue(0);
    session->setCurrentManipTask(0);
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), nullptr);

    // With GL calls forbidden the task is not even stored.
    OpenGLUtils::setOpenGLCallsProhibited(true);
    session->setCurrentManipTask(1);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_EQ(session->currentManipTask(), 0);
}

// ---- Brush segments ----

TEST_F(TavricEditSessionGLTest, SegmentsSpaceTheirDabsAndCarryTheRemainder)
{
    session = loadedSession();
    // 20 points at brush scale 2.2: d = 20 / 8.8 = 2.2727, two dabs, carry 0.2727.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 30, 10 }, kIdentity);
    ASSERT_EQ(session->currentBrushTrace().size(), 1u);
    EXPECT_EQ(session->currentBrushTrace()[0].numberOfPoints, 2);
    EXPECT_NEAR(session->fractionalBrushPoints(), 0.2727f, 1e-4f);

    // A point: one dab with the normal brush, the carry spent.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 30, 10 }, { 30, 10 }, kIdentity);
    EXPECT_EQ(session->currentBrushTrace()[1].numberOfPoints, 1);
    EXPECT_EQ(session->fractionalBrushPoints(), 0.0f);

    // The transparent brush may draw nothing and keeps the carry.
    session->setUseTransparentBrush(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 30, 10 }, { 33, 10 }, kIdentity);
    EXPECT_EQ(session->currentBrushTrace()[2].numberOfPoints, 0);
    EXPECT_NEAR(session->fractionalBrushPoints(), 3.0f / 8.8f, 1e-5f);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 33, 10 }, { 33, 10 }, kIdentity);
    EXPECT_EQ(session->currentBrushTrace()[3].numberOfPoints, 0);
    EXPECT_NEAR(session->fractionalBrushPoints(), 3.0f / 8.8f, 1e-5f);

    session->finishBrushStroke();
    EXPECT_EQ(session->fractionalBrushPoints(), 0.0f);
    EXPECT_TRUE(session->currentBrushTrace().empty());
    ASSERT_EQ(session->undoStack().size(), 1u);
    EXPECT_EQ(std::get<BrushStrokeUndoStep>(session->undoStack()[0]).size(), 4u);
    EXPECT_TRUE(session->hasAnyColor());

    // Finishing with no segments pushes nothing but still resets the carry.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 0, 0 }, { 3, 0 }, kIdentity);
    session->finishBrushStroke();
    session->finishBrushStroke();
    EXPECT_EQ(session->undoStack().size(), 2u);
}

TEST_F(TavricEditSessionGLTest, ASegmentRecordsMaskCoordinatesBrushStateAndReturnsItsDirtyRectangle)
{
    session = loadedSession(200, 100);
    session->setBrushScale(0.5f);
    session->setDrawingErasesAlpha(true);
    session->setUseSmoothBrush(true);
    session->setUseTransparentBrush(true);
    // The canvas shows the photo at twice its size, moved by (10, 20).
    const CGAffineTransform view = CGAffineTransformMake(2, 0, 0, 2, 10, 20);
    const CGRect dirty = session->addBrushStrokeSegmentFrom_To_withViewTransform({ 30, 60 }, { 110, 40 }, view);

    const BrushSegmentRecord& record = session->currentBrushTrace().back();
    // Canvas (30, 60) is photo (10, 20); mask rows count from the bottom: y = 100 - 20.
    EXPECT_FLOAT_EQ(record.startPoint.x, 10);
    EXPECT_FLOAT_EQ(record.startPoint.y, 80);
    EXPECT_FLOAT_EQ(record.endPoint.x, 50);
    EXPECT_FLOAT_EQ(record.endPoint.y, 90);
    EXPECT_FLOAT_EQ(record.brushSize, 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(record.opacity, 0.03f);
    EXPECT_TRUE(record.erases());
    EXPECT_TRUE(record.usesSoftBrush());
    EXPECT_TRUE(session->hasUnsavedChanges());

    // The box of the two points grown by 0.5 x 32 x 0.5 + 1 / 0.5 = 10 points.
    EXPECT_DOUBLE_EQ(dirty.origin.x, 20);
    EXPECT_DOUBLE_EQ(dirty.origin.y, 30);
    EXPECT_DOUBLE_EQ(dirty.size.width, 100);
    EXPECT_DOUBLE_EQ(dirty.size.height, 40);
}

TEST_F(TavricEditSessionGLTest, PaintingAndErasingChangeTheMaskUnderTheBrushOnly)
{
    session = loadedSession(128, 128);
    session->setBrushScale(0.25f);
    session->setDrawingErasesAlpha(true); // paints colour in
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 64, 64 }, { 64, 64 }, kIdentity);
    Data mask = maskBytes(*session);
    // Centre (row 63 or 64 from the bottom) is coloured; a corner stays grey.
    EXPECT_EQ(mask[size_t(64) * 128 + 64], 0);
    EXPECT_EQ(mask[0], 255);

    session->setDrawingErasesAlpha(false); // paints grey back
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 64, 64 }, { 64, 64 }, kIdentity);
    mask = maskBytes(*session);
    EXPECT_EQ(countOf(mask, 255), mask.size());
}

TEST_F(TavricEditSessionGLTest, ThePredictedBrushCentresTheBrushImageOnThePointInEveryCompositor)
{
    session = loadedSession(200, 100);
    session->setBrushScale(0.5f);
    session->setDrawingErasesAlpha(true);
    const CGRect rect = session->setupDrawingPredictedBrushAtPosition_withViewTransform({ 40, 30 }, kIdentity);
    EXPECT_DOUBLE_EQ(rect.origin.x, 40 - 9);
    EXPECT_DOUBLE_EQ(rect.size.width, 18);

    const float D = 1.0f * 0.5f * 32.0f;
    session->applyBlockToCompositors([&](Compositor& compositor) {
        EXPECT_FLOAT_EQ(compositor.predictedBrushMultiplier(), -2.0f);
        EXPECT_EQ(compositor.predictedBrushTexture(), session->brushStroker()->hardBrushTexture());
        // Mask texture coordinate of the point (40 / 200, (100 - 70) / 100) lands on the brush centre.
        const GLKMatrix3& m = compositor.predictedBrushTexCoordTransform();
        const GLKVector3 brush = GLKMatrix3MultiplyVector3(m, GLKVector3 { 40.0f / 200, 30.0f / 100, 1 });
        EXPECT_NEAR(brush.x, 0.5f, 1e-5f);
        EXPECT_NEAR(brush.y, 0.5f, 1e-5f);
        const GLKVector3 edge = GLKMatrix3MultiplyVector3(m, GLKVector3 { (40.0f + D / 2) / 200, 30.0f / 100, 1 });
        EXPECT_NEAR(edge.x, 1.0f, 1e-5f);
    });

    const CGRect hidden = session->setupDrawingPredictedBrushAtPosition_withViewTransform({ 0, 0 }, kIdentity);
    EXPECT_TRUE(CGRectIsNull(hidden));
    session->applyBlockToCompositors([](Compositor& compositor) { EXPECT_EQ(compositor.predictedBrushMultiplier(), 0.0f); });
}

// ---- Inversion and adjustments ----

TEST_F(TavricEditSessionGLTest, InvertingTheMaskIsAnUndoableEdit)
{
    session = loadedSession();
    session->setBrushScale(0.2f);
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 20, 20 }, { 60, 30 }, kIdentity);
    session->finishBrushStroke();
    const Data before = maskBytes(*session);
    session->setHasUnsavedChanges(false);

    session->invertMask();
    const Data inverted = maskBytes(*session);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(inverted[i], 255 - before[i]) << "byte " << i;
    EXPECT_TRUE(session->hasUnsavedChanges());
    EXPECT_TRUE(std::holds_alternative<MaskInversionUndoStep>(session->undoStack().back()));

    session->undo();
    EXPECT_EQ(maskBytes(*session), before);
}

TEST_F(TavricEditSessionGLTest, UndoingAnAdjustmentRestoresTheSlidersAndLeavesTheMask)
{
    session = loadedSession();
    session->setBrushScale(0.2f);
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 20, 20 }, { 60, 30 }, kIdentity);
    session->finishBrushStroke();
    session->setHasUnsavedChanges(false);

    session->manipSettings()->setSaturationSliderValue(0.6f);
    session->manipSettings()->setGreyBlendMode(3);
    session->sliderValuesDidChange();
    EXPECT_TRUE(session->hasUnsavedChanges());
    EXPECT_EQ(std::get<SliderValues>(session->undoStack().back()), SliderValues {});
    EXPECT_EQ(session->lastSliderValues().saturationSliderValue, 0.6f);

    const Data mask = maskBytes(*session);
    int posts = 0;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName("manipSettingsUpdated", nullptr,
                                                                          [&](const NSNotification&) { ++posts; });
    session->undo();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(session->manipSettings()->currentSliderValues(), SliderValues {});
    EXPECT_EQ(session->lastSliderValues(), SliderValues {});
    EXPECT_EQ(maskBytes(*session), mask);
    EXPECT_EQ(session->undoStack().size(), 1u);
}

TEST_F(TavricEditSessionGLTest, UndoOfTheOnlyStepAnnouncesCanUndo)
{
    session = loadedSession();
    std::vector<std::pair<bool, bool>> calls; // (prior, canUndo at the call)
    auto token = session->addObserverForKeyPath("canUndo", KeyValueObservable::Prior, [&](const std::string&, bool prior) {
        calls.emplace_back(prior, session->canUndo());
    });
    session->invertMask();
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>> { { true, false }, { false, true } }));
    session->invertMask();
    EXPECT_EQ(calls.size(), 2u) << "a push onto a stack that has steps changes nothing observable";
    session->undo();
    EXPECT_EQ(calls.size(), 2u);
    session->undo();
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_FALSE(session->canUndo());
    const Data mask = maskBytes(*session);
    EXPECT_EQ(countOf(mask, 255), mask.size());
}

// ---- Undo against a fresh replay ----

// A random edit history: strokes of random segments with random brushes, adjustments and
// inversions. Undoing k steps must leave exactly the mask that replaying the remaining steps on
// the fresh photo gives.
TEST_F(TavricEditSessionGLTest, UndoLeavesTheMaskOfAFreshReplayOfTheRemainingSteps)
{
    std::mt19937 random(20261212);
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };

    for (int k : { 1, 3, 12, 30 }) {
        SCOPED_TRACE("undo " + std::to_string(k));
        session = loadedSession(96, 64);
        const int steps = 64;
        for (int i = 0; i < steps; ++i) {
            const double choice = uniform(0, 1);
            if (choice < 0.1) {
                session->invertMask();
            } else if (choice < 0.2) {
                session->manipSettings()->setHueShiftSliderValue(float(uniform(-1, 1)));
                session->sliderValuesDidChange();
            } else {
                session->setBrushScale(float(uniform(0.1, 0.4)));
                session->setDrawingErasesAlpha(uniform(0, 1) < 0.7);
                session->setUseSmoothBrush(uniform(0, 1) < 0.5);
                session->setUseTransparentBrush(uniform(0, 1) < 0.3);
                CGPoint point { uniform(0, 96), uniform(0, 64) };
                const int segments = 1 + int(uniform(0, 6));
                for (int s = 0; s < segments; ++s) {
                    CGPoint next { uniform(0, 96), uniform(0, 64) };
                    session->addBrushStrokeSegmentFrom_To_withViewTransform(point, next, kIdentity);
                    point = next;
                }
                session->finishBrushStroke();
            }
        }
        ASSERT_EQ(session->undoStack().size(), size_t(steps));
        ASSERT_EQ(session->editSnapshots().back()->undoStackSize(), 50);

        for (int i = 0; i < k; ++i)
            session->undo();
        ASSERT_EQ(session->undoStack().size(), size_t(steps - k));
        for (const auto& checkpoint : session->editSnapshots())
            EXPECT_LE(checkpoint->undoStackSize(), steps - k);

        auto fresh = loadedSession(96, 64);
        for (const UndoStep& step : session->undoStack())
            fresh->addUndoableAction(step);
        fresh->blendMaskTexture()->clearToValue(1.0f);
        fresh->replayRecordedUndoableStepsFromStep(0);
        EXPECT_TRUE(maskBytes(*session) == maskBytes(*fresh)) << "the undone mask differs from a fresh replay";
    }
}

// A checkpoint taken by a save above an adjustment must not come back once the adjustment is
// undone: it would lack the strokes painted after it.
TEST_F(TavricEditSessionGLTest, ACheckpointAboveTheStackIsNeverRestored)
{
    session = loadedSession();
    session->setBrushScale(0.2f);
    session->setDrawingErasesAlpha(true);
    session->manipSettings()->setSaturationSliderValue(0.5f);
    session->sliderValuesDidChange();
    session->takeMaskSnapshot(); // a save at stack size 1
    session->undo(); // the adjustment
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 30, 10 }, kIdentity);
    session->finishBrushStroke();
    const Data afterFirst = maskBytes(*session);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 50, 40 }, { 70, 50 }, kIdentity);
    session->finishBrushStroke();
    session->undo();
    EXPECT_EQ(maskBytes(*session), afterFirst);
}

TEST_F(TavricEditSessionGLTest, TheFiftiethStepTakesACheckpointAndUndoingItDropsIt)
{
    session = loadedSession();
    for (int i = 0; i < 49; ++i)
        session->invertMask();
    EXPECT_EQ(session->editSnapshots().size(), 1u);
    session->invertMask();
    ASSERT_EQ(session->editSnapshots().size(), 2u);
    const std::string file = session->editSnapshots()[1]->maskSnapshot()->savedFile();
    EXPECT_TRUE(std::filesystem::exists(file));
    session->undo();
    EXPECT_EQ(session->editSnapshots().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file)) << "a dropped checkpoint removes its file";
    const Data mask = maskBytes(*session);
    EXPECT_EQ(countOf(mask, 0), mask.size()) << "49 inversions of grey";
}

// ---- Faults ----

TEST_F(TavricEditSessionGLTest, AFirstCheckpointThatCannotBeWrittenIsKeptInMemory)
{
    // The temporary directory replaced by a plain file: no checkpoint file can be made there.
    TemporaryFolder broken;
    const auto blocked = broken / "not-a-directory";
    std::ofstream(blocked) << "x";
    platform::setTemporaryDirectoryForTesting(blocked.string());
    {
        SystemLogCapture log;
        session = loadedSession();
    }
    ASSERT_EQ(session->editSnapshots().size(), 1u);
    EXPECT_TRUE(session->editSnapshots()[0]->isHeldInMemory());

    session->setBrushScale(0.2f);
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 50, 30 }, kIdentity);
    session->finishBrushStroke();
    Error error;
    EXPECT_TRUE(session->undoWithError(&error));
    const Data mask = maskBytes(*session);
    EXPECT_EQ(countOf(mask, 255), mask.size());
}

TEST_F(TavricEditSessionGLTest, ACheckpointThatCannotBeReadLeavesStackAndMaskAsTheyWere)
{
    session = loadedSession();
    session->setBrushScale(0.2f);
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 50, 30 }, kIdentity);
    session->finishBrushStroke();
    const Data mask = maskBytes(*session);
    std::ofstream(session->editSnapshots()[0]->maskSnapshot()->savedFile(), std::ios::trunc) << "damaged";

    Error error;
    {
        SystemLogCapture log;
        EXPECT_FALSE(session->undoWithError(&error));
    }
    EXPECT_EQ(error.domain, "com.quillmoor");
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(session->undoStack().size(), 1u);
    EXPECT_TRUE(session->canUndo());
    EXPECT_EQ(maskBytes(*session), mask);

    // The session goes on: a save-time checkpoint gives undo a base again.
    session->takeMaskSnapshot();
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 60, 40 }, { 80, 50 }, kIdentity);
    session->finishBrushStroke();
    EXPECT_TRUE(session->undoWithError(&error));
    EXPECT_EQ(maskBytes(*session), mask);
}

// ---- Drawing and the fade ----

class RecordingAnimationController : public DisplayLinkAnimationController {
public:
    void startDisplayLinkAnimationWithBlock_duration(std::function<void(double)> block, double duration) override
    {
        this->block = std::move(block);
        this->duration = duration;
    }
    void cancelCurrentAnimation() override { block = nullptr; }
    bool isAnimationRunning() const override { return bool(block); }

    std::function<void(double)> block;
    double duration = 0;
};

TEST_F(TavricEditSessionGLTest, TheColourToGreyFadeStartsAfterADelayAndDrivesTheMaximumGrey)
{
    auto clock = std::make_shared<VirtualClock>();
    Clock::setCurrent(clock);
    session = loadedSession();
    auto controller = std::make_shared<RecordingAnimationController>();
    session->setAnimationController(controller);
    session->scheduleColorToGrayFade();
    EXPECT_EQ(session->colorToGrayFadeValue(), 0.0f);
    RunLoop::main().advance(0.69);
    EXPECT_FALSE(controller->isAnimationRunning());
    RunLoop::main().advance(0.02);
    ASSERT_TRUE(controller->isAnimationRunning());
    EXPECT_EQ(controller->duration, 1.0);
    controller->block(0.5);
    EXPECT_EQ(session->colorToGrayFadeValue(), 0.5f);
    controller->block(1.0);
    EXPECT_EQ(session->colorToGrayFadeValue(), 1.0f);
    RunLoop::main().runUntilIdle();
    Clock::setCurrent(nullptr);
}

} // namespace
