/*
 * Lets a new launch pass its URLs to an instance already running, over a Unix stream socket in a
 * folder that must be private to this user. A message is the magic, a 4-byte big-endian length of
 * what follows the header, the launch identifier as raw bytes, then each URL behind its own 4-byte
 * length. handOffToRunningInstance finds the paths, connects, encodes the message with as many of
 * the last URLs as fit, sends it and waits for one acknowledgement byte, within the timeout. Any
 * refusal along the way leaves the attempt at its defaults.
 */
#include "InstanceChannel.h"

#include "PrivateDirectory.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

void putLength(std::vector<uint8_t>& out, uint32_t value)
{
    // Big-endian: 258 is written as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

timeval timeValue(double seconds)
{
    // A zero timeval means no timeout to the socket options, so bad or non-positive values become
    // one millisecond.
    if (!std::isfinite(seconds) || seconds <= 0)
        seconds = 0.001;
    timeval value {};
    value.tv_sec = time_t(seconds);
    // 2.5 seconds gives 2 s and 500000 us.
    value.tv_usec = suseconds_t((seconds - double(value.tv_sec)) * 1e6);
    return value;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

double InstanceChannel::secondsFromEnvironment(const char* variable, double fallback)
{
    const char* text = std::getenv(variable);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // Text after the number, as in "2.5x", or a value outside (0, 3600] gives the fallback.
    if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
        return fallback;
    return seconds;
}

std::string InstanceChannel::newIdentifier()
{
    uint8_t bytes[identifierBytes] = {};
    size_t filled = 0;
    // getrandom may fill less than asked; it is called again for the rest, and again after a
    // signal.
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0)
            filled += size_t(n);
        else if (errno != EINTR)
            break;
    }
    if (filled < sizeof bytes) {
        // No random source: the time and the process still tell this launch from others.
        timeval now {};
        ::gettimeofday(&now, nullptr);
        // The microsecond time and the process id, their bytes copied over the identifier.
        const uint64_t mix[2] = { uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec), uint64_t(::getpid()) };
        std::memcpy(bytes, mix, sizeof bytes);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

bool InstanceChannel::isIdentifier(const std::string& text)
{
    if (text.size() != identifierBytes * 2)
        return false;
    for (char c : text) {
        // Lower-case digits only, as newIdentifier writes them.
        if (hexValue(c) < 0)
            return false;
    }
    return true;
}

InstanceChannel::Paths InstanceChannel::paths(const std::string& runtimeDirectory)
{
    const std::string runtime = withoutTrailingSlashes(runtimeDirectory);
    if (runtime.empty() || runtime[0] != '/') {
        Paths result;
        result.refusal = "no runtime directory (XDG_RUNTIME_DIR)";
        return result;
    }
    return pathsInFolder(runtime + "/" + folderName);
}

InstanceChannel::Paths InstanceChannel::pathsInFolder(const std::string& folder)
{
    Paths result;
    const std::string where = withoutTrailingSlashes(folder);
    if (where.empty() || where[0] != '/') {
        result.refusal = "no folder for the instance socket";
        return result;
    }
    result.folder = where;
    result.socketPath = result.folder + "/" + socketName;
    result.lockPath = result.folder + "/" + lockName;
    // sun_path must also hold the terminating NUL, hence the >=.
    if (result.socketPath.size() >= sizeof(sockaddr_un::sun_path))
        result.refusal = "the instance socket's path is too long for a socket address";
    return result;
}

std::string InstanceChannel::folderFromEnvironment()
{
    // As the temporary files' root: a runtime directory that is not this user's is no home.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status {};
    // Followed only when it is an existing directory owned by the effective user.
    if (runtime && runtime[0] == '/' && ::stat(runtime, &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid())
        return withoutTrailingSlashes(runtime) + "/" + folderName;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? withoutTrailingSlashes(tmp) : std::string("/tmp");
    // A TMPDIR of "/" gives "/tavric-1000" for user 1000, not "//tavric-1000".
    if (base == "/")
        base.clear();
    return base + "/tavric-" + std::to_string(::geteuid());
}

std::vector<uint8_t> InstanceChannel::encodeMessage(const std::vector<std::string>& urls, const std::string& identifier)
{
    if (!isIdentifier(identifier))
        return {};
    // The length is left 0 here and filled in once the message is complete.
    std::vector<uint8_t> message(magic, magic + 4);
    putLength(message, 0);
    for (size_t i = 0; i < identifierBytes; ++i)
        message.push_back(uint8_t(hexValue(identifier[2 * i]) << 4 | hexValue(identifier[2 * i + 1])));
    for (const std::string& url : urls) {
        // One URL too many makes the whole message empty, not a shortened one.
        if (url.size() > maximumMessageBytes || message.size() + 4 + url.size() > maximumMessageBytes)
            return {};
        putLength(message, uint32_t(url.size()));
        message.insert(message.end(), url.begin(), url.end());
    }
    const uint32_t rest = uint32_t(message.size() - headerBytes);
    for (int i = 0; i < 4; ++i)
        message[4 + size_t(i)] = uint8_t(rest >> (24 - 8 * i));
    return message;
}

std::vector<uint8_t> InstanceChannel::encodeMessageKeepingLast(const std::vector<std::string>& urls, const std::string& identifier,
                                                               size_t& kept)
{
    std::vector<std::string> last(urls);
    std::vector<uint8_t> message = encodeMessage(last, identifier);
    // Drops URLs from the front until the rest fit: with A too large, B and C are tried next. An
    // invalid identifier empties every attempt and leaves kept at 0.
    while (message.empty() && !last.empty()) {
        last.erase(last.begin());
        message = encodeMessage(last, identifier);
    }
    kept = last.size();
    return message;
}

uint32_t InstanceChannel::readLength(const uint8_t* bytes)
{
    // The reverse of putLength.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

int InstanceChannel::connect(const std::string& socketPath, double timeout)
{
    sockaddr_un address {};
    if (socketPath.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    // The size check above leaves room for the NUL copied with the path.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval limit = timeValue(timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved because close may change errno before the caller reads it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool InstanceChannel::handOver(int fd, const std::vector<uint8_t>& message, double timeout)
{
    const timeval limit = timeValue(timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    size_t sent = 0;
    while (sent < message.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error instead of SIGPIPE; a send of 0
        // bytes also fails.
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    uint8_t answer = 0;
    ssize_t n = 0;
    do {
        n = ::recv(fd, &answer, 1, 0);
    } while (n < 0 && errno == EINTR);
    // A timeout, a closed socket or any other byte counts as not handed over.
    return n == 1 && answer == acknowledgement;
}

InstanceChannel::Attempt InstanceChannel::handOffToRunningInstance(const std::string& folder,
                                                                   const std::vector<std::string>& urls,
                                                                   const std::string& identifier, double timeout)
{
    Attempt attempt;
    const Paths where = pathsInFolder(folder);
    // A folder that is not this user's alone could hold anyone's socket: the editor decides there.
    if (!where.refusal.empty() || !isPrivateDirectory(where.folder))
        return attempt;
    const int fd = connect(where.socketPath, timeout);
    if (fd < 0)
        return attempt;
    size_t kept = 0;
    const std::vector<uint8_t> message = encodeMessageKeepingLast(urls, identifier, kept);
    attempt.handedOver = !message.empty() && handOver(fd, message, timeout);
    ::close(fd);
    attempt.urlsHandedOver = kept;
    // Ten URLs of which seven fit give the notice "only the last 7 are handed over".
    if (kept < urls.size())
        attempt.notice = "the arguments exceed " + std::to_string(maximumMessageBytes) + " bytes; only the last "
            + std::to_string(kept) + " are handed over";
    return attempt;
}

} // namespace platform
