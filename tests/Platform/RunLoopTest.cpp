#include "NSTimer.h"
#include "RunLoop.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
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

namespace {

using std::chrono::seconds;
using Timeout = std::optional<RunLoopWaitSource::Duration>;

// A wait source that records each wait and its timeout, then does what the test asks: by default
// it blocks until woken (giving up after the timeout), as an event or socket wait would.
class RecordingWaitSource final : public RunLoopWaitSource {
public:
    // Runs in place of blocking, on the loop's thread, with nothing locked.
    std::function<void(Timeout)> instead;

    void wait(Timeout timeout) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_timeouts.push_back(timeout);
        }
        m_changed.notify_all();
        if (instead) {
            instead(timeout);
            return;
        }
        std::unique_lock lock(m_mutex);
        auto woken = [this] { return m_woken; };
        // Bounded so that a lost wake fails the test instead of hanging it.
        m_changed.wait_for(lock, timeout.value_or(seconds(30)), woken);
        m_woken = false;
    }
    void wake() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
            ++m_wakes;
        }
        m_changed.notify_all();
    }

    std::vector<Timeout> timeouts() const
    {
        std::lock_guard lock(m_mutex);
        return m_timeouts;
    }
    int wakes() const
    {
        std::lock_guard lock(m_mutex);
        return m_wakes;
    }
    // Blocks the calling thread until the loop has called wait() `count` times in all.
    void awaitWaits(size_t count) const
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_timeouts.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Timeout> m_timeouts;
    bool m_woken = false;
    int m_wakes = 0;
};

class RunLoopWaitSourceTest : public RunLoopTest {
protected:
    void TearDown() override
    {
        loop.setWaitSource(nullptr);
        RunLoopTest::TearDown();
    }

    std::shared_ptr<RecordingWaitSource> source = std::make_shared<RecordingWaitSource>();
};

} // namespace

TEST_F(RunLoopWaitSourceTest, TheSourceIsAskedToWaitUntilTheNextDeadlineOrForever)
{
    // The source stands for real time passing: each wait lets the virtual clock reach the timeout.
    source->instead = [this](Timeout timeout) {
        if (timeout)
            clock->advance(std::chrono::duration<double>(*timeout).count());
        else
            loop.stop(); // nothing left to wait for
    };
    loop.setWaitSource(source);
    loop.postAfter(2, record("two"));
    loop.postAfter(3, record("three"));

    EXPECT_TRUE(loop.runOnce(60));
    EXPECT_EQ(order, (std::vector<std::string> { "two" }));
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string> { "two", "three" }));
    EXPECT_EQ(source->timeouts(), (std::vector<Timeout> { seconds(2), seconds(1), std::nullopt }));
}

TEST_F(RunLoopWaitSourceTest, RunOnceNeverWaitsLongerThanItWasAllowed)
{
    source->instead = [](Timeout) {};
    loop.setWaitSource(source);
    loop.postAfter(10, record("later"));
    EXPECT_FALSE(loop.runOnce(0)); // no time to wait at all
    EXPECT_TRUE(source->timeouts().empty());

    source->instead = [this](Timeout) { loop.post(record("event")); }; // as a dispatched event would
    EXPECT_TRUE(loop.runOnce(5));
    ASSERT_EQ(source->timeouts().size(), 1u);
    ASSERT_TRUE(source->timeouts()[0]);
    EXPECT_GT(*source->timeouts()[0], RunLoopWaitSource::Duration::zero());
    EXPECT_LE(*source->timeouts()[0], seconds(5));
    EXPECT_EQ(order, (std::vector<std::string> { "event" }));
    clock->advance(10);
    loop.runUntilIdle();
}

TEST_F(RunLoopWaitSourceTest, APostOrANewSourceFromAnotherThreadEndsTheWait)
{
    loop.setWaitSource(source);
    auto next = std::make_shared<RecordingWaitSource>();
    std::thread other([&] {
        source->awaitWaits(1);
        loop.setWaitSource(next); // wakes the old source; the loop then waits on the new one
        next->awaitWaits(1);
        loop.post(record("posted"));
    });
    EXPECT_TRUE(loop.runOnce(10)); // a lost wake would make this return false after 10 s
    other.join();

    EXPECT_EQ(order, (std::vector<std::string> { "posted" }));
    EXPECT_EQ(source->timeouts().size(), 1u);
    EXPECT_EQ(next->timeouts().size(), 1u);
    EXPECT_GE(next->wakes(), 1);
}

TEST_F(RunLoopWaitSourceTest, AdvancingAVirtualClockNeverWaits)
{
    source->instead = [](Timeout) { ADD_FAILURE() << "the loop waited"; };
    loop.setWaitSource(source);
    bool fired = false;
    auto timer = loop.scheduledTimerWithTimeInterval(1, true, [&](NSTimer&) { fired = true; });
    loop.postAfter(5, record("five"));
    loop.advance(10);
    timer->invalidate();

    EXPECT_TRUE(fired);
    EXPECT_EQ(order, (std::vector<std::string> { "five" }));
    EXPECT_TRUE(source->timeouts().empty());
}
