#include "CADisplayLink.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace platform;

namespace {

class CADisplayLinkTest : public VirtualTimeFixture {
protected:
    std::vector<double> timestamps;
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
    EXPECT_EQ(timestamps.size(), 6u);

    link->setPaused(true);
    EXPECT_TRUE(link->isPaused());
    EXPECT_EQ(loop.pendingCount(), 0u) << "a paused link keeps the loop busy";
    loop.advance(1.0);
    EXPECT_EQ(timestamps.size(), 6u);

    double resumed = clock->uptime();
    link->setPaused(false);
    loop.advance(0.05);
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
    EXPECT_EQ(frames, 2);
    EXPECT_FALSE(link->isValid());

    auto dropped = makeLink();
    dropped->addToRunLoop(loop);
    loop.advance(1.0 / 60.0);
    EXPECT_EQ(timestamps.size(), 1u);
    dropped.reset();
    EXPECT_EQ(loop.pendingCount(), 0u);
    loop.advance(1.0);
    EXPECT_EQ(timestamps.size(), 1u);
}
