#pragma once

#include "NSTimer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// The platform's memory warning, posted on NSNotificationCenter::defaultCenter() with no object,
// on the main thread.
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification
    = "UIApplicationDidReceiveMemoryWarningNotification";

// Sends the memory warning on Linux, where nothing else does: a timer on the main run loop reads
// the process's resident memory (/proc/self/statm) and posts the warning when it passes the
// configured limit. It warns once per crossing: a process that stays above the limit is not told
// again until it has gone back below it, so caches dropped on the warning are not dropped over
// and over while the rest of the process is simply large.
class MemoryWarningMonitor {
public:
    static MemoryWarningMonitor& shared();

    // Posts the warning now: synchronously on the main thread, else on its next turn.
    static void postMemoryWarning();

    // The resident set size in bytes; null where /proc/self/statm cannot be read.
    static std::optional<uint64_t> residentMemoryBytes();

    // Watches every `pollInterval` seconds (main thread). A limit of 0 stops.
    void startWithLimit(uint64_t residentBytesLimit, double pollInterval = 2.0);
    void stop();
    bool isRunning() const { return m_timer != nullptr; }

    // Where the readings come from (tests); null goes back to /proc/self/statm.
    void setResidentMemoryReader(std::function<std::optional<uint64_t>()> reader);

    // One reading and, when it has just passed the limit, the warning. The timer calls it.
    void poll();

private:
    MemoryWarningMonitor() = default;

    std::shared_ptr<NSTimer> m_timer;
    uint64_t m_limit = 0;
    bool m_above = false;
    std::function<std::optional<uint64_t>()> m_reader;
};

} // namespace platform
