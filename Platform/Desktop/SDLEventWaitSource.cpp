#include "SDLEventWaitSource.h"

#include "SystemLog.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <climits>

namespace platform {

SDLEventWaitSource::SDLEventWaitSource(EventHandler handler, BatchEndHandler batchEnd)
    : m_handler(std::move(handler))
    , m_batchEnd(std::move(batchEnd))
{
    m_wakeEventType = SDL_RegisterEvents(1);
    if (m_wakeEventType == uint32_t(-1))
        SystemLog::error("desktop", "SDL has no user event left for waking the run loop");
}

SDLEventWaitSource::~SDLEventWaitSource() = default;

bool SDLEventWaitSource::dispatch(const SDL_Event& event)
{
    if (event.type == m_wakeEventType) {
        m_wakePending = false;
        return false;
    }
    if (m_handler)
        m_handler(event);
    return true;
}

bool SDLEventWaitSource::dispatchPendingEvents()
{
    bool any = false;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        any = dispatch(event) || any;
    if (any && m_batchEnd)
        m_batchEnd();
    return any;
}

void SDLEventWaitSource::wait(std::optional<Duration> timeout)
{
    // SDL counts whole milliseconds: a deadline is rounded up, since waking before it would only
    // bring the loop straight back here, spinning until the deadline.
    int milliseconds = -1;
    if (timeout) {
        const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
        milliseconds = rounded > INT_MAX ? INT_MAX : int(rounded);
    }
    SDL_Event event;
    bool any = false;
    const int got = milliseconds < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, milliseconds);
    if (got) {
        any = dispatch(event);
        // Everything that came with it goes out in the same turn, so that motion events queued
        // together reach the views as one touch event with coalesced samples.
        while (SDL_PollEvent(&event))
            any = dispatch(event) || any;
        if (any && m_batchEnd)
            m_batchEnd();
    }
    ++m_waitCount;
    if (!got)
        ++m_emptyWaitCount;
}

void SDLEventWaitSource::wake()
{
    if (m_closed || m_wakeEventType == uint32_t(-1))
        return;
    if (m_wakePending.exchange(true))
        return;
    SDL_Event event {};
    event.type = m_wakeEventType;
    if (SDL_PushEvent(&event) != 1)
        m_wakePending = false;
}

} // namespace platform
