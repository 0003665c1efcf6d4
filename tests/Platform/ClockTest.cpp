#include "Clock.h"
#include "Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

using namespace platform;

TEST(ClockTest, SystemClockIsTheDefaultAndCountsFromTheReferenceDate)
{
    Clock::setCurrent(nullptr);
    auto clock = Clock::current();
    ASSERT_NE(std::dynamic_pointer_cast<SystemClock>(clock), nullptr);
    // The reading is checked against the C library's idea of now, to a minute: this is about
    // the 2001 epoch (31 years off when wrong), not about timing.
    double expected = Date::fromUnixTime(double(std::time(nullptr))).secondsSinceReferenceDate;
    EXPECT_LT(std::fabs(clock->now() - expected), 60.0);
    double first = clock->uptime();
    EXPECT_GE(clock->uptime(), first);
}

TEST(ClockTest, SetCurrentInstallsAClockAndNullRestoresTheSystemClock)
{
    auto virtualClock = std::make_shared<VirtualClock>();
    Clock::setCurrent(virtualClock);
    EXPECT_EQ(Clock::current(), virtualClock);
    Clock::setCurrent(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SystemClock>(Clock::current()), nullptr);
}

TEST(ClockTest, VirtualClockMovesOnlyWhenAdvanced)
{
    VirtualClock clock(500.0, 20.0);
    EXPECT_EQ(clock.now(), 500.0);
    EXPECT_EQ(clock.uptime(), 20.0);

    clock.advance(1.5);
    EXPECT_EQ(clock.now(), 501.5);
    EXPECT_EQ(clock.uptime(), 21.5);

    clock.advance(-10); // uptime never goes back
    clock.advanceTo(5.0);
    EXPECT_EQ(clock.uptime(), 21.5);
    EXPECT_EQ(clock.now(), 501.5);

    // advanceTo lands exactly on a deadline, whatever the rounding of the difference would be.
    double deadline = 21.5 + 1.0 / 60.0 * 7;
    clock.advanceTo(deadline);
    EXPECT_EQ(clock.uptime(), deadline);

    // The wall clock may be set back; uptime does not follow.
    clock.setNow(100.0);
    EXPECT_EQ(clock.now(), 100.0);
    EXPECT_EQ(clock.uptime(), deadline);
}

TEST(ClockTest, VirtualClockAdvancesFromManyThreadsWithoutLosingTime)
{
    VirtualClock clock(0.0, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                clock.advance(0.5);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clock.uptime(), 4000.0);
    EXPECT_EQ(clock.now(), 4000.0);
}
