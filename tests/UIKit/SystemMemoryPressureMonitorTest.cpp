/*
 * Tests the shared memory pressure monitor, which turns reports of memory shortage into
 * application memory-warning notifications, at most one per ten seconds. A source is either
 * injected and reports shortages through the callback it receives at start, or reads available
 * memory from meminfo-style text every five seconds on the run loop's virtual clock. The fixture
 * counts the warnings that are posted and stops the monitor after each test.
 */
#include "../Platform/VirtualTimeFixture.h"

#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "SystemLog.h"
#include "SystemMemoryPressureMonitor.h"
#include "UIApplicationMemoryWarning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// A source whose shortages the test reports.
class InjectedSource : public SystemMemoryPressureMonitor::Source {
public:
    explicit InjectedSource(std::function<void()>* report)
        : m_report(report)
    {
    }
    // Hands the monitor's shortage callback out through the test's function, so the test triggers
    // a shortage by calling it.
    bool start(std::function<void()> shortage) override
    {
        *m_report = std::move(shortage);
        return true;
    }
    // Clearing the callback lets a test check that stopping the monitor also stopped its source.
    void stop() override { *m_report = nullptr; }
    std::string_view name() const override { return "injected"; }

private:
    std::function<void()>* m_report;
};

class SystemMemoryPressureMonitorTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        observer = NSNotificationCenter::defaultCenter().addObserverForName(
            UIApplicationDidReceiveMemoryWarningNotification, nullptr, [this](const NSNotification&) { ++warnings; });
    }
    void TearDown() override
    {
        // The monitor is a shared singleton, so it is stopped here to keep one test's source from
        // running into the next test.
        monitor.stop();
        observer.reset();
        VirtualTimeFixture::TearDown();
    }

    SystemMemoryPressureMonitor& monitor = SystemMemoryPressureMonitor::shared();
    std::unique_ptr<NotificationObserverToken> observer;
    int warnings = 0;
};

// Builds text in the /proc/meminfo layout, with total and available memory in kB among other
// lines.
std::string meminfo(uint64_t total, uint64_t available)
{
    return "MemTotal:       " + std::to_string(total) + " kB\nMemFree:         1 kB\nMemAvailable:   "
        + std::to_string(available) + " kB\nBuffers:           0 kB\n";
}

TEST_F(SystemMemoryPressureMonitorTest, ShortagesBecomeAtMostOneWarningInTenSeconds)
{
    std::function<void()> report;
    ASSERT_TRUE(monitor.startWithSource(std::make_unique<InjectedSource>(&report)));
    EXPECT_EQ(monitor.sourceName(), "injected");
    // Shortages at these uptimes (from the start): 0, 3 and 9.9 fall in one window; 10 opens the
    // next; 12 is inside it; 25 is well after.
    const std::vector<std::pair<double, int>> steps { { 0, 1 }, { 3, 1 }, { 6.9, 1 }, { 0.1, 2 }, { 2, 2 }, { 13, 3 } };
    for (const auto& [wait, expected] : steps) {
        loop.advance(wait);
        report();
        EXPECT_EQ(warnings, expected) << "after waiting " << wait;
    }
    monitor.stop();
    EXPECT_FALSE(report);
}

TEST_F(SystemMemoryPressureMonitorTest, WithoutPressureInformationAvailableMemoryIsCheckedEveryFiveSeconds)
{
    struct Case {
        std::string text;
        std::optional<bool> shortOfMemory;
    };
    // Of 1000 kB, 99 available is short and 100 is not; a zero total, a missing MemAvailable line,
    // unreadable text or a non-numeric total give no answer.
    const std::vector<Case> cases {
        { meminfo(1000, 99), true },   { meminfo(1000, 100), false }, { meminfo(16000000, 15000000), false },
        { meminfo(0, 0), std::nullopt }, { "MemTotal: 1000 kB\n", std::nullopt }, { "garbage", std::nullopt },
        { "MemTotal: x kB\nMemAvailable: 1 kB\n", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemMemoryPressureMonitor::isShortOfMemory(c.text), c.shortOfMemory) << c.text;

    // A kernel without the pressure file: the fallback runs, on the run loop's clock.
    std::vector<std::string> readings { meminfo(1000, 500), meminfo(1000, 50), meminfo(1000, 40), meminfo(1000, 40),
                                        meminfo(1000, 600), meminfo(1000, 30) };
    size_t next = 0;
    SystemLogCapture log;
    // Starting on a path that does not exist falls back to the available-memory source.
    monitor.start("/nonexistent/pressure/memory");
    EXPECT_EQ(monitor.sourceName(), "available memory"); // the real /proc/meminfo
    // This source hands out the readings in order, one per 5 s check, and an empty string once the
    // list runs out.
    ASSERT_TRUE(monitor.startWithSource(SystemMemoryPressureMonitor::makeAvailableMemorySource(
        [&]() -> std::optional<std::string> { return next < readings.size() ? readings[next++] : std::string(); })));
    std::vector<int> afterEach;
    for (size_t i = 0; i < readings.size(); ++i) {
        loop.advance(5);
        afterEach.push_back(warnings);
    }
    // Short at 10 s (warned), at 15 s (within 10 s: not), at 20 s (warned), not at 25, short at 30 (warned).
    EXPECT_EQ(afterEach, (std::vector<int> { 0, 1, 1, 2, 2, 3 }));
}

} // namespace
