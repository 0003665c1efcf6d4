/*
 * Implements dispatch queues on two backends: the main queue posts blocks to the main run loop,
 * while serial and concurrent queues each own an operation queue, which a serial queue limits to
 * one operation at a time. async is the single entry point. sync sends the block through async and
 * waits on a shared completion record, then rethrows on the caller. asyncAfter always times the
 * delay on the main run loop.
 */
#include "DispatchQueue.h"

#include "NSOperation.h"
#include "NSOperationQueue.h"
#include "NamedException.h"
#include "RunLoop.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace platform {

DispatchQueue::DispatchQueue(Kind kind, std::string label)
    : m_kind(kind)
    , m_label(std::move(label))
{
    // The main queue owns no operation queue, and a null m_queue is what sends async to the run
    // loop and makes waitUntilAllBlocksHaveRun return at once.
    if (m_kind == Kind::Main)
        return;
    m_queue = std::make_unique<NSOperationQueue>();
    m_queue->setName(m_label);
    m_queue->setMaxConcurrentOperationCount(m_kind == Kind::Serial ? 1 : NSOperationQueue::defaultMaxConcurrentOperationCount);
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label)
{
    return std::make_shared<DispatchQueue>(Kind::Serial, std::move(label));
}

DispatchQueue& DispatchQueue::global()
{
    // Never destroyed: its blocks may still be running while the process exits.
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Concurrent, "global"));
    return **queue;
}

DispatchQueue& DispatchQueue::mainQueue()
{
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Main, "main"));
    return **queue;
}

void DispatchQueue::async(std::function<void()> block)
{
    if (m_queue)
        m_queue->addOperationWithBlock(std::move(block));
    else
        RunLoop::main().post(std::move(block));
}

void DispatchQueue::waitUntilAllBlocksHaveRun()
{
    if (m_queue)
        m_queue->waitUntilAllOperationsAreFinished();
}

void DispatchQueue::sync(std::function<void()> block)
{
    // A concurrent queue runs the block right away on the calling thread, without going through
    // its operation queue.
    if (m_kind == Kind::Concurrent) {
        block();
        return;
    }
    // A block already running on this queue would wait for one that only this queue can run, e.g.
    // a serial queue's block calling sync on that same queue.
    if (m_kind == Kind::Main ? RunLoop::isMainThread() : NSOperationQueue::currentQueue() == m_queue.get())
        throw NamedException("NSInternalInconsistencyException",
                             "sync onto queue \"" + m_label + "\" from the queue itself would deadlock");

    // Waited for with a flag of our own rather than NSOperation::waitUntilFinished, so that the
    // main queue and the serial queues share one path.
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::exception_ptr error;
    };
    // This record is shared by the waiting caller and the posted block, so either one may be the
    // last to release it.
    auto completion = std::make_shared<Completion>();
    async([completion, block = std::move(block)] {
        std::exception_ptr error;
        try {
            block();
        } catch (...) {
            error = std::current_exception();
        }
        // done is set under the mutex so the waiter cannot test it between the store and the
        // notify and miss the wakeup.
        std::lock_guard lock(completion->mutex);
        completion->error = error;
        completion->done = true;
        completion->changed.notify_all();
    });
    std::unique_lock lock(completion->mutex);
    completion->changed.wait(lock, [&] { return completion->done; });
    if (completion->error)
        std::rethrow_exception(completion->error);
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> block)
{
    if (m_kind == Kind::Main) {
        RunLoop::main().postAfter(seconds, std::move(block));
        return;
    }
    // The pending block keeps its queue alive, as a dispatch does: it will run.
    RunLoop::main().postAfter(seconds, [queue = shared_from_this(), block = std::move(block)]() mutable {
        // Handing the block over through async keeps a serial queue's order with its other blocks;
        // only the delay is timed by the main run loop.
        queue->async(std::move(block));
    });
}

void dispatchAsyncMain(std::function<void()> block)
{
    DispatchQueue::mainQueue().async(std::move(block));
}

} // namespace platform
