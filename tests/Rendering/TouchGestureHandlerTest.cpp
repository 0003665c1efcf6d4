/*
 * Drives the touch gesture handler with synthesized touches on a 1024 x 768 editor view and checks
 * what its tap, transform and paint delegates hear, and in what order. The fixture builds the view
 * and handler, wires one recording object as all three delegates, and keeps preferences in a
 * temporary plist so each test starts from the same settings. Transform changes only reach the
 * delegate when the run loop drains, so tests call settle() between events before reading the log.
 * Tap tests wait past the tap interval so a single tap that might still become a double tap gets
 * reported.
 */
#include "../UIKit/TouchTestSupport.h"

#include "NSUserDefaults.h"
#include "TestSupport.h"
#include "TouchGestureHandler.h"
#include "UIDevice.h"
#include "UIPinchGestureRecognizer.h"
#include "UITapGestureRecognizer.h"

#include <cmath>

using namespace platform;
using Log = std::vector<std::string>;

namespace {

// The longest gap the tap recognizer allows between taps; waiting a little longer lets a pending
// single tap resolve.
constexpr double tapDelay = UITapGestureRecognizer::maximumIntervalBetweenSuccessiveTaps;

// Only the location is set and every other field keeps its default; the path test uses these for
// coalesced and predicted samples.
TouchSynthesizer::Sample sampleAt(CGPoint location)
{
    TouchSynthesizer::Sample sample;
    sample.location = location;
    return sample;
}

// The three delegates in one, writing what they hear into a log.
class RecordingDelegate : public TouchGestureHandlerTapDelegate,
                          public TouchGestureHandlerTransformDelegate,
                          public TouchGestureHandlerPaintDelegate {
public:
    // Each callback appends its own name, so tests can compare the exact order in which the three
    // delegates are called.
    void singleTap() override { log.push_back("singleTap"); }
    void doubleTap() override { log.push_back("doubleTap"); }
    void twoFingerTap() override { log.push_back("twoFingerTap"); }
    void threeFingerTap() override { log.push_back("threeFingerTap"); }

    void touchTransformBegan() override { log.push_back("transformBegan"); }
    // Keeps only the latest transform, so tests read the pan and zoom as they stand after the last
    // change.
    void touchTransformChangedTo(const CGAffineTransform& transform) override
    {
        log.push_back("transformChanged");
        lastTransform = transform;
    }
    void touchTransformEnded() override { log.push_back("transformEnded"); }

    void paintStrokeBeganAtPoint(CGPoint point) override
    {
        log.push_back("strokeBegan");
        strokeStart = point;
    }
    // The three vectors run in parallel: entry i of each belongs to the i-th path event.
    void paintStrokeAddPath_withPredictedPath_andTouchEventDelay(const TouchPath& path, const TouchPath& predicted,
                                                               double delay) override
    {
        log.push_back("strokePath");
        paths.push_back(path);
        predictedPaths.push_back(predicted);
        delays.push_back(delay);
    }
    void paintStrokeEnded() override { log.push_back("strokeEnded"); }
    void paintStrokeCancelled() override { log.push_back("strokeCancelled"); }

    // The log with runs of the same line folded into one.
    Log folded() const
    {
        // Only adjacent repeats fold: {strokeBegan, strokePath, strokePath, strokeEnded} becomes
        // {strokeBegan, strokePath, strokeEnded}, so tests don't depend on how many path or change
        // events a drag produces.
        Log out;
        for (const auto& line : log)
            if (out.empty() || out.back() != line)
                out.push_back(line);
        return out;
    }

    Log log;
    CGAffineTransform lastTransform = CGAffineTransformIdentity;
    CGPoint strokeStart {};
    std::vector<TouchPath> paths;
    std::vector<TouchPath> predictedPaths;
    std::vector<double> delays;
};

// Only the required tap operations: the optional ones are skipped.
class MinimalTapDelegate : public TouchGestureHandlerTapDelegate {
public:
    // Both operations count into taps; the test expects 0 after a two-finger tap, so neither
    // stands in for the missing optional one.
    void singleTap() override { ++taps; }
    void doubleTap() override { ++taps; }
    int taps = 0;
};

class TouchGestureHandlerTest : public tavric::test::TouchTest {
protected:
    void SetUp() override
    {
        TouchTest::SetUp();
        // Points user defaults at the temporary folder, so the pressure and pencil keys written by
        // tests never carry over between tests.
        NSUserDefaults::setStandardUserDefaultsPathForTesting((folder / "Preferences.plist").string());
        // These are class-wide settings, not per-handler ones, so they are reset before every
        // test.
        TouchGestureHandler::resetPencilDetectionForTesting();
        TouchGestureHandler::setForceTouchCapabilityAvailable(false);
        // The canvas lies under the status bar area too; it fills the window.
        editor = UIView::initWithFrame(CGRectMake(0, 0, 1024, 768));
        window->addSubview(editor);
        handler = TouchGestureHandler::initWithEditorView(editor);
        // One object serves as all three delegates, so a single log shows how taps, transforms and
        // strokes interleave.
        handler->setTapDelegate(delegate);
        handler->setTransformDelegate(delegate);
        handler->setPaintDelegate(delegate);
    }
    void TearDown() override
    {
        // Touches left down by a failed test are cancelled, and the run loop is drained, before
        // the handler is released.
        touches->cancelAll();
        loop.runUntilIdle();
        handler.reset();
        editor.reset();
        // Restores the class-wide force flag, which the force test turns on.
        TouchGestureHandler::setForceTouchCapabilityAvailable(false);
        TouchTest::TearDown();
    }

    // Finishes the run-loop pass, where the coalesced transform notifications are delivered.
    void settle() { loop.runUntilIdle(); }

    // Down and up at one point with no time passing; callers wait afterwards so the tap can be
    // recognized.
    void tap(int finger, CGPoint at)
    {
        touches->down(finger, at);
        touches->up(finger);
    }
    // A one-finger drag of `steps` moves of 20 points to the right.
    void drag(CGPoint from, int steps)
    {
        // With from (100, 100) and 3 steps the finger goes to 120, 140 and 160, settling before
        // each move and after the last one.
        touches->down(0, from);
        for (int i = 1; i <= steps; ++i) {
            settle();
            touches->move(0, CGPointMake(from.x + 20 * i, from.y));
        }
        settle();
        touches->up(0);
        settle();
    }

    tavric::test::TemporaryFolder folder;
    std::shared_ptr<UIView> editor;
    std::shared_ptr<TouchGestureHandler> handler;
    // The fixture holds the only strong reference the test keeps; one test resets it to check that
    // the handler does not keep it alive.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

} // namespace

TEST_F(TouchGestureHandlerTest, TapsReachTheTapDelegateOnceEach)
{
    tap(0, CGPointMake(300, 300));
    wait(tapDelay + 0.05);
    EXPECT_EQ(delegate->log, (Log { "singleTap" }));

    delegate->log.clear();
    // Two taps 0.1 s apart and about 4.5 points apart must yield doubleTap alone.
    tap(0, CGPointMake(300, 300));
    wait(0.1);
    tap(0, CGPointMake(304, 302));
    wait(1);
    EXPECT_EQ(delegate->log, (Log { "doubleTap" })) << "a double tap is never also a single tap";

    delegate->log.clear();
    touches->downAll({ CGPointMake(300, 300), CGPointMake(400, 300) });
    touches->upAll();
    wait(1);
    touches->downAll({ CGPointMake(300, 300), CGPointMake(400, 300), CGPointMake(500, 300) });
    touches->upAll();
    wait(1);
    EXPECT_EQ(delegate->log, (Log { "twoFingerTap", "threeFingerTap" }));
    // A multi-finger tap counts as handled for the handler's own bookkeeping.
    EXPECT_TRUE(handler->touchHasBeenHandled());

    // A delegate without the optional operations simply hears nothing of multi-finger taps.
    auto minimal = std::make_shared<MinimalTapDelegate>();
    // The handler should skip operations this delegate does not implement rather than fall back to
    // the required ones.
    handler->setTapDelegate(minimal);
    touches->downAll({ CGPointMake(300, 300), CGPointMake(400, 300) });
    touches->upAll();
    wait(1);
    EXPECT_EQ(minimal->taps, 0);
}

TEST_F(TouchGestureHandlerTest, PaintModeOneFingerPaintsTwoFingersMoveTheView)
{
    handler->setRecognitionMode(1);
    drag(CGPointMake(100, 100), 3);
    EXPECT_EQ(delegate->folded(), (Log { "strokeBegan", "strokePath", "strokeEnded" }));
    // The stroke begins at the first move, (120, 100); the moves to 140 and 160 and the lift each
    // add one path, giving 3.
    EXPECT_EQ(delegate->paths.size(), 3u) << "one path per event after the stroke began, the lifting one included";
    EXPECT_EQ(delegate->strokeStart, CGPointMake(120, 100));

    delegate->log.clear();
    touches->downAll({ CGPointMake(300, 300), CGPointMake(400, 300) });
    // The fingers' centre moves 15 points a step: 365, 380, 395; the pan starts at 365, so the
    // final tx is 395 - 365 = 30.
    for (int i = 1; i <= 3; ++i) {
        touches->moveAll({ { 0, CGPointMake(300 + 15 * i, 300) }, { 1, CGPointMake(400 + 15 * i, 300) } });
        settle();
    }
    touches->upAll();
    settle();
    // Waits past the tap interval so a two-finger tap, had one been recognized, would show in the
    // log.
    wait(1);
    EXPECT_EQ(delegate->folded(), (Log { "transformBegan", "transformChanged", "transformEnded" }))
        << "no stroke, and no two-finger tap";
    // The pan counts from where it began, after the first move.
    EXPECT_DOUBLE_EQ(delegate->lastTransform.tx, 30);
    EXPECT_DOUBLE_EQ(delegate->lastTransform.ty, 0);
}

TEST_F(TouchGestureHandlerTest, ViewModeOneFingerMovesTheViewAndNeverPaints)
{
    // Every mode but 1 only moves the view; 2 is the editor's view mode.
    for (int32_t mode : { 0, 2 }) {
        SCOPED_TRACE(mode);
        delegate->log.clear();
        // Setting paint mode first means the test covers switching away from it.
        handler->setRecognitionMode(1);
        handler->setRecognitionMode(mode);
        drag(CGPointMake(100, 100), 3);
        EXPECT_EQ(delegate->folded(), (Log { "transformBegan", "transformChanged", "transformEnded" }));
        // The pan starts at the first move, x = 120, and ends at 160, so tx is 40.
        EXPECT_DOUBLE_EQ(delegate->lastTransform.tx, 40);
        EXPECT_TRUE(delegate->paths.empty());
    }
}

TEST_F(TouchGestureHandlerTest, ChangesInOnePassReachTheDelegateOnce)
{
    // Pinch and pan both change in every event; each pass gives one update with both in it.
    handler->setRecognitionMode(0);
    touches->downAll({ CGPointMake(300, 300), CGPointMake(400, 300) });
    settle();
    touches->moveAll({ { 0, CGPointMake(280, 300) }, { 1, CGPointMake(440, 300) } });
    touches->moveAll({ { 0, CGPointMake(260, 300) }, { 1, CGPointMake(480, 300) } });
    // Both moves happen within one pass, so before it ends at most transformBegan has been logged.
    EXPECT_TRUE(delegate->log.empty() || delegate->log == Log { "transformBegan" }) << "nothing before the pass ends";
    settle();
    // Two moves that each change both pinch and pan must yield a single change when the pass ends.
    const auto changes = std::count(delegate->log.begin(), delegate->log.end(), "transformChanged");
    EXPECT_EQ(changes, 1);
    touches->upAll();
    settle();
    EXPECT_EQ(delegate->log.back(), "transformEnded");
}

TEST_F(TouchGestureHandlerTest, APinchDuringAStrokeCancelsItUntilTheTransformEnds)
{
    handler->setRecognitionMode(1);
    touches->down(0, CGPointMake(100, 100));
    touches->move(0, CGPointMake(130, 100));
    touches->move(0, CGPointMake(150, 100));
    settle();
    // Two moves before the first settle are enough to begin the stroke and add one path to it.
    ASSERT_EQ(delegate->folded(), (Log { "strokeBegan", "strokePath" }));

    delegate->log.clear();
    touches->down(1, CGPointMake(300, 100));
    touches->move(1, CGPointMake(360, 100));
    settle();
    // The stroke is cancelled and ended after the transform begins, and the transform's first
    // change follows both.
    EXPECT_EQ(delegate->folded(), (Log { "transformBegan", "strokeCancelled", "strokeEnded", "transformChanged" }));
    EXPECT_TRUE(handler->transformGesturesActive());

    // While the transform runs, the finger that stays down paints nothing.
    delegate->log.clear();
    // Finger 0 keeps moving while the second lifts and after it; none of these moves may begin a
    // new stroke.
    touches->move(0, CGPointMake(170, 120));
    touches->up(1);
    settle();
    touches->move(0, CGPointMake(200, 140));
    touches->move(0, CGPointMake(240, 140));
    settle();
    touches->up(0);
    settle();
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "strokeBegan"), 0);
    // The transform ends only when the last finger lifts.
    EXPECT_EQ(delegate->log.back(), "transformEnded");

    // After it ended, a new stroke starts again.
    delegate->log.clear();
    drag(CGPointMake(500, 500), 2);
    EXPECT_EQ(delegate->folded(), (Log { "strokeBegan", "strokePath", "strokeEnded" }));
}

TEST_F(TouchGestureHandlerTest, TheZoomStaysWhileThePanGoesOnAndOneEndIsReported)
{
    handler->setRecognitionMode(0);
    // The fingers start 200 apart around (400, 300) and move to 400 apart around (400, 330): a
    // pinch of 2 and a pan of 30 down.
    touches->downAll({ CGPointMake(300, 300), CGPointMake(500, 300) });
    // Apart (a pinch) and down (a pan of the two fingers' centre).
    touches->moveAll({ { 0, CGPointMake(200, 330) }, { 1, CGPointMake(600, 330) } });
    settle();
    // Both the pinch and the pan recognizers are live at once here.
    ASSERT_EQ(handler->numberOfActiveTransformRecognizers(), 2);
    const double zoom = delegate->lastTransform.a;
    EXPECT_NEAR(zoom, 2.0, 1e-9);

    touches->up(1); // the pinch ends, the pan goes on with one finger
    settle();
    touches->move(0, CGPointMake(260, 330));
    settle();
    // With one finger still panning the transform has not ended, though the pinch has.
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "transformEnded"), 0);
    EXPECT_NEAR(delegate->lastTransform.a, zoom, 1e-9) << "the zoom stays applied";
    touches->up(0);
    settle();
    // Exactly one end for the whole gesture, not one for each recognizer.
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "transformEnded"), 1);
    EXPECT_EQ(delegate->log.back(), "transformEnded");
}

TEST_F(TouchGestureHandlerTest, APinchIsBoundedByTheMinimumZoomAboutWhereItBegan)
{
    handler->setRecognitionMode(1);
    handler->setMinimumZoomFactor(0.5f);
    touches->downAll({ CGPointMake(200, 300), CGPointMake(700, 300) });
    // Both fingers move in: the distance goes from 500 to 100 points, a scale of 0.2.
    touches->moveAll({ { 0, CGPointMake(400, 300) }, { 1, CGPointMake(500, 300) } });
    settle();
    const CGAffineTransform t = delegate->lastTransform;
    EXPECT_NEAR(t.a, 0.5, 1e-6);
    EXPECT_NEAR(t.d, 0.5, 1e-6);
    // The pinch began around (450, 300): that point stays put.
    const CGPoint center = CGPointApplyAffineTransform(CGPointMake(450, 300), t);
    // The point where the pinch began maps onto itself, so the clamped zoom is applied about it.
    EXPECT_NEAR(center.x, 450, 1e-6);
    EXPECT_NEAR(center.y, 300, 1e-6);
}

TEST_F(TouchGestureHandlerTest, PathsCarryEveryCoalescedSampleAndJoinWithoutAGap)
{
    handler->setRecognitionMode(1);
    touches->down(0, CGPointMake(100, 100));
    touches->move(0, CGPointMake(130, 100)); // the stroke begins
    settle();

    // A single move event carrying two coalesced samples, its own sample and one predicted sample.
    TouchSynthesizer::Input input;
    input.identifier = 0;
    input.phase = UITouchPhase::Moved;
    input.coalesced = { sampleAt(CGPointMake(140, 101)), sampleAt(CGPointMake(150, 102)) };
    input.sample.location = CGPointMake(160, 103);
    input.predicted = { sampleAt(CGPointMake(170, 104)) };
    touches->send({ input });
    clock->advance(0.004);
    settle();

    ASSERT_EQ(delegate->paths.size(), 1u);
    const TouchPath path = delegate->paths[0];
    // The first point repeats (130, 100), the end of the previous event, followed by 140, 150 and
    // 160.
    ASSERT_EQ(path.size(), 4u) << "three coalesced touches and where the previous event left off";
    EXPECT_EQ(path[0].location, CGPointMake(130, 100));
    EXPECT_EQ(path[1].location, CGPointMake(140, 101));
    EXPECT_EQ(path[3].location, CGPointMake(160, 103));
    // Two predicted points, the second being the predicted sample itself.
    ASSERT_EQ(delegate->predictedPaths[0].size(), 2u);
    EXPECT_EQ(delegate->predictedPaths[0][1].location, CGPointMake(170, 104));
    EXPECT_GE(delegate->delays[0], 0.0);

    touches->move(0, CGPointMake(180, 105));
    settle();
    ASSERT_EQ(delegate->paths.size(), 2u);
    // Each path starts where the previous one ended, so strokes drawn from consecutive paths join
    // without a gap.
    EXPECT_EQ(delegate->paths[1].front().location, path.back().location) << "consecutive paths join";
    touches->up(0);
}

TEST_F(TouchGestureHandlerTest, ForceCountsOnlyWithThePressureSettingAndAMeasurableMaximum)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    const UIView* view = editor.get();

    struct Case {
        const char* name;
        bool pressureSetting;
        bool forceCapableScreen;
        UITouchType type;
        CGFloat maximumForce;
        CGFloat force;
        double expected;
    };
    // Where force counts, it is force over maximum: 2 / 4 and 1 / 2 both give 0.5. It is 0 when
    // the setting is off, when a finger is on a screen without force measurement, or when the
    // maximum is 0.
    const Case cases[] = {
        { "pencil, setting on", true, false, UITouchType::Pencil, 4, 2, 0.5 },
        { "pencil, setting off", false, false, UITouchType::Pencil, 4, 2, 0 },
        { "finger on a force screen, setting on", true, true, UITouchType::Direct, 2, 1, 0.5 },
        { "finger on a force screen, setting off", false, true, UITouchType::Direct, 2, 1, 0 },
        { "finger without force measurement", true, false, UITouchType::Direct, 2, 1, 0 },
        // A screen that says it measures force while the touch reports no maximum.
        { "no maximum force", true, true, UITouchType::Direct, 0, 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pressure setting is read from user defaults under this key.
        defaults.setBool_forKey(c.pressureSetting, "3DTouchBrushControlEnabledKey");
        TouchGestureHandler::setForceTouchCapabilityAvailable(c.forceCapableScreen);
        touches->setMaximumPossibleForce(c.type, c.maximumForce);
        touches->down(0, CGPointMake(100, 100), c.type, c.force);
        touches->move(0, CGPointMake(110, 100), c.force);
        // Built from touch 0 after the move, the path holds the down and the move samples: 2
        // points.
        const TouchPath path = handler->pathFromTouches_inView({ touches->touch(0) }, view);
        touches->up(0);
        wait(1);
        ASSERT_EQ(path.size(), 2u);
        for (const TouchPoint& sample : path) {
            // Guards the zero-maximum case, where force over maximum would not be finite.
            EXPECT_TRUE(std::isfinite(sample.force));
            EXPECT_DOUBLE_EQ(sample.force, c.expected);
        }
    }
}

TEST_F(TouchGestureHandlerTest, APencilIsRecordedWhateverThePressureSetting)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The setting is off, yet the pencil is still detected.
    defaults.setBool_forKey(false, "3DTouchBrushControlEnabledKey");
    // A default touch, which the test treats as a finger.
    touches->down(0, CGPointMake(100, 100));
    handler->pathFromTouches_inView({ touches->touch(0) }, editor.get());
    touches->up(0);
    EXPECT_FALSE(defaults.boolForKey("ApplePencilDetectedKey")) << "a finger is no pencil";

    touches->down(0, CGPointMake(100, 100), UITouchType::Pencil, 1);
    handler->pathFromTouches_inView({ touches->touch(0) }, editor.get());
    touches->up(0);
    EXPECT_TRUE(defaults.boolForKey("ApplePencilDetectedKey"));

    // Before system 9.1 there are no pencil touches.
    touches->down(0, CGPointMake(1, 1), UITouchType::Pencil);
    EXPECT_TRUE(TouchGestureHandler::touchIsPencilTouch(touches->touch(0).get()));
    // The real version is saved and restored so later tests see the device as it is.
    const std::string version = UIDevice::currentDevice().systemVersion();
    UIDevice::currentDevice().setSystemVersionForTesting("9.0");
    EXPECT_FALSE(TouchGestureHandler::touchIsPencilTouch(touches->touch(0).get()));
    UIDevice::currentDevice().setSystemVersionForTesting(version);
    touches->up(0);
    wait(1);
}

TEST_F(TouchGestureHandlerTest, TouchesStartingOnAViewOverTheCanvasAreIgnored)
{
    handler->setRecognitionMode(1);
    // Covers the canvas from (0, 0) to (400, 400), so touches at (100, 100) land on it, not on the
    // canvas.
    auto snapshot = UIView::initWithFrame(CGRectMake(0, 0, 400, 400));
    editor->addSubview(snapshot);
    drag(CGPointMake(100, 100), 3);
    tap(0, CGPointMake(100, 100));
    wait(1);
    EXPECT_TRUE(delegate->log.empty());
    // Touches the canvas ignores don't count as handled either.
    EXPECT_FALSE(handler->touchHasBeenHandled());

    // Outside the snapshot the canvas takes them as ever.
    drag(CGPointMake(500, 500), 2);
    // (500, 500) lies outside the covering view, so the drag reaches the canvas and is logged.
    EXPECT_FALSE(delegate->log.empty());
}

TEST_F(TouchGestureHandlerTest, NothingBeginsWhileDisabledAndDelegatesAreWeak)
{
    handler->setRecognitionMode(1);
    handler->setEnabled(false);
    drag(CGPointMake(100, 100), 3);
    tap(0, CGPointMake(300, 300));
    wait(1);
    EXPECT_TRUE(delegate->log.empty());

    handler->setEnabled(true);
    // Drops the only strong reference the test holds; the handler must neither call a freed
    // delegate nor stop handling touches.
    delegate.reset();
    drag(CGPointMake(100, 100), 3); // the gone delegate receives nothing, and nothing breaks
    EXPECT_TRUE(handler->touchHasBeenHandled());
}

TEST(TouchGestureHandlerPathTest, PathWithEndPointAndTranslation)
{
    // The start point is the end point minus the translation: (10 - 3, 20 - (-4)) = (7, 24), each
    // point with force 0.
    const TouchPath path = TouchGestureHandler::pathWithEndPoint_andTranslation(CGPointMake(10, 20), CGPointMake(3, -4));
    EXPECT_EQ(path, (TouchPath { { CGPointMake(7, 24), 0 }, { CGPointMake(10, 20), 0 } }));
}
