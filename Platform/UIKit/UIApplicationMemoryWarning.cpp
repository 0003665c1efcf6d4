/*
 * Posts the memory warning when resident memory rises past a limit. startWithLimit schedules a
 * repeating timer whose ticks call poll, which takes a reading (from the test reader or
 * /proc/self/statm) and warns only on the tick it first exceeds the limit. stop zeroes the limit,
 * which poll treats as off.
 */
#include "UIApplicationMemoryWarning.h"

#include "NSNotificationCenter.h"
#include "RunLoop.h"

#include <fstream>
#include <unistd.h>

namespace platform {

MemoryWarningMonitor& MemoryWarningMonitor::shared()
{
    static MemoryWarningMonitor monitor;
    return monitor;
}

void MemoryWarningMonitor::postMemoryWarning()
{
    auto post = [] {
        NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidReceiveMemoryWarningNotification,
                                                                   nullptr);
    };
    // Observers run on the main thread either way: directly here, or queued on the main run loop.
    if (RunLoop::isMainThread())
        post();
    else
        RunLoop::main().post(post);
}

std::optional<uint64_t> MemoryWarningMonitor::residentMemoryBytes()
{
    // statm: total program size, then resident pages.
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    if (!(statm >> size >> resident))
        return std::nullopt;
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return std::nullopt;
    // statm counts pages, so 5000 resident pages of 4096 bytes give 20480000 bytes.
    return resident * uint64_t(pageSize);
}

void MemoryWarningMonitor::startWithLimit(uint64_t residentBytesLimit, double pollInterval)
{
    stop();
    if (residentBytesLimit == 0)
        return;
    m_limit = residentBytesLimit;
    // With the crossing state cleared, a process already above the new limit is warned on the
    // first poll.
    m_above = false;
    m_timer = NSTimer::scheduledTimerWithTimeInterval(pollInterval, true, [this](NSTimer&) { poll(); });
}

void MemoryWarningMonitor::stop()
{
    if (m_timer)
        m_timer->invalidate();
    m_timer = nullptr;
    m_limit = 0;
}

void MemoryWarningMonitor::setResidentMemoryReader(std::function<std::optional<uint64_t>()> reader)
{
    m_reader = std::move(reader);
}

void MemoryWarningMonitor::poll()
{
    if (m_limit == 0)
        return;
    auto resident = m_reader ? m_reader() : residentMemoryBytes();
    // A failed reading leaves m_above as it was and posts nothing.
    if (!resident)
        return;
    // With a limit of 100, readings of 90, 120, 130, 80 and 110 warn at 120 and at 110 only; a
    // reading equal to the limit counts as below it.
    bool above = *resident > m_limit;
    bool crossed = above && !m_above;
    m_above = above;
    if (crossed)
        postMemoryWarning();
}

} // namespace platform
