#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class NSOperationQueue;

// The stand-in for dispatch queues: serial queues with labels, one process-wide concurrent queue
// for background work, and the main queue, which is the main run loop.
//
// Deadlock rule for sync(): it waits for the block to run on the queue, so it must not be called
// where the queue cannot get to the block: on the main queue from the main thread, or on a serial
// queue from one of its own blocks. Both throw NamedException "NSInternalInconsistencyException"
// instead of hanging. sync() onto the main queue from a background thread needs the main thread to
// be running the loop (run(), runUntilIdle(), advance()) meanwhile.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Main, Serial, Concurrent };

    // A queue that runs its blocks one at a time, in the order given, on a background thread.
    // Destroying it waits for the blocks already given to it.
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
    // The process-wide concurrent queue, as wide as the machine's hardware concurrency.
    static DispatchQueue& global();
    // Blocks given to it run on the main thread through RunLoop::main().
    static DispatchQueue& mainQueue();

    void async(std::function<void()> block);
    // Runs the block on the queue and returns when it has run, rethrowing what it threw. On the
    // concurrent queue it runs on the calling thread, as nothing need come before it.
    void sync(std::function<void()> block);
    // Gives the block to the queue once `seconds` have passed on the clock. The delay is kept by
    // the main run loop (RunLoop::postAfter), so a test's virtual clock governs it. The queue
    // stays alive until the block has been given to it.
    void asyncAfter(double seconds, std::function<void()> block);
    // Returns once every block given to the queue so far, and any they gave to it meanwhile, has
    // run. Not for the main queue, whose blocks wait for the loop.
    void waitUntilAllBlocksHaveRun();

    const std::string& label() const { return m_label; }
    Kind kind() const { return m_kind; }

    DispatchQueue(Kind kind, std::string label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

private:
    const Kind m_kind;
    const std::string m_label;
    std::unique_ptr<NSOperationQueue> m_queue; // absent for the main queue
};

// DispatchQueue::mainQueue().async(block).
void dispatchAsyncMain(std::function<void()> block);

} // namespace platform
