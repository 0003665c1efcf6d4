/*
 * Tests an animator that feeds a progress value to a closure on each display-link frame of the
 * main run loop, with time driven by a virtual clock. The fixture installs that clock and drains
 * the loop before each test. It counts the afterStep calls and cancels whatever is left at the
 * end, so the loop must be empty again. Named recorder closures log every progress value and an
 * ordered step/end event list, which expectContract then checks. Each test advances the loop by
 * simulated time and compares what the closures received, whether an animation still runs, and
 * what is still pending on the loop.
 */
#include "DisplayLinkAnimator.h"

#include "Clock.h"
#include "RunLoop.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

class DisplayLinkAnimatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Installed before anything reads uptime, so the elapsed times the tests compute and the
        // times the animator sees come from the same virtual clock that loop.advance moves.
        Clock::setCurrent(clock);
        // The main loop is shared by every test, so work queued by an earlier one is drained
        // first; the assertion makes the later pendingCount checks start from zero.
        loop.runUntilIdle();
        ASSERT_EQ(loop.pendingCount(), 0u);
        // steps counts afterStep calls; tests compare it with the number of progress calls to see
        // whether a call was followed by a draw.
        animator.setAfterStep([this] { ++steps; });
    }
    void TearDown() override
    {
        // Finishes any animation a test left behind; the pendingCount check then passes only if
        // cancelling also stopped the display link.
        animator.cancelCurrentAnimation();
        EXPECT_EQ(loop.pendingCount(), 0u);
    }

    // A closure that records every progress it receives under its name, and can act on them.
    std::function<void(double)> recorder(const std::string& name, std::function<void(double)> then = {})
    {
        // name and then are captured by value, so the closure can outlive the caller's arguments;
        // calls and events live in the fixture.
        return [this, name, then](double progress) {
            calls[name].push_back(progress);
            // Only an exact 1.0 is tagged ":end", so the events list shows the order in which
            // different closures stepped and finished.
            events.push_back(name + (progress == 1.0 ? ":end" : ":step"));
            if (then)
                then(progress);
        };
    }

    // Progress values below 1 in increasing order, then exactly one 1.0.
    void expectContract(const std::string& name)
    {
        SCOPED_TRACE(name);
        // operator[] creates an empty vector for a name that was never called, and the assertion
        // reports that case.
        const auto& values = calls[name];
        ASSERT_FALSE(values.empty()) << "never called";
        EXPECT_EQ(values.back(), 1.0) << "not finished";
        // The last value is left out of the loop because it must be 1.0; for example {0.1, 0.4,
        // 1.0} passes, while {0.4, 0.1, 1.0} fails at i = 1.
        for (size_t i = 0; i + 1 < values.size(); ++i) {
            EXPECT_LT(values[i], 1.0) << "a 1.0 before the last call, at " << i;
            EXPECT_GE(values[i], 0.0);
            if (i > 0) {
                EXPECT_GT(values[i], values[i - 1]) << "progress went back at " << i;
            }
        }
    }

    // A fresh virtual clock per test; the run loop, by contrast, is the process-wide main loop.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    RunLoop& loop = RunLoop::main();
    DisplayLinkAnimator animator;
    std::map<std::string, std::vector<double>> calls;
    std::vector<std::string> events;
    int steps = 0;
};

// One frame at 60 per second, about 0.0167 s; advancing by it yields a single frame, as the
// restart test asserts.
constexpr double frame = 1.0 / 60.0;

} // namespace

TEST_F(DisplayLinkAnimatorTest, RunsItsCourseOneStepPerFrameAndDrawsAfterEach)
{
    // Progress is expected to be (uptime at the call - start) / duration, so start is read just
    // before the animation begins.
    double start = clock->uptime();
    std::vector<double> expected;
    animator.startDisplayLinkAnimationWithBlock_duration(
        recorder("fade", [&](double progress) {
            // The value each step should carry is computed from the clock at the moment of the
            // call and later compared exactly, not within a tolerance; at 0.25 s it would be 0.5.
            // The final 1.0 is not recorded here.
            if (progress < 1.0)
                expected.push_back((clock->uptime() - start) / 0.5);
        }),
        0.5);
    EXPECT_TRUE(animator.isAnimationRunning());
    // Starting delivers nothing synchronously; the first step waits for a frame.
    EXPECT_TRUE(calls["fade"].empty()) << "a step before the first frame";

    loop.advance(0.25);
    EXPECT_TRUE(animator.isAnimationRunning());
    // 0.25 s at 60 frames per second is about 15 frames; the tolerance of 1 allows for where the
    // frame boundaries fall.
    EXPECT_NEAR(double(calls["fade"].size()), 15, 1);
    // The total of 0.75 s passes the 0.5 s duration, so the end call must have been delivered by
    // now.
    loop.advance(0.5);

    expectContract("fade");
    EXPECT_FALSE(animator.isAnimationRunning());
    EXPECT_EQ(loop.pendingCount(), 0u) << "the display link runs with no animation installed";
    const auto& values = calls["fade"];
    // The recorder holds one value more than expected, namely the final 1.0, which the closure
    // above does not record.
    ASSERT_EQ(expected.size() + 1, values.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(values[i], expected[i]) << "progress is not elapsed / duration at step " << i;
    // afterStep must run after every call, the final 1.0 included.
    EXPECT_EQ(steps, int(values.size())) << "afterStep does not follow every step";

    // Once the animation has finished, further frames deliver nothing.
    loop.advance(1.0);
    EXPECT_EQ(calls["fade"].size(), values.size());
}

TEST_F(DisplayLinkAnimatorTest, CancelFinishesAtOnceAndStopsTheDisplayLink)
{
    // With no animation installed, cancel must neither call anything nor leave work on the loop.
    animator.cancelCurrentAnimation(); // nothing installed: nothing happens
    animator.startDisplayLinkAnimationWithBlock_duration(recorder("fit"), 1.0);
    loop.advance(0.2);
    // After 0.2 s of a 1 s animation, about 12 steps have been delivered and counted.
    int stepsBefore = steps;

    // Cancelling mid-course must deliver the final 1.0 synchronously, since the contract is
    // checked immediately afterwards.
    animator.cancelCurrentAnimation();
    expectContract("fit");
    EXPECT_FALSE(animator.isAnimationRunning());
    EXPECT_EQ(loop.pendingCount(), 0u);
    // The 1.0 delivered by cancel is not followed by an afterStep call, unlike a 1.0 delivered on
    // a frame.
    EXPECT_EQ(steps, stepsBefore) << "cancel draws; only steps do";

    size_t count = calls["fit"].size();
    // A second cancel and two seconds of frames add no calls to the finished closure.
    animator.cancelCurrentAnimation();
    loop.advance(2.0);
    EXPECT_EQ(calls["fit"].size(), count);
}

TEST_F(DisplayLinkAnimatorTest, StartingAnotherFinishesTheOldOneBeforeInstallingTheNew)
{
    // Starts out true, so the check below fails if the old closure's end call never records
    // anything.
    bool runningDuringOldEnd = true;
    animator.startDisplayLinkAnimationWithBlock_duration(recorder("old", [&](double progress) {
        if (progress == 1.0)
            runningDuringOldEnd = animator.isAnimationRunning();
    }),
        1.0);
    loop.advance(0.3);
    // The replacement's progress is measured from this moment.
    double restart = clock->uptime();
    // Starting again delivers the old closure's 1.0 synchronously, with the old animation already
    // uninstalled (isAnimationRunning reads false inside that call), and only then installs the
    // new one.
    animator.startDisplayLinkAnimationWithBlock_duration(recorder("new"), 0.5);
    EXPECT_EQ(events.back(), "old:end");
    EXPECT_FALSE(runningDuringOldEnd) << "the old closure finished while still installed";
    expectContract("old");

    loop.advance(frame);
    ASSERT_EQ(calls["new"].size(), 1u);
    // Measured from the restart, one frame gives about 0.033; had the old start been kept, it
    // would be (0.3 + 0.0167) / 0.5, about 0.63.
    EXPECT_NEAR(calls["new"][0], (clock->uptime() - restart) / 0.5, 1e-12) << "the new animation kept the old start";
    loop.advance(1.0);
    expectContract("new");
    // The old closure's calls are exactly its recorded steps plus one end, so nothing reached it
    // after it was replaced.
    EXPECT_EQ(calls["old"].size(), size_t(std::count(events.begin(), events.end(), "old:step")) + 1);
}

TEST_F(DisplayLinkAnimatorTest, DurationOfZeroOrLessFinishesOnTheFirstFrame)
{
    // Zero, negative and NaN durations all behave alike: nothing on start, a single 1.0 on the
    // first frame, then stopped.
    for (double duration : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() }) {
        SCOPED_TRACE(duration);
        // The fixture is shared across iterations, so its records are reset each time round.
        calls.clear();
        steps = 0;
        animator.startDisplayLinkAnimationWithBlock_duration(recorder("instant"), duration);
        EXPECT_TRUE(calls["instant"].empty());
        loop.advance(frame);
        EXPECT_EQ(calls["instant"], (std::vector<double> { 1.0 }));
        EXPECT_EQ(steps, 1);
        EXPECT_FALSE(animator.isAnimationRunning());
        loop.advance(1.0);
        EXPECT_EQ(calls["instant"].size(), 1u);
    }
}

TEST_F(DisplayLinkAnimatorTest, ClosuresThatCancelOrStartFromInsideTheirOwnCallsFinishOnce)
{
    struct Case {
        const char* name;
        bool onEnd; // act from the 1.0 call rather than from the third step
        bool startsAnother; // else cancels
    };
    // All four combinations of when to act (a step or the end) and what to do (cancel or start
    // another).
    const Case cases[] = {
        { "cancels from a step", false, false },
        { "starts another from a step", false, true },
        { "cancels from its end", true, false },
        { "starts another from its end", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        events.clear();
        int acted = 0;
        animator.startDisplayLinkAnimationWithBlock_duration(recorder("first", [&](double progress) {
            // The recorder pushes before calling this, so size() == 3 means this is the third
            // step.
            bool now = c.onEnd ? progress == 1.0 : calls["first"].size() == 3;
            // acted++ yields 0 only the first time, so the action runs once even if the closure is
            // re-entered by the cancel or start it triggers.
            if (!now || acted++)
                return;
            if (c.startsAnother)
                animator.startDisplayLinkAnimationWithBlock_duration(recorder("second"), 0.2);
            else
                animator.cancelCurrentAnimation();
        }),
            0.5);
        // One second covers the first animation's 0.5 s and the second's 0.2 s.
        loop.advance(1.0);
        EXPECT_EQ(acted, 1);
        expectContract("first");
        if (!c.onEnd) {
            // Acting on the third step ends the first animation there: three steps plus the 1.0
            // delivered by the cancel or the replacement.
            EXPECT_EQ(calls["first"].size(), 4u) << "three steps and the end";
        }
        if (c.startsAnother)
            expectContract("second");
        EXPECT_FALSE(animator.isAnimationRunning());
        EXPECT_EQ(loop.pendingCount(), 0u);
    }
}

TEST_F(DisplayLinkAnimatorTest, ReplacingAClosureThatRestartsFromItsEndStillInstallsTheCallersAnimation)
{
    // The old closure's end starts a follow-up (a loupe fade after a move, say); the caller's
    // start replaces the follow-up too, which is finished rather than dropped.
    animator.startDisplayLinkAnimationWithBlock_duration(recorder("move", [&](double progress) {
        if (progress == 1.0)
            animator.startDisplayLinkAnimationWithBlock_duration(recorder("follow-up"), 0.35);
    }),
        0.5);
    // The move is partway through when the caller's animation arrives.
    loop.advance(0.1);
    // Replacing the move delivers its 1.0, and its closure starts the follow-up from inside that
    // call; the caller's fit must still end up installed, and the follow-up is ended with a single
    // 1.0.
    animator.startDisplayLinkAnimationWithBlock_duration(recorder("fit"), 0.15);
    expectContract("move");
    EXPECT_EQ(calls["follow-up"], (std::vector<double> { 1.0 }));
    loop.advance(0.5);
    expectContract("fit");

    // A closure that restarts itself every time it ends cannot hold the caller off for ever.
    SystemLogCapture log;
    // Captures itself by reference, so each end call starts the same closure again.
    std::function<void(double)> stubborn = [&](double progress) {
        calls["stubborn"].push_back(progress);
        if (progress == 1.0)
            animator.startDisplayLinkAnimationWithBlock_duration(stubborn, 1.0);
    };
    animator.startDisplayLinkAnimationWithBlock_duration(stubborn, 1.0);
    // Each end of stubborn starts stubborn again, so the start must give up on it after some bound
    // and log a message naming the animator.
    animator.startDisplayLinkAnimationWithBlock_duration(recorder("caller"), 0.1);
    EXPECT_TRUE(log.contains("DisplayLinkAnimator"));
    // The caller's 0.1 s animation completes within 0.2 s, so stubborn did not keep it from being
    // installed.
    loop.advance(0.2);
    expectContract("caller");
}
