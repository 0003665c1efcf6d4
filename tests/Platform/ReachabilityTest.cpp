#include "VirtualTimeFixture.h"

#include "NSNotificationCenter.h"
#include "NetlinkReachabilitySource.h"
#include "Reachability.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A source whose changes the test makes, from the thread it likes.
class SwitchedSource : public ReachabilitySource {
public:
    NetworkStatus currentStatus() override { return status; }
    void start(std::function<void(NetworkStatus)> onChange) override
    {
        ++starts;
        report = std::move(onChange);
    }
    void stop() override
    {
        ++stops;
        report = nullptr;
    }
    // The change as the kernel's listener reports it: from a thread of its own.
    void changeFromAnotherThread(NetworkStatus now, std::function<void(NetworkStatus)> through)
    {
        status = now;
        std::thread([&] { through(now); }).join();
    }

    NetworkStatus status = NetworkStatus::NotReachable;
    std::function<void(NetworkStatus)> report;
    int starts = 0;
    int stops = 0;
};

class ReachabilityTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        observation = NSNotificationCenter::defaultCenter().addObserverForName(
            Reachability::kReachabilityChangedNotification, nullptr, [this](const NSNotification& notification) {
                EXPECT_TRUE(RunLoop::isMainThread());
                senders.push_back(notification.object);
            });
    }
    void TearDown() override
    {
        Reachability::setSourceFactoryForTesting(nullptr);
        VirtualTimeFixture::TearDown();
    }

    std::shared_ptr<SwitchedSource> source = std::make_shared<SwitchedSource>();
    std::vector<const void*> senders;
    std::unique_ptr<NotificationObserverToken> observation;
};

TEST_F(ReachabilityTest, ChangesReachTheMainThreadOnlyWhileTheNotifierRuns)
{
    Reachability::setSourceFactoryForTesting([this] { return source; });
    auto monitor = Reachability::reachabilityForInternetConnection();
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::NotReachable);
    source->status = NetworkStatus::ReachableViaWiFi;
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);

    ASSERT_TRUE(monitor->startNotifier());
    ASSERT_TRUE(monitor->startNotifier());
    EXPECT_EQ(source->starts, 1);
    auto report = source->report;
    source->changeFromAnotherThread(NetworkStatus::NotReachable, report);
    EXPECT_TRUE(senders.empty()) << "posted on the listener's thread";
    loop.runUntilIdle();
    EXPECT_EQ(senders, std::vector<const void*> { monitor.get() });

    // A change already on its way when the notifier stops is not posted, nor one reported later.
    source->changeFromAnotherThread(NetworkStatus::ReachableViaWiFi, report);
    monitor->stopNotifier();
    monitor->stopNotifier();
    EXPECT_EQ(source->stops, 1);
    source->changeFromAnotherThread(NetworkStatus::NotReachable, report);
    loop.runUntilIdle();
    EXPECT_EQ(senders.size(), 1u);

    // Restarted, it posts again; a change that arrives after the monitor is gone finds nothing.
    monitor->startNotifier();
    report = source->report;
    source->changeFromAnotherThread(NetworkStatus::ReachableViaWiFi, report);
    monitor.reset();
    EXPECT_EQ(source->stops, 2);
    loop.runUntilIdle();
    EXPECT_EQ(senders.size(), 1u);
}

// The machine's real state: whatever it is, a reading is one of the statuses and the listener
// thread starts and stops cleanly. Nothing here assumes the machine is online.
TEST_F(ReachabilityTest, TheKernelsTablesGiveAStatus)
{
    const NetworkStatus status = NetlinkReachabilitySource::readStatus();
    EXPECT_TRUE(status == NetworkStatus::NotReachable || status == NetworkStatus::ReachableViaWiFi);

    auto monitor = Reachability::reachabilityForInternetConnection();
    EXPECT_EQ(monitor->currentReachabilityStatus(), status);
    EXPECT_TRUE(monitor->startNotifier());
    EXPECT_TRUE(monitor->isNotifierRunning());
    monitor->stopNotifier();
    EXPECT_FALSE(monitor->isNotifierRunning());
    loop.runUntilIdle();
}

} // namespace
