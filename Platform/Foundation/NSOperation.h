#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

enum class NSOperationQueuePriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

// A unit of work for an NSOperationQueue: a block, or a subclass's main(). It can be cancelled at
// any time; an operation cancelled before it starts never runs its work, and one that is running
// sees isCancelled() and may stop early. Its state may be read from any thread.
class NSOperation : public std::enable_shared_from_this<NSOperation> {
public:
    static std::shared_ptr<NSOperation> blockOperationWithBlock(std::function<void()> block);
    // The block receives its own operation, to check isCancelled() as it goes.
    static std::shared_ptr<NSOperation> blockOperationWithBlock(std::function<void(NSOperation&)> block);

    NSOperation() = default;
    virtual ~NSOperation() = default;
    NSOperation(const NSOperation&) = delete;
    NSOperation& operator=(const NSOperation&) = delete;

    // Runs the operation on the calling thread (a queue calls it on its worker): main() unless it
    // was cancelled, then the completion block. Only the first call does anything.
    void start();
    // The work; the default runs the block the operation was made with.
    virtual void main();

    // A subclass that tells someone of its cancellation calls this first.
    virtual void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    bool isExecuting() const { return m_executing; }
    bool isFinished() const { return m_finished; }

    // Runs once, on the thread that ran the operation, after it finished (cancelled or not), and
    // is released afterwards. Set it before the operation starts.
    void setCompletionBlock(std::function<void()> block);
    // Blocks until the operation has finished and its completion block has returned. Never call it
    // from inside the operation itself.
    void waitUntilFinished();

    NSOperationQueuePriority queuePriority() const { return m_priority; }
    // Orders the operation among those waiting in its queue; a change while it waits moves it (it
    // keeps its place among operations of its new priority by when it was added). Any thread.
    void setQueuePriority(NSOperationQueuePriority priority);

private:
    friend class NSOperationQueue;

    std::function<void(NSOperation&)> m_block;
    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_executing { false };
    std::atomic<bool> m_finished { false };
    std::atomic<bool> m_started { false };
    std::atomic<bool> m_enqueued { false };
    std::atomic<NSOperationQueuePriority> m_priority { NSOperationQueuePriority::Normal };
    // Set by the queue the operation was added to, so that a priority change can move it there.
    std::function<void(NSOperation&)> m_priorityChanged;

    std::mutex m_mutex;
    std::condition_variable m_doneChanged;
    bool m_done = false; // finished and the completion block has returned
    std::function<void()> m_completionBlock;
};

} // namespace platform
