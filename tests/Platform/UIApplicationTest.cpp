#include "UIApplication.h"

#include "SystemLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using platform::UIApplication;
using platform::UIBackgroundTaskIdentifier;
using platform::UIBackgroundTaskInvalid;

// The application is one per process, so every test compares counts with those it started from.

TEST(UIApplicationTest, BackgroundTasksAreCountedUntilEndedOnce)
{
    UIApplication& application = UIApplication::sharedApplication();
    const size_t running = application.backgroundTaskCount();
    const uint64_t ended = application.endedBackgroundTaskCount();

    const UIBackgroundTaskIdentifier first = application.beginBackgroundTaskWithExpirationHandler(nullptr);
    const UIBackgroundTaskIdentifier second = application.beginBackgroundTaskWithExpirationHandler([] { });
    EXPECT_NE(first, UIBackgroundTaskInvalid);
    EXPECT_GT(second, first);
    EXPECT_EQ(application.backgroundTaskCount(), running + 2);

    application.endBackgroundTask(first);
    EXPECT_EQ(application.backgroundTaskCount(), running + 1);
    EXPECT_EQ(application.endedBackgroundTaskCount(), ended + 1);

    // Ignored: the invalid identifier, one already ended, one never handed out.
    for (UIBackgroundTaskIdentifier ignored : { UIBackgroundTaskInvalid, first, second + 1000 }) {
        SCOPED_TRACE(ignored);
        application.endBackgroundTask(ignored);
        EXPECT_EQ(application.backgroundTaskCount(), running + 1);
        EXPECT_EQ(application.endedBackgroundTaskCount(), ended + 1);
    }

    application.endBackgroundTask(second);
    EXPECT_EQ(application.backgroundTaskCount(), running);
    EXPECT_EQ(application.endedBackgroundTaskCount(), ended + 2);
}

TEST(UIApplicationTest, ExpiryCallsEachRunningTasksHandlerOnce)
{
    UIApplication& application = UIApplication::sharedApplication();
    const size_t running = application.backgroundTaskCount();
    const uint64_t ended = application.endedBackgroundTaskCount();

    int endingCalls = 0;
    int stayingCalls = 0;
    int endedEarlyCalls = 0;
    UIBackgroundTaskIdentifier ending = UIBackgroundTaskInvalid;
    // Its handler ends it, which calls back into the application from the handler.
    ending = application.beginBackgroundTaskWithExpirationHandler([&] {
        ++endingCalls;
        application.endBackgroundTask(ending);
    });
    // Its handler does not end it, so it stays counted.
    const UIBackgroundTaskIdentifier staying = application.beginBackgroundTaskWithExpirationHandler([&] { ++stayingCalls; });
    const UIBackgroundTaskIdentifier endedEarly
        = application.beginBackgroundTaskWithExpirationHandler([&] { ++endedEarlyCalls; });
    const UIBackgroundTaskIdentifier withoutHandler = application.beginBackgroundTaskWithExpirationHandler(nullptr);
    application.endBackgroundTask(endedEarly);

    application.expireBackgroundTasks();
    EXPECT_EQ(endingCalls, 1);
    EXPECT_EQ(stayingCalls, 1);
    EXPECT_EQ(endedEarlyCalls, 0);
    EXPECT_EQ(application.backgroundTaskCount(), running + 2);
    EXPECT_EQ(application.endedBackgroundTaskCount(), ended + 2);

    // A handler is called at most once, however often time runs out.
    application.expireBackgroundTasks();
    EXPECT_EQ(endingCalls, 1);
    EXPECT_EQ(stayingCalls, 1);

    application.endBackgroundTask(staying);
    application.endBackgroundTask(withoutHandler);
    EXPECT_EQ(application.backgroundTaskCount(), running);
    EXPECT_EQ(application.endedBackgroundTaskCount(), ended + 4);
}

TEST(UIApplicationTest, HandlerThatEndsAnotherTaskKeepsThatTaskFromExpiring)
{
    UIApplication& application = UIApplication::sharedApplication();
    const size_t running = application.backgroundTaskCount();
    // Whichever of the two expires first ends the other, which then must not be told it expired.
    int calls = 0;
    UIBackgroundTaskIdentifier identifiers[2] = {};
    for (int i = 0; i < 2; ++i) {
        identifiers[i] = application.beginBackgroundTaskWithExpirationHandler([&, i] {
            ++calls;
            application.endBackgroundTask(identifiers[i]);
            application.endBackgroundTask(identifiers[1 - i]);
        });
    }
    application.expireBackgroundTasks();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(application.backgroundTaskCount(), running);
}

TEST(UIApplicationTest, FailingHandlerIsLoggedAndTheOthersStillRun)
{
    UIApplication& application = UIApplication::sharedApplication();
    platform::SystemLogCapture log;
    bool laterCalled = false;
    const UIBackgroundTaskIdentifier failing
        = application.beginBackgroundTaskWithExpirationHandler([] { throw std::runtime_error("no time left"); });
    const UIBackgroundTaskIdentifier later = application.beginBackgroundTaskWithExpirationHandler([&] { laterCalled = true; });
    application.expireBackgroundTasks();
    EXPECT_TRUE(laterCalled);
    EXPECT_TRUE(log.contains("Background task expiry handler failed: no time left"));
    application.endBackgroundTask(failing);
    application.endBackgroundTask(later);
}

TEST(UIApplicationTest, TasksBegunAndEndedOnManyThreadsGetDistinctIdentifiers)
{
    UIApplication& application = UIApplication::sharedApplication();
    const size_t running = application.backgroundTaskCount();
    const uint64_t ended = application.endedBackgroundTaskCount();
    constexpr int threadCount = 8;
    constexpr int tasksPerThread = 500;

    std::vector<std::vector<UIBackgroundTaskIdentifier>> kept(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < tasksPerThread; ++i) {
                const UIBackgroundTaskIdentifier identifier = application.beginBackgroundTaskWithExpirationHandler([] { });
                // Half are ended at once, half kept to check for duplicates.
                if (i % 2)
                    application.endBackgroundTask(identifier);
                else
                    kept[t].push_back(identifier);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<UIBackgroundTaskIdentifier> distinct;
    for (const auto& identifiers : kept)
        distinct.insert(identifiers.begin(), identifiers.end());
    EXPECT_EQ(distinct.size(), size_t(threadCount * tasksPerThread / 2));
    EXPECT_EQ(distinct.count(UIBackgroundTaskInvalid), 0u);
    EXPECT_EQ(application.backgroundTaskCount(), running + distinct.size());
    EXPECT_EQ(application.endedBackgroundTaskCount(), ended + threadCount * tasksPerThread / 2);
    for (UIBackgroundTaskIdentifier identifier : distinct)
        application.endBackgroundTask(identifier);
    EXPECT_EQ(application.backgroundTaskCount(), running);
}
