/*
 * Calls handlers on the main run loop when watched descriptors become ready, using one background
 * thread. Each round the thread builds a poll set from the wake eventfd plus every watch not yet
 * reported, and sleeps in poll(). On readiness it marks the watch reported and posts a task that
 * looks up the handler by token, calls it outside the mutex, then clears the flag and wakes the
 * thread so the descriptor rejoins the poll set. watch() and unwatch() change the map under the
 * mutex and write to the eventfd so the thread rebuilds its set.
 */
#include "FileDescriptorWatcher.h"

#include "RunLoop.h"
#include "SystemLog.h"

#include <map>
#include <mutex>
#include <vector>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

// Shared by the owner, the thread and posted tasks; the mutex guards the watches, nextToken and
// stopping.
struct FileDescriptorWatcher::Shared {
    struct Watch {
        int fd = -1;
        short events = 0;
        // Held by shared_ptr so a posted task can copy it and call it without the lock, even if
        // unwatch erases the entry meanwhile.
        std::shared_ptr<Handler> handler;
        // Reported and waiting for its handler: not polled until then.
        bool reported = false;
    };

    std::mutex mutex;
    std::map<Token, Watch> watches;
    // Starts at 1 so that 0 stays free as watch()'s failure value.
    Token nextToken = 1;
    bool stopping = false;
    int wakeFd = -1;

    void wakeThread() const
    {
        const uint64_t one = 1;
        // A full counter already wakes the poll; nothing is lost when this write fails.
        [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
};

FileDescriptorWatcher::FileDescriptorWatcher()
    : m_shared(std::make_shared<Shared>())
{
    // Non-blocking, so a write to a saturated counter fails instead of blocking, and the drain in
    // pollLoop never blocks.
    m_shared->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_shared->wakeFd < 0) {
        SystemLog::error("foundation", "cannot make the descriptor watcher's wake-up: errno ", std::to_string(errno));
        // No thread starts without the wake-up, so every later watch() returns 0.
        return;
    }
    m_thread = std::thread(&FileDescriptorWatcher::pollLoop, this);
}

FileDescriptorWatcher::~FileDescriptorWatcher()
{
    {
        std::lock_guard lock(m_shared->mutex);
        // Clearing the watches under the lock means a task already posted finds no token and
        // returns without calling a handler.
        m_shared->stopping = true;
        m_shared->watches.clear();
    }
    if (m_thread.joinable()) {
        m_shared->wakeThread();
        m_thread.join();
    }
    // Closed only after the join, because the thread polls this descriptor until it returns.
    if (m_shared->wakeFd >= 0)
        ::close(m_shared->wakeFd);
}

FileDescriptorWatcher::Token FileDescriptorWatcher::watch(int fd, short events, Handler handler)
{
    // Returns 0 when there is no thread, the descriptor is negative or the handler is empty.
    if (!m_thread.joinable() || fd < 0 || !handler)
        return 0;
    Token token = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        token = m_shared->nextToken++;
        m_shared->watches[token] = { fd, events, std::make_shared<Handler>(std::move(handler)), false };
    }
    m_shared->wakeThread();
    return token;
}

void FileDescriptorWatcher::unwatch(Token token)
{
    bool erased = false;
    {
        std::lock_guard lock(m_shared->mutex);
        erased = m_shared->watches.erase(token) > 0;
    }
    // The thread may be polling the descriptor, which the caller is about to close.
    if (erased)
        m_shared->wakeThread();
}

size_t FileDescriptorWatcher::watchCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->watches.size();
}

void FileDescriptorWatcher::pollLoop()
{
    const std::shared_ptr<Shared> shared = m_shared;
    std::vector<pollfd> fds;
    std::vector<Token> tokens;
    for (;;) {
        // Slot 0 is always the wake-up; tokens[0] is a placeholder so tokens[i] matches fds[i].
        fds.assign(1, pollfd { shared->wakeFd, POLLIN, 0 });
        tokens.assign(1, 0);
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping)
                return;
            for (const auto& [token, watch] : shared->watches) {
                if (watch.reported)
                    continue;
                fds.push_back({ watch.fd, watch.events, 0 });
                tokens.push_back(token);
            }
        }
        // A timeout of -1 sleeps until a descriptor is ready or wakeThread writes.
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            SystemLog::error("foundation", "the descriptor watcher's poll failed: errno ", std::to_string(errno));
            return;
        }
        if (fds[0].revents) {
            uint64_t count = 0;
            // Reading an eventfd resets its counter to zero, so the next poll sleeps again.
            [[maybe_unused]] ssize_t got = ::read(shared->wakeFd, &count, sizeof count);
        }
        std::lock_guard lock(shared->mutex);
        // Checked again because the destructor may have run while the poll slept.
        if (shared->stopping)
            return;
        for (size_t i = 1; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (!revents)
                continue;
            auto found = shared->watches.find(tokens[i]);
            // Unwatched while the poll ran: the descriptor may already be another one.
            if (found == shared->watches.end() || found->second.fd != fds[i].fd)
                continue;
            found->second.reported = true;
            const Token token = tokens[i];
            std::weak_ptr<Shared> weak = shared;
            // A weak reference, so a task that runs after the watcher is destroyed does nothing.
            RunLoop::main().post([weak, token, revents] {
                auto strong = weak.lock();
                if (!strong)
                    return;
                std::shared_ptr<Handler> handler;
                {
                    std::lock_guard lock(strong->mutex);
                    auto watch = strong->watches.find(token);
                    if (watch == strong->watches.end())
                        return;
                    // The handler is called outside the lock so it may call watch or unwatch,
                    // which take the mutex.
                    handler = watch->second.handler;
                }
                (*handler)(revents);
                {
                    std::lock_guard lock(strong->mutex);
                    // Looked up again because the handler may have unwatched its own token; then
                    // the flag is not cleared.
                    auto watch = strong->watches.find(token);
                    if (watch == strong->watches.end())
                        return;
                    watch->second.reported = false;
                }
                strong->wakeThread();
            });
        }
    }
}

} // namespace platform
