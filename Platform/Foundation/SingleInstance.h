#pragma once

#include "FileDescriptorWatcher.h"
#include "InstanceChannel.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace platform {

class NSTimer;

// One editor per user's sessions, and one program per user: the first launch holds the editor
// lock and listens on a Unix socket, and a later launch hands its URLs to it and ends.
//
// The editor lock is a lock file beside the sessions (flock, exclusive), taken before the launch
// reads or writes anything of them and held for as long as this object lives, which is the
// program's whole run: a launch that cannot take it never becomes an editor beside the one that
// holds it. Where the socket is and what a later launch sends are InstanceChannel's (shared with
// the small launcher `tavric`, which tries the hand-over itself before it starts the editor).
//
// Claiming, under the instance lock beside the socket (so two launches at once take turns):
// - The editor lock is free: whoever held it is gone, so a socket at the path is stale and is
//   replaced. This launch is the first. When the channel's folder is not a private folder of
//   this user, or the socket's path is too long for an address, it stands alone with the lock,
//   with one log line.
// - The editor lock is held: the launch hands its URLs over, and when the running instance does
//   not take them (stopped, busy, its backlog full, not listening yet) it tries again, for as
//   long as the lock's holder lives, up to `busyTimeout` seconds in all; then it is Busy and
//   ends without touching the sessions. When the holder dies meanwhile, it claims as above.
// Every attempt carries the launch's hand-over identifier; the first instance opens the URLs
// of one identifier once, drops a repeat (answering it, so its sender ends), and drops an
// attempt whose sender had stopped waiting before it was read (that sender tries again or
// told its user that Tavric is busy).
//
// The first instance serves the socket from the main run loop (the descriptors are watched by a
// FileDescriptorWatcher, whose thread only posts readiness): a connection of another user
// (SO_PEERCRED) is closed at once, every connection has `readTimeout` seconds of the run loop's
// clock to send its whole message, and at most `maximumConnections` are read at a time: a new
// connection makes the oldest one give way, so that a program holding many silent connections
// cannot keep a launch, whose message is there as soon as it connects, waiting in the backlog.
// A message that is too long, truncated, malformed, or holds a URL that is not UTF-8 text with a
// scheme is refused: the connection is closed without an answer and one log line says why.
// Nothing a peer sends can end or stall the first instance.
//
// How the program uses it (main):
//     auto urls = LaunchArguments::urlsFromArguments(operands, currentDirectory);
//     auto options = SingleInstance::Options::fromEnvironment();
//     options.editorLockPath = ...;                  // beside the sessions
//     auto instance = SingleInstance::claim(urls, options);
//     if (instance->role() == SingleInstance::Role::HandedOff)
//         return 0;                                   // the first instance has the URLs
//     if (instance->role() == SingleInstance::Role::Busy)
//         ... say that Tavric is busy, return non-zero ...
//     ... set up the application and its window; open `urls` as this launch's own ...
//     instance->startServing(
//         [](const std::string& url) { /* delegate->application_openURL_options(app, url, {}) */ },
//         [&host] { host->raiseWindow(); });
//     ... run; `instance` lives until the program ends (its socket and its lock go with it).
// Main thread only.
class SingleInstance {
public:
    static constexpr size_t maximumMessageBytes = InstanceChannel::maximumMessageBytes;

    enum class Role {
        First, // holds the editor lock and listens: this launch is the program
        HandedOff, // a first instance took the URLs: this launch ends with status 0
        Alone, // holds the editor lock, but no channel could be had: the program, without one
        Busy, // another launch holds the lock and took no hand-over in time: this launch ends
    };

    struct Options {
        // The user's runtime directory, the channel being in its "tavric" folder; empty: none,
        // the launch stands alone (unless `channelFolder` is set).
        std::string runtimeDirectory;
        // The channel's folder itself, which takes the place of `runtimeDirectory`'s when set.
        std::string channelFolder;
        // Connections of other users are refused.
        uid_t allowedPeerUid = ::getuid();
        // Seconds (run loop clock) a connection has to send its whole message.
        double readTimeout = 5;
        size_t maximumConnections = 8;
        int backlog = 16;
        // Seconds of real time a later launch waits to connect, and then for the answer.
        double handOffTimeout = InstanceChannel::defaultHandOffTimeout;
        // Seconds of real time a later launch goes on trying while the editor lock's holder lives.
        double busyTimeout = InstanceChannel::defaultBusyTimeout;
        // The editor lock's file (made when missing; its folder must exist). Empty: "editor.lock"
        // beside the socket, or, without a runtime directory, no lock.
        std::string editorLockPath;
        // The identifier of this launch's hand-over (InstanceChannel::isIdentifier); empty: a new one.
        std::string handOverIdentifier;

        // The channel's folder as InstanceChannel finds it (in $XDG_RUNTIME_DIR, else in the
        // temporary folder), and the hand-over identifier and the
        // time-outs from the variables InstanceChannel names. The identifier's variable is
        // removed, so that no program this one starts passes it on.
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
    static std::vector<uint8_t> encodeMessage(const std::vector<std::string>& urls, const std::string& identifier)
    {
        return InstanceChannel::encodeMessage(urls, identifier);
    }
    // The identifier and the URLs of a whole message; false (with `reason` for the log) when it
    // is not one.
    static bool decodeMessage(const std::vector<uint8_t>& message, std::string& identifier, std::vector<std::string>& urls,
                              std::string& reason);

private:
    struct Connection {
        int fd = -1;
        FileDescriptorWatcher::Token token = 0;
        std::vector<uint8_t> buffer;
        std::shared_ptr<NSTimer> timer;
    };

    SingleInstance(Role role, std::string socketPath, Options options, int editorLock = -1);
    void acceptConnections();
    void readConnection(uint64_t id);
    void finishConnection(uint64_t id, const std::string& refusal);
    // Whether the identifier's URLs were opened already; remembers it when not.
    bool isRepeat(const std::string& identifier);

    const Role m_role;
    const std::string m_socketPath;
    const Options m_options;
    // The editor lock, held until this object goes (First and Alone).
    int m_editorLock = -1;
    int m_listenFd = -1;
    // The socket file's inode, so the destructor removes only its own socket.
    ino_t m_socketInode = 0;
    std::function<void(const std::string&)> m_openURL;
    std::function<void()> m_raiseWindow;
    std::unique_ptr<FileDescriptorWatcher> m_watcher;
    FileDescriptorWatcher::Token m_listenToken = 0;
    std::map<uint64_t, Connection> m_connections;
    uint64_t m_nextConnection = 1;
    // The identifiers of the latest hand-overs opened, oldest first; a launch's attempts come
    // within seconds of each other, so a few dozen are plenty.
    std::deque<std::string> m_openedIdentifiers;
};

} // namespace platform
