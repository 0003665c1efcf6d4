#pragma once

#include <atomic>
#include <functional>

namespace platform {

// A transfer the HTTP client is running. cancel() may be called from any thread; the transfer then
// ends with NSURLErrorCancelled soon after, unless it had already finished.
class HTTPTask {
public:
    explicit HTTPTask(std::function<void()> wake) : m_wake(std::move(wake)) { }

    void cancel()
    {
        m_cancelled = true;
        if (m_wake)
            m_wake();
    }
    bool isCancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled { false };
    const std::function<void()> m_wake;
};

} // namespace platform
