#include "DataStore.h"

#include "NSOperationQueue.h"
#include "SystemLog.h"
#include "UIApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using platform::UIApplication;

namespace {

// A one-shot signal between a task and the test. Waiting gives up after a generous bound, so a
// fault shows as a failed expectation instead of a hung test.
class Signal {
public:
    void set()
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_set; });
    }
    bool isSet()
    {
        std::lock_guard lock(m_mutex);
        return m_set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

// Every test starts and ends with the process-wide queue empty and compares the application's
// background-task counts with those it started from.
class DataStoreWriteTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataStore::waitForAllAsyncWriteTasksToFinish();
        m_running = application().backgroundTaskCount();
        m_ended = application().endedBackgroundTaskCount();
    }
    void TearDown() override { DataStore::waitForAllAsyncWriteTasksToFinish(); }

    static UIApplication& application() { return UIApplication::sharedApplication(); }
    size_t backgroundTasksBegun() const { return application().backgroundTaskCount() - m_running; }
    uint64_t backgroundTasksEnded() const { return application().endedBackgroundTaskCount() - m_ended; }

private:
    size_t m_running = 0;
    uint64_t m_ended = 0;
};

} // namespace

TEST_F(DataStoreWriteTasksTest, QueueIsOneNamedQueueWithoutAConcurrencyLimit)
{
    platform::NSOperationQueue& queue = DataStore::asyncWriteTasksQueue();
    EXPECT_EQ(&queue, &DataStore::asyncWriteTasksQueue());
    EXPECT_FALSE(queue.name().empty());
    EXPECT_EQ(queue.maxConcurrentOperationCount(), platform::NSOperationQueue::defaultMaxConcurrentOperationCount);
}

TEST_F(DataStoreWriteTasksTest, TwoTasksRunSideBySideAndEachEndsItsOwnBackgroundTask)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "the queue's default concurrency is one on this machine";
    // Each task waits for the other to start, which only happens if both run at once.
    Signal firstStarted;
    Signal secondStarted;
    Signal release;
    std::atomic<bool> firstSawSecond = false;
    std::atomic<bool> secondSawFirst = false;
    DataStore::startAsyncWriteTask([&] {
        firstStarted.set();
        firstSawSecond = secondStarted.wait();
        release.wait();
    });
    DataStore::startAsyncWriteTask([&] {
        secondStarted.set();
        secondSawFirst = firstStarted.wait();
        release.wait();
    });
    // Both have begun their background tasks before returning, and neither can have ended yet.
    EXPECT_EQ(backgroundTasksBegun(), 2u);
    EXPECT_EQ(backgroundTasksEnded(), 0u);
    release.set();

    DataStore::waitForAllAsyncWriteTasksToFinish();
    EXPECT_TRUE(firstSawSecond);
    EXPECT_TRUE(secondSawFirst);
    EXPECT_EQ(backgroundTasksBegun(), 0u);
    EXPECT_EQ(backgroundTasksEnded(), 2u);
}

TEST_F(DataStoreWriteTasksTest, ExpiredTaskRunsToItsEndAndItsBackgroundTaskEndsOnce)
{
    Signal started;
    Signal release;
    std::atomic<bool> finished = false;
    DataStore::startAsyncWriteTask([&] {
        started.set();
        release.wait();
        finished = true;
    });
    EXPECT_TRUE(started.wait());
    EXPECT_EQ(backgroundTasksBegun(), 1u);

    // Expiry ends the background task at once, while the task itself carries on.
    application().expireBackgroundTasks();
    EXPECT_EQ(backgroundTasksBegun(), 0u);
    EXPECT_EQ(backgroundTasksEnded(), 1u);
    EXPECT_FALSE(finished);

    release.set();
    DataStore::waitForAllAsyncWriteTasksToFinish();
    EXPECT_TRUE(finished);
    // Completing did not end it a second time.
    EXPECT_EQ(backgroundTasksBegun(), 0u);
    EXPECT_EQ(backgroundTasksEnded(), 1u);
}

TEST_F(DataStoreWriteTasksTest, WaitingWithNoTaskReturnsAtOnce)
{
    ASSERT_EQ(DataStore::asyncWriteTasksQueue().operationCount(), 0u);
    DataStore::waitForAllAsyncWriteTasksToFinish();
    EXPECT_EQ(backgroundTasksEnded(), 0u);
}

TEST_F(DataStoreWriteTasksTest, WaitingBlocksUntilTheRunningTaskIsDone)
{
    Signal release;
    std::atomic<bool> finished = false;
    DataStore::startAsyncWriteTask([&] {
        release.wait();
        finished = true;
    });
    // The waiter reads the task's state the moment its wait returns; the task is held until the
    // waiter is about to wait, so a wait that did not block would see it unfinished.
    Signal aboutToWait;
    std::atomic<bool> finishedWhenWaitReturned = false;
    std::thread waiter([&] {
        aboutToWait.set();
        DataStore::waitForAllAsyncWriteTasksToFinish();
        finishedWhenWaitReturned = finished.load();
    });
    EXPECT_TRUE(aboutToWait.wait());
    release.set();
    waiter.join();
    EXPECT_TRUE(finishedWhenWaitReturned);
    EXPECT_EQ(backgroundTasksEnded(), 1u);
}

TEST_F(DataStoreWriteTasksTest, FailingTaskIsLoggedAndTheQueueCarriesOn)
{
    platform::SystemLogCapture log;
    std::atomic<bool> laterRan = false;
    DataStore::startAsyncWriteTask([] { throw std::runtime_error("disk full"); });
    DataStore::startAsyncWriteTask([] { throw 42; });
    DataStore::startAsyncWriteTask([&] { laterRan = true; });
    DataStore::waitForAllAsyncWriteTasksToFinish();

    EXPECT_TRUE(laterRan);
    EXPECT_EQ(log.count("Asynchronous write task failed: disk full"), 1u);
    EXPECT_EQ(log.count("Asynchronous write task failed"), 2u);
    for (const platform::SystemLogEntry& entry : log.entries()) {
        if (entry.message.starts_with("Asynchronous write task failed")) {
            EXPECT_EQ(entry.severity, platform::LogSeverity::error) << entry.message;
        }
    }
    // The failed tasks still ended their background tasks.
    EXPECT_EQ(backgroundTasksBegun(), 0u);
    EXPECT_EQ(backgroundTasksEnded(), 3u);
}

TEST_F(DataStoreWriteTasksTest, CancelledTaskStillEndsItsBackgroundTask)
{
    platform::NSOperationQueue& queue = DataStore::asyncWriteTasksQueue();
    std::atomic<bool> ran = false;
    queue.setSuspended(true);
    DataStore::startAsyncWriteTask([&] { ran = true; });
    queue.cancelAllOperations();
    queue.setSuspended(false);
    DataStore::waitForAllAsyncWriteTasksToFinish();
    EXPECT_FALSE(ran);
    EXPECT_EQ(backgroundTasksBegun(), 0u);
    EXPECT_EQ(backgroundTasksEnded(), 1u);
}
