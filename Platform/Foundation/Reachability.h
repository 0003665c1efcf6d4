#pragma once

#include "ReachabilitySource.h"

#include <functional>
#include <memory>

namespace platform {

// The network reachability monitor: the current status of the general internet connection, and,
// while its notifier runs, kReachabilityChangedNotification posted on the main thread after each
// change (the monitor is the sender). The state comes from a ReachabilitySource: the kernel's
// tables unless tests install another. Main thread only; the source may report from any thread.
class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    static constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

    // A monitor of the general internet connection on the installed source.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    static std::shared_ptr<Reachability> initWithSource(std::shared_ptr<ReachabilitySource> source);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    NetworkStatus currentReachabilityStatus() const;
    // Starting a running notifier, or stopping a stopped one, changes nothing.
    bool startNotifier();
    void stopNotifier();
    bool isNotifierRunning() const { return m_running; }

    // What reachabilityForInternetConnection builds its monitors on; null goes back to the kernel.
    using SourceFactory = std::function<std::shared_ptr<ReachabilitySource>()>;
    static void setSourceFactoryForTesting(SourceFactory factory);

private:
    explicit Reachability(std::shared_ptr<ReachabilitySource> source);

    std::shared_ptr<ReachabilitySource> m_source;
    bool m_running = false;
    // Changes reported by a notifier already stopped must not be posted: each start gets a new
    // generation and a posted change of an older one is dropped.
    std::shared_ptr<bool> m_generationAlive;
};

} // namespace platform
