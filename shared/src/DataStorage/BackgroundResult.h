#pragma once

#include "DispatchQueue.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Work whose result its owner takes back later on its own thread: a file read and decoded while
// the main thread uploads something else, a checkpoint file written while the first frame draws.
// The work goes to the process's concurrent queue; whoever comes first runs it, so when no worker
// has taken it by the time take() asks (the queue busy, the machine loaded), it runs on the
// caller's thread instead of being waited for. A worker of the queue blocked on the main thread
// therefore never holds the owner up. The work must capture only what it reads or writes (paths,
// bytes, objects that outlive the owner's wait), never GL objects.
//
// Dropping one that was not taken gives up work that has not started and waits for work that has.
template <class T>
class BackgroundResult {
public:
    explicit BackgroundResult(std::function<T()> work)
        : m_state(std::make_shared<State>())
    {
        m_state->work = std::move(work);
        platform::DispatchQueue::global().async([state = m_state] { state->runIfUnclaimed(); });
    }
    BackgroundResult(BackgroundResult&&) noexcept = default;
    BackgroundResult& operator=(BackgroundResult&& other) noexcept
    {
        if (this != &other) {
            abandon();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    BackgroundResult(const BackgroundResult&) = delete;
    BackgroundResult& operator=(const BackgroundResult&) = delete;
    ~BackgroundResult() { abandon(); }

    // The result, once: rethrows what the work threw.
    T take()
    {
        std::shared_ptr<State> state = std::exchange(m_state, nullptr);
        state->runIfUnclaimed();
        std::unique_lock lock(state->mutex);
        state->finished.wait(lock, [&] { return state->done; });
        if (state->error)
            std::rethrow_exception(state->error);
        return std::move(*state->value);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool claimed = false;
        bool done = false;
        std::function<T()> work;
        std::optional<T> value;
        std::exception_ptr error;

        void runIfUnclaimed()
        {
            {
                std::lock_guard lock(mutex);
                if (claimed)
                    return;
                claimed = true;
            }
            std::optional<T> result;
            std::exception_ptr thrown;
            try {
                result.emplace(work());
            } catch (...) {
                thrown = std::current_exception();
            }
            // What the work captured goes on the thread that ran it, before anyone is woken.
            work = nullptr;
            std::lock_guard lock(mutex);
            value = std::move(result);
            error = thrown;
            done = true;
            finished.notify_all();
        }
    };

    void abandon()
    {
        if (!m_state)
            return;
        std::unique_lock lock(m_state->mutex);
        if (!m_state->claimed) {
            m_state->claimed = true;
            m_state->done = true;
            m_state->work = nullptr;
        }
        m_state->finished.wait(lock, [&] { return m_state->done; });
        // A result nobody took goes here, on the owner's thread, not on a worker.
        std::optional<T> dropped;
        dropped.swap(m_state->value);
        lock.unlock();
        m_state.reset();
    }

    std::shared_ptr<State> m_state;
};
