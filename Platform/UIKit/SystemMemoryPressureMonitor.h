#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Sends the platform's memory warning (MemoryWarningMonitor::postMemoryWarning, the notification
// UIApplicationDidReceiveMemoryWarningNotification) when the system as a whole runs short of
// memory, as the tablet's system does; MemoryWarningMonitor beside it watches this process's own
// resident size against a limit, and either may warn.
//
// Where the kernel offers it, a pressure-stall trigger on /proc/pressure/memory ("some 150000
// 1000000": tasks stalled on memory for 150 ms within any second) wakes the monitor; the trigger's
// descriptor is watched by a FileDescriptorWatcher, so nothing polls. A kernel without pressure
// information, or one that refuses the trigger (unprivileged processes may only ask for windows
// of whole multiples of 2 s), gets the fallback: every 5 s on the main run loop, /proc/meminfo's
// MemAvailable is compared with MemTotal, and under 10 % is a shortage. However often the source
// reports, at most one warning goes out in 10 s (clock uptime).
//
// How the program uses it (main, after the application object exists):
//     SystemMemoryPressureMonitor::shared().start();
// and at the end (optional; the monitor stops with the process):
//     SystemMemoryPressureMonitor::shared().stop();
// Main thread only.
class SystemMemoryPressureMonitor {
public:
    static constexpr const char* pressureFile = "/proc/pressure/memory";
    static constexpr const char* pressureTrigger = "some 150000 1000000";
    static constexpr double availableMemoryPollInterval = 5;
    static constexpr double shortageFraction = 0.10;
    static constexpr double minimumWarningInterval = 10;

    // Where shortages come from. start() hands over the function to call, on the main thread,
    // at each one; false when the source cannot run.
    class Source {
    public:
        virtual ~Source() = default;
        virtual bool start(std::function<void()> shortage) = 0;
        virtual void stop() = 0;
        virtual std::string_view name() const = 0;
    };

    // The pressure-stall trigger on `path`; null (with a log line) when the kernel does not offer
    // one or refuses the trigger.
    static std::unique_ptr<Source> makePressureStallSource(const std::string& path = pressureFile);
    // The MemAvailable check; `readMeminfo` stands in for reading /proc/meminfo (tests).
    static std::unique_ptr<Source>
    makeAvailableMemorySource(std::function<std::optional<std::string>()> readMeminfo = nullptr);
    // Whether the text of /proc/meminfo shows a shortage (MemAvailable under 10 % of MemTotal);
    // null when it lacks either value.
    static std::optional<bool> isShortOfMemory(std::string_view meminfo);

    static SystemMemoryPressureMonitor& shared();

    // Starts with the pressure trigger where the kernel offers it, else the MemAvailable check.
    void start(const std::string& pressurePath = pressureFile);
    // Starts with the given source (tests inject one); false when it cannot run.
    bool startWithSource(std::unique_ptr<Source> source);
    void stop();
    bool isRunning() const { return m_source != nullptr; }
    // The running source's name ("pressure stall", "available memory"), empty when stopped.
    std::string_view sourceName() const;

private:
    SystemMemoryPressureMonitor() = default;
    void shortage();

    std::unique_ptr<Source> m_source;
    std::optional<double> m_lastWarning;
};

} // namespace platform
