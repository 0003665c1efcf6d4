#pragma once

#include "FileDescriptorWatcher.h"
#include "InstanceChannel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace platform {

class NSTimer;

// One program per user: the first launch listens on a Unix socket, and a later launch hands its
// URLs to it and ends.
//
// Where the socket is and what a later launch sends are InstanceChannel's (shared with the small
// launcher `tavric`, which tries the hand-over itself before it starts the editor). Deciding who
// is first happens under the lock file beside the socket (flock), so two launches at the same
// time cannot both listen: the one that gets the lock tries to connect; a socket nobody accepts
// on is stale (a crashed first instance) and is replaced. Without a runtime directory, or when
// the socket's path is too long for an address, the launch stands alone, with one log line.
//
// The first instance serves the socket from the main run loop (the descriptors are watched by a
// FileDescriptorWatcher, whose thread only posts readiness): a connection of another user
// (SO_PEERCRED) is closed at once, every connection has `readTimeout` seconds of the run loop's
// clock to send its whole message, at most `maximumConnections` are read at a time (the rest
// wait in a listen backlog of `backlog`; beyond it the kernel refuses them), and a message that
// is too long, truncated, malformed, or holds a URL that is not UTF-8 text with a scheme is
// refused: the connection is closed without an answer and one log line says why. Nothing a peer
// sends can end or stall the first instance.
//
// How the program uses it (main):
//     auto urls = LaunchArguments::urlsFromArguments(operands, currentDirectory);
//     auto instance = SingleInstance::claim(urls, SingleInstance::Options::fromEnvironment());
//     if (instance->role() == SingleInstance::Role::HandedOff)
//         return 0;                                   // the first instance has the URLs
//     ... set up the application and its window; open `urls` as this launch's own ...
//     instance->startServing(
//         [](const std::string& url) { /* delegate->application_openURL_options(app, url, {}) */ },
//         [&host] { host->raiseWindow(); });
//     ... run; `instance` lives until the program ends (its socket goes with it).
// Main thread only.
class SingleInstance {
public:
    static constexpr size_t maximumMessageBytes = InstanceChannel::maximumMessageBytes;

    enum class Role {
        First, // listening: this launch is the program
        HandedOff, // a first instance took the URLs: this launch ends with status 0
        Alone, // no channel could be had: this launch is the program, without one
    };

    struct Options {
        // The user's runtime directory; empty: none, the launch stands alone.
        std::string runtimeDirectory;
        // Connections of other users are refused.
        uid_t allowedPeerUid = ::getuid();
        // Seconds (run loop clock) a connection has to send its whole message.
        double readTimeout = 5;
        size_t maximumConnections = 8;
        int backlog = 16;
        // Seconds of real time a later launch waits to connect, and then for the answer.
        double handOffTimeout = 5;

        // The runtime directory from $XDG_RUNTIME_DIR.
        static Options fromEnvironment();
    };

    // Decides this launch's role, listening or handing the URLs over as it decides. Never null.
    static std::unique_ptr<SingleInstance> claim(const std::vector<std::string>& urls, const Options& options);
    // The socket goes with the first instance (when it is still the one at the path).
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return m_role; }
    // Where the socket is (empty when standing alone).
    const std::string& socketPath() const { return m_socketPath; }

    // First instance: serves later launches from the main run loop from now on; each message's
    // URLs go to `openURL` in order, then `raiseWindow` runs (also for a message without URLs).
    // Nothing happens in the other roles.
    void startServing(std::function<void(const std::string& url)> openURL, std::function<void()> raiseWindow);
    // Connections being read now.
    size_t connectionCount() const { return m_connections.size(); }

    // The message a later launch sends for `urls`; empty when it would exceed maximumMessageBytes.
    static std::vector<uint8_t> encodeMessage(const std::vector<std::string>& urls)
    {
        return InstanceChannel::encodeMessage(urls);
    }
    // The URLs of a whole message; false (with `reason` for the log) when it is not one.
    static bool decodeMessage(const std::vector<uint8_t>& message, std::vector<std::string>& urls, std::string& reason);

private:
    struct Connection {
        int fd = -1;
        FileDescriptorWatcher::Token token = 0;
        std::vector<uint8_t> buffer;
        std::shared_ptr<NSTimer> timer;
    };

    SingleInstance(Role role, std::string socketPath, Options options);
    void listenForConnections();
    void acceptConnections();
    void readConnection(uint64_t id);
    void finishConnection(uint64_t id, const std::string& refusal);

    const Role m_role;
    const std::string m_socketPath;
    const Options m_options;
    int m_listenFd = -1;
    // The socket file's inode, so the destructor removes only its own socket.
    ino_t m_socketInode = 0;
    std::function<void(const std::string&)> m_openURL;
    std::function<void()> m_raiseWindow;
    std::unique_ptr<FileDescriptorWatcher> m_watcher;
    FileDescriptorWatcher::Token m_listenToken = 0;
    std::map<uint64_t, Connection> m_connections;
    uint64_t m_nextConnection = 1;
};

} // namespace platform
