#include "BackgroundResult.h"

#include "DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every worker of the concurrent queue held until release(), so that nothing given to the queue
// afterwards can start.
class BusyQueue {
public:
    BusyQueue()
    {
        const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < workers; ++i)
            platform::DispatchQueue::global().async([this] {
                std::unique_lock lock(m_mutex);
                ++m_held;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
                --m_held;
                m_changed.notify_all();
            });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held == workers; });
    }
    ~BusyQueue() { release(); }
    void release()
    {
        std::unique_lock lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_held == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_held = 0;
    bool m_released = false;
};

TEST(BackgroundResult, GivesTheWorksResultOrWhatItThrew)
{
    BackgroundResult<std::vector<int>> numbers([] { return std::vector<int> { 1, 2, 3 }; });
    EXPECT_EQ(numbers.take(), (std::vector<int> { 1, 2, 3 }));

    BackgroundResult<int> failing([]() -> int { throw std::runtime_error("unreadable"); });
    try {
        failing.take();
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "unreadable");
    }
}

// A restore waits on the main thread for its reads; a queue whose workers are all busy (or blocked
// on the main thread) must not hold it up for ever.
TEST(BackgroundResult, WorkNoWorkerHasTakenRunsOnTheCallersThread)
{
    std::thread::id ranOn;
    {
        BusyQueue busy;
        BackgroundResult<int> result([&ranOn] {
            ranOn = std::this_thread::get_id();
            return 7;
        });
        EXPECT_EQ(result.take(), 7);
    }
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(BackgroundResult, DroppedUntakenItGivesUpWorkNotStartedAndWaitsForWorkStarted)
{
    std::atomic<int> runs = 0;
    {
        BusyQueue busy;
        BackgroundResult<int> never([&runs] { return ++runs; });
    }
    EXPECT_EQ(runs.load(), 0);

    // Started on a worker: the owner's drop waits until the work has finished.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, finish = false, finished = false;
    std::thread owner([&] {
        BackgroundResult<int> running([&] {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return finish; });
            finished = true;
            return 1;
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return started; });
            finish = true;
            changed.notify_all();
        }
    });
    owner.join();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(finished);
}

} // namespace
