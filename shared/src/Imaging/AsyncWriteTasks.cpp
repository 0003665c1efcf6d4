#include "AsyncWriteTasks.h"

#include "BackgroundTaskHost.h"
#include "NSOperation.h"
#include "NSOperationQueue.h"
#include "SystemLog.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace {

void logTaskFailure(const char* what) noexcept
{
    try {
        platform::SystemLog::write(std::string("Asynchronous write task failed: ") + what);
    } catch (...) {
    }
}

} // namespace

platform::NSOperationQueue& AsyncWriteTasks::asyncWriteTasksQueue()
{
    // Deliberately never destroyed. Tasks may still be running when the process exits, and the
    // queue's destructor waits for them, which would hang exit paths (a termination that did not
    // drain it, an exit from a worker). The application drains it with
    // waitForAllAsyncWriteTasksToFinish when it terminates.
    static platform::NSOperationQueue* queue = [] {
        auto* made = new platform::NSOperationQueue;
        made->setName("Async write tasks");
        return made;
    }();
    return *queue;
}

void AsyncWriteTasks::startAsyncWriteTask(std::function<void()> task)
{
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
