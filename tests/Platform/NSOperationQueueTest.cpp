/*
 * Exercises NSOperationQueue through what it does: concurrency limits, serial order, priority
 * order and re-ordering, suspension, cancellation, completion blocks, misuse errors and teardown.
 * Two small helpers keep operations in step with each other. Rendezvous shows that a group of
 * operations is running at the same time, and Gate holds an operation until the test thread has
 * done its part. Most tests suspend the queue while adding work, so every operation is queued
 * before any can start. They then resume the queue and wait until it drains.
 */
#include "NSOperation.h"
#include "NSOperationQueue.h"
#include "NamedException.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Holds operations until `count` of them are waiting at once, then lets that group go. A group
// that never fills (too little concurrency) fails the wait after a generous bound instead of
// hanging the test.
class Rendezvous {
public:
    explicit Rendezvous(int count) : m_count(count) { }

    // Returns true for the arrival that fills the group and for each waiter that arrival releases,
    // so every member of a filled group reports true. It returns false only if 30 seconds pass
    // before the group fills.
    bool arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        // The generation is captured before counting, so a waiter wakes only for its own group's
        // release and not for a spurious wakeup or a later group that reuses m_arrived.
        int generation = m_generation;
        // With a count of 1, every call fills the group and returns true at once.
        if (++m_arrived == m_count) {
            // The count is reset before the waiters are released, so the next group starts from
            // zero while this group's waiters are still leaving.
            m_arrived = 0;
            ++m_generation;
            m_changed.notify_all();
            return true;
        }
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_generation != generation; });
    }

private:
    const int m_count;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    int m_generation = 0;
};

// A gate operations wait at until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate makes wait return at once if open() has already run, and it ignores
        // spurious wakeups.
        m_changed.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

TEST(NSOperationQueueTest, RunsUpToItsMaximumConcurrencyAndNeverMore)
{
    // Each pass builds a fresh queue, so the workers and counters of one limit do not carry into
    // the next.
    for (int maximum : { 1, 2, 4, 8 }) {
        SCOPED_TRACE(maximum);
        NSOperationQueue queue;
        queue.setMaxConcurrentOperationCount(maximum);
        std::atomic<int> running = 0;
        std::atomic<int> peak = 0;
        std::atomic<int> groupsFilled = 0;
        Rendezvous rendezvous(maximum);
        // There are four groups of exactly maximum operations: with maximum 4, sixteen operations
        // form four rendezvous of four.
        constexpr int groups = 4;
        for (int i = 0; i < maximum * groups; ++i)
            queue.addOperationWithBlock([&] {
                int now = ++running;
                int previous = peak.load();
                // On failure compare_exchange_weak reloads previous, so the loop retries until
                // peak holds at least now; a spurious weak failure just loops again.
                while (now > previous && !peak.compare_exchange_weak(previous, now)) { }
                // Each group of `maximum` operations must all be running at the same time.
                if (rendezvous.arriveAndWait())
                    ++groupsFilled;
                --running;
            });
        queue.waitUntilAllOperationsAreFinished();
        // Peak equal to maximum shows both that the limit was reached, since the rendezvous needs
        // it, and that it was never exceeded.
        EXPECT_EQ(peak.load(), maximum);
        // Every member of a filled group counts, so four full groups give maximum * 4; a timed-out
        // rendezvous would leave the count short.
        EXPECT_EQ(groupsFilled.load(), maximum * groups);
        EXPECT_EQ(queue.operationCount(), 0u);
    }
}

TEST(NSOperationQueueTest, SerialQueueRunsInOrderOffTheMainThread)
{
    NSOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    std::vector<int> order; // one operation at a time, so no lock
    std::atomic<int> onMainThread = 0;
    for (int i = 0; i < 200; ++i)
        queue.addOperationWithBlock([&, i] {
            if (RunLoop::isMainThread())
                ++onMainThread;
            order.push_back(i);
        });
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    // A count above zero would mean some work ran on the calling thread instead of a queue worker.
    EXPECT_EQ(onMainThread.load(), 0);
}

TEST(NSOperationQueueTest, HigherPriorityStartsFirstAndEqualPrioritiesKeepTheirOrder)
{
    using P = NSOperationQueuePriority;
    NSOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    // Suspending first lets all seven operations queue before the single worker picks one, so the
    // order comes from priority and not from arrival.
    queue.setSuspended(true);
    std::vector<int> order;
    const std::vector<std::pair<int, P>> operations {
        { 0, P::Normal }, { 1, P::Low }, { 2, P::VeryHigh }, { 3, P::Normal },
        { 4, P::High }, { 5, P::VeryLow }, { 6, P::High },
    };
    for (auto [id, priority] : operations) {
        auto operation = NSOperation::blockOperationWithBlock([&order, id] { order.push_back(id); });
        operation->setQueuePriority(priority);
        queue.addOperation(operation);
    }
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // VeryHigh 2 comes first, then the two High operations in add order (4, 6), the Normal ones
    // (0, 3), Low 1 and VeryLow 5.
    EXPECT_EQ(order, (std::vector<int> { 2, 4, 6, 0, 3, 1, 5 }));
}

// A tile the grid waits for raises its download over the prefetches already queued, and a tile
// that scrolls away lowers it again; either must move the waiting operation.
TEST(NSOperationQueueTest, APriorityChangedWhileWaitingMovesTheOperation)
{
    using P = NSOperationQueuePriority;
    NSOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    std::vector<int> order;
    std::vector<std::shared_ptr<NSOperation>> operations;
    for (int id = 0; id < 5; ++id) {
        operations.push_back(NSOperation::blockOperationWithBlock([&order, id] { order.push_back(id); }));
        queue.addOperation(operations.back());
    }
    operations[3]->setQueuePriority(P::High);
    operations[1]->setQueuePriority(P::High);
    // Operation 3 is raised and then lowered back to Normal, and it must return to its place after
    // 2. Equal priorities keep the order in which the operations were added, not the order in
    // which their priority last changed.
    operations[3]->setQueuePriority(P::Normal);
    operations[4]->setQueuePriority(P::Low);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // 1 is the only High operation, 0, 2 and 3 stay Normal in add order, and 4, dropped to Low,
    // runs last.
    EXPECT_EQ(order, (std::vector<int> { 1, 0, 2, 3, 4 }));
    // Once it has run, a change touches no queue.
    operations[0]->setQueuePriority(P::VeryHigh);
    // A count of zero shows the late change on a finished operation put nothing back into the
    // queue.
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(NSOperationQueueTest, SuspendedQueueStartsNothingUntilResumed)
{
    NSOperationQueue queue;
    queue.setMaxConcurrentOperationCount(4);
    queue.setSuspended(true);
    EXPECT_TRUE(queue.isSuspended());
    std::atomic<int> ran = 0;
    for (int i = 0; i < 8; ++i)
        queue.addOperationWithBlock([&] { ++ran; });
    // Suspended operations still count as queued: all eight are held and none has run.
    EXPECT_EQ(queue.operationCount(), 8u);
    EXPECT_EQ(ran.load(), 0);

    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 8);
}

TEST(NSOperationQueueTest, CancelledBeforeStartingSkipsItsWorkButFinishesWithItsCompletionBlock)
{
    NSOperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    queue.setSuspended(true);
    std::atomic<int> worked = 0;
    std::atomic<int> completed = 0;
    std::vector<std::shared_ptr<NSOperation>> operations;
    for (int i = 0; i < 4; ++i) {
        auto operation = NSOperation::blockOperationWithBlock([&] { ++worked; });
        operation->setCompletionBlock([&] { ++completed; });
        operations.push_back(operation);
        queue.addOperation(operation);
    }
    operations[1]->cancel();
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // Only operations[1] was cancelled before it could start, so three of the four blocks run.
    EXPECT_EQ(worked.load(), 3);
    // The cancelled operation still runs its completion block, which gives four completions.
    EXPECT_EQ(completed.load(), 4);
    EXPECT_TRUE(operations[1]->isCancelled());
    EXPECT_TRUE(operations[1]->isFinished());

    // cancelAllOperations on a suspended queue: nothing of it runs.
    queue.setSuspended(true);
    for (int i = 0; i < 4; ++i)
        queue.addOperationWithBlock([&] { ++worked; });
    // Cancelling while suspended marks all four pending operations; after resuming they finish
    // without running their blocks, so worked stays at 3.
    queue.cancelAllOperations();
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(worked.load(), 3);
}

TEST(NSOperationQueueTest, RunningOperationSeesItsCancellation)
{
    NSOperationQueue queue;
    std::promise<void> started;
    bool sawExecuting = false;
    bool sawCancelled = false;
    // This overload passes the block its own operation, so the block can check its own state while
    // running.
    auto operation = NSOperation::blockOperationWithBlock([&](NSOperation& self) {
        sawExecuting = self.isExecuting();
        started.set_value();
        // Cancellation here is cooperative: the block spins until cancelAllOperations sets the
        // flag, and without this check it would never end.
        while (!self.isCancelled())
            std::this_thread::yield();
        sawCancelled = true;
    });
    queue.addOperation(operation);
    // Waiting for started makes sure the cancel below reaches an executing operation rather than a
    // pending one.
    started.get_future().wait();
    EXPECT_FALSE(operation->isFinished());
    queue.cancelAllOperations();
    operation->waitUntilFinished();
    EXPECT_TRUE(sawExecuting);
    EXPECT_TRUE(sawCancelled);
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
}

TEST(NSOperationQueueTest, CompletionBlockRunsOnceOnTheQueueAfterTheOperationFinished)
{
    NSOperationQueue queue;
    int completions = 0;
    bool finishedInCompletion = false;
    bool completionOnMainThread = true;
    auto operation = NSOperation::blockOperationWithBlock([] { });
    // The block captures the raw pointer instead of the shared_ptr, so the operation's own
    // completion block holds no reference to it.
    operation->setCompletionBlock([&, raw = operation.get()] {
        ++completions;
        finishedInCompletion = raw->isFinished();
        completionOnMainThread = RunLoop::isMainThread();
    });
    queue.addOperation(operation);
    operation->waitUntilFinished(); // returns after the completion block
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finishedInCompletion);
    EXPECT_FALSE(completionOnMainThread);
}

TEST(NSOperationQueueTest, ResultsPostedToTheMainRunLoopRunOnTheMainThread)
{
    NSOperationQueue queue;
    queue.setMaxConcurrentOperationCount(4);
    std::vector<int> results;
    int offMain = 0;
    for (int i = 0; i < 16; ++i)
        queue.addOperationWithBlock([&, i] {
            int value = i * i; // computed in the background
            // value is captured by copy because i belongs to the operation, which has finished by
            // the time the posted block runs.
            RunLoop::main().post([&, value] {
                if (!RunLoop::isMainThread())
                    ++offMain;
                results.push_back(value);
            });
        });
    queue.waitUntilAllOperationsAreFinished();
    // Nothing posted runs until the main run loop is run, even though every operation has
    // finished.
    EXPECT_TRUE(results.empty());
    // runUntilIdle runs the sixteen posted blocks on this thread and returns how many it ran.
    EXPECT_EQ(RunLoop::main().runUntilIdle(), 16u);
    EXPECT_EQ(results.size(), 16u);
    EXPECT_EQ(offMain, 0);
}

TEST(NSOperationQueueTest, MisuseThrowsInsteadOfCorruptingOrDeadlocking)
{
    NSOperationQueue queue;
    auto operation = NSOperation::blockOperationWithBlock([] { });
    queue.addOperation(operation);
    // Adding an operation a second time, to the same queue or to another one, is refused with an
    // exception.
    EXPECT_THROW(queue.addOperation(operation), NamedException);
    NSOperationQueue other;
    EXPECT_THROW(other.addOperation(operation), NamedException);

    bool threw = false;
    queue.addOperationWithBlock([&] {
        try {
            // Waiting for its own queue from inside one of its operations could never return, so
            // it must throw this named exception instead.
            queue.waitUntilAllOperationsAreFinished();
        } catch (const NamedException& e) {
            threw = e.name() == "NSInternalInconsistencyException";
        }
    });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(threw);
}

TEST(NSOperationQueueTest, DestructionFinishesTheWorkAlreadyAdded)
{
    std::atomic<int> ran = 0;
    std::atomic<int> completed = 0;
    {
        NSOperationQueue queue;
        queue.setMaxConcurrentOperationCount(2);
        // The queue is destroyed while still suspended, and its destructor must still run what was
        // added.
        queue.setSuspended(true);
        for (int i = 0; i < 6; ++i)
            queue.addOperationWithBlock([&] { ++ran; });
        auto cancelled = NSOperation::blockOperationWithBlock([&] { ++ran; });
        cancelled->setCompletionBlock([&] { ++completed; });
        queue.addOperation(cancelled);
        // The operation is cancelled after being queued, so its block is skipped but its
        // completion block runs: ran is 6 and completed is 1.
        cancelled->cancel();
    }
    EXPECT_EQ(ran.load(), 6);
    EXPECT_EQ(completed.load(), 1);
}

TEST(NSOperationQueueTest, QueueDestroyedByItsOwnOperationFinishesSafely)
{
    // Held through a shared_ptr so that one of the queue's own operations can end up owning it.
    auto queue = std::make_shared<NSOperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    Gate gate;
    // The operation holds the last reference to its queue and lets go of it while running.
    auto holder = std::make_shared<std::shared_ptr<NSOperationQueue>>(queue);
    // holder is copied into the block, so the operation keeps the pointer to the queue after the
    // test drops its own reference.
    queue->addOperationWithBlock([holder, &gate] {
        // The gate makes sure queue.reset() below has already run, so holder is the last owner
        // when it is reset.
        gate.wait();
        // This destroys the queue from one of its own workers while this operation is still
        // running.
        holder->reset();
    });
    // done is a shared_ptr, so the promise outlives the queue; its fulfilment shows that queued
    // work still runs after the queue is gone.
    queue->addOperationWithBlock([done] { done->set_value(); });
    queue.reset();
    gate.open();
    finished.wait(); // the work after it still runs, on the detached worker
}
