#include "DataStore.h"

#include "AsyncWriteTasks.h"

#include <utility>

platform::NSOperationQueue& DataStore::asyncWriteTasksQueue()
{
    return AsyncWriteTasks::asyncWriteTasksQueue();
}

void DataStore::startAsyncWriteTask(std::function<void()> task)
{
    AsyncWriteTasks::startAsyncWriteTask(std::move(task));
}

void DataStore::waitForAllAsyncWriteTasksToFinish()
{
    AsyncWriteTasks::waitForAllAsyncWriteTasksToFinish();
}
