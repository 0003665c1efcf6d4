#pragma once

#include <memory>
#include <mutex>

namespace platform {

// The source of every time reading in the system: wall time for dates and a monotonic uptime for
// intervals and deadlines. The process has one current clock; the program uses the system's,
// tests install a VirtualClock and move it forward by hand, so a 60-second watchdog is tested in
// microseconds.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall time in seconds since 1 January 2001 00:00:00 UTC (the platform's reference date).
    // It may jump when the system time is set, so it is for dates, never for intervals.
    virtual double now() const = 0;
    // Monotonic seconds from an arbitrary origin; deadlines and intervals are measured on it.
    virtual double uptime() const = 0;

    // The process-wide clock (a SystemClock until another is set). Callers read it each time
    // rather than keeping it, so that a test's clock takes effect everywhere.
    static std::shared_ptr<Clock> current();
    // Installs the process-wide clock; nullptr goes back to the system clock.
    static void setCurrent(std::shared_ptr<Clock> clock);
};

// The system's clocks: std::chrono::system_clock for now(), steady_clock for uptime().
class SystemClock final : public Clock {
public:
    double now() const override;
    double uptime() const override;
};

// A clock that stands still until advanced. Both readings move together, by exactly the amount
// asked. Safe to read and advance from any thread.
class VirtualClock final : public Clock {
public:
    // 2023-03-08 20:26:40 UTC, and an uptime far from zero so that nothing relies on it starting there.
    static constexpr double defaultNow = 700'000'000.0;
    static constexpr double defaultUptime = 1000.0;

    explicit VirtualClock(double now = defaultNow, double uptime = defaultUptime);

    double now() const override;
    double uptime() const override;

    // Moves both readings forward; a negative amount is ignored (uptime never goes back).
    void advance(double seconds);
    // Moves uptime to exactly the given reading (and now() by the same amount), so that a
    // deadline computed on uptime is reached without rounding; earlier readings are ignored.
    void advanceTo(double uptime);
    // Sets the wall time alone, as a user changing the system date would.
    void setNow(double now);

private:
    mutable std::mutex m_mutex;
    double m_now;
    double m_uptime;
};

} // namespace platform
