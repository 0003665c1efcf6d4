/*
 * Checks how input from the touch synthesizer reaches views and gesture recognisers. It covers the
 * view chosen at touch start, the interaction, multiple-touch and exclusive-touch settings,
 * recognisers that cancel or delay view callbacks, ends held for a possible double tap, coalesced
 * and predicted samples, force and tap counts, and refused input. Views made with addView log
 * "<name> <phase> <count>", recogniser actions log "<name> <state>", and each test compares the
 * shared log with the order it expects. wait advances a virtual clock, so timer-driven behaviour
 * runs at exact moments.
 */
#include "TouchTestSupport.h"

#include "SystemLog.h"
#include "UIPanGestureRecognizer.h"
#include "UITapGestureRecognizer.h"

#include <cmath>
#include <limits>

using namespace platform;
using tavric::test::TouchTest;
using Log = std::vector<std::string>;

TEST_F(TouchTest, TheViewIsChosenWhereTheTouchBeginsAndKeptUntilItLifts)
{
    auto a = addView("a", CGRectMake(100, 100, 200, 200));
    auto b = addView("b", CGRectMake(400, 100, 200, 200));
    // With a bounds origin of (0, 50), window point (500, 150) becomes (500 - 400, 150 - 100 + 50)
    // = (100, 100) in b, as checked below.
    b->setBounds(CGRectMake(0, 50, 200, 200)); // scrolled: its content starts 50 points up

    touches->down(0, CGPointMake(150, 160));
    auto touch = touches->touch(0);
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->view(), a.get());
    EXPECT_EQ(touch->window(), window.get());
    // (150, 160) minus a's frame origin of (100, 100) gives (50, 60).
    EXPECT_EQ(touch->locationInView(a.get()), CGPointMake(50, 60));

    // Over b now, but still a's touch.
    touches->move(0, CGPointMake(500, 150));
    // The location is still given in a's coordinates outside a: (500 - 100, 150 - 100) = (400,
    // 50).
    EXPECT_EQ(touch->locationInView(a.get()), CGPointMake(400, 50));
    EXPECT_EQ(touch->previousLocationInView(a.get()), CGPointMake(50, 60));
    EXPECT_EQ(touch->locationInView(b.get()), CGPointMake(100, 100));
    // A null view gives window coordinates.
    EXPECT_EQ(touch->locationInView(nullptr), CGPointMake(500, 150));
    touches->up(0);
    EXPECT_EQ(touch->phase(), UITouchPhase::Ended);

    touches->down(1, CGPointMake(450, 150));
    EXPECT_EQ(touches->touch(1)->view(), b.get());
    touches->up(1);
    // a receives every phase of touch 0 even though it moved over b. Only touch 1, which starts on
    // b, goes to b.
    EXPECT_EQ(log, (Log { "a began 1", "a moved 1", "a ended 1", "b began 1", "b ended 1" }));
}

TEST_F(TouchTest, ViewsTakeTouchesAsThePlatformAllows)
{
    auto back = addView("back", CGRectMake(0, 0, 300, 300));
    // inert covers the first 100 points of back, single the next 100 and multi the last 100.
    auto inert = addView("inert", CGRectMake(0, 0, 100, 100), back.get());
    inert->setUserInteractionEnabled(false);
    auto single = addView("single", CGRectMake(100, 0, 100, 100), back.get());
    auto multi = addView("multi", CGRectMake(200, 0, 100, 100), back.get());
    multi->setMultipleTouchEnabled(true);

    // Interaction off: the touch belongs to the view behind.
    touches->down(0, CGPointMake(50, 50));
    touches->up(0);
    EXPECT_EQ(log, (Log { "back began 1", "back ended 1" }));
    log.clear();

    // Without multiple touch a view keeps to its first finger; with it, it gets them all.
    touches->down(0, CGPointMake(120, 50));
    touches->down(1, CGPointMake(150, 50));
    touches->move(1, CGPointMake(160, 50));
    touches->upAll();
    touches->down(0, CGPointMake(220, 50));
    touches->down(1, CGPointMake(250, 50));
    touches->upAll();
    // single gets only finger 0: finger 1, its move, and its lift inside upAll are never
    // delivered. multi gets each finger's began separately, then one ended carrying 2 touches
    // because upAll lifts both together.
    EXPECT_EQ(log, (Log { "single began 1", "single ended 1", "multi began 1", "multi began 1", "multi ended 2" }));
}

TEST_F(TouchTest, AnExclusiveViewHasTheWindowsTouchesToItself)
{
    auto exclusive = addView("exclusive", CGRectMake(0, 0, 100, 100));
    exclusive->setExclusiveTouch(true);
    auto other = addView("other", CGRectMake(200, 0, 100, 100));

    // Either order is checked: with a touch on exclusive, a second touch on other is dropped; with
    // a touch on other, a touch on exclusive is dropped.
    touches->down(0, CGPointMake(50, 50));
    touches->down(1, CGPointMake(250, 50));
    touches->upAll();
    touches->down(0, CGPointMake(250, 50));
    touches->down(1, CGPointMake(50, 50));
    touches->upAll();
    EXPECT_EQ(log, (Log { "exclusive began 1", "exclusive ended 1", "other began 1", "other ended 1" }));
}

TEST_F(TouchTest, ARecognizerThatCancelsTouchesInViewTakesThemFromTheView)
{
    // Each pass adds a fresh view and recogniser and removes the view at the end, so the second
    // pass does not hit the first pass's view.
    for (bool cancels : { true, false }) {
        SCOPED_TRACE(cancels);
        log.clear();
        auto view = addView("view", CGRectMake(0, 0, 400, 400));
        auto pan = recognizer<UIPanGestureRecognizer>("pan", *view);
        pan->setCancelsTouchesInView(cancels);

        touches->down(0, CGPointMake(100, 100));
        touches->move(0, CGPointMake(105, 100)); // within the hysteresis
        // This 40-point move passes the pan's threshold, so "pan began" follows the single view
        // move logged for the small step.
        touches->move(0, CGPointMake(140, 100));
        touches->move(0, CGPointMake(160, 100));
        touches->up(0);
        if (cancels)
            EXPECT_EQ(log, (Log { "view began 1", "view moved 1", "pan began", "view cancelled 1", "pan changed",
                                  "pan ended" }));
        else
            EXPECT_EQ(log, (Log { "view began 1", "view moved 1", "pan began", "view moved 1", "pan changed",
                                  "view moved 1", "pan ended", "view ended 1" }));
        // Once the gesture has ended, the recogniser is back in Possible, ready for the next
        // touch.
        EXPECT_EQ(pan->state(), UIGestureRecognizerState::Possible);
        view->removeFromSuperview();
    }
}

TEST_F(TouchTest, DelayedTouchesReachTheViewOnlyWhenTheRecognizerFails)
{
    auto view = addView("view", CGRectMake(0, 0, 400, 400));
    auto tap = recognizer<UITapGestureRecognizer>("tap", *view);
    tap->setDelaysTouchesBegan(true);

    // Recognised: the view never hears of the touch, not even as cancelled.
    touches->down(0, CGPointMake(100, 100));
    touches->up(0);
    // Only the tap's action is logged.
    EXPECT_EQ(log, (Log { "tap ended" }));
    log.clear();

    // The finger moves too far: the tap fails and the view gets what was held, then the rest.
    touches->down(0, CGPointMake(100, 100));
    // A 3-point move does not fail the tap, so everything is still held.
    touches->move(0, CGPointMake(103, 100));
    EXPECT_TRUE(log.empty());
    // A 30-point move fails the tap. The view then logs one began and one moved for the two moves,
    // followed by its ended.
    touches->move(0, CGPointMake(130, 100));
    touches->up(0);
    EXPECT_EQ(log, (Log { "view began 1", "view moved 1", "view ended 1" }));
}

TEST_F(TouchTest, TheEndOfATouchWaitsForARecognizerThatMayStillRecognize)
{
    auto view = addView("view", CGRectMake(0, 0, 400, 400));
    auto doubleTap = recognizer<UITapGestureRecognizer>("double", *view);
    doubleTap->setNumberOfTapsRequired(2);

    // One tap: its end is held until the double tap gives up after the tap delay.
    touches->down(0, CGPointMake(100, 100));
    touches->up(0);
    EXPECT_EQ(log, (Log { "view began 1" }));
    // Just short of the interval the end is still held. 0.02 seconds later it is 0.01 past, so the
    // end is delivered.
    wait(UITapGestureRecognizer::maximumIntervalBetweenSuccessiveTaps - 0.01);
    EXPECT_EQ(log.size(), 1u);
    wait(0.02);
    EXPECT_EQ(log, (Log { "view began 1", "view ended 1" }));
    log.clear();

    // Two taps: recognised, and both touches are cancelled in the view, the held one as well.
    touches->down(0, CGPointMake(100, 100));
    touches->up(0);
    // 0.1 seconds apart and 4 points away, the second tap still counts towards the double tap.
    wait(0.1);
    touches->down(0, CGPointMake(104, 100));
    touches->up(0);
    // The held touch and the second one are cancelled together in one callback with 2 touches.
    EXPECT_EQ(log, (Log { "view began 1", "view began 1", "double ended", "view cancelled 2" }));
}

TEST_F(TouchTest, AnEventCarriesCoalescedAndPredictedSamples)
{
    auto view = addView("view", CGRectMake(100, 0, 400, 400));
    const double start = clock->uptime();
    // A pencil touch with force 2 at (10, 10) in the view, whose frame starts at x 100.
    touches->down(0, CGPointMake(110, 10), UITouchType::Pencil, 2);
    auto touch = touches->touch(0);
    EXPECT_EQ(touch->type(), UITouchType::Pencil);
    EXPECT_DOUBLE_EQ(touch->maximumPossibleForce(), TouchSynthesizer::pencilMaximumPossibleForce);
    EXPECT_DOUBLE_EQ(touch->force(), 2);
    EXPECT_DOUBLE_EQ(touch->timestamp(), start);

    wait(0.03);
    TouchSynthesizer::Input input;
    input.identifier = 0;
    auto sample = [](CGPoint location, CGFloat force, std::optional<CGPoint> precise = std::nullopt) {
        TouchSynthesizer::Sample s;
        s.location = location;
        s.force = force;
        s.preciseLocation = precise;
        return s;
    };
    input.sample = sample(CGPointMake(140, 10), 3, CGPointMake(140.25, 10.5));
    // The second coalesced sample's force of 99 is above the pencil maximum and is expected to be
    // clamped.
    input.coalesced = { sample(CGPointMake(120, 10), 2.5), sample(CGPointMake(130, 10), 99) };
    input.predicted = { sample(CGPointMake(150, 10), 3) };
    auto event = touches->send({ input });
    ASSERT_TRUE(event);
    EXPECT_DOUBLE_EQ(event->timestamp(), start + 0.03);
    EXPECT_EQ(event->touchesForView(view.get()), UITouchSet { touch });
    // The touch also answers for the window, which is an ancestor of its view.
    EXPECT_EQ(event->touchesForView(window.get()), UITouchSet { touch });
    EXPECT_EQ(event->touchesForWindow(window.get()), UITouchSet { touch });

    // Each sample takes on from the one before; the last is the touch itself.
    auto coalesced = event->coalescedTouchesForTouch(touch);
    ASSERT_EQ(coalesced.size(), 3u);
    const double xs[] = { 20, 30, 40 };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(coalesced[i]->locationInView(view.get()).x, xs[i]);
        EXPECT_EQ(coalesced[i]->previousLocationInView(view.get()).x, xs[i] - 10);
        EXPECT_NEAR(coalesced[i]->timestamp(), start + 0.01 * static_cast<double>(i + 1), 1e-9);
        EXPECT_EQ(coalesced[i]->view(), view.get());
    }
    EXPECT_DOUBLE_EQ(coalesced[1]->force(), TouchSynthesizer::pencilMaximumPossibleForce); // clamped
    EXPECT_EQ(coalesced[2]->phase(), UITouchPhase::Moved);
    EXPECT_EQ(coalesced[2]->preciseLocationInView(view.get()), CGPointMake(40.25, 10.5));
    EXPECT_EQ(touch->preciseLocationInView(view.get()), CGPointMake(40.25, 10.5));
    // The touch's precise previous location is where it was before this event, (110, 10) in the
    // window, not the last coalesced sample.
    EXPECT_EQ(touch->precisePreviousLocationInView(view.get()), CGPointMake(10, 10));

    auto predicted = event->predictedTouchesForTouch(touch);
    ASSERT_EQ(predicted.size(), 1u);
    // The predicted sample follows the event's own sample: 150 becomes 50 in the view, and its
    // previous x is 40.
    EXPECT_EQ(predicted[0]->locationInView(view.get()), CGPointMake(50, 10));
    EXPECT_EQ(predicted[0]->previousLocationInView(view.get()), CGPointMake(40, 10));
    EXPECT_GT(predicted[0]->timestamp(), event->timestamp());

    // Snapshots keep their values as the touch moves on.
    touches->move(0, CGPointMake(300, 300));
    // The snapshot keeps (140, 10) although the touch has moved to (300, 300).
    EXPECT_EQ(coalesced[2]->locationInView(nullptr), CGPointMake(140, 10));
    touches->up(0);
    // A null touch has no coalesced touches.
    EXPECT_TRUE(event->coalescedTouchesForTouch(nullptr).empty());
}

TEST_F(TouchTest, FingersHaveNoForceAndQuickTapsCountOn)
{
    addView("view", CGRectMake(0, 0, 400, 400));
    touches->down(0, CGPointMake(100, 100), UITouchType::Direct, 1.5);
    // A direct touch reports force 0 and a maximum of 0 by default, ignoring the 1.5 passed in.
    EXPECT_EQ(touches->touch(0)->force(), 0);
    EXPECT_EQ(touches->touch(0)->maximumPossibleForce(), 0);
    EXPECT_EQ(touches->touch(0)->tapCount(), 1u);
    touches->up(0);
    wait(0.2);
    touches->down(0, CGPointMake(105, 100));
    // 0.2 seconds later and 5 points away the tap count rises to 2. After 0.5 seconds it starts
    // again at 1.
    EXPECT_EQ(touches->touch(0)->tapCount(), 2u);
    touches->up(0);
    wait(0.5);
    touches->down(0, CGPointMake(105, 100));
    EXPECT_EQ(touches->touch(0)->tapCount(), 1u);
    touches->up(0);

    // Once a maximum is set for direct touches, the force passed in is reported.
    touches->setMaximumPossibleForce(UITouchType::Direct, 6.67);
    touches->down(0, CGPointMake(100, 100), UITouchType::Direct, 1.5);
    EXPECT_EQ(touches->touch(0)->force(), 1.5);
    touches->up(0);
}

TEST_F(TouchTest, BadInputIsRefusedWithALogLine)
{
    addView("view", CGRectMake(0, 0, 400, 400));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SystemLogCapture capture;
    // Seven refusals, each logging one "touch input" line: move and up of an unknown identifier, a
    // NaN location, an infinite force, a second down for identifier 0, a NaN move, and the
    // repeated input in one send.
    EXPECT_FALSE(touches->move(7, CGPointMake(1, 1)));
    EXPECT_FALSE(touches->up(7));
    EXPECT_FALSE(touches->down(0, CGPointMake(nan, 1)));
    EXPECT_FALSE(touches->down(0, CGPointMake(1, 1), UITouchType::Direct, std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(touches->down(0, CGPointMake(1, 1)));
    EXPECT_FALSE(touches->down(0, CGPointMake(2, 2)));
    EXPECT_FALSE(touches->move(0, CGPointMake(2, nan)));
    TouchSynthesizer::Input twice;
    twice.identifier = 0;
    twice.sample.location = CGPointMake(3, 3);
    // The same identifier twice in one send: only the first input is applied, which is the single
    // move in the log.
    auto event = touches->send({ twice, twice });
    ASSERT_TRUE(event); // the first change goes through
    touches->up(0);
    EXPECT_EQ(capture.count("touch input"), 7u);
    EXPECT_EQ(log, (Log { "view began 1", "view moved 1", "view ended 1" }));

    // A window that is gone takes nothing.
    window.reset();
    EXPECT_FALSE(touches->down(0, CGPointMake(1, 1)));
}

TEST_F(TouchTest, ATouchThatHitsNothingGoesNowhere)
{
    // With interaction off on the window, no view is found under the touch. The touch gets no view
    // and no recognisers even though a tap recogniser sits on the view beneath it, and nothing is
    // logged.
    window->setUserInteractionEnabled(false);
    auto view = addView("view", CGRectMake(0, 0, 400, 400));
    recognizer<UITapGestureRecognizer>("tap", *view);
    touches->down(0, CGPointMake(100, 100));
    EXPECT_EQ(touches->touch(0)->view(), nullptr);
    EXPECT_TRUE(touches->touch(0)->gestureRecognizers().empty());
    touches->up(0);
    EXPECT_TRUE(log.empty());
}
