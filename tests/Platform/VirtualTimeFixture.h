#pragma once

#include "Clock.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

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

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::RunLoop& loop = platform::RunLoop::main();
};
