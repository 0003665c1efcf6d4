#include "RunLoop.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

class RunLoopTest : public VirtualTimeFixture {
protected:
    std::vector<std::string> order;
    std::function<void()> record(std::string name)
    {
        return [this, name] { order.push_back(name); };
    }
};

} // namespace

TEST_F(RunLoopTest, PostsRunOnALaterTurnInPostingOrderWithWhatTheyPost)
{
    loop.post(record("a"));
    loop.post([this] {
        order.push_back("b");
        loop.post(record("d")); // posted for now: runs in the same runUntilIdle, after c
    });
    loop.post(record("c"));
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(loop.pendingCount(), 3u);

    EXPECT_EQ(loop.runUntilIdle(), 4u);
    EXPECT_EQ(order, (std::vector<std::string> { "a", "b", "c", "d" }));
    EXPECT_EQ(loop.runUntilIdle(), 0u);
}

TEST_F(RunLoopTest, DelayedPostsRunAtTheirDeadlinesInDeadlineOrder)
{
    const std::vector<double> delays { 60, 0.01, 1, 0.5, 0.05, 0.1, 1.5, 2, 5, 10, 0 };
    double start = clock->uptime();
    std::vector<std::pair<double, double>> ran; // (delay, uptime when it ran)
    for (double delay : delays)
        loop.postAfter(delay, [&, delay] { ran.emplace_back(delay, clock->uptime()); });

    EXPECT_EQ(loop.runUntilIdle(), 1u); // only the delay of 0 is due without time passing
    loop.advance(0.5);
    EXPECT_EQ(ran.size(), 5u);
    EXPECT_EQ(clock->uptime(), start + 0.5);
    loop.advance(59.5);

    auto sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(ran.size(), sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(ran[i].first, sorted[i]);
        EXPECT_EQ(ran[i].second, start + sorted[i]) << "delay " << sorted[i] << " ran at the wrong step";
    }
}

TEST_F(RunLoopTest, EqualDeadlinesKeepPostingOrderAndZeroDelayFollowsQueuedPosts)
{
    loop.postAfter(1, record("late1"));
    loop.post(record("post1"));
    loop.postAfter(0, record("zero"));
    loop.post(record("post2"));
    loop.postAfter(1, record("late2"));
    loop.postAfter(-3, record("negative")); // taken as 0

    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string> { "post1", "zero", "post2", "negative" }));
    loop.advance(1);
    EXPECT_EQ(order, (std::vector<std::string> { "post1", "zero", "post2", "negative", "late1", "late2" }));
}

TEST_F(RunLoopTest, TasksScheduledDuringAdvanceRunAtTheirOwnDeadlines)
{
    // A chain of delayed posts, each scheduling the next: advance must pick up deadlines that
    // did not exist when it started, and stop at its end.
    std::vector<double> times;
    std::function<void()> step = [&] {
        times.push_back(clock->uptime());
        if (times.size() < 10)
            loop.postAfter(0.1, step);
    };
    double start = clock->uptime();
    loop.postAfter(0.1, step);
    loop.advance(0.55);
    ASSERT_EQ(times.size(), 5u);
    EXPECT_EQ(clock->uptime(), start + 0.55);
    loop.advance(10);
    ASSERT_EQ(times.size(), 10u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 0.1, 1e-9);
}

TEST_F(RunLoopTest, NestedRunUntilIdleRunsEachTaskOnce)
{
    int nestedCount = -1;
    loop.post([&] {
        order.push_back("outer");
        loop.post(record("posted-inside"));
        nestedCount = int(loop.runUntilIdle());
    });
    loop.post(record("queued-before"));
    loop.postAfter(0, record("zero-delay"));

    EXPECT_EQ(loop.runUntilIdle(), 1u); // the nested call ran the rest
    EXPECT_EQ(nestedCount, 3);
    EXPECT_EQ(order, (std::vector<std::string> { "outer", "queued-before", "zero-delay", "posted-inside" }));
}

TEST_F(RunLoopTest, PostsFromManyThreadsAllRunOnTheMainThreadInEachThreadsOrder)
{
    constexpr int threadCount = 8;
    constexpr int postsPerThread = 500;
    ASSERT_TRUE(RunLoop::isMainThread());

    std::vector<std::vector<int>> seen(threadCount);
    std::atomic<int> offMainThread = 0;
    std::atomic<int> workersOnMainThread = 0;
    int ran = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            if (RunLoop::isMainThread())
                ++workersOnMainThread;
            for (int i = 0; i < postsPerThread; ++i)
                loop.post([&, t, i] {
                    if (!RunLoop::isMainThread())
                        ++offMainThread;
                    seen[t].push_back(i);
                    ++ran;
                });
        });
    // Runs while the threads post; each wait ends as soon as a post arrives.
    for (int turns = 0; ran < threadCount * postsPerThread && turns < 100000; ++turns)
        loop.runOnce(5.0);
    for (auto& thread : threads)
        thread.join();
    loop.runUntilIdle();

    EXPECT_EQ(ran, threadCount * postsPerThread);
    EXPECT_EQ(offMainThread, 0);
    EXPECT_EQ(workersOnMainThread, 0);
    for (int t = 0; t < threadCount; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(postsPerThread));
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
    }
}

TEST_F(RunLoopTest, RunReturnsWhenAnotherThreadCallsStopAfterRunningWhatCameFirst)
{
    std::promise<void> running;
    std::thread stopper([&, started = running.get_future()]() mutable {
        started.wait();
        loop.post(record("before-stop"));
        loop.stop();
    });
    loop.post([&] { running.set_value(); });
    loop.run();
    stopper.join();
    EXPECT_EQ(order, (std::vector<std::string> { "before-stop" }));
}

TEST_F(RunLoopTest, StopBeforeRunEndsTheNextRun)
{
    loop.stop();
    loop.post(record("a"));
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string> { "a" }));
}

TEST_F(RunLoopTest, RunOnceTellsWhetherAnythingWasDue)
{
    loop.postAfter(1, record("later"));
    EXPECT_FALSE(loop.runOnce(0));
    loop.post(record("now"));
    EXPECT_TRUE(loop.runOnce(0));
    clock->advance(1); // the clock alone makes the delayed post due
    EXPECT_TRUE(loop.runOnce(0));
    EXPECT_EQ(order, (std::vector<std::string> { "now", "later" }));
}
