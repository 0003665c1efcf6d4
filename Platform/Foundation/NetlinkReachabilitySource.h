#pragma once

#include "ReachabilitySource.h"

#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace platform {

// The machine's real connection state from the kernel's routing and link tables (rtnetlink): the
// internet counts as reachable when a default route (IPv4 or IPv6, main table) leaves through an
// interface that is up, running and not the loopback. While started, a thread of its own listens
// to the kernel's link and route change groups and reads the tables again after each burst of
// messages, so it needs no polling. A machine whose netlink socket cannot be opened reads as not
// reachable.
class NetlinkReachabilitySource : public ReachabilitySource {
public:
    NetlinkReachabilitySource() = default;
    ~NetlinkReachabilitySource() override;
    NetlinkReachabilitySource(const NetlinkReachabilitySource&) = delete;
    NetlinkReachabilitySource& operator=(const NetlinkReachabilitySource&) = delete;

    NetworkStatus currentStatus() override;
    void start(std::function<void(NetworkStatus)> onChange) override;
    void stop() override;

    // One reading of the kernel's tables; any thread.
    static NetworkStatus readStatus();
    // What the kernel's answers to a link dump and a route dump say, each given as the messages
    // it sent one after another: the reading readStatus does once it has them.
    static NetworkStatus statusFromDumps(std::span<const uint8_t> linkMessages, std::span<const uint8_t> routeMessages);

private:
    void listen(int socket, int wakeFd, NetworkStatus last);

    std::thread m_thread;
    int m_wakeFd = -1;
    std::function<void(NetworkStatus)> m_onChange;
};

} // namespace platform
