#pragma once

#include <functional>

namespace platform {

// Whether the general internet connection can be reached; the numbers are the platform's.
enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// Where a reachability monitor reads the machine's connection state: the kernel (the default) or
// a stand-in that tests switch. currentStatus may be asked on the main thread at any time; after
// start, onChange is called (on any thread) with every status that differs from the one before,
// until stop returns. start and stop are called on the main thread, in pairs.
class ReachabilitySource {
public:
    virtual ~ReachabilitySource() = default;
    virtual NetworkStatus currentStatus() = 0;
    virtual void start(std::function<void(NetworkStatus)> onChange) = 0;
    virtual void stop() = 0;
};

} // namespace platform
