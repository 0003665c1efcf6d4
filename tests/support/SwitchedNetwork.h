#pragma once

#include "ReachabilitySource.h"

#include <functional>

namespace tavric::test {

// The connection as the test sets it: the monitor reads it, and a change reaches the monitor the
// way the kernel's listener delivers one.
class SwitchedNetwork : public platform::ReachabilitySource {
public:
    explicit SwitchedNetwork(platform::NetworkStatus initial = platform::NetworkStatus::ReachableViaWiFi)
        : status(initial)
    {
    }
    platform::NetworkStatus currentStatus() override { return status; }
    void start(std::function<void(platform::NetworkStatus)> onChange) override { report = std::move(onChange); }
    void stop() override { report = nullptr; }
    // Sets the status and, while some monitor listens, reports it.
    void change(platform::NetworkStatus now)
    {
        status = now;
        if (report)
            report(now);
    }

    platform::NetworkStatus status;
    std::function<void(platform::NetworkStatus)> report;
};

} // namespace tavric::test
