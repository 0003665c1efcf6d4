#pragma once

#include <functional>

namespace platform {
class NSOperationQueue;
}

// The process-wide queue of asynchronous write tasks: file writes (the compressed picture of a
// saved colour texture) that may finish after the caller has returned, each inside an application
// background task so that it can go on while the application is in the background. The
// application drains the queue when it terminates. The texture writer uses it directly; the
// session store's class operations forward to it.
class AsyncWriteTasks {
public:
    // The write-task queue, made on first use and kept for the life of the process. It sets no
    // limit of concurrent operations, so tasks may run side by side.
    static platform::NSOperationQueue& asyncWriteTasksQueue();
    // Runs the task on the write-task queue inside its own background task and returns at once.
    // The background task ends when the task has run or when its time expires, whichever comes
    // first; expiry does not stop the task. A task must capture only what it writes (pixels,
    // paths, plain values), never GL objects. An exception escaping the task is logged.
    static void startAsyncWriteTask(std::function<void()> task);
    // Blocks the caller until the write-task queue holds no operation. Not from a write task.
    static void waitForAllAsyncWriteTasksToFinish();
};
