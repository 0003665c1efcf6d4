/*
 * Tests the display link on virtual time. The fixture's loop.advance() moves the clock and runs
 * whatever falls due, so frame times can be compared exactly against the clock's uptime. The tests
 * cover: no ticks before addToRunLoop, 60 Hz ticks, pausing and resuming, invalidation from inside
 * the block or by dropping the last reference, and links that share one schedule of frames.
 */
#include "CADisplayLink.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace platform;

namespace {

class CADisplayLinkTest : public VirtualTimeFixture {
protected:
    std::vector<double> timestamps;
    // Each tick records its timestamp and checks that it equals uptime at that moment, so a block
    // run late, after the loop has moved past the frame, fails.
    std::shared_ptr<CADisplayLink> makeLink()
    {
        return CADisplayLink::displayLinkWithBlock([this](CADisplayLink& link) {
            timestamps.push_back(link.timestamp());
            EXPECT_EQ(link.timestamp(), clock->uptime());
        });
    }
};

} // namespace

TEST_F(CADisplayLinkTest, CallsOncePerFrameAt60HzOnceAdded)
{
    auto link = makeLink();
    loop.advance(1.0);
    EXPECT_TRUE(timestamps.empty()) << "frames before addToRunLoop";

    double start = clock->uptime();
    link->addToRunLoop(loop);
    loop.advance(0.5);
    // 0.5 s at 60 Hz holds 30 frames: the first at start + 1/60 and the last at start + 30/60,
    // exactly at the end of the advance.
    ASSERT_EQ(timestamps.size(), 30u);
    for (size_t i = 0; i < timestamps.size(); ++i)
        EXPECT_NEAR(timestamps[i], start + double(i + 1) / 60.0, 1e-9);
    link->invalidate();
}

TEST_F(CADisplayLinkTest, PausedLinkSchedulesNothingUntilResumed)
{
    auto link = makeLink();
    link->addToRunLoop(loop);
    loop.advance(0.1);
    // 0.1 s holds 6 frames of 1/60 s each.
    EXPECT_EQ(timestamps.size(), 6u);

    link->setPaused(true);
    EXPECT_TRUE(link->isPaused());
    // Pausing must take the scheduled frame off the loop, not keep ticking and skip the block.
    EXPECT_EQ(loop.pendingCount(), 0u) << "a paused link keeps the loop busy";
    loop.advance(1.0);
    EXPECT_EQ(timestamps.size(), 6u);

    double resumed = clock->uptime();
    link->setPaused(false);
    loop.advance(0.05);
    // Resumed frames count from the resume time: 0.05 s holds 3 more, giving 9, the first at
    // resumed + 1/60.
    ASSERT_EQ(timestamps.size(), 9u);
    EXPECT_NEAR(timestamps[6], resumed + 1.0 / 60.0, 1e-9);
    link->invalidate();
}

TEST_F(CADisplayLinkTest, StopsWhenInvalidatedInsideItsBlockOrDestroyed)
{
    int frames = 0;
    auto link = CADisplayLink::displayLinkWithBlock([&](CADisplayLink& self) {
        if (++frames == 2)
            self.invalidate();
    });
    link->addToRunLoop(loop);
    loop.advance(1.0);
    // Invalidating on the second tick stops the other 58 frames that 1.0 s would hold.
    EXPECT_EQ(frames, 2);
    EXPECT_FALSE(link->isValid());

    auto dropped = makeLink();
    dropped->addToRunLoop(loop);
    loop.advance(1.0 / 60.0);
    EXPECT_EQ(timestamps.size(), 1u);
    // Releasing the only shared_ptr must remove the scheduled frame, so nothing is pending and the
    // block never runs again.
    dropped.reset();
    EXPECT_EQ(loop.pendingCount(), 0u);
    loop.advance(1.0);
    EXPECT_EQ(timestamps.size(), 1u);
}

// The display has one refresh: a link started while another runs ticks on the same frames, from
// the next one on, so the main thread wakes once a frame and the work one link's frame sets off
// never delays another's. Once no link runs, the next one starts its own frames.
TEST_F(CADisplayLinkTest, LinksRunningTogetherTickOnTheSameFrames)
{
    auto first = makeLink();
    const double start = clock->uptime();
    first->addToRunLoop(loop);
    // 0.005 s is under one frame, so first has not ticked yet when joined is added.
    loop.advance(0.005);

    std::vector<double> second;
    auto joined = CADisplayLink::displayLinkWithBlock([&](CADisplayLink& link) { second.push_back(link.timestamp()); });
    joined->addToRunLoop(loop);
    loop.advance(0.1);
    ASSERT_EQ(timestamps.size(), 6u);
    ASSERT_EQ(second.size(), 6u) << "the first tick is the running link's next frame, under a frame away";
    // Timestamps are compared with EXPECT_EQ, not within a tolerance: shared frames carry the very
    // same time.
    for (size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(second[i], timestamps[i]) << "tick " << i;

    // Started from inside a frame of the running link, a link's first tick is the next frame.
    std::shared_ptr<CADisplayLink> fromBlock;
    std::vector<double> third;
    auto starter = CADisplayLink::displayLinkWithBlock([&](CADisplayLink& link) {
        if (!fromBlock) {
            fromBlock = CADisplayLink::displayLinkWithBlock([&](CADisplayLink& self) { third.push_back(self.timestamp()); });
            fromBlock->addToRunLoop(loop);
            // The starter's frame time is stored negated, to tell it apart from fromBlock's ticks.
            // third[0] is that frame and third[1] is fromBlock's first tick.
            third.push_back(-link.timestamp());
        }
    });
    starter->addToRunLoop(loop);
    loop.advance(0.05);
    ASSERT_GE(third.size(), 2u);
    EXPECT_NEAR(third[1], -third[0] + 1.0 / 60.0, 1e-9);
    // third[1] must lie a whole number of intervals after start, on the first link's grid. The
    // 1e-9 keeps a value a hair below a multiple from wrapping to nearly 1/60.
    EXPECT_NEAR(std::fmod(third[1] - start + 1e-9, 1.0 / 60.0), 0, 1e-6);

    first->invalidate();
    joined->invalidate();
    starter->invalidate();
    fromBlock->invalidate();
    // With every link invalidated, 0.004 s moves the clock off the old grid, so the next check
    // shows that alone counts from its own start rather than from the old frames.
    loop.advance(0.004);
    timestamps.clear();
    auto alone = makeLink();
    const double restart = clock->uptime();
    alone->addToRunLoop(loop);
    loop.advance(1.0 / 60.0);
    ASSERT_EQ(timestamps.size(), 1u);
    EXPECT_NEAR(timestamps[0], restart + 1.0 / 60.0, 1e-9) << "a link alone starts the frames one interval from now";
}
