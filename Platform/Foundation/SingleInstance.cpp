#include "SingleInstance.h"

#include "LaunchOperands.h"
#include "NSFileManager.h"
#include "NSTimer.h"
#include "SystemLog.h"
#include "UTF8Text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
    int release() { return std::exchange(m_fd, -1); }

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
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return startsWithURLScheme(url, 1);
}

std::string errorText(int err) { return std::strerror(err); }

} // namespace

SingleInstance::Options SingleInstance::Options::fromEnvironment()
{
    Options options;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        options.runtimeDirectory = runtime;
    return options;
}

SingleInstance::SingleInstance(Role role, std::string socketPath, Options options)
    : m_role(role)
    , m_socketPath(std::move(socketPath))
    , m_options(std::move(options))
{
}

bool SingleInstance::decodeMessage(const std::vector<uint8_t>& message, std::vector<std::string>& urls,
                                   std::string& reason)
{
    urls.clear();
    if (message.size() < headerBytes || std::memcmp(message.data(), InstanceChannel::magic, 4) != 0) {
        reason = "it is not a hand-over message";
        return false;
    }
    const uint32_t rest = readLength(message.data() + 4);
    if (rest > maximumMessageBytes - headerBytes) {
        reason = "it is longer than " + std::to_string(maximumMessageBytes) + " bytes";
        return false;
    }
    if (message.size() != headerBytes + rest) {
        reason = message.size() < headerBytes + rest ? "it ended before the message was complete"
                                                     : "it is not a hand-over message";
        return false;
    }
    size_t at = headerBytes;
    while (at < message.size()) {
        if (message.size() - at < 4) {
            reason = "it is not a hand-over message";
            return false;
        }
        const uint32_t length = readLength(message.data() + at);
        at += 4;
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
    return true;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::vector<std::string>& urls, const Options& options)
{
    auto alone = [&options](std::string_view why) {
        SystemLog::notice(logCategory, why, ": this launch stands alone");
        return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Alone, {}, options));
    };
    const InstanceChannel::Paths paths = InstanceChannel::paths(options.runtimeDirectory);
    if (!paths.refusal.empty())
        return alone(paths.refusal);
    const std::string& folder = paths.folder;
    const std::string& socketPath = paths.socketPath;
    if (!makePrivateDirectory(folder))
        return alone(folder + " is not a private folder of this user");

    Descriptor lock(::open(paths.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0 || retryOnEINTR([&] { return ::flock(lock.get(), LOCK_EX); }) != 0)
        return alone("cannot take the instance lock: " + errorText(errno));

    Descriptor client(InstanceChannel::connect(socketPath, options.handOffTimeout));
    if (client.get() >= 0) {
        ::close(lock.release());
        size_t kept = 0;
        const std::vector<uint8_t> message = InstanceChannel::encodeMessageKeepingLast(urls, kept);
        if (kept < urls.size())
            SystemLog::notice(logCategory, "the arguments exceed ", std::to_string(maximumMessageBytes),
                              " bytes; only the last ", std::to_string(kept), " are handed over");
        if (!InstanceChannel::handOver(client.get(), message, options.handOffTimeout))
            return alone("the running instance did not take the hand-over");
        SystemLog::info(logCategory, "handed ", std::to_string(urls.size()), " URLs to the running instance");
        return std::unique_ptr<SingleInstance>(new SingleInstance(Role::HandedOff, socketPath, options));
    }
    const int connectError = errno;
    if (connectError != ECONNREFUSED && connectError != ENOENT)
        return alone("cannot reach the running instance: " + errorText(connectError));
    if (connectError == ECONNREFUSED) {
        // Nobody accepts on it: its instance ended without removing it.
        if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
            return alone("cannot remove the stale instance socket: " + errorText(errno));
        SystemLog::notice(logCategory, "replaced a stale instance socket");
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Descriptor server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.get() < 0 || ::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(server.get(), std::max(1, options.backlog)) != 0)
        return alone("cannot listen on " + socketPath + ": " + errorText(errno));
    struct stat status {};
    ::lstat(socketPath.c_str(), &status);
    std::unique_ptr<SingleInstance> instance(new SingleInstance(Role::First, socketPath, options));
    instance->m_listenFd = server.release();
    instance->m_socketInode = status.st_ino;
    return instance;
}

SingleInstance::~SingleInstance()
{
    for (auto& [id, connection] : m_connections) {
        if (connection.timer)
            connection.timer->invalidate();
        if (m_watcher)
            m_watcher->unwatch(connection.token);
        ::close(connection.fd);
    }
    m_connections.clear();
    m_watcher.reset();
    if (m_listenFd < 0)
        return;
    ::close(m_listenFd);
    // Under the lock, so that a launch deciding right now sees either the socket or none.
    const std::string lockPath = parentDirectory(m_socketPath) + "/" + InstanceChannel::lockName;
    Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (lock.get() >= 0)
        retryOnEINTR([&] { return ::flock(lock.get(), LOCK_EX); });
    struct stat status {};
    if (::lstat(m_socketPath.c_str(), &status) == 0 && status.st_ino == m_socketInode)
        ::unlink(m_socketPath.c_str());
}

void SingleInstance::startServing(std::function<void(const std::string&)> openURL, std::function<void()> raiseWindow)
{
    if (m_role != Role::First || m_watcher)
        return;
    m_openURL = std::move(openURL);
    m_raiseWindow = std::move(raiseWindow);
    m_watcher = std::make_unique<FileDescriptorWatcher>();
    listenForConnections();
}

void SingleInstance::listenForConnections()
{
    if (m_listenToken || m_connections.size() >= m_options.maximumConnections)
        return;
    m_listenToken = m_watcher->watch(m_listenFd, POLLIN, [this](short) { acceptConnections(); });
}

void SingleInstance::acceptConnections()
{
    while (m_connections.size() < m_options.maximumConnections) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                SystemLog::error(logCategory, "accepting a later launch failed: ", errorText(errno));
            return;
        }
        ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != m_options.allowedPeerUid) {
            SystemLog::notice(logCategory, "refused a hand-over: the peer is another user (uid ",
                              std::to_string(peer.uid), ")");
            ::close(fd);
            continue;
        }
        const uint64_t id = m_nextConnection++;
        Connection& connection = m_connections[id];
        connection.fd = fd;
        connection.token = m_watcher->watch(fd, POLLIN, [this, id](short) { readConnection(id); });
        connection.timer = NSTimer::scheduledTimerWithTimeInterval(m_options.readTimeout, false, [this, id](NSTimer&) {
            finishConnection(id, "it sent no whole message within the time allowed");
        });
    }
    // At the limit: the rest wait in the backlog until a connection ends.
    m_watcher->unwatch(m_listenToken);
    m_listenToken = 0;
}

void SingleInstance::readConnection(uint64_t id)
{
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
    std::vector<std::string> urls;
    std::string reason;
    if (!decodeMessage(connection.buffer, urls, reason))
        return finishConnection(id, reason);
    // The socket's buffer is empty, so one byte always fits.
    [[maybe_unused]] ssize_t sent = ::send(connection.fd, &InstanceChannel::acknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    finishConnection(id, {});
    SystemLog::info(logCategory, "a later launch handed over ", std::to_string(urls.size()), " URLs");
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
    if (!refusal.empty())
        SystemLog::notice(logCategory, "refused a hand-over: ", refusal);
    if (found->second.timer)
        found->second.timer->invalidate();
    m_watcher->unwatch(found->second.token);
    ::close(found->second.fd);
    m_connections.erase(found);
    listenForConnections();
}

} // namespace platform
