/*
 * Decides at launch whether this process edits the sessions, hands its URLs to the instance
 * already running, waits for it, or stands alone, and then serves hand-overs as the first
 * instance. claim() serialises competing launches with an flock on the instance lock file and
 * tries the editor lock without waiting. If it gets that lock, it binds and listens on the Unix
 * socket unless another instance still accepts there. If another process holds the lock, it
 * retries hand-overs until busyTimeout runs out. After startServing(), each accepted connection is
 * watched and timed. readConnection() reads one framed message, decodeMessage() checks it, and the
 * URLs are opened once per identifier. The destructor removes the socket under the instance lock
 * and closes the editor lock last.
 */
#include "SingleInstance.h"

#include "LaunchOperands.h"
#include "NSFileManager.h"
#include "NSTimer.h"
#include "SystemLog.h"
#include "UTF8Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace platform {

namespace {

constexpr std::string_view logCategory = "instance";
constexpr size_t headerBytes = InstanceChannel::headerBytes;
constexpr size_t identifierBytes = InstanceChannel::identifierBytes;
// Connections taken in one turn of the run loop: a flood of them never holds the loop up for long.
constexpr int acceptsPerTurn = 64;
// Hand-over identifiers remembered, so that a repeat of one is not opened again.
constexpr size_t rememberedIdentifiers = 64;
// Seconds a later launch rests between attempts that failed at once (the running instance not
// listening yet), so that it does not spin while it waits.
constexpr double retryPause = 0.05;

// Closes the descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor to the caller without closing it, for when ownership passes to an
    // EditorLock or a SingleInstance.
    int release() { return std::exchange(m_fd, -1); }
    // Closes what is held before taking the new descriptor, so reset() with no argument just
    // closes.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

uint32_t readLength(const uint8_t* bytes) { return InstanceChannel::readLength(bytes); }

// Text with a scheme ("scheme:..."), valid UTF-8, without control characters: what can be
// opened. Anything else cannot have come from a launch of this program.
bool isAcceptableURL(const std::string& url)
{
    if (url.empty() || !isValidUTF8(url))
        return false;
    // Rejects C0 control bytes and DEL. Bytes from 0x80 up pass here because UTF-8 validity was
    // already checked.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return startsWithURLScheme(url, 1);
}

std::string errorText(int err) { return std::strerror(err); }

// The editor lock, taken without waiting.
struct EditorLock {
    enum class State {
        Taken, // `fd` holds it
        Held, // another process holds it
        Unusable, // no lock file, or it cannot be opened or locked (then `reason` says why)
    };
    State state = State::Unusable;
    int fd = -1;
    std::string reason;
};

EditorLock takeEditorLock(const std::string& path)
{
    EditorLock lock;
    // An empty path leaves the lock Unusable with no reason, so claim() logs nothing for it.
    if (path.empty())
        return lock;
    // O_NOFOLLOW refuses a symbolic link at the path. Unless the lock is taken, the Descriptor
    // closes the file on every return.
    Descriptor fd(retryOnEINTR([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); }));
    if (fd.get() < 0) {
        lock.reason = "cannot open the editor lock " + path + ": " + errorText(errno);
        return lock;
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, reported as Held. Any
    // other failure stays Unusable with a reason.
    if (retryOnEINTR([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK)
            lock.state = EditorLock::State::Held;
        else
            lock.reason = "cannot take the editor lock " + path + ": " + errorText(errno);
        return lock;
    }
    lock.state = EditorLock::State::Taken;
    lock.fd = fd.release();
    return lock;
}

std::string hexText(const uint8_t* bytes, size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // Two lowercase digits per byte, high nibble first: the byte 0x3c gives "3c", so the text
        // is twice as long as the input.
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string secondsText(double seconds)
{
    char text[32];
    // %g drops trailing zeros, so 5.0 prints as "5" and 0.25 as "0.25".
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

} // namespace

SingleInstance::Options SingleInstance::Options::fromEnvironment()
{
    Options options;
    options.channelFolder = InstanceChannel::folderFromEnvironment();
    options.handOffTimeout = InstanceChannel::secondsFromEnvironment(InstanceChannel::handOffTimeoutVariable, options.handOffTimeout);
    options.busyTimeout = InstanceChannel::secondsFromEnvironment(InstanceChannel::busyTimeoutVariable, options.busyTimeout);
    // The variable is removed whether or not it holds a valid identifier, so processes started
    // later do not inherit it. An invalid one is ignored and claim() makes a fresh one.
    if (const char* identifier = std::getenv(InstanceChannel::identifierVariable)) {
        if (InstanceChannel::isIdentifier(identifier))
            options.handOverIdentifier = identifier;
        ::unsetenv(InstanceChannel::identifierVariable);
    }
    return options;
}

SingleInstance::SingleInstance(Role role, std::string socketPath, Options options, int editorLock)
    : m_role(role)
    , m_socketPath(std::move(socketPath))
    , m_options(std::move(options))
    , m_editorLock(editorLock)
{
}

// Accepts only a whole message: magic, a length that matches the size exactly, the identifier,
// then URLs that are each a 4-byte length followed by the text. Any failure returns false with
// reason set and urls empty. On success the identifier comes back as hex text.
bool SingleInstance::decodeMessage(const std::vector<uint8_t>& message, std::string& identifier,
                                   std::vector<std::string>& urls, std::string& reason)
{
    urls.clear();
    identifier.clear();
    if (message.size() < headerBytes || std::memcmp(message.data(), InstanceChannel::magic, 4) != 0) {
        reason = "it is not a hand-over message";
        return false;
    }
    const uint32_t rest = readLength(message.data() + 4);
    // Checking rest against the limit minus the header keeps headerBytes + rest from overflowing.
    if (rest > maximumMessageBytes - headerBytes) {
        reason = "it is longer than " + std::to_string(maximumMessageBytes) + " bytes";
        return false;
    }
    // Fewer bytes than the length claims means the sender stopped early. More bytes means the
    // framing is wrong.
    if (message.size() != headerBytes + rest) {
        reason = message.size() < headerBytes + rest ? "it ended before the message was complete"
                                                     : "it is not a hand-over message";
        return false;
    }
    if (message.size() < headerBytes + identifierBytes) {
        reason = "it is not a hand-over message";
        return false;
    }
    // Each URL costs four bytes more than its text: a 5-byte URL takes 9 bytes, its length first.
    size_t at = headerBytes + identifierBytes;
    while (at < message.size()) {
        if (message.size() - at < 4) {
            reason = "it is not a hand-over message";
            return false;
        }
        const uint32_t length = readLength(message.data() + at);
        at += 4;
        // The length is compared with what remains, not at + length with the size, so a huge
        // length cannot wrap the sum.
        if (length > message.size() - at) {
            reason = "it is not a hand-over message";
            return false;
        }
        std::string url(reinterpret_cast<const char*>(message.data() + at), length);
        at += length;
        if (!isAcceptableURL(url)) {
            reason = "it holds something that is not a URL in UTF-8";
            urls.clear();
            return false;
        }
        urls.push_back(std::move(url));
    }
    identifier = hexText(message.data() + headerBytes, identifierBytes);
    return true;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::vector<std::string>& urls, const Options& given)
{
    Options options = given;
    // An identifier carried over from the environment is kept, so the running instance can
    // recognise a repeat of the same hand-over.
    if (!InstanceChannel::isIdentifier(options.handOverIdentifier))
        options.handOverIdentifier = InstanceChannel::newIdentifier();
    const InstanceChannel::Paths paths = options.channelFolder.empty() ? InstanceChannel::paths(options.runtimeDirectory)
                                                                        : InstanceChannel::pathsInFolder(options.channelFolder);
    // A non-empty refusal, or a folder that cannot be made private, means no channel: the launch
    // can only edit alone or wait.
    std::string noChannel = paths.refusal;
    if (noChannel.empty() && !makePrivateDirectory(paths.folder))
        noChannel = paths.folder + " is not a private folder of this user";
    // The editor lock goes into the channel folder only when that folder is usable. With neither a
    // folder nor a given path, the path stays empty and the lock is Unusable.
    if (options.editorLockPath.empty() && noChannel.empty())
        options.editorLockPath = paths.folder + "/editor.lock";
    const std::string& socketPath = paths.socketPath;
    size_t kept = 0;
    // Encoded once for every attempt. kept counts the URLs that fit, taken from the end of the
    // list.
    const std::vector<uint8_t> message = InstanceChannel::encodeMessageKeepingLast(urls, options.handOverIdentifier, kept);

    auto make = [&options](Role role, std::string path, int lock = -1) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(role, std::move(path), options, lock));
    };
    auto alone = [&](std::string_view why, int lock) {
        SystemLog::notice(logCategory, why, ": this launch stands alone");
        return make(Role::Alone, {}, lock);
    };
    // One attempt at handing the URLs over; true when the running instance took them.
    auto handOver = [&](double timeout) {
        Descriptor client(InstanceChannel::connect(socketPath, timeout));
        if (client.get() < 0)
            return false;
        if (!InstanceChannel::handOver(client.get(), message, timeout))
            return false;
        if (kept < urls.size())
            SystemLog::notice(logCategory, "the arguments exceed ", std::to_string(maximumMessageBytes), " bytes; only the last ",
                              std::to_string(kept), " were handed over");
        SystemLog::info(logCategory, "handed ", std::to_string(kept), " URLs to the running instance");
        return true;
    };

    const auto start = std::chrono::steady_clock::now();
    auto secondsLeft = [&] {
        // For example, with busyTimeout 10 and 3.5 s gone, 6.5 is left. It goes negative once the
        // time is past.
        return options.busyTimeout - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    bool saidWaiting = false;
    for (;;) {
        // Deciding who is first happens under the instance lock, so two launches at once take turns.
        Descriptor instanceLock;
        // Taken with a blocking flock, so a concurrent launch waits here. Once it fails, the
        // launch has no channel and later turns skip it.
        if (noChannel.empty()) {
            instanceLock.reset(::open(paths.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (instanceLock.get() < 0 || retryOnEINTR([&] { return ::flock(instanceLock.get(), LOCK_EX); }) != 0)
                noChannel = "cannot take the instance lock: " + errorText(errno);
        }
        EditorLock editor = takeEditorLock(options.editorLockPath);
        // Taken and Unusable both lead to editing. Only Held sends the launch to hand over or
        // wait.
        if (editor.state != EditorLock::State::Held) {
            if (!editor.reason.empty())
                SystemLog::error(logCategory, editor.reason, "; this launch edits without it");
            // Stands alone with whatever the editor lock gave, which may be -1.
            if (!noChannel.empty())
                return alone(noChannel, editor.fd);
            Descriptor lock(editor.fd);
            // Whoever held the lock is gone. A socket that still accepts belongs to an instance
            // editing other sessions (another data folder), which takes the URLs as before.
            Descriptor client(InstanceChannel::connect(socketPath, options.handOffTimeout));
            if (client.get() >= 0) {
                // Released before the hand-over, so other launches do not wait behind a hand-over
                // that takes up to handOffTimeout.
                instanceLock.reset();
                if (!InstanceChannel::handOver(client.get(), message, options.handOffTimeout))
                    return alone("the running instance did not take the hand-over", lock.release());
                SystemLog::info(logCategory, "handed ", std::to_string(kept), " URLs to the running instance");
                // The editor lock this launch took is closed when lock goes out of scope, since a
                // launch that handed over edits nothing.
                return make(Role::HandedOff, socketPath);
            }
            // Copied at once, before unlink or logging can change errno.
            const int connectError = errno;
            // ENOENT means there is no socket, and ECONNREFUSED means a socket file with no
            // listener. Any other error stands alone.
            if (connectError != ECONNREFUSED && connectError != ENOENT)
                return alone("cannot reach the running instance: " + errorText(connectError), lock.release());
            if (connectError == ECONNREFUSED) {
                // Nobody accepts on it: its instance ended without removing it.
                if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
                    return alone("cannot remove the stale instance socket: " + errorText(errno), lock.release());
                SystemLog::notice(logCategory, "replaced a stale instance socket");
            }
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
            // Non-blocking, so accept4 in acceptConnections() returns EAGAIN when the backlog is
            // empty instead of holding up the run loop.
            Descriptor server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (server.get() < 0 || ::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                || ::listen(server.get(), std::max(1, options.backlog)) != 0)
                return alone("cannot listen on " + socketPath + ": " + errorText(errno), lock.release());
            // The inode is recorded so the destructor unlinks only this socket, not one another
            // instance later bound at the same path.
            struct stat status {};
            ::lstat(socketPath.c_str(), &status);
            // instanceLock is released on return, after the socket already listens, so the next
            // launch to take it finds the socket.
            std::unique_ptr<SingleInstance> instance = make(Role::First, socketPath, lock.release());
            instance->m_listenFd = server.release();
            instance->m_socketInode = status.st_ino;
            return instance;
        }
        // Another process edits the sessions: this launch hands over, or waits for it to answer
        // or to end; never does it start beside it.
        instanceLock.reset();
        // The timeout is what is left, capped by handOffTimeout and at least 1 ms. With 0.2 s left
        // and handOffTimeout 2, it is 0.2. With time run out, it is 0.001.
        if (noChannel.empty() && handOver(std::max(std::min(secondsLeft(), options.handOffTimeout), 0.001)))
            return make(Role::HandedOff, socketPath);
        if (secondsLeft() <= 0) {
            SystemLog::error(logCategory, "Tavric is busy: another instance edits the sessions and took no hand-over within ",
                             secondsText(options.busyTimeout), " s");
            return make(Role::Busy, socketPath);
        }
        if (!saidWaiting) {
            SystemLog::notice(logCategory, noChannel.empty()
                                  ? "the running instance did not take the hand-over yet; trying again while it runs"
                                  : "another instance edits the sessions; waiting for it to end");
            saidWaiting = true;
        }
        // The sleep is the smaller of the time left and retryPause, and never negative, so the
        // last turn ends close to the deadline.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(secondsLeft(), 0.0, retryPause)));
    }
}

SingleInstance::~SingleInstance()
{
    // Each timer is invalidated and each watch removed before the descriptor closes, so no
    // callback reaches a closed or freed connection.
    for (auto& [id, connection] : m_connections) {
        if (connection.timer)
            connection.timer->invalidate();
        if (m_watcher)
            m_watcher->unwatch(connection.token);
        ::close(connection.fd);
    }
    m_connections.clear();
    m_watcher.reset();
    // The editor lock goes last: until the socket is gone, a later launch hands over rather than
    // becoming the editor.
    Descriptor editorLock(m_editorLock);
    // Roles without a listening socket have nothing to remove. Their editor lock still closes on
    // return.
    if (m_listenFd < 0)
        return;
    ::close(m_listenFd);
    // Under the lock, so that a launch deciding right now sees either the socket or none.
    const std::string lockPath = parentDirectory(m_socketPath) + "/" + InstanceChannel::lockName;
    // Opened without O_CREAT. If the lock file is gone, the unlink goes ahead without the lock.
    Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (lock.get() >= 0)
        retryOnEINTR([&] { return ::flock(lock.get(), LOCK_EX); });
    struct stat status {};
    // A socket at the path with another inode belongs to a newer instance and is left alone.
    if (::lstat(m_socketPath.c_str(), &status) == 0 && status.st_ino == m_socketInode)
        ::unlink(m_socketPath.c_str());
}

void SingleInstance::startServing(std::function<void(const std::string&)> openURL, std::function<void()> raiseWindow)
{
    // Serves only as the first instance, and only once. A second call keeps the first callbacks.
    if (m_role != Role::First || m_watcher)
        return;
    m_openURL = std::move(openURL);
    m_raiseWindow = std::move(raiseWindow);
    m_watcher = std::make_unique<FileDescriptorWatcher>();
    // Runs acceptConnections() whenever the listening socket reports readable.
    m_listenToken = m_watcher->watch(m_listenFd, POLLIN, [this](short) { acceptConnections(); });
}

void SingleInstance::acceptConnections()
{
    // At most acceptsPerTurn connections per call. Connections still in the backlog are left for a
    // later call.
    for (int turn = 0; turn < acceptsPerTurn; ++turn) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted or aborted accept counts as a turn and moves on. EAGAIN ends the call
            // quietly, and other errors are logged.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                SystemLog::error(logCategory, "accepting a later launch failed: ", errorText(errno));
            return;
        }
        ucred peer {};
        socklen_t size = sizeof peer;
        // A failed SO_PEERCRED query is refused the same way as a peer of another user.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != m_options.allowedPeerUid) {
            SystemLog::notice(logCategory, "refused a hand-over: the peer is another user (uid ",
                              std::to_string(peer.uid), ")");
            ::close(fd);
            continue;
        }
        // At the limit the oldest gives way: a launch sends its message as it connects, so one
        // that waited in the backlog behind silent connections is read at once.
        if (m_connections.size() >= std::max<size_t>(m_options.maximumConnections, 1))
            finishConnection(m_connections.begin()->first, "it made way for a newer connection");
        // Ids only grow, so a callback for a finished connection finds nothing and returns.
        const uint64_t id = m_nextConnection++;
        Connection& connection = m_connections[id];
        connection.fd = fd;
        connection.token = m_watcher->watch(fd, POLLIN, [this, id](short) { readConnection(id); });
        // A one-shot timer per connection drops a peer that has not sent a whole message within
        // readTimeout.
        connection.timer = NSTimer::scheduledTimerWithTimeInterval(m_options.readTimeout, false, [this, id](NSTimer&) {
            finishConnection(id, "it sent no whole message within the time allowed");
        });
        // Read at once, since a launch sends as it connects and its data may already be waiting.
        readConnection(id);
    }
}

bool SingleInstance::isRepeat(const std::string& identifier)
{
    // A known identifier is not added again, so it keeps its place in the queue.
    if (std::find(m_openedIdentifiers.begin(), m_openedIdentifiers.end(), identifier) != m_openedIdentifiers.end())
        return true;
    m_openedIdentifiers.push_back(identifier);
    // Holds at most rememberedIdentifiers entries: the 65th new identifier pushes out the oldest.
    if (m_openedIdentifiers.size() > rememberedIdentifiers)
        m_openedIdentifiers.pop_front();
    return false;
}

void SingleInstance::readConnection(uint64_t id)
{
    // A watcher or timer callback may come after the connection was finished, so the id is looked
    // up each time.
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    for (;;) {
        // Never more than the message says it holds, so a peer cannot make the buffer grow.
        size_t wanted = headerBytes - std::min(headerBytes, connection.buffer.size());
        if (connection.buffer.size() >= headerBytes) {
            if (std::memcmp(connection.buffer.data(), InstanceChannel::magic, 4) != 0)
                return finishConnection(id, "it is not a hand-over message");
            const uint32_t rest = readLength(connection.buffer.data() + 4);
            if (rest > maximumMessageBytes - headerBytes)
                return finishConnection(id, "it is longer than " + std::to_string(maximumMessageBytes) + " bytes");
            wanted = headerBytes + rest - connection.buffer.size();
        }
        if (wanted == 0)
            break;
        const size_t before = connection.buffer.size();
        // Grows the buffer by the request, then trims it to what recv delivered, so a short read
        // leaves no stray bytes.
        connection.buffer.resize(before + wanted);
        const ssize_t n = ::recv(connection.fd, connection.buffer.data() + before, wanted, 0);
        connection.buffer.resize(before + size_t(std::max<ssize_t>(n, 0)));
        if (n == 0)
            return finishConnection(id, "it ended before the message was complete");
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return; // the rest comes later
            return finishConnection(id, "reading it failed: " + errorText(errno));
        }
    }
    std::string identifier;
    std::vector<std::string> urls;
    std::string reason;
    if (!decodeMessage(connection.buffer, identifier, urls, reason))
        return finishConnection(id, reason);
    // A launch that stopped waiting before its message was read tries again under the same
    // identifier, or has told its user that Tavric is busy: either way this one is not opened.
    uint8_t more = 0;
    // recv returning 0 means the peer has closed. A launch still waiting gives -1 with EAGAIN, or
    // the peeked byte, and goes on.
    if (::recv(connection.fd, &more, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        finishConnection(id, {});
        SystemLog::notice(logCategory, "dropped a hand-over whose launch stopped waiting for it");
        return;
    }
    // The socket's buffer is empty, so one byte always fits.
    [[maybe_unused]] ssize_t sent = ::send(connection.fd, &InstanceChannel::acknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The connection is closed before the callbacks run.
    finishConnection(id, {});
    if (isRepeat(identifier)) {
        SystemLog::notice(logCategory, "dropped a repeated hand-over: its URLs were opened already");
        return;
    }
    SystemLog::info(logCategory, "a later launch handed over ", std::to_string(urls.size()), " URLs");
    // Each URL is opened in message order. The window is raised once, even for a message with no
    // URLs.
    for (const std::string& url : urls) {
        if (m_openURL)
            m_openURL(url);
    }
    if (m_raiseWindow)
        m_raiseWindow();
}

void SingleInstance::finishConnection(uint64_t id, const std::string& refusal)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    // An empty refusal marks a completed hand-over and logs nothing. An unknown id is ignored.
    if (!refusal.empty())
        SystemLog::notice(logCategory, "refused a hand-over: ", refusal);
    if (found->second.timer)
        found->second.timer->invalidate();
    m_watcher->unwatch(found->second.token);
    ::close(found->second.fd);
    m_connections.erase(found);
}

} // namespace platform
