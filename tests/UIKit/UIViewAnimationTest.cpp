/*
 * Tests view animation through the test loop's simulated clock, where model values change at once
 * and presentation values follow timing curves, springs, delays, repeats and transitions. Each
 * test starts an animation with a UIView class method, moves time with loop.advance, and reads the
 * presentation values, hit tests, redraw damage or pixels at chosen moments. Completion blocks are
 * checked for when and in what order they run, and whether they report finished or cut. Some tests
 * share one view across several animations, so each step first resets the values it relies on.
 */
#include "ViewTreeTestSupport.h"

#include "CADisplayLink.h"
#include "PixelTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

// One display-link step, for tests that sample the animation frame by frame rather than at set
// times.
constexpr double frame = CADisplayLink::frameInterval;

} // namespace

TEST_F(ViewTreeTest, ModelValuesJumpWhileThePresentationMovesWithTheCurve)
{
    auto view = makeView(0, 0, 100, 100);
    view->setAlpha(0);
    struct Case {
        const char* name;
        UIViewAnimationOptions options;
        double at; // seconds into a 1 s animation of alpha from 0 to 1
        double expected;
    };
    const Case cases[] = {
        { "linear, a quarter", UIViewAnimationOptionCurveLinear, 0.25, 0.25 },
        { "linear, half", UIViewAnimationOptionCurveLinear, 0.5, 0.5 },
        { "ease in and out, half", UIViewAnimationOptionCurveEaseInOut, 0.5, 0.5 },
        { "ease in and out, a quarter", UIViewAnimationOptionCurveEaseInOut, 0.25, 0.129 },
        { "ease in, half", UIViewAnimationOptionCurveEaseIn, 0.5, 0.315 },
        { "ease out, half", UIViewAnimationOptionCurveEaseOut, 0.5, 0.685 },
    };
    // Each case reuses the same view, and the loop below always runs it past its end, so no
    // animation carries over into the next case.
    for (const Case& c : cases) {
        // Set outside any animation block, so it jumps straight to 0 and every case starts its
        // curve from the same place.
        view->setAlpha(0);
        UIView::animateWithDuration_delay_options_animations_completion(1, 0, c.options, [&] { view->setAlpha(1); },
                                                                        nullptr);
        // The model already holds the end value before any time has passed; only the presentation
        // value moves.
        EXPECT_EQ(view->alpha(), 1.0) << c.name;
        loop.advance(c.at);
        EXPECT_NEAR(view->presentationAlpha(), c.expected, 0.005) << c.name;
        // One more second always passes the 1 s end, whatever c.at was, so the animation has been
        // removed.
        loop.advance(1);
        EXPECT_EQ(view->presentationAlpha(), 1.0) << c.name;
        EXPECT_FALSE(view->hasAnimations()) << c.name;
    }

    // Frames, transforms and colours together, with a delay that holds the old values.
    view->setAlpha(1);
    view->setBackgroundColor(UIColor::blackColor());
    // Duration 1 s after a 0.5 s delay, so the change runs from 0.5 s to 1.5 s.
    UIView::animateWithDuration_delay_options_animations_completion(
        1, 0.5, UIViewAnimationOptionCurveLinear,
        [&] {
            view->setFrame(CGRectMake(100, 0, 200, 100));
            view->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
            view->setBackgroundColor(UIColor::whiteColor());
        },
        nullptr);
    // The model frame is the box around the turned bounds: 200 x 100 turned a quarter gives a
    // width of 100.
    EXPECT_NEAR(view->frame().size.width, 100, 1e-9) << "the model takes the end at once (turned a quarter)";
    // At 0.25 s the delay still holds, so the centre is the old one, (50, 50).
    loop.advance(0.25);
    EXPECT_EQ(view->presentationCenter(), CGPointMake(50, 50));
    // Now at 1.0 s, halfway through the linear change: centre x goes from 50 to 200, so 125, and
    // the bounds width from 100 to 200, so 150.
    loop.advance(0.75);
    EXPECT_NEAR(view->presentationCenter().x, 125, 1e-9);
    EXPECT_NEAR(view->presentationBounds().size.width, 150, 1e-9);
    CGAffineTransform t = view->presentationTransform();
    // The rotation is blended by angle (0 to pi/2, so pi/4 halfway) and keeps its unit scale,
    // which is what the hypot check below requires.
    EXPECT_NEAR(std::atan2(t.b, t.a), std::numbers::pi / 4, 1e-9) << "half a quarter turn, not a shrunken matrix";
    EXPECT_NEAR(std::hypot(t.a, t.b), 1, 1e-9);
    double r, g, b, a;
    view->presentationBackgroundColor()->getRed_green_blue_alpha(r, g, b, a);
    // Black to white halfway gives a red of 0.5.
    EXPECT_NEAR(r, 0.5, 1e-9);
    // Time is now 2.0 s, past the 1.5 s end.
    loop.advance(1);
    EXPECT_FALSE(view->hasAnimations());
}

TEST_F(ViewTreeTest, SpringsOvershootAndRestAtTheTarget)
{
    auto view = makeView(0, 0, 10, 10);
    for (double damping : { 0.3, 1.0 }) {
        view->setCenter({ 0, 0 });
        UIView::animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
            1, 0, damping, 0, 0, [&] { view->setCenter({ 100, 0 }); }, nullptr);
        // Both start at 0, the view's starting x.
        double highest = 0;
        double last = 0;
        bool monotonic = true;
        for (int i = 0; i < 59; ++i) {
            loop.advance(frame);
            double x = view->presentationCenter().x;
            highest = std::max(highest, x);
            // A small slack lets rounding pass as not moving backwards.
            monotonic = monotonic && x >= last - 1e-9;
            last = x;
        }
        if (damping < 1) {
            EXPECT_GT(highest, 110) << "an underdamped spring overshoots";
        } else {
            EXPECT_LE(highest, 100 + 1e-9) << "a critically damped spring does not";
            EXPECT_TRUE(monotonic);
        }
        // Near the end of the samples the spring must already sit within half a point of 100.
        EXPECT_NEAR(last, 100, 0.5) << "nearly at rest before the end";
        // Two more frames take time past the 1 s duration, and the presentation then equals the
        // model exactly.
        loop.advance(2 * frame);
        EXPECT_EQ(view->presentationCenter(), CGPointMake(100, 0));
    }
    // An initial velocity starts it moving faster.
    view->setCenter({ 0, 0 });
    // Same critically damped spring as the one below; only the initial velocity, 5 here and 0
    // there, differs.
    UIView::animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
        1, 0, 1, 5, 0, [&] { view->setCenter({ 100, 0 }); }, nullptr);
    loop.advance(frame);
    const double fast = view->presentationCenter().x;
    // Lets this animation end before the centre is reset for the comparison run.
    loop.advance(1);
    view->setCenter({ 0, 0 });
    UIView::animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
        1, 0, 1, 0, 0, [&] { view->setCenter({ 100, 0 }); }, nullptr);
    loop.advance(frame);
    // After one frame the run with velocity must be more than 5 points ahead of the run without.
    EXPECT_GT(fast, view->presentationCenter().x + 5);
    loop.advance(1);
}

TEST_F(ViewTreeTest, CompletionsComeAfterTheEndInOrderAndTellWhetherTheyFinished)
{
    auto a = makeView(0, 0, 10, 10);
    auto b = makeView(0, 0, 10, 10);
    std::vector<std::string> log;
    UIView::animateWithDuration_animations_completion(
        0.5, [&] { a->setAlpha(0); }, [&](bool finished) { log.push_back(std::string("long ") + (finished ? "finished" : "cut")); });
    UIView::animateWithDuration_animations_completion(
        0.2, [&] { b->setAlpha(0); }, [&](bool finished) { log.push_back(std::string("short ") + (finished ? "finished" : "cut")); });
    UIView::animateWithDuration_animations_completion(
        0.3, [] {}, [&](bool finished) { log.push_back(std::string("empty ") + (finished ? "finished" : "cut")); });
    // The block that changes nothing has no animation to wait for, so its completion comes on the
    // next loop turn with finished true.
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string> { "empty finished" })) << "nothing to animate: the next turn";
    loop.advance(0.19);
    EXPECT_EQ(log.size(), 1u);
    // Time is now 0.54 s, past both the 0.2 s and the 0.5 s ends; completions come in order of end
    // time, short before long.
    loop.advance(0.35);
    EXPECT_EQ(log, (std::vector<std::string> { "empty finished", "short finished", "long finished" }));

    // A later animation from the current state cuts the earlier one short; without the option
    // the earlier one still finishes in its own time.
    log.clear();
    a->setCenter({ 0, 0 });
    UIView::animateWithDuration_delay_options_animations_completion(
        1, 0, UIViewAnimationOptionCurveLinear, [&] { a->setCenter({ 100, 0 }); },
        [&](bool finished) { log.push_back(std::string("first ") + (finished ? "finished" : "cut")); });
    loop.advance(0.5);
    // Starts at 0.5 s, when the first animation is at x = 50. With BeginFromCurrentState the new
    // one runs from 50 to 0 and the first is cut.
    UIView::animateWithDuration_delay_options_animations_completion(
        1, 0, UIViewAnimationOptionBeginFromCurrentState | UIViewAnimationOptionCurveLinear,
        [&] { a->setCenter({ 0, 0 }); },
        [&](bool finished) { log.push_back(std::string("second ") + (finished ? "finished" : "cut")); });
    EXPECT_NEAR(a->presentationCenter().x, 50, 1e-9) << "it starts where the first had got to";
    loop.advance(0.5);
    // Half of 50 to 0 gives 25.
    EXPECT_NEAR(a->presentationCenter().x, 25, 1e-9);
    EXPECT_EQ(log, (std::vector<std::string> { "first cut" }));
    // Time is now 1.1 s after the second began, past its 1 s end.
    loop.advance(0.6);
    EXPECT_EQ(log, (std::vector<std::string> { "first cut", "second finished" }));

    log.clear();
    UIView::animateWithDuration_animations_completion(
        1, [&] { a->setCenter({ 100, 0 }); }, [&](bool finished) { log.push_back(finished ? "third finished" : "third cut"); });
    loop.advance(0.5);
    // Without BeginFromCurrentState the third is not cut: at 1.1 s it reports finished, and the
    // fourth ends at 1.5 s.
    UIView::animateWithDuration_animations_completion(
        1, [&] { a->setCenter({ 0, 0 }); }, [&](bool finished) { log.push_back(finished ? "fourth finished" : "fourth cut"); });
    loop.advance(0.6);
    EXPECT_EQ(log, (std::vector<std::string> { "third finished" }));
    loop.advance(0.5);
    EXPECT_EQ(log, (std::vector<std::string> { "third finished", "fourth finished" }));

    // Removing the animations ends them at the model values.
    log.clear();
    UIView::animateWithDuration_animations_completion(
        1, [&] { a->setAlpha(1); }, [&](bool finished) { log.push_back(finished ? "finished" : "cut"); });
    loop.advance(0.3);
    // At 0.3 s the removal puts the presentation at the model value, 1, at once. The completion is
    // reported cut, not finished.
    a->removeAllAnimations();
    EXPECT_EQ(a->presentationAlpha(), 1.0);
    // Advancing one and a half frames is sure to cross a frame boundary, whatever the phase, and
    // the cut completion runs on that frame.
    loop.advance(1.5 * frame); // the next frame, wherever it falls

    EXPECT_EQ(log, (std::vector<std::string> { "cut" }));
}

// A block that sets a property twice (a layout pass that runs twice) makes one animation, and its
// completion still comes: the display link then rests.
TEST_F(ViewTreeTest, APropertySetTwiceInOneBlockStillCompletes)
{
    auto view = makeView(0, 0, 10, 10);
    std::vector<bool> finished;
    UIView::animateWithDuration_delay_options_animations_completion(
        1, 0, UIViewAnimationOptionCurveLinear,
        [&] {
            view->setAlpha(0.5);
            view->setAlpha(0);
            view->setCenter({ 50, 0 });
            view->setCenter({ 100, 0 });
        },
        [&](bool done) { finished.push_back(done); });
    loop.advance(0.5);
    // The alpha goes from its value before the block (1) to the last value set (0), so it is 0.5
    // halfway, not a blend from 0.5.
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 1e-9) << "one animation from the first starting point";
    // The centre runs from the starting 5 (the middle of a frame at 0..10) to 100, so it is 52.5
    // halfway.
    EXPECT_NEAR(view->presentationCenter().x, 52.5, 1e-9);
    loop.advance(0.6);
    EXPECT_EQ(finished, std::vector<bool> { true });
    EXPECT_FALSE(view->hasAnimations());
    loop.runUntilIdle();
    // Once the completion has run, the loop holds no work still due.
    EXPECT_EQ(loop.pendingCount(), 0u) << "the display link runs on with nothing to animate";
}

// The process exits while a completion is still due, and the completion owns a view that has
// animated (a table's leaving cell): the view goes with the completion and reaches back to the
// animator as it goes.
TEST_F(ViewTreeTest, AProcessExitsCleanlyWithACompletionStillDue)
{
    // Threadsafe death tests run the block in a fresh run of the test binary, so the exit does not
    // end this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The completion captures the view by value, so the completion still owns the view after the
    // local pointer is reset. The test asserts only an exit code of 0; the empty pattern accepts
    // any output.
    EXPECT_EXIT(
        {
            auto view = makeView(0, 0, 10, 10);
            UIView::animateWithDuration_animations_completion(1, [&] { view->setAlpha(0); }, [view](bool) { });
            // Cut short: the completion waits for the next frame, which never comes.
            view->removeAllAnimations();
            view.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ViewTreeTest, ChangesWithoutAnimationTakeEffectAtOnce)
{
    auto view = makeView(0, 0, 10, 10);
    bool completed = false;
    // performWithoutAnimation inside the block applies the change at once, so there is nothing to
    // animate, yet the completion still runs on the next turn with finished true.
    UIView::animateWithDuration_animations_completion(
        1, [&] { UIView::performWithoutAnimation([&] { view->setAlpha(0.5); }); }, [&](bool finished) { completed = finished; });
    EXPECT_EQ(view->presentationAlpha(), 0.5);
    EXPECT_FALSE(view->hasAnimations());
    loop.runUntilIdle();
    EXPECT_TRUE(completed);

    // Animations are switched off globally, and on again straight after, so no later code sees the
    // global off; while off, the block's change lands at once.
    UIView::setAnimationsEnabled(false);
    UIView::animateWithDuration_animations(1, [&] { view->setAlpha(1); });
    UIView::setAnimationsEnabled(true);
    EXPECT_EQ(view->presentationAlpha(), 1.0);
    loop.runUntilIdle();
}

TEST_F(ViewTreeTest, HitTestingUsesModelValuesAndSkipsViewsInFlight)
{
    auto root = makeView(0, 0, 400, 100);
    auto moving = makeView(0, 0, 50, 50);
    auto interactive = makeView(0, 50, 50, 50);
    root->addSubview(moving);
    root->addSubview(interactive);
    UIView::animateWithDuration_animations(1, [&] { moving->setFrame(CGRectMake(300, 0, 50, 50)); });
    // Only this animation allows user interaction, so only this view can be hit while it moves.
    UIView::animateWithDuration_delay_options_animations_completion(
        1, 0, UIViewAnimationOptionAllowUserInteraction, [&] { interactive->setFrame(CGRectMake(300, 50, 50, 50)); },
        nullptr);
    // At 0.5 s both views are partway across, but hit testing uses the model frames at x = 300.
    loop.advance(0.5);
    // The point lies in moving's model frame, but moving is animating without the option, so the
    // hit falls through to root.
    EXPECT_EQ(root->hitTest_withEvent({ 310, 10 }, nullptr), root) << "moving without allowUserInteraction";
    EXPECT_EQ(root->hitTest_withEvent({ 310, 60 }, nullptr), interactive) << "at its model place";
    EXPECT_EQ(root->hitTest_withEvent({ 10, 60 }, nullptr), root) << "not where it shows at the start";
    // At 1.1 s moving has stopped and is hit again.
    loop.advance(0.6);
    EXPECT_EQ(root->hitTest_withEvent({ 310, 10 }, nullptr), moving);
}

TEST_F(ViewTreeTest, EveryAnimatedFrameDamagesWhereTheViewWasAndIs)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 200, 100));
    auto view = makeView(0, 0, 20, 20, UIColor::redColor());
    window->addSubview(view);
    window->displayIfNeeded();
    UIView::animateWithDuration_delay_options_animations_completion(
        1, 0, UIViewAnimationOptionCurveLinear, [&] { view->setFrame(CGRectMake(100, 0, 20, 20)); }, nullptr);
    // Starting the animation damages nothing by itself; the first change comes on the first frame.
    EXPECT_FALSE(window->displayIfNeeded()) << "nothing moves before the first frame";
    loop.advance(0.1);
    ASSERT_TRUE(window->displayIfNeeded());
    // At 0.1 s the linear move has the view at x 10..30, so the damage joins the old 0..20 with
    // the new 10..30: (0, 0, 30, 20).
    EXPECT_EQ(window->lastFrameDamage(), (std::vector { CGRectMake(0, 0, 30, 20) }));
    auto image = window->backingImage();
    // The backing image has twice the point coordinates here. Point 25 lies inside the new 10..30,
    // point 5 lies outside it.
    EXPECT_EQ(tavric::test::pixelAt(*image, 2 * 25, 10)[0], 255) << "drawn where it shows now";
    EXPECT_EQ(tavric::test::pixelAt(*image, 2 * 5, 10)[3], 0) << "gone from where it was";
    loop.advance(1);
    window->displayIfNeeded();
    // The last draw was at 0.1 s (x 10..30) and the view now rests at 100..120, so the damage
    // joins them: (10, 0, 110, 20).
    EXPECT_EQ(window->lastFrameDamage(), (std::vector { CGRectMake(10, 0, 110, 20) }));
}

TEST_F(ViewTreeTest, ACrossDissolveFadesTheOldPictureOut)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 100));
    auto tile = makeView(0, 0, 50, 50, UIColor::blackColor());
    window->addSubview(tile);
    window->displayIfNeeded();
    bool done = false;
    UIView::transitionWithView_duration_options_animations_completion(
        tile, 1, UIViewAnimationOptionTransitionCrossDissolve | UIViewAnimationOptionCurveLinear,
        [&] { tile->setBackgroundColor(UIColor::whiteColor()); }, [&](bool finished) { done = finished; });
    loop.advance(0.5);
    window->displayIfNeeded();
    auto mid = tavric::test::pixelAt(*window->backingImage(), 10, 10);
    // Halfway through a linear dissolve from black to white, the sampled channel is about half of
    // 255.
    EXPECT_NEAR(mid[0], 128, 2);
    loop.advance(0.6);
    window->displayIfNeeded();
    EXPECT_EQ(tavric::test::pixelAt(*window->backingImage(), 10, 10)[0], 255);
    EXPECT_TRUE(done);
}

TEST_F(ViewTreeTest, RepeatingAnimationsGoBackAndForthUntilRemoved)
{
    auto view = makeView(0, 0, 10, 10);
    view->setAlpha(0);
    bool finished = true;
    UIView::animateWithDuration_delay_options_animations_completion(
        1, 0, UIViewAnimationOptionRepeat | UIViewAnimationOptionAutoreverse | UIViewAnimationOptionCurveLinear,
        [&] { view->setAlpha(1); }, [&](bool f) { finished = f; });
    struct Sample {
        double after; // seconds since the previous sample
        double alpha;
    };
    // Each leg is 1 s, out and back. At 0.25 s: 0.25. At 1.25 s: back 0.25, so 0.75. At 1.75 s:
    // 0.25. At 11.75 s, which is 1.75 into a 2 s cycle: 0.25 again.
    for (Sample s : { Sample { 0.25, 0.25 }, Sample { 1.0, 0.75 }, Sample { 0.5, 0.25 }, Sample { 10.0, 0.25 } }) {
        loop.advance(s.after);
        EXPECT_NEAR(view->presentationAlpha(), s.alpha, 1e-9);
    }
    // Removing a repeating animation is the only way it ends, so its completion reports false.
    view->removeAllAnimations();
    loop.advance(0.05);
    EXPECT_FALSE(finished);
    EXPECT_EQ(view->presentationAlpha(), 1.0);
}
