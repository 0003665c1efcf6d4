#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// Calls handlers on the main run loop when file descriptors become ready (readable, a priority
// event, a hang-up). The run loop's wait takes a single source (SDL's event wait in the window),
// so descriptors cannot be added to it; instead one thread of the watcher's own sleeps in poll()
// on every watched descriptor and posts each readiness to the main run loop. Everything else
// (reading, writing, closing) happens in the handler, on the main thread.
//
// A descriptor that has been reported is not polled again until its handler has run, so a
// descriptor that stays readable is reported once per handler call, not in a burst. An idle
// watcher uses no CPU and never wakes the run loop.
//
// Used by the single-instance socket and the system memory pressure trigger. Main thread only,
// except that the thread itself never touches a handler.
class FileDescriptorWatcher {
public:
    using Handler = std::function<void(short revents)>;
    using Token = uint64_t;

    FileDescriptorWatcher();
    // Stops the thread; no handler runs after this returns, even one already posted.
    ~FileDescriptorWatcher();
    FileDescriptorWatcher(const FileDescriptorWatcher&) = delete;
    FileDescriptorWatcher& operator=(const FileDescriptorWatcher&) = delete;

    // Watches `fd` for `events` (POLLIN, POLLPRI, ...; errors and hang-ups always count). The
    // caller keeps the descriptor open until it unwatches it. Returns 0 when the thread cannot run.
    Token watch(int fd, short events, Handler handler);
    // No handler of the token runs after this, including one already posted. Unknown tokens are
    // ignored, so a handler may unwatch its own token.
    void unwatch(Token token);
    size_t watchCount() const;

private:
    struct Shared;
    void pollLoop();

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace platform
