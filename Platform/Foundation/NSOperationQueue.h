#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class NSOperation;

// Runs operations on background worker threads, at most maxConcurrentOperationCount at a time.
// Ready operations start in order of queue priority, first added first among equals; a priority
// changed while an operation waits takes effect at once. Workers are
// started as work arrives, up to the maximum, and joined when the queue is destroyed.
//
// Destruction finishes the queue's work first: it lifts a suspension, waits for every operation
// added (cancelled ones finish at once, without running, but their completion blocks run) and
// joins the workers. An owner that wants pending work dropped cancels it first.
class NSOperationQueue {
public:
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    NSOperationQueue();
    ~NSOperationQueue();
    NSOperationQueue(const NSOperationQueue&) = delete;
    NSOperationQueue& operator=(const NSOperationQueue&) = delete;

    // The queue whose worker is running the calling thread, or nullptr.
    static NSOperationQueue* currentQueue();

    void setName(std::string name);
    std::string name() const;

    // -1 (or any negative count) means the default, the machine's hardware concurrency; 0 is taken as 1.
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // Queues the operation. An operation goes on one queue once: adding it again, or adding one
    // that already ran, throws NamedException "NSInvalidArgumentException".
    void addOperation(std::shared_ptr<NSOperation> operation);
    void addOperationWithBlock(std::function<void()> block);
    // Cancels every operation on the queue: waiting ones will not run, running ones see isCancelled().
    void cancelAllOperations();

    // A suspended queue starts no operation (running ones carry on) until resumed.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Operations added and not yet finished (waiting, running, or cancelled and not yet removed).
    size_t operationCount() const;
    // Blocks until operationCount() is 0. Never call it from the queue's own operations (it throws
    // NamedException "NSInternalInconsistencyException" rather than deadlock), nor while the queue
    // is suspended with work waiting.
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    static void moveWaitingOperation(State& state, NSOperation& operation);
    // Shared with the workers, so that a worker whose operation destroys the queue can finish safely.
    std::shared_ptr<State> m_state;
};

} // namespace platform
