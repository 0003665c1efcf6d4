/*
 * Tests DispatchQueue against the fixture's run loop `loop`, which the test thread turns as the
 * main thread. They check that serial queues run blocks in order and off the main thread, and that
 * sync passes back a block's exception or throws where it would wait on itself. Blocks for the
 * main queue run only inside `loop.runOnce`, and asyncAfter fires only as `loop.advance` moves the
 * clock.
 */
#include "DispatchQueue.h"
#include "NamedException.h"
#include "VirtualTimeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {
class DispatchQueueTest : public VirtualTimeFixture { };
} // namespace

TEST_F(DispatchQueueTest, SerialQueueRunsBlocksOneAtATimeInOrderOnABackgroundThread)
{
    auto queue = DispatchQueue::makeSerial("com.tavric.test.serial");
    EXPECT_EQ(queue->label(), "com.tavric.test.serial");
    std::vector<int> order;
    // `inside` counts blocks running at once; a block that finds another already inside records an
    // overlap, so `overlaps` stays 0 only if no two blocks ever ran together.
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> onMainThread = 0;
    for (int i = 0; i < 200; ++i)
        queue->async([&, i] {
            if (++inside > 1)
                ++overlaps;
            if (RunLoop::isMainThread())
                ++onMainThread;
            // `order` is pushed to without a lock, which holds only because the queue runs one
            // block at a time.
            order.push_back(i);
            --inside;
        });
    queue->sync([] { }); // everything given before it has run
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(onMainThread.load(), 0);
}

TEST_F(DispatchQueueTest, SyncReturnsAfterTheBlockAndPassesItsExceptionBack)
{
    auto queue = DispatchQueue::makeSerial("sync");
    std::thread::id ranOn;
    queue->sync([&] { ranOn = std::this_thread::get_id(); });
    // sync runs its block on the queue's thread, not the caller's.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("from the queue"); }), std::runtime_error);

    int onGlobal = 0;
    DispatchQueue::global().sync([&] { onGlobal = 1; });
    EXPECT_EQ(onGlobal, 1);
}

TEST_F(DispatchQueueTest, SyncThatWouldDeadlockThrows)
{
    // The test thread is the main thread, so a sync onto the main queue would wait for itself.
    EXPECT_THROW(DispatchQueue::mainQueue().sync([] { }), NamedException);

    auto queue = DispatchQueue::makeSerial("reentrant");
    bool threw = false;
    queue->sync([&] {
        try {
            // A sync from inside the same serial queue would wait behind the block making it.
            queue->sync([] { });
        } catch (const NamedException&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
}

TEST_F(DispatchQueueTest, SyncOntoTheMainQueueFromABackgroundThreadRunsOnTheMainThread)
{
    bool ran = false; // set and read on the main thread only
    bool onMain = false;
    std::thread worker([&] {
        DispatchQueue::mainQueue().sync([&] {
            onMain = RunLoop::isMainThread();
            ran = true;
        });
    });
    // The worker's sync cannot return until `loop` runs its block; `turns` bounds the wait so a
    // lost block fails the test instead of hanging it.
    for (int turns = 0; !ran && turns < 1000; ++turns)
        loop.runOnce(5.0);
    worker.join(); // sync has returned
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
}

TEST_F(DispatchQueueTest, GlobalQueueResultsComeBackThroughTheMainQueue)
{
    constexpr int count = 64;
    int results = 0;
    int offMain = 0;
    for (int i = 0; i < count; ++i)
        DispatchQueue::global().async([&] {
            // Results are passed to the main queue, so `results` and `offMain` are only touched on
            // the main thread and need no atomics.
            dispatchAsyncMain([&] {
                if (!RunLoop::isMainThread())
                    ++offMain;
                ++results;
            });
        });
    for (int turns = 0; results < count && turns < 100000; ++turns)
        loop.runOnce(5.0);
    EXPECT_EQ(results, count);
    EXPECT_EQ(offMain, 0);
}

TEST_F(DispatchQueueTest, AsyncAfterWaitsForTheClock)
{
    std::vector<std::string> order;
    DispatchQueue::mainQueue().asyncAfter(2, [&] { order.push_back("main"); });
    auto serial = DispatchQueue::makeSerial("delayed");
    std::atomic<bool> serialRan = false;
    serial->asyncAfter(1, [&] { serialRan = true; });
    std::weak_ptr<DispatchQueue> watch = serial;
    serial.reset(); // the pending block keeps its queue

    // At 0.9 the block due at 1 is still pending, and it still keeps its queue alive.
    loop.advance(0.9);
    EXPECT_FALSE(serialRan);
    ASSERT_FALSE(watch.expired());
    // Reaching 1 runs the serial block, while the main one due at 2 still waits.
    loop.advance(0.1);
    EXPECT_TRUE(order.empty());
    // The block was handed to the queue, which was then let go of; its destruction waited for it.
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(serialRan);
    loop.advance(1);
    EXPECT_EQ(order, (std::vector<std::string> { "main" }));
}
