#pragma once

#include "Clock.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

// A virtual clock installed for one test (PlatformResetListener puts the system's back), over an
// empty main run loop. Every test leaves the loop
// empty too, so that nothing it scheduled runs in a later test.
class VirtualTimeFixture : public testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::setCurrent(clock);
        loop.runUntilIdle();
        ASSERT_EQ(loop.pendingCount(), 0u) << "an earlier test left work on the main run loop";
    }
    void TearDown() override
    {
        EXPECT_EQ(loop.pendingCount(), 0u) << "the test left work on the main run loop";
    }

    // Runs the main loop, waiting in real time for background work and the network (bounded: a
    // hang fails instead of blocking), until `done` holds. The clock stands still, unless
    // `moveClockWhenIdle`, which moves it by a hundredth of a second whenever nothing is due.
    template <typename Predicate>
    bool runUntil(Predicate done, bool moveClockWhenIdle = false)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            if (!loop.runOnce(0.02) && moveClockWhenIdle)
                loop.advance(0.01);
        }
        return true;
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::RunLoop& loop = platform::RunLoop::main();
};
