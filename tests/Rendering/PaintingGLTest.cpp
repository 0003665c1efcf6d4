/*
 * Tests painting on IPadMainEditorView. The fixture puts a 400 x 300 point canvas at scale 2 in a
 * window with a TouchGestureHandler, and show gives it a session, lays it out, fits the photo and
 * draws. Some tests paint through touches into a real TavricEditSession and compare its mask and
 * undo records with the same segments applied directly. Others use RecordingSession, which records
 * segments, predicted-brush positions, undo steps and the GL state found at each draw, so
 * scissorFor can check the rectangle of each partial redraw. Further tests cover pressure-scaled
 * brush size, stored brush sizes, pinch zoom limits, undoing a stroke that a transform interrupts,
 * and the GL state set before drawing.
 */
#include "../DataStorage/EditSessionTestSupport.h"
#include "../UIKit/TouchTestSupport.h"
#include "DrawingOnlySession.h"

#include "CAEAGLLayer.h"
#include "GLES.h"
#include "IPadMainEditorView.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "OpenGLUtils.h"
#include "TavricEditSession.h"
#include "TouchGestureHandler.h"
#include "TransformFunctions.h"
#include "UIDevice.h"
#include "UIScreen.h"

#include <cmath>
#include <limits>
#include <cstring>
#include <gtest/gtest.h>

using namespace platform;
using namespace tavric::test;

namespace {

// The GL state a draw of the session found.
struct DrawState {
    // -1 cannot be a framebuffer name, so a state that was never read stands out.
    GLint framebuffer = -1;
    GLint viewport[4] = {};
    bool scissorTest = false;
    GLint scissorBox[4] = {};
    bool blending = false;
    GLint blendSource = 0, blendDestination = 0, blendEquation = 0;

    // Read at the moment the session's draw is called, so the state is the one the canvas set up
    // for that draw.
    static DrawState current()
    {
        DrawState s;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
        s.blending = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSource);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDestination);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blendEquation);
        return s;
    }
    // An array so that a whole scissor box can be compared with scissorFor's result in one
    // expectation.
    std::array<GLint, 4> scissor() const { return { scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3] }; }
};

// A session that records what the canvas asks of it. A segment changes the 10-point square
// around its end, the predicted brush the 16-point square around its place; a stroke with
// segments becomes one undo step.
class RecordingSession : public DrawingOnlySession {
public:
    struct Segment {
        CGPoint from, to;
        CGAffineTransform transform;
        float brushScale;
    };

    // A segment dirties the 10-point square centred on its end point: the end (60, 50) gives x 55
    // to 65 and y 45 to 55.
    static CGRect segmentRect(CGPoint to) { return CGRectMake(to.x - 5, to.y - 5, 10, 10); }
    // The predicted brush dirties a 16-point square: (80, 50) gives x 72 to 88 and y 42 to 58.
    static CGRect predictedRect(CGPoint at) { return CGRectMake(at.x - 8, at.y - 8, 16, 16); }

    CGRect addBrushStrokeSegmentFrom_To_withViewTransform(CGPoint from, CGPoint to, const CGAffineTransform& t) override
    {
        // Each segment keeps the brush scale current when it was added, which is how the pressure
        // test reads the size of each segment.
        segments.push_back({ from, to, t, scale });
        ++segmentsInStroke;
        return segmentRect(to);
    }
    CGRect setupDrawingPredictedBrushAtPosition_withViewTransform(CGPoint at, const CGAffineTransform&) override
    {
        predicted.push_back(at);
        // The canvas hides the brush by sending (0, 0), which dirties nothing; the test of a
        // stroke's end expects this position last.
        return at.x == 0 && at.y == 0 ? CGRectNull : predictedRect(at);
    }
    void finishBrushStroke() override
    {
        // Only a stroke that added at least one segment counts as an undo step, so a stroke of
        // one-sample paths leaves the count as it was.
        if (segmentsInStroke)
            ++steps;
        segmentsInStroke = 0;
    }
    bool canUndo() const override { return steps > 0; }
    size_t undoStepCount() const override { return steps; }
    // Every undo call is counted, even one with no step to take back, so the tests can see that no
    // undo was called at all.
    void undo() override
    {
        ++undos;
        if (steps)
            --steps;
    }
    void drawWithViewTransform_viewScale_withFrameEffects(const ViewTransform*, float, bool) override
    {
        // Only the GL state is recorded; nothing is drawn, so the tests check what was set up for
        // the draw and not its pixels.
        draws.push_back(DrawState::current());
    }
    bool isReadyForDrawing() const override { return true; }
    // 200 x 150 like the photo of loadedSession, so the fit is the same with either kind of
    // session.
    QMSize bottomTextureContentSize() const override { return { 200, 150 }; }
    QMSize topTextureContentSize() const override { return { 200, 150 }; }
    QMSize fitTextureContentSize() const override { return { 200, 150 }; }
    float brushScale() const override { return scale; }
    // The canvas writes the pressure-scaled size here before each segment and the base size at the
    // stroke's end.
    void setBrushScale(float s) override { scale = s; }

    std::vector<Segment> segments;
    std::vector<CGPoint> predicted;
    std::vector<DrawState> draws;
    size_t segmentsInStroke = 0;
    size_t steps = 0;
    int undos = 0;
    float scale = 1;
};

// Hears the gesture handler's strokes for a test and hands them on to the canvas.
class ForwardingPaintDelegate : public TouchGestureHandlerPaintDelegate {
public:
    explicit ForwardingPaintDelegate(std::shared_ptr<MainEditorView> canvas)
        : m_canvas(std::move(canvas))
    {
    }
    void paintStrokeBeganAtPoint(CGPoint point) override { m_canvas->paintStrokeBeganAtPoint(point); }
    void paintStrokeAddPath_withPredictedPath_andTouchEventDelay(const TouchPath& path, const TouchPath& predicted,
                                                               double delay) override
    {
        // The view transform is stored with the path as it was heard, so the reference session can
        // replay the segments with the same mapping to the photo.
        paths.push_back({ path, m_canvas->totalViewTransform() });
        m_canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(path, predicted, delay);
    }
    void paintStrokeEnded() override { m_canvas->paintStrokeEnded(); }
    void paintStrokeCancelled() override { m_canvas->paintStrokeCancelled(); }

    struct Heard {
        TouchPath path;
        CGAffineTransform transform;
    };
    std::vector<Heard> paths;

private:
    std::shared_ptr<MainEditorView> m_canvas;
};

// Written to BrushSizeKey in SetUp and used to scale the brush in loadedSession, so both real
// sessions paint with the size the canvas would read.
constexpr float brushSize = 3;

// The iPad canvas (400 x 300 points at scale 2) in a window, with its gesture handler in paint
// mode; the test gives it a session.
class PaintingGLTest : public TouchTest {
protected:
    void SetUp() override
    {
        TouchTest::SetUp();
        // The temporary folder and a preferences file inside it keep saved state and settings out
        // of the real locations.
        setTemporaryDirectoryForTesting(folder.path().string());
        NSUserDefaults::setStandardUserDefaultsPathForTesting((folder.path() / "Preferences.plist").string());
        // Cleared at the start because the prohibition is a process-wide flag that another test
        // may have left set.
        OpenGLUtils::setOpenGLCallsProhibited(false);
        TouchGestureHandler::resetPencilDetectionForTesting();
        TouchGestureHandler::setForceTouchCapabilityAvailable(false);
        // A known brush size before the canvas exists, so resetBrushSizeFromUserDefaults in show
        // has a value to read.
        defaults().setDouble_forKey(brushSize, "BrushSizeKey");

        canvas = IPadMainEditorView::initWithFrame(CGRectMake(0, 0, 400, 300));
        window->addSubview(canvas);
        handler = TouchGestureHandler::initWithEditorView(canvas);
        canvas->setGestureHandler(handler);
        handler->setRecognitionMode(1);
        handler->setTransformDelegate(canvas);
        // Strokes go straight to the canvas by default; the first test sets a
        // ForwardingPaintDelegate in its place to hear them.
        handler->setPaintDelegate(canvas);
    }
    void TearDown() override
    {
        // Touches are cancelled and their work drained before the handler and canvas are detached
        // and released, so no queued event reaches a released object.
        touches->cancelAll();
        loop.runUntilIdle();
        canvas->cancelCurrentAnimation();
        canvas->setGestureHandler(nullptr);
        canvas->removeFromSuperview();
        handler.reset();
        canvas.reset();
        loop.runUntilIdle();
        // The flag is process-wide, so it is cleared again in case a test failed while GL was
        // forbidden.
        OpenGLUtils::setOpenGLCallsProhibited(false);
        setTemporaryDirectoryForTesting("");
        TouchTest::TearDown();
    }

    static NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }
    static float deviceFactor() { return UIDevice::currentDevice().pointSizeRelativeToiPhone(); }

    // Gives the canvas the session, lays it out (its first frame) and fits the photo.
    void show(const std::shared_ptr<ImageEditingSession>& session)
    {
        canvas->setEditSession(session);
        canvas->layoutIfNeeded();
        canvas->fitViewWithDuration_timingFunction(0, nullptr);
        // Reads BrushSizeKey into the session's brush scale, multiplied by the device factor.
        canvas->resetBrushSizeFromUserDefaults(defaults());
        canvas->drawView();
    }
    std::shared_ptr<TavricEditSession> loadedSession()
    {
        auto made = TavricEditSession::initWithDataStore(nullptr);
        // A 200 x 150 test photo with no metadata and no completion.
        made->loadNewImage_withMetadata_onCompletion(makeTestPhoto(200, 150), Value(), nullptr);
        // The same scale the canvas would set from BrushSizeKey, so a reference session that is
        // never shown paints with the same brush.
        made->setBrushScale(brushSize * deviceFactor());
        // Painting lowers the new photo's all-grey mask: colour shows where the brush went.
        made->setDrawingErasesAlpha(true);
        return made;
    }
    // The blend mask's pixels after painting, compared whole to judge a stroke and its undo.
    static Data maskOf(const TavricEditSession& session) { return session.blendMaskTexture()->pixelData(); }

    void settle() { loop.runUntilIdle(); }
    // One touch event of finger 0 that carries the coalesced samples before `to`, and predicted ones.
    void moveWithSamples(std::vector<CGPoint> coalesced, CGPoint to, std::vector<CGPoint> predicted)
    {
        // One Moved event for finger 0: the samples coalesced into it come before the event's own
        // location and the predicted samples come after.
        TouchSynthesizer::Input input;
        input.identifier = 0;
        input.phase = UITouchPhase::Moved;
        for (CGPoint p : coalesced) {
            TouchSynthesizer::Sample sample;
            sample.location = p;
            input.coalesced.push_back(sample);
        }
        input.sample.location = to;
        for (CGPoint p : predicted) {
            TouchSynthesizer::Sample sample;
            sample.location = p;
            input.predicted.push_back(sample);
        }
        touches->send({ input });
        settle();
    }
    // A one-finger stroke: the first move begins it, each later move is one path.
    void beginStroke(CGPoint at)
    {
        // A touch-down alone does not paint; the move 20 points to the right is what begins the
        // stroke.
        touches->down(0, at);
        touches->move(0, CGPointMake(at.x + 20, at.y));
        settle();
    }
    void addPaths(int count, CGPoint from)
    {
        for (int i = 1; i <= count; ++i) {
            // Each move is 6 points further right, with y raised by i % 3 so that successive
            // segments do not all lie on one line; each move is one path.
            touches->move(0, CGPointMake(from.x + 6 * i, from.y + (i % 3)));
            settle();
        }
    }
    // A second finger comes down and moves away from the first: a pinch takes over.
    void pinchWithSecondFinger()
    {
        // The second finger moves 50 points away from the first, enough for a pinch to take over
        // from the stroke. Lifting both fingers ends the pinch, and the end of a pinch is where an
        // interrupted stroke can be undone.
        touches->down(1, CGPointMake(300, 200));
        touches->move(1, CGPointMake(340, 230));
        settle();
        touches->up(1);
        settle();
        touches->up(0);
        settle();
    }

    TemporaryFolder folder;
    std::shared_ptr<IPadMainEditorView> canvas;
    std::shared_ptr<TouchGestureHandler> handler;
};

// The redraw rectangle a dirty area in view points becomes: GL orientation, whole pixels.
std::array<GLint, 4> scissorFor(CGRect dirty)
{
    // Points are doubled for the scale-2 backing, and floor and ceil widen a fractional edge
    // outward to whole pixels.
    const double x0 = std::floor(dirty.origin.x * 2), x1 = std::ceil((dirty.origin.x + dirty.size.width) * 2);
    // GL counts y from the bottom of the 300-point view. For the dirty area (55, 45, 10, 10), top
    // is 245, so the box is {110, 490, 20, 20}.
    const double top = 300 - (dirty.origin.y + dirty.size.height);
    const double y0 = std::floor(top * 2), y1 = std::ceil((top + dirty.size.height) * 2);
    return { GLint(x0), GLint(y0), GLint(x1 - x0), GLint(y1 - y0) };
}

TouchPath pathOf(std::initializer_list<CGPoint> points, double force = 0)
{
    TouchPath path;
    for (CGPoint p : points)
        path.push_back({ p, force });
    return path;
}

} // namespace

// MARK: Strokes through the gesture handler into a real session

TEST_F(PaintingGLTest, AStrokeOfTouchEventsLeavesTheMaskItsSegmentsLeaveAndUndoTakesItBack)
{
    // A real session needs the session's own rendering and undo recording, which RecordingSession
    // does not provide.
    auto session = loadedSession();
    show(session);
    auto forwarder = std::make_shared<ForwardingPaintDelegate>(canvas);
    handler->setPaintDelegate(forwarder);
    // An earlier stroke, so that "before" is a painted mask and not the blank one.
    const CGAffineTransform fitted = canvas->totalViewTransform();
    // The earlier stroke is a single segment in the fitted view's coordinates; it is applied the
    // same way to the reference session, so both start from the same mask and undo stack.
    auto earlier = [&](TavricEditSession& s) {
        s.addBrushStrokeSegmentFrom_To_withViewTransform(CGPointMake(40, 250), CGPointMake(120, 240), fitted);
        s.finishBrushStroke();
    };
    earlier(*session);
    const Data before = maskOf(*session);

    beginStroke(CGPointMake(60, 60));
    // The first path after the stroke begins, with two coalesced samples and one predicted sample
    // ahead of the touch.
    moveWithSamples({ CGPointMake(90, 64), CGPointMake(100, 70) }, CGPointMake(110, 78), { CGPointMake(118, 84) });
    moveWithSamples({ CGPointMake(125, 90), CGPointMake(131, 97), CGPointMake(140, 105) }, CGPointMake(150, 110), {});
    // A move with no coalesced samples, and then the lift, each bring one more path.
    touches->move(0, CGPointMake(190, 130));
    settle();
    touches->up(0);
    settle();

    ASSERT_EQ(forwarder->paths.size(), 4u) << "three moves and the lift";
    EXPECT_EQ(forwarder->paths[0].path.size(), 4u) << "two coalesced samples, the touch and where it left off";
    const Data painted = maskOf(*session);
    ASSERT_NE(painted, before);
    // Two steps: the earlier stroke and this one.
    ASSERT_EQ(session->undoStack().size(), 2u);

    // The same segments handed straight to a session holding the same photo and earlier stroke.
    auto reference = loadedSession();
    earlier(*reference);
    // Each pair of consecutive samples in a heard path becomes one segment under the transform
    // heard with it, which is what the canvas should have done.
    for (const auto& heard : forwarder->paths)
        for (size_t i = 1; i < heard.path.size(); ++i)
            reference->addBrushStrokeSegmentFrom_To_withViewTransform(heard.path[i - 1].location, heard.path[i].location,
                                                                     heard.transform);
    reference->finishBrushStroke();
    EXPECT_EQ(maskOf(*reference), painted);
    // The same records, byte for byte (they are stored that way).
    ASSERT_EQ(reference->undoStack().size(), 2u);
    // Step 1 is the stroke, because step 0 is the earlier one. The stored segment records must
    // match byte for byte, not just paint the same mask.
    const auto& expected = std::get<BrushStrokeUndoStep>(reference->undoStack()[1]);
    const auto& recorded = std::get<BrushStrokeUndoStep>(session->undoStack()[1]);
    ASSERT_EQ(recorded.size(), expected.size());
    EXPECT_EQ(std::memcmp(recorded.data(), expected.data(), recorded.size() * sizeof(BrushSegmentRecord)), 0);

    // Undo must restore the exact bytes of the mask from before the stroke, not just some other
    // painted mask.
    session->undo();
    EXPECT_EQ(maskOf(*session), before);
    EXPECT_EQ(session->undoStack().size(), 1u);
}

TEST_F(PaintingGLTest, AShortStrokeInterruptedByAPinchIsUndoneOnlyWhenItMadeAStepOfItsOwn)
{
    struct Case {
        const char* name;
        int paths; // 0: no stroke before the pinch
        bool glForbiddenWhilePainting;
        bool strokeStays;
    };
    // Up to 12 paths before a pinch, the stroke counts as an accidental start of the pinch and is
    // taken back; 13 or more stay. Paths dropped while GL is forbidden add no step, so no undo
    // happens, and the earlier stroke must not be undone in their place.
    const Case cases[] = {
        { "five paths are taken back", 5, false, false },
        { "twelve paths are the most taken back", 12, false, false },
        { "thirteen paths stay", 13, false, true },
        { "twenty paths stay", 20, false, true },
        { "paths dropped while GL was forbidden made no step: the earlier stroke stays", 5, true, false },
        { "a pinch with no stroke undoes nothing", 0, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = loadedSession();
        show(session);
        // An earlier stroke of four paths makes one step, so any wrong undo would remove it and
        // show in the mask.
        beginStroke(CGPointMake(60, 200)); // the earlier stroke
        addPaths(3, CGPointMake(80, 200));
        touches->up(0);
        settle();
        ASSERT_EQ(session->undoStepCount(), 1u);
        const Data before = maskOf(*session);

        if (c.paths > 0) {
            beginStroke(CGPointMake(60, 60));
            // Forbidden only while the paths arrive; it is cleared before the pinch so that the
            // undo could use GL if it ran.
            OpenGLUtils::setOpenGLCallsProhibited(c.glForbiddenWhilePainting);
            addPaths(c.paths, CGPointMake(80, 60));
            OpenGLUtils::setOpenGLCallsProhibited(false);
            // The count includes paths dropped while GL was forbidden, so the count alone cannot
            // tell whether the stroke made a step.
            EXPECT_EQ(canvas->numContinuousPaintMoveEvents(), c.paths);
        }
        if (c.paths > 0) {
            pinchWithSecondFinger();
        } else {
            // With no stroke first, both fingers come down together and spread apart, a pure
            // pinch.
            touches->downAll({ CGPointMake(200, 150), CGPointMake(300, 150) });
            touches->moveAll({ { 0, CGPointMake(180, 150) }, { 1, CGPointMake(320, 150) } });
            settle();
            touches->upAll();
            settle();
        }
        ASSERT_FALSE(canvas->currentlyPanningOrZooming()) << "the pinch has ended";
        // The pinch changed the view in every case, so the outcome for the stroke does not depend
        // on whether the view moved.
        EXPECT_FALSE(canvas->viewIsFitToImage()) << "the pinch moved the picture";

        const bool strokeMadeAStep = c.paths > 0 && !c.glForbiddenWhilePainting;
        EXPECT_EQ(session->undoStepCount(), c.strokeStays ? 2u : 1u);
        if (c.strokeStays) {
            EXPECT_NE(maskOf(*session), before);
        } else {
            EXPECT_EQ(maskOf(*session), before) << (strokeMadeAStep ? "the stroke is gone" : "the earlier stroke is kept");
        }
        // The next case loads a new session, so this one is detached first.
        canvas->setEditSession(nullptr);
    }
}

// MARK: Redraws while painting

TEST_F(PaintingGLTest, EachPathRedrawsItsSegmentsAndTheOldAndNewPredictedBrushOnly)
{
    auto session = std::make_shared<RecordingSession>();
    show(session);
    // Presented frames are counted from here so that the frames of show do not count.
    const uint64_t framesBefore = canvas->eaglLayer()->presentedFrameCount();

    canvas->paintStrokeBeganAtPoint(CGPointMake(50, 50));
    EXPECT_TRUE(canvas->userIsCurrentlyDrawing());
    EXPECT_TRUE(session->segments.empty()) << "nothing is painted at the begin";
    // Draws from the stroke's begin are discarded so that draws[0] is the first path's redraw.
    session->draws.clear();

    // Two segments and a predicted brush ahead of the finger.
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 50, 50 }, { 60, 50 }, { 70, 50 } }),
                                                                   pathOf({ { 70, 50 }, { 80, 50 } }), 0);
    ASSERT_EQ(session->segments.size(), 2u);
    EXPECT_EQ(session->predicted.back(), CGPointMake(80, 50));
    EXPECT_EQ(canvas->positionToDrawBrushTipAndLoupeAt(), CGPointMake(80, 50)) << "where the finger is predicted";
    ASSERT_EQ(session->draws.size(), 1u);
    // The first path's redraw covers both segment squares and the new predicted square: x 55 to 88
    // and y 42 to 58, which becomes the pixel box {110, 484, 66, 32}.
    CGRect first = CGRectUnion(RecordingSession::segmentRect({ 60, 50 }), RecordingSession::segmentRect({ 70, 50 }));
    first = CGRectUnion(first, RecordingSession::predictedRect({ 80, 50 }));
    EXPECT_TRUE(session->draws[0].scissorTest);
    EXPECT_EQ(session->draws[0].scissor(), scissorFor(first));
    // After the draw, the predicted brush's square is kept for the next frame, which must erase it
    // once the finger has moved.
    EXPECT_EQ(canvas->regionToRedrawNextFrame(), RecordingSession::predictedRect({ 80, 50 })) << "owed: the predicted brush";

    // No prediction: the brush goes to the path's end; the old prediction is erased with it.
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 70, 50 }, { 90, 52 } }), {}, 0);
    EXPECT_EQ(session->predicted.back(), CGPointMake(90, 52));
    EXPECT_EQ(canvas->positionToDrawBrushTipAndLoupeAt(), CGPointMake(90, 52));
    ASSERT_EQ(session->draws.size(), 2u);
    // The second redraw covers the previous prediction at (80, 50) that is being erased, the new
    // segment, and the brush at the path's end.
    CGRect second = CGRectUnion(RecordingSession::predictedRect({ 80, 50 }), RecordingSession::segmentRect({ 90, 52 }));
    second = CGRectUnion(second, RecordingSession::predictedRect({ 90, 52 }));
    EXPECT_EQ(session->draws[1].scissor(), scissorFor(second));

    // A path of one sample paints nothing but still moves the predicted brush.
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 90, 52 } }), {}, 0);
    EXPECT_EQ(session->segments.size(), 3u);
    EXPECT_EQ(canvas->numContinuousPaintMoveEvents(), 3);
    EXPECT_EQ(canvas->eaglLayer()->presentedFrameCount(), framesBefore + 3) << "one redraw per touch event";

    canvas->paintStrokeEnded();
    EXPECT_FALSE(canvas->userIsCurrentlyDrawing());
    EXPECT_TRUE(CGRectIsNull(canvas->regionToRedrawNextFrame())) << "nothing owed once the stroke ended";
    EXPECT_EQ(session->predicted.back(), CGPointZero) << "the predicted brush is hidden";
    EXPECT_EQ(session->steps, 1u);
    // The end of the stroke redraws the whole view without a scissor, so the hidden brush leaves
    // no trace.
    EXPECT_FALSE(session->draws.back().scissorTest) << "the end draws a full frame";
    // The test clock does not advance, so the end of the stroke records exactly the current
    // uptime.
    EXPECT_DOUBLE_EQ(canvas->timeOfLastSingleTouchFinished(), clock->uptime());
}

TEST_F(PaintingGLTest, ALateEventOnAFaultyDeviceIsDrawnWithTheNextAndNothingIsDrawnDuringAnAnimation)
{
    struct Case {
        const char* name;
        const char* hardware;
        const char* system;
        double delay;
        bool runAnimation;
        bool drawnAtOnce;
    };
    // A delay of 0.05 on the listed device and system is left undrawn, while 0.02 is drawn; a
    // later system version or another device draws late events. An animation running when the path
    // arrives also suppresses the draw.
    const Case cases[] = {
        { "a late event on the faulty device waits", "iPad5,3", "9.0", 0.05, false, false },
        { "a fresh event on the faulty device is drawn", "iPad5,3", "9.0", 0.02, false, true },
        { "the fault fixed by the system", "iPad5,3", "9.1", 0.05, false, true },
        { "another device draws late events", "iPad7,3", "9.0", 0.05, false, true },
        { "an animation's frames draw instead", "iPad7,3", "17.0", 0, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device is reset for each case so that identifiers from the previous case do not
        // carry over.
        UIDevice::currentDevice().resetForTesting();
        UIDevice::currentDevice().setHardwareIdentifierForTesting(c.hardware);
        UIDevice::currentDevice().setSystemVersionForTesting(c.system);
        auto session = std::make_shared<RecordingSession>();
        show(session);
        canvas->paintStrokeBeganAtPoint(CGPointMake(100, 100));
        if (c.runAnimation)
            canvas->startDisplayLinkAnimationWithBlock_duration([](double) { }, 1.0);
        // Cleared after show and the begin, so only the first path's draw is counted.
        session->draws.clear();

        canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 100, 100 }, { 120, 100 } }), {},
                                                                       c.delay);
        EXPECT_EQ(session->segments.size(), 1u) << "recorded in the mask whether drawn or not";
        EXPECT_EQ(session->draws.size(), c.drawnAtOnce ? 1u : 0u);
        if (c.runAnimation)
            canvas->cancelCurrentAnimation();
        // Cleared again so that draws[0] below is the second path's redraw.
        session->draws.clear();

        // The next event's redraw covers whatever the first one left undrawn.
        canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 120, 100 }, { 140, 100 } }), {}, 0);
        ASSERT_EQ(session->draws.size(), 1u);
        CGRect expected = CGRectUnion(RecordingSession::segmentRect({ 140, 100 }), RecordingSession::predictedRect({ 140, 100 }));
        // The first path's predicted brush at its end, (120, 100), is always erased by the second
        // redraw.
        expected = CGRectUnion(expected, RecordingSession::predictedRect({ 120, 100 }));
        // When the first path was left undrawn without an animation, its segment square is added
        // to the second redraw. After the cancelled animation it is not, because the expectation
        // leaves it out.
        if (!c.drawnAtOnce && !c.runAnimation)
            expected = CGRectUnion(expected, RecordingSession::segmentRect({ 120, 100 }));
        EXPECT_EQ(session->draws[0].scissor(), scissorFor(expected));
        canvas->paintStrokeEnded();
        canvas->setEditSession(nullptr);
    }
}

TEST_F(PaintingGLTest, PathsArriveWhileGLIsForbiddenAreDroppedAndTheStrokeStillEnds)
{
    auto session = std::make_shared<RecordingSession>();
    show(session);
    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 100));
    // Set after the begin, so only the path is dropped.
    OpenGLUtils::setOpenGLCallsProhibited(true);
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 100, 100 }, { 120, 100 } }), {}, 0);
    EXPECT_TRUE(session->segments.empty());
    // The path is counted although nothing reached the session, which is why the pinch test can
    // count paths while GL is forbidden.
    EXPECT_EQ(canvas->numContinuousPaintMoveEvents(), 1) << "the path still counts";
    canvas->paintStrokeEnded();
    EXPECT_FALSE(canvas->userIsCurrentlyDrawing());
    // The stroke still ends, with no step, because no segment was added.
    EXPECT_EQ(session->steps, 0u);
}

// MARK: Pressure

TEST_F(PaintingGLTest, TheBrushGrowsWithForceForEachSegmentAndTheNextStrokeStartsAtTheBaseSize)
{
    // A base size of 2, a pressure range from 0.3 to 0.8, and at most 1 point added at full
    // pressure.
    defaults().setDouble_forKey(2, "BrushSizeKey");
    defaults().setDouble_forKey(0.3, "3DTouchThresholdKey");
    defaults().setDouble_forKey(0.8, "3DTouchUpperThresholdKey");
    defaults().setDouble_forKey(1, "3DTouchMaxSizeIncreaseKey");
    auto session = std::make_shared<RecordingSession>();
    show(session);
    // The base scale is the stored size times the device factor; every expected scale below
    // carries the same factor.
    const float base = 2 * deviceFactor();
    ASSERT_FLOAT_EQ(session->scale, base);

    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 100));
    TouchPath path = { { { 100, 100 }, 0.2 }, { { 110, 100 }, 0.6 }, { { 120, 100 }, 1.0 } };
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(path, {}, 0);
    ASSERT_EQ(session->segments.size(), 2u);
    // A force of 0.5 lies (0.5 - 0.3) / (0.8 - 0.3) = 0.4 of the way through the range, so the
    // size is 2 + 0.4 x 1 = 2.4 points.
    EXPECT_NEAR(session->segments[0].brushScale, 2.4f * deviceFactor(), 1e-5) << "forces 0.2 and 0.6 weigh to 0.5";
    // Force 1.0 is above 0.8 and adds the full 1 point, giving 3.
    EXPECT_NEAR(session->segments[1].brushScale, 3.0f * deviceFactor(), 1e-5) << "above the upper threshold";

    // A change of the settings applies to the next segment; a path without force keeps the size.
    defaults().setDouble_forKey(0.5, "3DTouchUpperThresholdKey");
    defaults().setDouble_forKey(0.5, "3DTouchThresholdKey");
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 120, 100 }, { 130, 100 } }, 0.5), {}, 0);
    // A force of 0 means none was reported, so the segment keeps the base size.
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 130, 100 }, { 140, 100 } }, 0), {}, 0);
    ASSERT_EQ(session->segments.size(), 4u);
    EXPECT_NEAR(session->segments[2].brushScale, 2.0f * deviceFactor(), 1e-5) << "at equal thresholds: the step's foot";
    EXPECT_NEAR(session->segments[3].brushScale, 2.0f * deviceFactor(), 1e-5);
    EXPECT_TRUE(std::isfinite(session->segments[2].brushScale));

    // 0.9 is above the new upper threshold of 0.5, so the full increase applies.
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 140, 100 }, { 150, 100 } }, 0.9), {}, 0);
    EXPECT_NEAR(session->segments[4].brushScale, 3.0f * deviceFactor(), 1e-5);
    canvas->paintStrokeEnded();
    EXPECT_FLOAT_EQ(session->scale, base) << "the stroke's end restores the user's size";

    // Settings without a brush size read it as 0, a brush the session cannot space dabs for.
    defaults().removeObjectForKey("BrushSizeKey");
    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 100));
    canvas->paintStrokeEnded();
    EXPECT_FLOAT_EQ(session->scale, base) << "the brush keeps the size it has";
}

// A stored size outside the sizes the user can choose is read as the nearest of them; one that
// is missing, no number or NaN leaves the brush as it is.
TEST_F(PaintingGLTest, AStoredBrushSizeOutsideTheChoosableSizesIsReadAsTheNearestEnd)
{
    auto session = std::make_shared<RecordingSession>();
    show(session);
    const float start = session->scale;
    const struct {
        Value stored;
        // The expected scale is absolute: a clamped value is 0.1 or 4.5 with no device factor,
        // while an in-range 2.0 is multiplied by it.
        float scale; // 0: the brush keeps its size
    } cases[] = {
        { Value(2.0), 2.0f * deviceFactor() }, { Value(1000.0), 4.5f }, { Value(int64_t(-3)), 0.1f },
        { Value(0.0), 0.1f }, { Value(std::numeric_limits<double>::infinity()), 4.5f }, { Value(std::nan("")), 0 },
        { Value("big"), 0 }, { Value(Date { 5 }), 0 }, { Value(), 0 },
    };
    for (const auto& c : cases) {
        // The scale is reset for each case so that a case that keeps the brush is compared against
        // the same starting value.
        session->scale = start;
        defaults().setObject_forKey(c.stored, "BrushSizeKey");
        canvas->resetBrushSizeFromUserDefaults(defaults());
        EXPECT_FLOAT_EQ(session->scale, c.scale == 0 ? start : c.scale) << c.stored.description();
    }
}

// MARK: View transforms

TEST_F(PaintingGLTest, APinchCannotMakeThePictureSmallerThanATenthOfTheFit)
{
    auto session = std::make_shared<RecordingSession>();
    show(session);
    // Above 1 for a 200 x 150 picture in the 400 x 300 view, so a tenth of the fit is still a real
    // scale.
    const float fitScale = affine_transform_scale(canvas->transformToFitContentToView());
    ASSERT_GT(fitScale, 1.0f);

    struct Case {
        const char* name;
        double startOverFit; // the picture's scale when the pinch starts, over the fit's
        double fingerGap; // the fingers' gap at the end of the pinch; 100 at its start
        double endOverFit;
    };
    // A gap of 2 after 100 is a fiftieth. From 3 times the fit that would be 0.06 of the fit,
    // which is held at 0.1. A gap of 50 halves 3 to 1.5, and a gap of 200 doubles the fit.
    const Case cases[] = {
        { "from the fit, pinched to a fiftieth", 1, 2, 0.1 },
        { "from three times the fit, pinched to a fiftieth", 3, 2, 0.1 },
        { "from three times the fit, pinched to a half", 3, 50, 1.5 },
        { "from the fit, spread to twice", 1, 200, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        canvas->setViewTransform(CGAffineTransformMakeScale(c.startOverFit * fitScale, c.startOverFit * fitScale));
        touches->downAll({ CGPointMake(150, 150), CGPointMake(250, 150) });
        touches->moveAll({ { 0, CGPointMake(200 - c.fingerGap / 2, 150) }, { 1, CGPointMake(200 + c.fingerGap / 2, 150) } });
        settle();
        ASSERT_TRUE(canvas->currentlyPanningOrZooming());
        // While pinching, the handler's lowest zoom is relative to the scale at the start: 0.1 /
        // 3, about 0.033, from three times the fit.
        EXPECT_NEAR(handler->minimumZoomFactor(), 0.1 / c.startOverFit, 1e-5);
        EXPECT_NEAR(affine_transform_scale(canvas->totalViewTransform()), c.endOverFit * fitScale, 1e-4);
        touches->upAll();
        settle();
        EXPECT_FALSE(canvas->currentlyPanningOrZooming());
        // After the fingers lift, the limit is cleared and the pinch's transform is folded into
        // the view transform, which keeps the clamped scale.
        EXPECT_EQ(handler->minimumZoomFactor(), 0.0f);
        EXPECT_TRUE(CGAffineTransformIsIdentity(canvas->currentTouchTransform()));
        EXPECT_NEAR(affine_transform_scale(canvas->viewTransform()), c.endOverFit * fitScale, 1e-4)
            << "the pinch is folded into the view transform";
    }
    EXPECT_EQ(session->undos, 0) << "no stroke was interrupted";
}

TEST_F(PaintingGLTest, ATransformThatEndsWithoutMovementLeavesTheFittedPicture)
{
    auto session = std::make_shared<RecordingSession>();
    show(session);
    const CGAffineTransform fitted = canvas->viewTransform();
    // A transform whose only change is the identity.
    canvas->touchTransformBegan();
    canvas->touchTransformChangedTo(CGAffineTransformIdentity);
    canvas->touchTransformEnded();
    EXPECT_EQ(canvas->viewTransform(), fitted);
    EXPECT_TRUE(canvas->viewIsFitToImage());
}

TEST_F(PaintingGLTest, AStrokeThatMadeNoStepIsNotUndoneAndALaterStepIsNotTakenForIt)
{
    auto session = std::make_shared<RecordingSession>();
    // Earlier steps give undo something to take back, so a wrong undo would show in the count.
    session->steps = 4; // earlier edits
    show(session);

    // Paths of one sample each: no segment, no step.
    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 100));
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 100, 100 } }), {}, 0);
    canvas->touchTransformBegan();
    canvas->paintStrokeCancelled();
    canvas->paintStrokeEnded();
    // The canvas still means to undo when the transform ends, but the stroke made no step, so no
    // undo may happen.
    ASSERT_TRUE(canvas->undoLastBrushStrokeAfterTouchTransformEnds());
    canvas->touchTransformEnded();
    EXPECT_EQ(session->undos, 0);
    EXPECT_EQ(session->steps, 4u);

    // A stroke that made its step, but another edit came after it before the transform ended.
    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 100));
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 100, 100 }, { 110, 100 } }), {}, 0);
    canvas->touchTransformBegan();
    canvas->paintStrokeCancelled();
    canvas->paintStrokeEnded();
    // A step is added after the stroke's own step and before the transform ends, so the latest
    // step is no longer the stroke and must not be undone.
    ++session->steps;
    canvas->touchTransformEnded();
    EXPECT_EQ(session->undos, 0);
    // The pending undo is cleared once the transform has ended, whether or not it ran.
    EXPECT_FALSE(canvas->undoLastBrushStrokeAfterTouchTransformEnds());
}

// MARK: GL state

TEST_F(PaintingGLTest, TheCanvasSetsTheGLStateItDrawsWithWhateverWasLeftBehind)
{
    auto session = std::make_shared<RecordingSession>();
    show(session);
    // A framebuffer with a 4 x 4 texture attached, so that binding it leaves a complete target
    // different from the canvas.
    GLuint strayTexture = 0, strayFramebuffer = 0;
    glGenTextures(1, &strayTexture);
    glBindTexture(GL_TEXTURE_2D, strayTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &strayFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, strayFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, strayTexture, 0);

    // What a brush rasteriser or an export might leave.
    auto leaveStrayState = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, strayFramebuffer);
        glViewport(0, 0, 3, 3);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 1, 1);
        glDisable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ZERO);
        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    };
    auto expectCanvasState = [&](const DrawState& s) {
        // The viewport's width and height must match the canvas's backing size; the origin is not
        // checked.
        EXPECT_EQ(GLuint(s.framebuffer), canvas->viewFramebuffer());
        EXPECT_EQ(s.viewport[2], canvas->backingWidth());
        EXPECT_EQ(s.viewport[3], canvas->backingHeight());
        EXPECT_TRUE(s.blending);
        EXPECT_EQ(s.blendSource, GL_SRC_ALPHA);
        EXPECT_EQ(s.blendDestination, GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(s.blendEquation, GL_FUNC_ADD);
    };

    // Red everywhere, then a full frame after stray state: the editor grey everywhere.
    glBindFramebuffer(GL_FRAMEBUFFER, canvas->viewFramebuffer());
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    session->draws.clear();
    leaveStrayState();
    canvas->drawView();
    ASSERT_EQ(session->draws.size(), 1u);
    expectCanvasState(session->draws[0]);
    EXPECT_FALSE(session->draws[0].scissorTest);
    const auto pixels = canvas->eaglLayer()->readPixels();
    // Grey on a 0 to 255 scale; red and green within 1 of it cover rounding, and red left over
    // would be 255 apart.
    const int grey = int(std::lround(MainEditorView::backgroundGreyValue() * 255));
    size_t notGrey = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        notGrey += std::abs(pixels[i] - grey) > 1 || std::abs(pixels[i + 1] - grey) > 1;
    EXPECT_EQ(notGrey, 0u);

    // A partial redraw after stray state: the canvas's state, scissored to the dirty area.
    canvas->paintStrokeBeganAtPoint(CGPointMake(100, 100));
    leaveStrayState();
    canvas->paintStrokeAddPath_withPredictedPath_andTouchEventDelay(pathOf({ { 100, 100 }, { 120, 100 } }), {}, 0);
    ASSERT_EQ(session->draws.size(), 2u);
    expectCanvasState(session->draws[1]);
    // The partial redraw has the canvas's state with the scissor on, clipped to the segment and
    // predicted-brush squares at (120, 100).
    EXPECT_TRUE(session->draws[1].scissorTest);
    EXPECT_EQ(session->draws[1].scissor(),
              scissorFor(CGRectUnion(RecordingSession::segmentRect({ 120, 100 }), RecordingSession::predictedRect({ 120, 100 }))));
    canvas->paintStrokeEnded();

    // Framebuffer 0 is bound before the stray framebuffer is deleted, so nothing is left bound to
    // a deleted name.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &strayFramebuffer);
    glDeleteTextures(1, &strayTexture);
}
