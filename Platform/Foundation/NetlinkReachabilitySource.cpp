#include "NetlinkReachabilitySource.h"

#include "SystemLog.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view logCategory = "network";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

int openRouteSocket(unsigned groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    // A dump that never ends (a kernel that stops answering) must not hang the caller.
    timeval timeout { 2, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Sends a dump request of `type` and hands every message of the answer to `handle`; false when the
// request or the answer failed.
template <typename Body, typename Handle>
bool dump(int fd, uint16_t type, const Body& body, uint32_t sequence, Handle handle)
{
    struct {
        nlmsghdr header;
        Body body;
    } request {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body = body;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return false;

    // On the heap for the dump's length: as a thread_local it was zeroed into every thread the
    // process ever started.
    constexpr size_t bufferSize = 32768;
    const auto storage = std::make_unique_for_overwrite<nlmsghdr[]>(bufferSize / sizeof(nlmsghdr));
    char* const buffer = reinterpret_cast<char*>(storage.get());
    for (;;) {
        sockaddr_nl from {};
        socklen_t fromLength = sizeof from;
        const ssize_t received
            = ::recvfrom(fd, buffer, bufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (from.nl_pid != 0) // only the kernel answers
            continue;
        long remaining = long(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_seq != sequence)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return true;
            if (message->nlmsg_type == NLMSG_ERROR)
                return false;
            handle(*message);
        }
    }
}

bool interfaceCarriesTraffic(unsigned flags)
{
    return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

// What the link and route messages of a dump say, read one message at a time: the links first,
// then the routes.
class RouteTables {
public:
    void readLink(const nlmsghdr& message)
    {
        if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
        m_linkFlags[link->ifi_index] = link->ifi_flags;
    }

    void readRoute(const nlmsghdr& message)
    {
        if (m_reachable || message.nlmsg_type != RTM_NEWROUTE || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0
            || route->rtm_type != RTN_UNICAST)
            return;
        uint32_t table = route->rtm_table;
        std::vector<int> interfaces;
        int length = int(RTM_PAYLOAD(&message));
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
                std::memcpy(&table, RTA_DATA(attribute), sizeof table);
            } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
                int index;
                std::memcpy(&index, RTA_DATA(attribute), sizeof index);
                interfaces.push_back(index);
            } else if (attribute->rta_type == RTA_MULTIPATH) {
                // Each hop of a multipath default route names its own interface.
                // RTNH_OK reads a hop's length before comparing it with what is left, so a hop
                // header must fit first.
                auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                int hopsLength = int(RTA_PAYLOAD(attribute));
                while (hopsLength >= int(sizeof(rtnexthop)) && RTNH_OK(hop, hopsLength)) {
                    interfaces.push_back(hop->rtnh_ifindex);
                    hopsLength -= int(RTNH_ALIGN(hop->rtnh_len));
                    hop = RTNH_NEXT(hop);
                }
            }
        }
        if (table != RT_TABLE_MAIN)
            return;
        for (const int index : interfaces) {
            const auto link = m_linkFlags.find(index);
            if (link != m_linkFlags.end() && interfaceCarriesTraffic(link->second))
                m_reachable = true;
        }
    }

    // A desktop cannot tell a Wi-Fi connection from any other; every connection counts as the
    // local network kind, never as the cellular one.
    NetworkStatus status() const { return m_reachable ? NetworkStatus::ReachableViaWiFi : NetworkStatus::NotReachable; }

private:
    std::map<int, unsigned> m_linkFlags;
    bool m_reachable = false;
};

} // namespace

NetworkStatus NetlinkReachabilitySource::readStatus()
{
    FileDescriptor fd(openRouteSocket(0));
    if (fd.get() < 0) {
        SystemLog::error(logCategory, "cannot open a routing socket: ", std::strerror(errno));
        return NetworkStatus::NotReachable;
    }
    RouteTables tables;
    ifinfomsg linkRequest {};
    linkRequest.ifi_family = AF_UNSPEC;
    if (!dump(fd.get(), RTM_GETLINK, linkRequest, 1, [&tables](const nlmsghdr& message) { tables.readLink(message); }))
        return NetworkStatus::NotReachable;
    rtmsg routeRequest {};
    routeRequest.rtm_family = AF_UNSPEC;
    if (!dump(fd.get(), RTM_GETROUTE, routeRequest, 2, [&tables](const nlmsghdr& message) { tables.readRoute(message); }))
        return NetworkStatus::NotReachable;
    return tables.status();
}

NetworkStatus NetlinkReachabilitySource::statusFromDumps(std::span<const uint8_t> linkMessages,
                                                         std::span<const uint8_t> routeMessages)
{
    RouteTables tables;
    // The messages are read in place, so they are copied to memory aligned as the kernel's are.
    const auto each = [](std::span<const uint8_t> bytes, const auto& handle) {
        std::vector<nlmsghdr> aligned((bytes.size() + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr));
        // Bounded by the copy's own size too, which lets the optimiser see that it fits.
        if (!bytes.empty())
            std::memcpy(aligned.data(), bytes.data(), std::min(bytes.size(), aligned.size() * sizeof(nlmsghdr)));
        long remaining = long(bytes.size());
        for (const nlmsghdr* message = aligned.data(); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
                return;
            handle(*message);
        }
    };
    each(linkMessages, [&tables](const nlmsghdr& message) { tables.readLink(message); });
    each(routeMessages, [&tables](const nlmsghdr& message) { tables.readRoute(message); });
    return tables.status();
}

NetlinkReachabilitySource::~NetlinkReachabilitySource() { stop(); }

NetworkStatus NetlinkReachabilitySource::currentStatus() { return readStatus(); }

void NetlinkReachabilitySource::start(std::function<void(NetworkStatus)> onChange)
{
    if (m_thread.joinable())
        return;
    FileDescriptor socket(openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE));
    if (socket.get() < 0) {
        SystemLog::error(logCategory, "cannot listen to routing changes: ", std::strerror(errno));
        return;
    }
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        SystemLog::error(logCategory, "cannot make a wake-up descriptor: ", std::strerror(errno));
        return;
    }
    m_onChange = std::move(onChange);
    m_wakeFd = wake.release();
    // The reading that later changes are compared with is taken before the thread listens, so
    // that a change in between is not lost.
    const NetworkStatus first = readStatus();
    m_thread = std::thread(&NetlinkReachabilitySource::listen, this, socket.release(), m_wakeFd, first);
}

void NetlinkReachabilitySource::stop()
{
    if (!m_thread.joinable())
        return;
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(m_wakeFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    m_thread.join();
    ::close(m_wakeFd);
    m_wakeFd = -1;
    m_onChange = nullptr;
}

void NetlinkReachabilitySource::listen(int socketFd, int wakeFd, NetworkStatus last)
{
    FileDescriptor socket(socketFd);
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        pollfd fds[2] = { { socket.get(), POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            SystemLog::error(logCategory, "waiting for routing changes failed: ", std::strerror(errno));
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & (POLLIN | POLLERR)))
            continue;
        // Drain the burst (an overrun, ENOBUFS, only means messages were lost: the tables are
        // read again below anyway).
        for (;;) {
            const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (received > 0 || (received < 0 && (errno == ENOBUFS || errno == EINTR)))
                continue;
            break;
        }
        const NetworkStatus now = readStatus();
        if (now != last) {
            last = now;
            m_onChange(now);
        }
    }
}

} // namespace platform
