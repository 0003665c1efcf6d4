#pragma once

#include <chrono>
#include <optional>

namespace platform {

// What the main run loop blocks on when nothing is due. The loop's own source is a condition
// variable (tests and headless use); the desktop window installs one that waits for SDL events
// and the network client one that polls its sockets, so that whatever the program waits for
// wakes the loop directly and no thread exists only to post a wake-up. Installed with
// RunLoop::setWaitSource().
class RunLoopWaitSource {
public:
    using Duration = std::chrono::steady_clock::duration;

    virtual ~RunLoopWaitSource() = default;

    // Called by the loop on its own thread, without the loop's lock held, when nothing is due.
    // Blocks until wake() is called, the timeout (never negative) has passed, or the source has
    // events of its own, which it may dispatch here before returning; those handlers run on the
    // main thread and may post, schedule or stop the loop. No timeout: until woken.
    // Returning early is always allowed: the loop checks what is due and calls wait() again.
    virtual void wait(std::optional<Duration> timeout) = 0;

    // Any thread, any number of times. Ends the current wait(), or when none is in progress makes
    // the next one return at once: the loop may decide to wait just before a post arrives, so a
    // wake must never be lost between that decision and the call. Wakes may be merged.
    virtual void wake() = 0;
};

} // namespace platform
