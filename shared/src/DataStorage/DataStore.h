#pragma once

#include <functional>

namespace platform {
class NSOperationQueue;
}

// The session store. Its class-level part is the process-wide queue of asynchronous write tasks,
// which lives in the imaging layer (AsyncWriteTasks) so that the texture writer below this layer
// can use it; these operations forward to it.
class DataStore {
public:
    static platform::NSOperationQueue& asyncWriteTasksQueue();
    static void startAsyncWriteTask(std::function<void()> task);
    static void waitForAllAsyncWriteTasksToFinish();
};
