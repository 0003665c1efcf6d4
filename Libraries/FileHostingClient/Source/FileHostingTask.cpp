/*
 * Marks cancellation once, under the mutex, and runs the cancel handler after releasing it, so
 * that handler may lock the task's mutex again.
 */
#include "FileHostingTask.h"

FileHostingTask::FileHostingTask() = default;
FileHostingTask::~FileHostingTask() = default;

void FileHostingTask::cancel()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        handler = std::move(m_cancelHandler);
    }
    if (handler)
        handler();
}

bool FileHostingTask::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}
