/*
 * Tests the shared memory-warning monitor under virtual time. A scripted resident-memory reader
 * feeds readings, and each timer advance triggers one poll. A warning notification goes out only
 * when memory goes from below the limit to above it.
 */
#include "../Platform/VirtualTimeFixture.h"

#include "NSNotificationCenter.h"
#include "UIApplicationMemoryWarning.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

class MemoryWarningMonitorTest : public VirtualTimeFixture {
protected:
    void TearDown() override
    {
        // The monitor is a shared instance, so the next test would otherwise inherit its timer and
        // this test's reader.
        monitor.stop();
        monitor.setResidentMemoryReader(nullptr);
        VirtualTimeFixture::TearDown();
    }

    MemoryWarningMonitor& monitor = MemoryWarningMonitor::shared();
};

TEST_F(MemoryWarningMonitorTest, WarnsOnceEachTimeResidentMemoryPassesTheLimit)
{
    int warnings = 0;
    auto observer = NSNotificationCenter::defaultCenter().addObserverForName(
        UIApplicationDidReceiveMemoryWarningNotification, nullptr, [&warnings](const NSNotification&) { ++warnings; });
    std::vector<uint64_t> readings { 500, 1500, 1600, 800, 2000 };
    size_t next = 0;
    monitor.setResidentMemoryReader([&readings, &next]() -> std::optional<uint64_t> {
        // After the scripted readings it returns no value at all.
        return next < readings.size() ? std::optional<uint64_t>(readings[next++]) : std::nullopt;
    });
    monitor.startWithLimit(1000, 2);
    std::vector<int> afterEachPoll;
    for (size_t i = 0; i < readings.size(); ++i) {
        // Each two-unit advance runs exactly one poll.
        loop.advance(2);
        afterEachPoll.push_back(warnings);
    }
    // Above at the second reading, still above at the third, below, above again.
    EXPECT_EQ(afterEachPoll, (std::vector<int> { 0, 1, 1, 1, 2 }));
    monitor.stop();
    // Stopping leaves no pending timer.
    EXPECT_EQ(loop.pendingCount(), 0u);

    MemoryWarningMonitor::postMemoryWarning();
    // Posting directly bypasses the limit, adding a third warning.
    EXPECT_EQ(warnings, 3);
}

TEST_F(MemoryWarningMonitorTest, ReadsThisProcesssResidentMemory)
{
    auto resident = MemoryWarningMonitor::residentMemoryBytes();
    ASSERT_TRUE(resident);
    EXPECT_GT(*resident, 1u << 20); // a test program with its libraries loaded
}

} // namespace
