/*
 * Runs a TavricEditSession against a live GL context through EditSessionFixture, which supplies
 * the `session` member and helpers such as loadedSession, makeTestPhoto and maskBytes. The tests
 * follow a photo into a colour texture and a single-channel blend mask, then through compositor
 * choice and brush segments laid into the mask. They then cover inversions and slider adjustments,
 * and finally undo, which restores a checkpoint and replays the recorded steps above it. Mask
 * checks read back the mask bytes, where 255 is grey and 0 is painted colour. Several tests change
 * process-wide state: the GL-call prohibition, the current clock and the temporary directory.
 */
#include "EditSessionTestSupport.h"

#include "BrushStrokeRenderer.h"
#include "Clock.h"
#include "Compositor.h"
#include "DiskCachedImage.h"
#include "DisplayLinkAnimationController.h"
#include "GLES.h"
#include "ImageManipSettings.h"
#include "ImageTexture.h"
#include "MaskSnapshot.h"
#include "NSNotificationCenter.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLUtils.h"
#include "PrecomputedCompositor.h"
#include "RealtimeCompositor.h"
#include "RunLoop.h"
#include "ScreenAlignedQuad.h"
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

// Used as the view transform whenever canvas points map one to one onto photo points, so segment
// endpoints need no conversion.
const CGAffineTransform kIdentity = CGAffineTransformIdentity;

// Tests compare the count with the buffer size to assert a uniform mask, e.g. all 255 for a
// freshly loaded grey mask.
size_t countOf(const Data& bytes, uint8_t value) { return size_t(std::count(bytes.begin(), bytes.end(), value)); }

// ---- Loading ----

TEST_F(TavricEditSessionGLTest, ANewPhotoMakesAReadySessionWithAGreyMaskAndOneCheckpoint)
{
    // Built without a data store and before any load, the session must not report itself ready to
    // draw.
    session = TavricEditSession::initWithDataStore(nullptr);
    EXPECT_FALSE(session->isReadyForDrawing());

    std::vector<std::string> events;
    // The Prior option makes the callback fire both before and after a change, with the flag
    // telling which, so one load should record exactly one "will" and then one "did".
    auto readyToken = session->addObserverForKeyPath("isReadyForDrawing", KeyValueObservable::Prior,
                                                     [&](const std::string&, bool prior) {
                                                         events.push_back(prior ? "will ready" : "did ready");
                                                     });
    int settingsPosts = 0;
    // Counts posts of the settings notification to check that a load announces its reset settings
    // exactly once.
    auto postToken = NSNotificationCenter::defaultCenter().addObserverForName(
        "manipSettingsUpdated", nullptr, [&](const NSNotification&) { ++settingsPosts; });
    bool completed = false;
    // The completion is checked right after this call returns, so this load path finishes
    // synchronously.
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(120, 80, 2.0), Value(), [&] { completed = true; });

    EXPECT_TRUE(completed);
    EXPECT_TRUE(session->isReadyForDrawing());
    EXPECT_EQ(events, (std::vector<std::string> { "will ready", "did ready" }));
    EXPECT_EQ(settingsPosts, 1);
    EXPECT_FALSE(session->canUndo());
    EXPECT_FALSE(session->hasUnsavedChanges());
    EXPECT_FALSE(session->hasAnyColor());
    EXPECT_EQ(session->lastSliderValues(), SliderValues {});
    // One checkpoint at undo stack size 0 is the base that undo restores before replaying steps.
    ASSERT_EQ(session->editSnapshots().size(), 1u);
    EXPECT_EQ(session->editSnapshots()[0]->undoStackSize(), 0);
    // The texture holds the pixels; the mask follows the size in points (scale 2).
    EXPECT_EQ(session->bottomTextureContentSize().width, 120u);
    // 120 x 80 pixels at scale 2 are 60 x 40 points, and the mask takes the point size.
    EXPECT_EQ(session->blendMaskTexture()->contentSize().width, 60u);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().height, 40u);
    const Data mask = maskBytes(*session);
    // Every byte equal to 255 means the whole photo starts grey.
    EXPECT_EQ(countOf(mask, 255), mask.size());
    EXPECT_EQ(session->colorImageTexture()->label(), "color image");
    EXPECT_EQ(session->blendMaskTexture()->label(), "blend mask");
    // Small and without metadata: nothing is kept on disk.
    EXPECT_EQ(session->diskCachedImage(), nullptr);
}

TEST_F(TavricEditSessionGLTest, TextureAndMaskSizesFollowTheirLimits)
{
    // The expected sizes need half the GL limit to be at least 2048, so that a 2100-wide mask fits
    // unscaled.
    ASSERT_GE(OpenGLUtils::maxTextureSize(), 4096);
    session = loadedSession(2100, 1000);
    // The colour texture stays within 2048; the mask keeps the photo's size up to half the GL limit.
    EXPECT_EQ(session->maxDisplayTextureSize(), 2048);
    EXPECT_EQ(session->bottomTextureContentSize().width, 2048u);
    // Fitting 2100 x 1000 to a width of 2048 scales by 2048 / 2100, and 1000 x 2048 / 2100 = 975.2
    // gives 975.
    EXPECT_EQ(session->bottomTextureContentSize().height, 975u);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().width, 2100u);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().height, 1000u);
    // Larger than the display texture: the original is kept.
    ASSERT_NE(session->diskCachedImage(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(session->diskCachedImage()->imageFilePath()));

    // Beyond half the GL limit the mask is fitted into a square of that side.
    const uint32_t half = uint32_t(OpenGLUtils::maxTextureSize() / 2);
    // A width of twice the half limit halves both sides: half x 16 becomes half x 8.
    session = loadedSession(half * 2, 16);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().width, half);
    EXPECT_EQ(session->blendMaskTexture()->contentSize().height, 8u);
}

TEST_F(TavricEditSessionGLTest, APhotoWithMetadataIsAlwaysKeptOnDisk)
{
    session = TavricEditSession::initWithDataStore(nullptr);
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(40, 30), Value::dictionary({ { "Orientation", Value(1) } }),
                                                    nullptr);
    ASSERT_NE(session->diskCachedImage(), nullptr);
    EXPECT_EQ(session->diskCachedImage()->metadata().type(), Value::Type::Dictionary);

    // Without metadata only a photo larger than the display texture is kept.
    for (const auto& [width, kept] : { std::pair { 2048u, false }, std::pair { 2049u, true } }) {
        // The same session is reused, so each load must replace the previous load's disk copy
        // decision.
        session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(width, 8), Value(), nullptr);
        EXPECT_EQ(session->diskCachedImage() != nullptr, kept) << width;
    }
}

// With GL forbidden, neither load path may build textures, yet each must still call its
// completion.
TEST_F(TavricEditSessionGLTest, WithGLCallsForbiddenLoadsOnlyRunTheirCompletion)
{
    session = TavricEditSession::initWithDataStore(nullptr);
    OpenGLUtils::setOpenGLCallsProhibited(true);
    int completions = 0;
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(40, 30), Value(), [&] { ++completions; });
    // Only the completion count is checked, so the content of these bytes plays no part.
    session->loadNewImageFromData_withImageOrientation_appropriateFileExtension_onCompletion(Data(10, 0xFF), 0, "jpg",
                                                                                             [&] { ++completions; });
    // The prohibition is lifted before any check, so later tests run with GL allowed.
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(session->isReadyForDrawing());
}

TEST_F(TavricEditSessionGLTest, ClearSessionDropsTexturesAndTheOriginal)
{
    session = loadedSession(2100, 1000);
    // The path is copied out first because clearing drops the cached image object that reports it.
    const std::string original = session->diskCachedImage()->imageFilePath();
    session->invertMask();
    // A weak pointer watches the mask without keeping it alive, so expired() after clearing proves
    // no owner remains.
    const std::weak_ptr<SingleChannelTexture> mask = session->blendMaskTexture();
    int canUndoChanges = 0;
    // None gives callbacks only after a change, so one count means canUndo flipped once, from true
    // to false.
    auto token = session->addObserverForKeyPath("canUndo", KeyValueObservable::None, [&](const std::string&, bool) { ++canUndoChanges; });
    session->clearSession();
    EXPECT_FALSE(session->isReadyForDrawing());
    // The steps belonged to the mask that went: no undo is offered that could never work.
    EXPECT_FALSE(session->canUndo());
    EXPECT_EQ(canUndoChanges, 1);
    EXPECT_TRUE(session->editSnapshots().empty());
    EXPECT_TRUE(mask.expired()) << "nothing may keep the mask's GL texture alive";
    EXPECT_EQ(session->diskCachedImage(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(original));
    // Every compositor must let go of its image and mask as well, or the textures would outlive
    // the session's references.
    session->applyBlockToCompositors([](Compositor& compositor) {
        EXPECT_EQ(compositor.image(), nullptr);
        EXPECT_EQ(compositor.blendMask(), nullptr);
    });
}

// ---- Compositor choice ----

TEST_F(TavricEditSessionGLTest, TheCompositorFollowsSettingsOverlayPanelAndConserveMemoryMode)
{
    session = loadedSession();
    // One row of the compositor table: the force flag, the manip task, whether the settings are at
    // their defaults, the mask mode and the compositor expected.
    struct Case {
        bool force;
        int32_t task;
        bool isDefault;
        int32_t maskMode;
        std::shared_ptr<Compositor> expected;
    };
    // Forced: default settings pick the no-manip compositor and others the realtime one for the
    // mask mode. Unforced task 1 always picks realtime. Unforced task 0 picks no-manip for
    // defaults, and otherwise picks pcCompositor in mode 0 and rubylith in mode 1.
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
    // The setters run in this order on one session, so each case is reached from the previous
    // case's state rather than from a fresh one.
    for (const Case& c : cases) {
        session->setForceRealtimeCompositor(c.force);
        session->setCurrentManipTask(c.task);
        // A saturation of 0 stands for default settings, and 0.5 makes them non-default.
        session->manipSettings()->setSaturationSliderValue(c.isDefault ? 0.0f : 0.5f);
        session->setMaskMode(c.maskMode);
        EXPECT_EQ(session->currentCompositor(), c.expected)
            << "force " << c.force << " task " << c.task << " default " << c.isDefault << " overlay " << c.maskMode;
    }
}

TEST_F(TavricEditSessionGLTest, ClosingThePanelBakesNonDefaultSettingsAndFreesTheBakeForDefaults)
{
    session = loadedSession();
    // The task it already has changes nothing, whatever the settings.
    session->manipSettings()->setExpoBrightSliderValue(0.4f);
    // The session already has task 0, so setting it again bakes nothing even with a non-default
    // brightness.
    session->setCurrentManipTask(0);
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), nullptr);

    session->setCurrentManipTask(1);
    session->manipSettings()->setExpoBrightSliderValue(0.4f);
    // Leaving task 1 for task 0 with a non-default brightness bakes the precomputed grey into
    // levels.
    session->setCurrentManipTask(0);
    EXPECT_GT(session->pcCompositor()->bakedLevelCount(), 0);

    session->setCurrentManipTask(1);
    session->manipSettings()->setExpoBrightSliderValue(0);
    // Leaving task 1 with brightness back at its default frees the bake instead of keeping one.
    session->setCurrentManipTask(0);
    EXPECT_EQ(session->pcCompositor()->bakedTexture(), nullptr);

    // With GL calls forbidden the task is not even stored.
    OpenGLUtils::setOpenGLCallsProhibited(true);
    // The prohibited call must leave the stored task untouched, so it still reads 0.
    session->setCurrentManipTask(1);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_EQ(session->currentManipTask(), 0);
}

// ---- Brush segments ----

TEST_F(TavricEditSessionGLTest, SegmentsSpaceTheirDabsAndCarryTheRemainder)
{
    // The expected dab counts use a spacing of 4 x brush scale = 8.8 points, the default scale
    // being 2.2.
    session = loadedSession();
    // 20 points at brush scale 2.2: d = 20 / 8.8 = 2.2727, two dabs, carry 0.2727.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 30, 10 }, kIdentity);
    ASSERT_EQ(session->currentBrushTrace().size(), 1u);
    EXPECT_EQ(session->currentBrushTrace()[0].numberOfPoints, 2);
    EXPECT_NEAR(session->fractionalBrushPoints(), 0.2727f, 1e-4f);

    // A point: one dab with the normal brush, the carry spent.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 30, 10 }, { 30, 10 }, kIdentity);
    // The carry of 0.2727 is dropped rather than added to.
    EXPECT_EQ(session->currentBrushTrace()[1].numberOfPoints, 1);
    EXPECT_EQ(session->fractionalBrushPoints(), 0.0f);

    // The transparent brush may draw nothing and keeps the carry.
    session->setUseTransparentBrush(true);
    // The carry starts at 0 here, and 3 / 8.8 = 0.34 of a spacing is below one dab, so no dab is
    // drawn and the carry grows to 0.34.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 30, 10 }, { 33, 10 }, kIdentity);
    EXPECT_EQ(session->currentBrushTrace()[2].numberOfPoints, 0);
    EXPECT_NEAR(session->fractionalBrushPoints(), 3.0f / 8.8f, 1e-5f);
    // A zero-length segment with the transparent brush adds no dab and leaves the carry as it was.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 33, 10 }, { 33, 10 }, kIdentity);
    EXPECT_EQ(session->currentBrushTrace()[3].numberOfPoints, 0);
    EXPECT_NEAR(session->fractionalBrushPoints(), 3.0f / 8.8f, 1e-5f);

    // All four segments of the trace become one undo step, and the trace and carry are cleared.
    session->finishBrushStroke();
    EXPECT_EQ(session->fractionalBrushPoints(), 0.0f);
    EXPECT_TRUE(session->currentBrushTrace().empty());
    ASSERT_EQ(session->undoStack().size(), 1u);
    // The brush-stroke step holds one record per segment, zero-dab segments included.
    EXPECT_EQ(std::get<BrushStrokeUndoStep>(session->undoStack()[0]).size(), 4u);
    EXPECT_TRUE(session->hasAnyColor());

    // Finishing with no segments pushes nothing but still resets the carry.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 0, 0 }, { 3, 0 }, kIdentity);
    // The 3-point segment is still a segment, so this finish pushes a second step.
    session->finishBrushStroke();
    // The trace is empty now, so this finish pushes nothing and the stack stays at 2.
    session->finishBrushStroke();
    EXPECT_EQ(session->undoStack().size(), 2u);
}

TEST_F(TavricEditSessionGLTest, TheCarryAddsUpToExtraDabs)
{
    session = loadedSession();
    // 16 points at brush scale 2.2 are 1.818 spacings: one dab; then 0.818 + 1.818 gives two.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 26, 10 }, kIdentity);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 26, 10 }, { 42, 10 }, kIdentity);
    EXPECT_EQ(session->currentBrushTrace()[0].numberOfPoints, 1);
    EXPECT_EQ(session->currentBrushTrace()[1].numberOfPoints, 2);
    // Together 32 points are 32 / 8.8 = 3.636 spacings; three dabs are drawn, leaving 0.636.
    EXPECT_NEAR(session->fractionalBrushPoints(), 32.0f / 8.8f - 3, 1e-4f);
}

TEST_F(TavricEditSessionGLTest, ASegmentRecordsMaskCoordinatesAndReturnsItsDirtyRectangle)
{
    // Each case loads a 200 x 100 pixel photo, paints one segment and checks the recorded mask
    // points and the returned canvas rectangle.
    struct Case {
        const char* name;
        double photoScale; // a photo of 200 x 100 pixels at this scale
        CGAffineTransform view;
        CGPoint from, to;
        BrushSegmentRecord::Point start, end; // in the mask, rows counted from the bottom
        float brushSize;
        CGRect dirty;
    };
    // The dirty box is the points' box grown by 0.5 x 32 x 0.5 + 1 / scale-to-mask points.
    const Case cases[] = {
        // The canvas shows the photo at twice its size, moved by (10, 20): canvas (30, 60) is
        // photo (10, 20), mask (10, 100 - 20).
        { "zoomed and moved", 1, CGAffineTransformMake(2, 0, 0, 2, 10, 20), { 30, 60 }, { 110, 40 }, { 10, 80 }, { 50, 90 },
          0.5f * 0.5f, CGRectMake(20, 30, 100, 40) },
        // Two pixels a point: the mask has half the texture's size, (110, 60) is mask (55, 50 - 30).
        { "mask of half the size, painted right to left", 2, CGAffineTransformIdentity, { 110, 60 }, { 30, 40 }, { 55, 20 },
          { 15, 30 }, 0.5f * 0.5f, CGRectMake(20, 30, 100, 40) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case, because the photo scale and so the mask size differ.
        session = TavricEditSession::initWithDataStore(nullptr);
        session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(200, 100, c.photoScale), Value(), nullptr);
        session->setBrushScale(0.5f);
        // The return value is the dirty rectangle in canvas coordinates, not in mask coordinates.
        const CGRect dirty = session->addBrushStrokeSegmentFrom_To_withViewTransform(c.from, c.to, c.view);
        // The record just added is the last one in the trace.
        const BrushSegmentRecord& record = session->currentBrushTrace().back();
        EXPECT_FLOAT_EQ(record.startPoint.x, c.start.x);
        EXPECT_FLOAT_EQ(record.startPoint.y, c.start.y);
        EXPECT_FLOAT_EQ(record.endPoint.x, c.end.x);
        EXPECT_FLOAT_EQ(record.endPoint.y, c.end.y);
        EXPECT_FLOAT_EQ(record.brushSize, c.brushSize);
        EXPECT_EQ(dirty, c.dirty);
    }
}

TEST_F(TavricEditSessionGLTest, ASegmentCarriesTheBrushState)
{
    // All three brush options are turned on before the first segment, so that record carries each
    // of them.
    session = loadedSession(200, 100);
    session->setDrawingErasesAlpha(true);
    session->setUseSmoothBrush(true);
    session->setUseTransparentBrush(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 30, 60 }, { 110, 40 }, kIdentity);
    const BrushSegmentRecord& record = session->currentBrushTrace().back();
    // With the transparent brush on in both segments, opacity reads 0.03 with the soft brush and
    // 0.02 without.
    EXPECT_FLOAT_EQ(record.opacity, 0.03f);
    EXPECT_TRUE(record.erases());
    EXPECT_TRUE(record.usesSoftBrush());
    // Adding a segment marks unsaved changes before any finishBrushStroke.
    EXPECT_TRUE(session->hasUnsavedChanges());
    session->setUseSmoothBrush(false);
    session->setDrawingErasesAlpha(false);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 30, 60 }, { 110, 40 }, kIdentity);
    EXPECT_FLOAT_EQ(session->currentBrushTrace().back().opacity, 0.02f);
    EXPECT_FALSE(session->currentBrushTrace().back().erases());
    EXPECT_FALSE(session->currentBrushTrace().back().usesSoftBrush());
}


TEST_F(TavricEditSessionGLTest, PaintingAndErasingChangeTheMaskUnderTheBrushOnly)
{
    // A 128 x 128 photo gives a 128-wide mask, matching the row stride used in the index below.
    session = loadedSession(128, 128);
    session->setBrushScale(0.25f);
    session->setDrawingErasesAlpha(true); // paints colour in
    // A zero-length segment puts one dab at the centre.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 64, 64 }, { 64, 64 }, kIdentity);
    Data mask = maskBytes(*session);
    // Centre (row 63 or 64 from the bottom) is coloured; a corner stays grey.
    EXPECT_EQ(mask[size_t(64) * 128 + 64], 0);
    EXPECT_EQ(mask[0], 255);

    session->setDrawingErasesAlpha(false); // paints grey back
    // The same dab painted grey must restore exactly the changed bytes, leaving the whole mask at
    // 255.
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 64, 64 }, { 64, 64 }, kIdentity);
    mask = maskBytes(*session);
    EXPECT_EQ(countOf(mask, 255), mask.size());
}

TEST_F(TavricEditSessionGLTest, ThePredictedBrushCentresTheBrushImageOnThePointInEveryCompositor)
{
    session = loadedSession(200, 100);
    session->setBrushScale(0.5f);
    session->setDrawingErasesAlpha(true);
    // The returned canvas rectangle is 18 points wide and centred on x = 40, so it starts 9 points
    // to the left.
    const CGRect rect = session->setupDrawingPredictedBrushAtPosition_withViewTransform({ 40, 30 }, kIdentity);
    EXPECT_DOUBLE_EQ(rect.origin.x, 40 - 9);
    EXPECT_DOUBLE_EQ(rect.size.width, 18);

    // D is the brush diameter in mask units at brush scale 0.5: 16.
    const float D = 1.0f * 0.5f * 32.0f;
    session->applyBlockToCompositors([&](Compositor& compositor) {
        // Every compositor must get the same multiplier and the hard brush texture, whichever is
        // current.
        EXPECT_FLOAT_EQ(compositor.predictedBrushMultiplier(), -2.0f);
        EXPECT_EQ(compositor.predictedBrushTexture(), session->brushStroker()->hardBrushTexture());
        // Mask texture coordinate of the point (40 / 200, (100 - 70) / 100) lands on the brush centre.
        const GLKMatrix3& m = compositor.predictedBrushTexCoordTransform();
        const GLKVector3 brush = GLKMatrix3MultiplyVector3(m, GLKVector3 { 40.0f / 200, 30.0f / 100, 1 });
        EXPECT_NEAR(brush.x, 0.5f, 1e-5f);
        EXPECT_NEAR(brush.y, 0.5f, 1e-5f);
        // Moving half a diameter to the right lands on brush texture x = 1.0, so the brush image
        // spans exactly D.
        const GLKVector3 edge = GLKMatrix3MultiplyVector3(m, GLKVector3 { (40.0f + D / 2) / 200, 30.0f / 100, 1 });
        EXPECT_NEAR(edge.x, 1.0f, 1e-5f);
    });

    // The zero point alone hides the brush: a null rectangle is returned and every multiplier is
    // reset to 0.
    const CGRect hidden = session->setupDrawingPredictedBrushAtPosition_withViewTransform({ 0, 0 }, kIdentity);
    EXPECT_TRUE(CGRectIsNull(hidden));
    session->applyBlockToCompositors([](Compositor& compositor) { EXPECT_EQ(compositor.predictedBrushMultiplier(), 0.0f); });

    // Only the zero point hides it: a point on the left edge shows the brush.
    EXPECT_FALSE(CGRectIsNull(session->setupDrawingPredictedBrushAtPosition_withViewTransform({ 0, 30 }, kIdentity)));
    session->applyBlockToCompositors([](Compositor& compositor) { EXPECT_EQ(compositor.predictedBrushMultiplier(), -2.0f); });
}

// ---- Inversion and adjustments ----

TEST_F(TavricEditSessionGLTest, InvertingTheMaskIsAnUndoableEdit)
{
    session = loadedSession();
    // A painted stroke makes the mask uneven, so the inversion check below is not trivially met.
    session->setBrushScale(0.2f);
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 20, 20 }, { 60, 30 }, kIdentity);
    session->finishBrushStroke();
    const Data before = maskBytes(*session);
    // The flag is cleared so that the later check shows invertMask sets it by itself.
    session->setHasUnsavedChanges(false);

    session->invertMask();
    // The inversion leaves GL blending enabled.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    const Data inverted = maskBytes(*session);
    // Each byte is complemented, e.g. 0 becomes 255 and 200 becomes 55.
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(inverted[i], 255 - before[i]) << "byte " << i;
    EXPECT_TRUE(session->hasUnsavedChanges());
    EXPECT_TRUE(std::holds_alternative<MaskInversionUndoStep>(session->undoStack().back()));

    // The canvas may leave any blend function behind; the replayed stroke must still show.
    glBlendFunc(GL_ZERO, GL_ONE);
    // Undo restores the load-time checkpoint and replays the stroke, which must set its own blend
    // function to overcome GL_ZERO, GL_ONE.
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
    // Slider changes become an undo step only when this is called, and the step pushed holds the
    // values from before the change.
    session->sliderValuesDidChange();
    EXPECT_TRUE(session->hasUnsavedChanges());
    EXPECT_EQ(std::get<SliderValues>(session->undoStack().back()), SliderValues {});
    // lastSliderValues tracks the committed values, not those stored in the step.
    EXPECT_EQ(session->lastSliderValues().saturationSliderValue, 0.6f);

    const Data mask = maskBytes(*session);
    int posts = 0;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName("manipSettingsUpdated", nullptr,
                                                                          [&](const NSNotification&) { ++posts; });
    // Undo pops the slider step, puts its values back into the settings, posts once and does not
    // touch the mask.
    session->undo();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(session->manipSettings()->currentSliderValues(), SliderValues {});
    EXPECT_EQ(session->lastSliderValues(), SliderValues {});
    EXPECT_EQ(maskBytes(*session), mask);
    // Only the stroke remains on the stack.
    EXPECT_EQ(session->undoStack().size(), 1u);
}

TEST_F(TavricEditSessionGLTest, CommittingOrUndoingAnAdjustmentRebakesThePrecomputedGrey)
{
    session = loadedSession();
    session->setCurrentManipTask(1);
    session->manipSettings()->setExpoBrightSliderValue(0.4f);
    // Committed while task 1 is shown, so the bake happens when task 0 comes back.
    session->sliderValuesDidChange();
    session->setCurrentManipTask(0);
    ASSERT_EQ(session->currentCompositor(), session->pcCompositor());
    // A copy of the baked pixels at a brightness of 0.4.
    const Data baked = session->pcCompositor()->bakedTexture()->newRGBAPixelData();

    session->manipSettings()->setExpoBrightSliderValue(-0.4f);
    // Committing a new value while task 0 is shown rebakes at once.
    session->sliderValuesDidChange();
    EXPECT_NE(session->pcCompositor()->bakedTexture()->newRGBAPixelData(), baked);
    session->undo();
    // Undo reinstates 0.4, and the rebake matches the earlier pixels exactly.
    EXPECT_EQ(session->pcCompositor()->bakedTexture()->newRGBAPixelData(), baked);
}

TEST_F(TavricEditSessionGLTest, ANewPhotoStartsAFreshHistory)
{
    session = loadedSession();
    session->invertMask();
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 20, 10 }, kIdentity);
    session->finishBrushStroke();
    std::vector<bool> canUndoAtCalls;
    // Prior fires before and after the change; reading canUndo in the callback gives its value on
    // each side.
    auto token = session->addObserverForKeyPath("canUndo", KeyValueObservable::Prior,
                                                [&](const std::string&, bool) { canUndoAtCalls.push_back(session->canUndo()); });
    session->loadNewImage_withMetadata_onCompletion(makeTestPhoto(50, 40), Value(), nullptr);
    // The old history could be undone before the load and cannot after it.
    EXPECT_EQ(canUndoAtCalls, (std::vector<bool> { true, false }));
    EXPECT_FALSE(session->hasUnsavedChanges());
    EXPECT_FALSE(session->hasAnyColor());
    ASSERT_EQ(session->editSnapshots().size(), 1u);
    EXPECT_EQ(session->editSnapshots()[0]->undoStackSize(), 0);
}

TEST_F(TavricEditSessionGLTest, UndoOfTheOnlyStepAnnouncesCanUndo)
{
    session = loadedSession();
    std::vector<std::pair<bool, bool>> calls; // (prior, canUndo at the call)
    auto token = session->addObserverForKeyPath("canUndo", KeyValueObservable::Prior, [&](const std::string&, bool prior) {
        calls.emplace_back(prior, session->canUndo());
    });
    // The first push onto an empty stack is announced twice, before (false) and after (true).
    session->invertMask();
    EXPECT_TRUE(session->hasAnyColor());
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>> { { true, false }, { false, true } }));
    session->invertMask();
    EXPECT_EQ(calls.size(), 2u) << "a push onto a stack that has steps changes nothing observable";
    session->undo();
    EXPECT_EQ(calls.size(), 2u);
    // Undoing the last step makes canUndo false again, which adds two more calls.
    session->undo();
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_FALSE(session->canUndo());
    const Data mask = maskBytes(*session);
    // Two inversions undone leave the mask grey again.
    EXPECT_EQ(countOf(mask, 255), mask.size());

    // An adjustment alone on the stack is announced the same way.
    session->sliderValuesDidChange();
    session->undo();
    EXPECT_EQ(calls.size(), 8u);
    EXPECT_FALSE(calls.back().second);
}

// ---- Undo against a fresh replay ----

// A random edit history: strokes of random segments with random brushes, adjustments and
// inversions. Undoing k steps must leave exactly the mask that replaying the remaining steps on
// the fresh photo gives.
TEST_F(TavricEditSessionGLTest, UndoLeavesTheMaskOfAFreshReplayOfTheRemainingSteps)
{
    // A fixed seed makes every run generate the same history.
    std::mt19937 random(20261212);
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };

    // Undoing 30 of 64 steps leaves 34, below the checkpoint at 50, so that depth must drop the
    // checkpoint; 12 leaves 52 and keeps it.
    for (int k : { 1, 3, 12, 30 }) {
        SCOPED_TRACE("undo " + std::to_string(k));
        session = loadedSession(96, 64);
        const int steps = 64;
        for (int i = 0; i < steps; ++i) {
            // About 10% inversions, 10% adjustments and 80% strokes.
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
                // uniform(0, 6) truncates to 0..5, so a stroke has 1 to 6 segments and always
                // pushes a step.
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
        // The fiftieth step took the newest checkpoint.
        ASSERT_EQ(session->editSnapshots().back()->undoStackSize(), 50);

        for (int i = 0; i < k; ++i)
            session->undo();
        ASSERT_EQ(session->undoStack().size(), size_t(steps - k));
        // No checkpoint may stay above the remaining stack once undo has shortened it.
        for (const auto& checkpoint : session->editSnapshots())
            EXPECT_LE(checkpoint->undoStackSize(), steps - k);

        // The reference copies the remaining steps into a fresh session, sets its mask to 1.0 (all
        // 255) and replays from step 0.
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
    // This checkpoint is taken at stack size 1, above the base checkpoint at 0.
    session->takeMaskSnapshot(); // a save at stack size 1
    // Once this undo brings the stack to 0, the save's checkpoint lies above the stack.
    session->undo(); // the adjustment
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 30, 10 }, kIdentity);
    session->finishBrushStroke();
    const Data afterFirst = maskBytes(*session);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 50, 40 }, { 70, 50 }, kIdentity);
    session->finishBrushStroke();
    // Undo must replay the first stroke from the base checkpoint; the save's checkpoint lacks the
    // first stroke.
    session->undo();
    EXPECT_EQ(maskBytes(*session), afterFirst);
}

TEST_F(TavricEditSessionGLTest, TheFiftiethStepTakesACheckpointAndUndoingItDropsIt)
{
    session = loadedSession();
    // 49 steps stay below the threshold, so only the load-time checkpoint exists.
    for (int i = 0; i < 49; ++i)
        session->invertMask();
    EXPECT_EQ(session->editSnapshots().size(), 1u);
    session->invertMask();
    ASSERT_EQ(session->editSnapshots().size(), 2u);
    // The new checkpoint's mask is saved to a file, whose path is kept for the check after undo.
    const std::string file = session->editSnapshots()[1]->maskSnapshot()->savedFile();
    EXPECT_TRUE(std::filesystem::exists(file));
    session->undo();
    EXPECT_EQ(session->editSnapshots().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file)) << "a dropped checkpoint removes its file";
    const Data mask = maskBytes(*session);
    // An odd number of inversions of an all-255 mask gives all 0.
    EXPECT_EQ(countOf(mask, 0), mask.size()) << "49 inversions of grey";
}

// ---- Faults ----

TEST_F(TavricEditSessionGLTest, AFirstCheckpointThatCannotBeWrittenIsKeptInMemory)
{
    // The temporary directory replaced by a plain file: no checkpoint file can be made there.
    TemporaryFolder broken;
    // A plain file sits where the temporary directory should be, so any checkpoint file created
    // under it fails.
    const auto blocked = broken / "not-a-directory";
    std::ofstream(blocked) << "x";
    platform::setTemporaryDirectoryForTesting(blocked.string());
    {
        // The log capture keeps the expected error lines from the load out of the test output.
        SystemLogCapture log;
        session = loadedSession();
    }
    ASSERT_EQ(session->editSnapshots().size(), 1u);
    // The failed write falls back to keeping the checkpoint mask in memory.
    EXPECT_TRUE(session->editSnapshots()[0]->isHeldInMemory());

    session->setBrushScale(0.2f);
    session->setDrawingErasesAlpha(true);
    session->addBrushStrokeSegmentFrom_To_withViewTransform({ 10, 10 }, { 50, 30 }, kIdentity);
    session->finishBrushStroke();
    Error error;
    // Undo restores from the in-memory copy and leaves the mask grey.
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
    // The checkpoint file is overwritten with content that is not a mask.
    std::ofstream(session->editSnapshots()[0]->maskSnapshot()->savedFile(), std::ios::trunc) << "damaged";

    Error error;
    {
        SystemLogCapture log;
        // Undo reports failure through the error rather than restoring a broken mask.
        EXPECT_FALSE(session->undoWithError(&error));
    }
    EXPECT_EQ(error.domain, "com.quillmoor");
    EXPECT_EQ(error.code, 3);
    // The failed undo must pop nothing and change nothing in the mask.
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

TEST_F(TavricEditSessionGLTest, TheColourToGreyFadeStartsAfterADelayAndDrivesTheMaximumGrey)
{
    // A virtual clock lets the run loop's advance() control time.
    auto clock = std::make_shared<VirtualClock>();
    Clock::setCurrent(clock);
    session = loadedSession();
    auto controller = std::make_shared<RecordingAnimationController>();
    session->setAnimationController(controller);
    session->scheduleColorToGrayFade();
    EXPECT_EQ(session->colorToGrayFadeValue(), 0.0f);
    RunLoop::main().advance(0.69);
    EXPECT_FALSE(controller->isAnimationRunning());
    // The animation begins between 0.69 and 0.71 seconds after scheduling.
    RunLoop::main().advance(0.02);
    ASSERT_TRUE(controller->isAnimationRunning());
    EXPECT_EQ(controller->duration, 1.0);
    // The controller's block takes the progress, and the fade value follows it directly.
    controller->block(0.5);
    EXPECT_EQ(session->colorToGrayFadeValue(), 0.5f);
    controller->block(1.0);
    EXPECT_EQ(session->colorToGrayFadeValue(), 1.0f);
    // Pending run loop work is drained before the real clock returns, so no timer outlives the
    // test.
    RunLoop::main().runUntilIdle();
    Clock::setCurrent(nullptr);
}

// The canvas and the loupe draw through the current compositor: in mask mode with the grey
// ranging from 0.4 to 1.0 over the mask, otherwise from none to the fade value.
TEST_F(TavricEditSessionGLTest, DrawingUsesTheMaskModeOrFadeLimits)
{
    auto clock = std::make_shared<VirtualClock>();
    Clock::setCurrent(clock);
    const int width = 64, height = 32;
    session = loadedSession(width, height);
    auto controller = std::make_shared<RecordingAnimationController>();
    session->setAnimationController(controller);
    session->scheduleColorToGrayFade();
    // Past the 0.7 second start, so the fade animation is running.
    RunLoop::main().advance(0.71);
    ASSERT_TRUE(controller->isAnimationRunning());
    // A fade of 0.5 becomes the upper alpha limit when mask mode is 0.
    controller->block(0.5);
    // Colour in the left half, grey in the right, so both ends of the range show.
    Data half(size_t(width) * height, 255);
    for (size_t row = 0; row < size_t(height); ++row)
        std::fill_n(half.begin() + ptrdiff_t(row * width), width / 2, uint8_t(0));
    session->blendMaskTexture()->setPixelsWithPointer_length_pixelFormat_pixelType(half.data(), int64_t(half.size()),
                                                                                  GL_RED_EXT, GL_UNSIGNED_BYTE);
    // Each drawing starts in a new offscreen buffer cleared to one fixed colour, so the pixels
    // read back differ only by what draw adds.
    auto drawn = [&](const std::function<void(const ViewTransform*)>& draw) {
        auto buffer = OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(width, height, false);
        glViewport(0, 0, width, height);
        glClearColor(0.2f, 0.4f, 0.6f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        draw(buffer->pixelProjection().get());
        return buffer->newRGBAPixelData();
    };
    struct Case {
        int32_t maskMode;
        float minAlpha, maxAlpha;
    };
    for (const Case& c : { Case { 0, 0.0f, 0.5f }, Case { 1, 0.4f, 1.0f } }) {
        SCOPED_TRACE(c.maskMode);
        session->setMaskMode(c.maskMode);
        // The reference draws with the current compositor directly, using the limits expected for
        // this mode.
        const Data expected = drawn([&](const ViewTransform* transform) {
            session->currentCompositor()->drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(transform, c.minAlpha,
                                                                                                   c.maxAlpha);
        });
        EXPECT_TRUE(drawn([&](const ViewTransform* transform) {
            // The canvas path, at view scale 2 and with frame effects, must produce the reference
            // pixels exactly.
            session->drawWithViewTransform_viewScale_withFrameEffects(transform, 2, true);
        }) == expected);
        // The loupe path must give the same pixels.
        EXPECT_TRUE(drawn([&](const ViewTransform* transform) { session->drawForLoupeWithViewTransform(transform); }) == expected);
    }
    RunLoop::main().runUntilIdle();
    Clock::setCurrent(nullptr);
}

} // namespace
