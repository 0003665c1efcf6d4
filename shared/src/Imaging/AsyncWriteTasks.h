#pragma once

#include <functional>
#include <memory>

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
    // limit of concurrent operations, so tasks may run side by side. A forked child makes a queue
    // of its own: the workers of its parent's did not come along.
    static platform::NSOperationQueue& asyncWriteTasksQueue();
    // Runs the task on the write-task queue inside its own background task and returns at once.
    // The background task ends when the task has run or when its time expires, whichever comes
    // first; expiry does not stop the task. A task must capture only what it writes (pixels,
    // paths, plain values), never GL objects. An exception escaping the task is logged and counts
    // as a failure of the task. The task joins the batch open on the calling thread, if any.
    static void startAsyncWriteTask(std::function<void()> task);
    // Blocks the caller until the write-task queue holds no operation. Not from a write task.
    static void waitForAllAsyncWriteTasksToFinish();
    // Called by a running write task whose write did not land: its batch then ends as failed.
    static void reportFailureOfCurrentTask();

    // The write tasks a thread starts while its batch is open, for a caller that must act once
    // every one of them has finished (a save that puts the files it wrote in place as a whole).
    // Opening a batch makes it the thread's open one until it is closed; batches nest. Closing
    // hands over what to run when the last of its tasks has finished, with whether all of them
    // ran to the end without a failure: it runs in that task's operation, before the operation
    // finishes, or in a task of its own when none is left; so waitForAllAsyncWriteTasksToFinish
    // covers it. A task that never runs (its operation cancelled) counts as failed. A batch
    // dropped without close() runs nothing.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void close(std::function<void(bool allSucceeded)> whenFinished);

        struct State;

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<State> m_outer;
        bool m_closed = false;
    };
};
