#include "NSOperationQueue.h"

#include "NSOperation.h"
#include "NamedException.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct NSOperationQueue::State {
    std::atomic<NSOperationQueue*> owner { nullptr };

    mutable std::mutex mutex;
    std::condition_variable workChanged; // wakes workers
    std::condition_variable finished; // wakes waitUntilAllOperationsAreFinished

    std::string name;
    int maxConcurrent = defaultMaxConcurrentOperationCount;
    bool suspended = false;
    bool stopping = false;

    // Ordered by descending priority, then by the order operations were added.
    std::map<std::pair<int, uint64_t>, std::shared_ptr<NSOperation>> waiting;
    // Where each waiting operation stands in `waiting`, to move it when its priority changes.
    std::map<const NSOperation*, std::pair<int, uint64_t>> waitingKeys;
    std::vector<std::shared_ptr<NSOperation>> running;
    uint64_t nextSequence = 0;

    std::vector<std::thread> workers;
    size_t idleWorkers = 0; // workers not running an operation

    size_t width() const
    {
        if (maxConcurrent >= 1)
            return size_t(maxConcurrent);
        if (maxConcurrent == 0)
            return 1;
        return processorCount();
    }

    // Read once: the C library reads it from sysfs on every call, and the workers' wait asks.
    static size_t processorCount()
    {
        static const size_t count = std::max(1u, std::thread::hardware_concurrency());
        return count;
    }

    bool canStartLocked() const { return !suspended && !waiting.empty() && running.size() < width(); }
    bool shouldExitLocked() const { return stopping && waiting.empty(); }

    void startWorkersIfNeededLocked(const std::shared_ptr<State>& self);

    // Each worker holds the state alive: the queue may be destroyed by the operation it is running.
    static void workerLoop(std::shared_ptr<State> state);

    // The state of the queue whose worker this thread is.
    static thread_local State* current;
};

thread_local NSOperationQueue::State* NSOperationQueue::State::current = nullptr;

void NSOperationQueue::State::workerLoop(std::shared_ptr<State> state)
{
    current = state.get();
    std::unique_lock lock(state->mutex);
    while (true) {
        state->workChanged.wait(lock, [&] { return state->canStartLocked() || state->shouldExitLocked(); });
        if (!state->canStartLocked())
            break;
        auto node = state->waiting.extract(state->waiting.begin());
        std::shared_ptr<NSOperation> operation = std::move(node.mapped());
        state->waitingKeys.erase(operation.get());
        state->running.push_back(operation);
        --state->idleWorkers;
        lock.unlock();

        operation->start();

        lock.lock();
        ++state->idleWorkers;
        state->running.erase(std::find(state->running.begin(), state->running.end(), operation));
        lock.unlock();
        operation.reset(); // released outside the lock: its destructor may do anything
        lock.lock();
        if (state->waiting.empty() && state->running.empty())
            state->finished.notify_all();
        // Another worker may be waiting for a free slot, or for the queue to drain before exiting.
        state->workChanged.notify_all();
    }
    --state->idleWorkers;
    current = nullptr;
}

void NSOperationQueue::State::startWorkersIfNeededLocked(const std::shared_ptr<State>& self)
{
    // A stopping queue is drained by the workers it has: none of them exits while work waits.
    if (suspended || stopping)
        return;
    while (workers.size() < width() && idleWorkers < waiting.size()) {
        ++idleWorkers;
        workers.emplace_back(workerLoop, self);
    }
}

NSOperationQueue::NSOperationQueue()
    : m_state(std::make_shared<State>())
{
    m_state->owner = this;
}

NSOperationQueue::~NSOperationQueue()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->owner = nullptr;
        m_state->suspended = false;
        m_state->startWorkersIfNeededLocked(m_state);
        m_state->stopping = true;
        workers.swap(m_state->workers);
    }
    m_state->workChanged.notify_all();
    // Destroyed by one of its own operations: that operation is still running, so waiting here
    // could never end. The workers finish the work on their own, holding the state alive.
    bool fromOwnWorker = State::current == m_state.get();
    for (auto& worker : workers) {
        if (fromOwnWorker)
            worker.detach();
        else
            worker.join();
    }
}

NSOperationQueue* NSOperationQueue::currentQueue()
{
    return State::current ? State::current->owner.load() : nullptr;
}

void NSOperationQueue::setName(std::string name)
{
    std::lock_guard lock(m_state->mutex);
    m_state->name = std::move(name);
}

std::string NSOperationQueue::name() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->name;
}

void NSOperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->maxConcurrent = count < 0 ? defaultMaxConcurrentOperationCount : count;
        m_state->startWorkersIfNeededLocked(m_state);
    }
    m_state->workChanged.notify_all();
}

int NSOperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxConcurrent;
}

void NSOperationQueue::addOperation(std::shared_ptr<NSOperation> operation)
{
    if (!operation)
        return;
    if (operation->m_started || operation->m_enqueued.exchange(true))
        throw NamedException("NSInvalidArgumentException", "an operation can be added to a queue only once, before it runs");
    {
        std::lock_guard lock(operation->m_mutex);
        std::weak_ptr<State> weakState = m_state;
        operation->m_priorityChanged = [weakState](NSOperation& changed) {
            if (auto state = weakState.lock())
                moveWaitingOperation(*state, changed);
        };
    }
    {
        std::lock_guard lock(m_state->mutex);
        NSOperation* added = operation.get();
        int priority = static_cast<int>(added->queuePriority());
        std::pair key { -priority, m_state->nextSequence++ };
        m_state->waiting.emplace(key, std::move(operation));
        m_state->waitingKeys.emplace(added, key);
        m_state->startWorkersIfNeededLocked(m_state);
    }
    m_state->workChanged.notify_one();
}

void NSOperationQueue::moveWaitingOperation(State& state, NSOperation& operation)
{
    std::lock_guard lock(state.mutex);
    auto place = state.waitingKeys.find(&operation);
    if (place == state.waitingKeys.end())
        return;
    const int priority = -static_cast<int>(operation.queuePriority());
    if (place->second.first == priority)
        return;
    auto node = state.waiting.extract(place->second);
    place->second.first = priority;
    node.key() = place->second;
    state.waiting.insert(std::move(node));
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block)
{
    addOperation(NSOperation::blockOperationWithBlock(std::move(block)));
}

void NSOperationQueue::cancelAllOperations()
{
    std::lock_guard lock(m_state->mutex);
    for (auto& [key, operation] : m_state->waiting)
        operation->cancel();
    for (auto& operation : m_state->running)
        operation->cancel();
}

void NSOperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->suspended = suspended;
        m_state->startWorkersIfNeededLocked(m_state);
    }
    m_state->workChanged.notify_all();
}

bool NSOperationQueue::isSuspended() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->suspended;
}

size_t NSOperationQueue::operationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting.size() + m_state->running.size();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished()
{
    if (State::current == m_state.get())
        throw NamedException("NSInternalInconsistencyException",
                             "an operation waited for its own queue to finish, which would never happen");
    std::unique_lock lock(m_state->mutex);
    m_state->finished.wait(lock, [&] { return m_state->waiting.empty() && m_state->running.empty(); });
}

} // namespace platform
