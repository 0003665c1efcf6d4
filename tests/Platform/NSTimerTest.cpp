/*
 * Tests timers driven by the fixture's virtual clock and run loop, where time moves only through
 * loop.advance, or clock->advance followed by runUntilIdle. Repeating timers fire at start plus
 * whole multiples of their interval. One-shot timers fire once and then become invalid.
 * Invalidating a timer drops its pending entry and releases its block. A timer that fell behind
 * fires once and then skips to the next point on its grid.
 */
#include "NSTimer.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace platform;

namespace {
class NSTimerTest : public VirtualTimeFixture { };
} // namespace

TEST_F(NSTimerTest, RepeatingTimerFiresOnItsGridUntilInvalidated)
{
    double start = clock->uptime();
    std::vector<double> fireDates;
    // Inside the block, fireDate() is the date being fired, not the clock's time, which is why the
    // expected dates are exact multiples of 0.25.
    auto timer = loop.scheduledTimerWithTimeInterval(0.25, true, [&](NSTimer& t) { fireDates.push_back(t.fireDate()); });

    loop.advance(1.0);
    EXPECT_EQ(fireDates, (std::vector<double> { start + 0.25, start + 0.5, start + 0.75, start + 1.0 }));
    EXPECT_TRUE(timer->isValid());
    // After the fire at start + 1.0, fireDate has already moved one interval ahead.
    EXPECT_EQ(timer->fireDate(), start + 1.25);

    timer->invalidate();
    loop.advance(1.0);
    EXPECT_EQ(fireDates.size(), 4u);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(NSTimerTest, OneShotTimerFiresOnceAndBecomesInvalid)
{
    int fired = 0;
    // The static form is expected to land on the fixture's loop, since only loop.advance drives it
    // to its single fire.
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.5, false, [&](NSTimer&) { ++fired; });
    loop.advance(1.0);
    EXPECT_EQ(fired, 0);
    loop.advance(10.0);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(NSTimerTest, TimerInvalidatedInsideItsBlockStopsAndReleasesTheBlock)
{
    // The caller keeps no pointer: the run loop holds the timer while it is valid.
    int fired = 0;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    loop.scheduledTimerWithTimeInterval(0.1, true, [&fired, captured](NSTimer& timer) {
        if (++fired == 3)
            timer.invalidate();
    });
    // After this reset, the lambda's copy is the only owner, so watch expires only once the timer
    // lets go of its block.
    captured.reset();

    loop.advance(1.0);
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(watch.expired()) << "the block (and what it captured) outlived invalidate";
    // pendingCount 0 shows the invalidated timer is gone from the loop, and nothing else keeps it
    // alive.
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(NSTimerTest, InvalidatedBeforeFiringNeverFires)
{
    int fired = 0;
    auto timer = loop.scheduledTimerWithTimeInterval(0.5, false, [&](NSTimer&) { ++fired; });
    EXPECT_EQ(loop.pendingCount(), 1u);
    timer->invalidate();
    EXPECT_EQ(loop.pendingCount(), 0u);
    loop.advance(1.0);
    EXPECT_EQ(fired, 0);
}

TEST_F(NSTimerTest, TimerThatFellBehindFiresOnceAndStaysOnItsGrid)
{
    double start = clock->uptime();
    std::vector<double> fireDates;
    auto timer = loop.scheduledTimerWithTimeInterval(0.25, true, [&](NSTimer& t) { fireDates.push_back(t.fireDate()); });

    // A second passes without the loop turning (a long task, a stalled main thread).
    clock->advance(1.1);
    loop.runUntilIdle();
    EXPECT_EQ(fireDates, (std::vector<double> { start + 0.25 }));
    // Worked case: the clock stands at start + 1.1 when the loop turns, so one fire is dated 0.25,
    // and the next grid point after 1.1 is 1.25, not 0.5.
    EXPECT_EQ(timer->fireDate(), start + 1.25) << "the missed fires are skipped, not queued";

    // 1.1 + 0.15 reaches start + 1.25 exactly, so this fire is due.
    loop.advance(0.15);
    EXPECT_EQ(fireDates, (std::vector<double> { start + 0.25, start + 1.25 }));
    timer->invalidate();
}
