/*
 * Holds the process-wide clock behind a mutex and implements the system and virtual clocks.
 * current() hands out a copy of the shared pointer taken under the lock, so a reader keeps its
 * clock alive even while setCurrent swaps in another.
 */
#include "Clock.h"

#include "Value.h"

#include <chrono>

namespace platform {

namespace {

struct CurrentClock {
    std::mutex mutex;
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};

// Never destroyed: worker threads may still read the clock while the process exits.
CurrentClock& currentClock()
{
    static CurrentClock* current = new CurrentClock;
    return *current;
}

} // namespace

std::shared_ptr<Clock> Clock::current()
{
    auto& current = currentClock();
    std::lock_guard lock(current.mutex);
    return current.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock)
{
    // nullptr installs a fresh system clock rather than leaving no clock to read.
    if (!clock)
        clock = std::make_shared<SystemClock>();
    auto& current = currentClock();
    std::lock_guard lock(current.mutex);
    // The old clock goes with the parameter, after the lock is released.
    current.clock.swap(clock);
}

double SystemClock::now() const
{
    using namespace std::chrono;
    double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
    // Unix seconds minus the reference date's Unix time give the seconds since the reference date.
    return unixSeconds - Date::referenceDateUnixTime;
}

double SystemClock::uptime() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

VirtualClock::VirtualClock(double now, double uptime)
    : m_now(now)
    , m_uptime(uptime)
{
}

double VirtualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

double VirtualClock::uptime() const
{
    std::lock_guard lock(m_mutex);
    return m_uptime;
}

void VirtualClock::advance(double seconds)
{
    // The negated test also drops zero and NaN.
    if (!(seconds > 0))
        return;
    std::lock_guard lock(m_mutex);
    m_now += seconds;
    m_uptime += seconds;
}

void VirtualClock::advanceTo(double uptime)
{
    std::lock_guard lock(m_mutex);
    // This also drops NaN; otherwise now() moves by the same step, e.g. uptime 1000 to 1002.5 adds
    // 2.5 to now().
    if (!(uptime > m_uptime))
        return;
    m_now += uptime - m_uptime;
    m_uptime = uptime;
}

void VirtualClock::setNow(double now)
{
    std::lock_guard lock(m_mutex);
    m_now = now;
}

} // namespace platform
