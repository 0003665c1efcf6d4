// The network monitor reads the kernel's link and route dumps (rtnetlink): whatever the messages
// hold (lengths that disagree, attributes and multipath hops cut short), reading them must never
// go past them. The input is the link dump, a 32-bit little-endian length first, then the route
// dump (the rest).
#include "NetlinkReachabilitySource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint32_t claimed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    const size_t linkSize = std::min<size_t>(claimed, size - 4);
    // Exact-size copies, so that the sanitizer sees a read past either dump.
    const std::vector<uint8_t> links(data + 4, data + 4 + linkSize);
    const std::vector<uint8_t> routes(data + 4 + linkSize, data + size);
    (void)platform::NetlinkReachabilitySource::statusFromDumps(links, routes);
    return 0;
}
