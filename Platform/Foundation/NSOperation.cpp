/*
 * Implements an operation's life. The factories wrap a block into m_block. start() runs main()
 * once unless the operation was cancelled, takes the completion block under m_mutex and runs it
 * outside the lock, then sets m_done under the lock so that waitUntilFinished() wakes.
 * setQueuePriority() copies the queue's m_priorityChanged hook under the same mutex and calls it
 * outside, so the queue can move a waiting operation without this operation's lock held.
 */
#include "NSOperation.h"

namespace platform {

std::shared_ptr<NSOperation> NSOperation::blockOperationWithBlock(std::function<void()> block)
{
    auto operation = std::make_shared<NSOperation>();
    if (block)
        operation->m_block = [block = std::move(block)](NSOperation&) { block(); };
    return operation;
}

std::shared_ptr<NSOperation> NSOperation::blockOperationWithBlock(std::function<void(NSOperation&)> block)
{
    auto operation = std::make_shared<NSOperation>();
    operation->m_block = std::move(block);
    return operation;
}

void NSOperation::start()
{
    // The exchange lets exactly one thread through, even when several calls race.
    if (m_started.exchange(true))
        return;
    if (!m_cancelled) {
        m_executing = true;
        main();
        m_executing = false;
    }
    m_finished = true;

    std::function<void()> completion;
    {
        std::lock_guard lock(m_mutex);
        // Swapping leaves m_completionBlock empty, so the block is held only by this local from
        // here on.
        completion.swap(m_completionBlock);
    }
    if (completion)
        completion();
    completion = nullptr; // released before waiters wake, as the platform breaks cycles through it

    // Notified under the lock: a waiter may let go of the operation as soon as it sees m_done.
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_doneChanged.notify_all();
}

void NSOperation::main()
{
    if (m_block)
        m_block(*this);
}

void NSOperation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_completionBlock = std::move(block);
}

void NSOperation::setQueuePriority(NSOperationQueuePriority priority)
{
    // Setting the priority the operation already has returns without calling the queue's hook.
    if (m_priority.exchange(priority) == priority)
        return;
    std::function<void(NSOperation&)> moved;
    {
        std::lock_guard lock(m_mutex);
        moved = m_priorityChanged;
    }
    if (moved)
        moved(*this);
}

void NSOperation::waitUntilFinished()
{
    std::unique_lock lock(m_mutex);
    m_doneChanged.wait(lock, [this] { return m_done; });
}

} // namespace platform
