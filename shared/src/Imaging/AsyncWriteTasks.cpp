#include "AsyncWriteTasks.h"

#include "BackgroundTaskHost.h"
#include "NSOperation.h"
#include "NSOperationQueue.h"
#include "SystemLog.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <unistd.h>

namespace {

void logTaskFailure(const char* what) noexcept
{
    try {
        platform::SystemLog::error("imaging", "Asynchronous write task failed: ", what);
    } catch (...) {
    }
}

struct QueueOfProcess {
    pid_t process;
    platform::NSOperationQueue* queue;
};

// The batch the thread's next write tasks join.
thread_local std::shared_ptr<AsyncWriteTasks::Batch::State> openBatch;
// Set by the running task when its write did not land.
thread_local bool currentTaskFailed = false;

} // namespace

struct AsyncWriteTasks::Batch::State {
    std::mutex mutex;
    size_t unfinished = 0;
    bool closed = false;
    bool failed = false;
    std::function<void(bool)> whenFinished;

    void join()
    {
        std::lock_guard lock(mutex);
        ++unfinished;
    }
    // A task of the batch is done with (run, failed or dropped unrun); the last one of a closed
    // batch runs what the closer handed over.
    void leave(bool succeeded) noexcept
    {
        std::function<void(bool)> run;
        bool allSucceeded = false;
        {
            std::lock_guard lock(mutex);
            failed |= !succeeded;
            --unfinished;
            if (closed && unfinished == 0) {
                run = std::move(whenFinished);
                allSucceeded = !failed;
            }
        }
        try {
            if (run)
                run(allSucceeded);
        } catch (const std::exception& exception) {
            logTaskFailure(exception.what());
        } catch (...) {
            logTaskFailure("unknown exception");
        }
    }
};

AsyncWriteTasks::Batch::Batch()
    : m_state(std::make_shared<State>())
    , m_outer(openBatch)
{
    openBatch = m_state;
}

AsyncWriteTasks::Batch::~Batch()
{
    if (m_closed)
        return;
    openBatch = m_outer;
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->whenFinished = nullptr;
}

void AsyncWriteTasks::Batch::close(std::function<void(bool allSucceeded)> whenFinished)
{
    if (m_closed)
        return;
    m_closed = true;
    openBatch = m_outer;
    bool allSucceeded = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        if (m_state->unfinished > 0) {
            m_state->whenFinished = std::move(whenFinished);
            return;
        }
        allSucceeded = !m_state->failed;
    }
    // Every task has finished already: the follow-up stays off the caller's thread all the same.
    if (whenFinished)
        startAsyncWriteTask([whenFinished = std::move(whenFinished), allSucceeded] { whenFinished(allSucceeded); });
}

platform::NSOperationQueue& AsyncWriteTasks::asyncWriteTasksQueue()
{
    // Deliberately never destroyed. Tasks may still be running when the process exits, and the
    // queue's destructor waits for them, which would hang exit paths (a termination that did not
    // drain it, an exit from a worker). The application drains it with
    // waitForAllAsyncWriteTasksToFinish when it terminates. A forked child leaves its parent's
    // queue alone (it counts workers that are not in the child) and makes its own.
    static std::atomic<QueueOfProcess*> current { nullptr };
    const pid_t process = ::getpid();
    QueueOfProcess* known = current.load();
    while (!known || known->process != process) {
        auto* made = new QueueOfProcess { process, new platform::NSOperationQueue };
        made->queue->setName("Async write tasks");
        if (current.compare_exchange_strong(known, made)) {
            known = made;
            break;
        }
        delete made->queue;
        delete made;
    }
    return *known->queue;
}

void AsyncWriteTasks::startAsyncWriteTask(std::function<void()> task)
{
    if (std::shared_ptr<Batch::State> batch = openBatch) {
        // Leaves the batch when the task is let go of, whether it ran or was dropped unrun.
        struct Membership {
            std::shared_ptr<Batch::State> batch;
            bool succeeded = false;
            ~Membership()
            {
                if (batch)
                    batch->leave(succeeded);
            }
        };
        batch->join();
        auto membership = std::make_shared<Membership>();
        membership->batch = std::move(batch);
        task = [task = std::move(task), membership]() mutable {
            currentTaskFailed = false;
            if (task)
                task();
            membership->succeeded = !currentTaskFailed;
        };
    }
    // The application's background tasks, which live to the end of the process.
    const platform::BackgroundTaskHost* host = &platform::BackgroundTaskHost::current();

    // Shared by the expiry handler and the operation. Whichever comes first takes the identifier
    // and leaves BackgroundTaskInvalid behind, so the background task is ended exactly once.
    auto identifier = std::make_shared<std::atomic<platform::BackgroundTaskIdentifier>>(platform::BackgroundTaskInvalid);
    auto endBackgroundTask = [host, identifier] {
        host->endBackgroundTask(identifier->exchange(platform::BackgroundTaskInvalid));
    };
    identifier->store(host->beginBackgroundTaskWithExpirationHandler(endBackgroundTask));

    auto operation = platform::NSOperation::blockOperationWithBlock([task = std::move(task)]() mutable {
        try {
            if (task)
                task();
        } catch (const std::exception& exception) {
            logTaskFailure(exception.what());
        } catch (...) {
            logTaskFailure("unknown exception");
        }
        // What the task captured (the pixels of a whole picture) is freed before its background
        // task ends, not when the queue lets go of the operation.
        task = nullptr;
    });
    // Ended from the completion block, which runs right after the task on the same thread, so
    // that an operation cancelled before it ran still ends its background task.
    operation->setCompletionBlock(endBackgroundTask);
    try {
        asyncWriteTasksQueue().addOperation(std::move(operation));
    } catch (...) {
        endBackgroundTask();
        throw;
    }
}

void AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish()
{
    asyncWriteTasksQueue().waitUntilAllOperationsAreFinished();
}

void AsyncWriteTasks::reportFailureOfCurrentTask() { currentTaskFailed = true; }
