#pragma once

#include "RunLoopWaitSource.h"

#include <atomic>
#include <cstdint>
#include <functional>

union SDL_Event;

namespace platform {

// What the main run loop blocks on in the desktop program: SDL's event wait, which sleeps in the
// window system's connection until an event comes or the deadline passes, so an idle window
// costs no CPU. The events that arrive are handed to the host while the loop waits (on the main
// thread); wake() pushes an event of our own into SDL's queue, which SDL allows from any thread.
// Made by the window host once SDL's video is up; SDL must outlive its use.
class SDLEventWaitSource final : public RunLoopWaitSource {
public:
    using EventHandler = std::function<void(const SDL_Event&)>;
    // Called once for every event taken out of the queue in one wait, after the last one.
    using BatchEndHandler = std::function<void()>;

    SDLEventWaitSource(EventHandler handler, BatchEndHandler batchEnd);
    ~SDLEventWaitSource() override;

    void wait(std::optional<Duration> timeout) override;
    void wake() override;

    // Takes every event already queued without blocking and hands them on; false when there was none.
    bool dispatchPendingEvents();
    // Stops wake() from touching SDL (the host calls it before SDL shuts down).
    void close() { m_closed = true; }

    // How many times wait() has returned, and how many of those ran to the timeout without any
    // event or wake: an idle loop waits once per deadline, never in a tight loop.
    uint64_t waitCount() const { return m_waitCount; }
    uint64_t emptyWaitCount() const { return m_emptyWaitCount; }

private:
    // Hands one event on, or swallows our own wake-up; true when it was an event for the host.
    bool dispatch(const SDL_Event& event);

    EventHandler m_handler;
    BatchEndHandler m_batchEnd;
    uint32_t m_wakeEventType = 0;
    // One wake-up event in the queue is enough: later wakes merge into it until it is taken.
    std::atomic<bool> m_wakePending { false };
    std::atomic<bool> m_closed { false };
    uint64_t m_waitCount = 0;
    uint64_t m_emptyWaitCount = 0;
};

} // namespace platform
