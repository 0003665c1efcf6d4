/*
 * Runs one of two shortage sources and turns their reports into rate-limited memory warnings.
 * PressureStallSource owns a descriptor already armed with a kernel trigger and reports each
 * priority wake-up on it. AvailableMemorySource reads meminfo text on a repeating timer and
 * reports when isShortOfMemory says so. start tries the pressure source first and falls back to
 * the timer. startWithSource stops whatever runs before starting the new source, and each report
 * goes to shortage(), which lets through at most one warning per minimumWarningInterval of clock
 * uptime.
 */
#include "SystemMemoryPressureMonitor.h"

#include "Clock.h"
#include "FileDescriptorWatcher.h"
#include "NSTimer.h"
#include "SystemLog.h"
#include "UIApplicationMemoryWarning.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view logCategory = "memory";

class PressureStallSource final : public SystemMemoryPressureMonitor::Source {
public:
    explicit PressureStallSource(int fd)
        : m_fd(fd)
    {
    }
    ~PressureStallSource() override
    {
        // The watcher goes first, so the descriptor is no longer watched when it is closed.
        stop();
        ::close(m_fd);
    }

    bool start(std::function<void()> shortage) override
    {
        // A second start replaces the watcher and its watch rather than adding one.
        stop();
        m_watcher = std::make_unique<FileDescriptorWatcher>();
        m_token = m_watcher->watch(m_fd, POLLPRI, [this, shortage = std::move(shortage)](short revents) {
            // An error or invalid descriptor ends the watch without a report; the source stays
            // installed, so isRunning remains true until stop().
            if (revents & (POLLERR | POLLNVAL)) {
                SystemLog::error(logCategory, "the memory pressure trigger ended");
                m_watcher->unwatch(m_token);
                return;
            }
            if (revents & POLLPRI)
                shortage();
        });
        // A zero token counts as a failed watch, which makes startWithSource fail and start fall
        // back to the timer.
        return m_token != 0;
    }
    void stop() override { m_watcher.reset(); }
    std::string_view name() const override { return "pressure stall"; }

private:
    int m_fd;
    std::unique_ptr<FileDescriptorWatcher> m_watcher;
    FileDescriptorWatcher::Token m_token = 0;
};

class AvailableMemorySource final : public SystemMemoryPressureMonitor::Source {
public:
    explicit AvailableMemorySource(std::function<std::optional<std::string>()> read)
        : m_read(std::move(read))
    {
    }
    ~AvailableMemorySource() override { stop(); }

    bool start(std::function<void()> shortage) override
    {
        stop();
        m_timer = NSTimer::scheduledTimerWithTimeInterval(
            SystemMemoryPressureMonitor::availableMemoryPollInterval, true,
            [read = m_read, shortage = std::move(shortage)](NSTimer&) {
                const auto meminfo = read();
                // A failed read, or text lacking either value, counts as no shortage.
                if (meminfo && SystemMemoryPressureMonitor::isShortOfMemory(*meminfo).value_or(false))
                    shortage();
            });
        // The timer needs nothing from the system, so this start never fails.
        return true;
    }
    void stop() override
    {
        if (m_timer)
            m_timer->invalidate();
        m_timer.reset();
    }
    std::string_view name() const override { return "available memory"; }

private:
    std::function<std::optional<std::string>()> m_read;
    std::shared_ptr<NSTimer> m_timer;
};

std::optional<std::string> readProcMeminfo()
{
    std::ifstream file("/proc/meminfo");
    // An unopenable file gives null, and the timer treats that as no shortage.
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The value in kB of a "Name:   1234 kB" line.
std::optional<uint64_t> meminfoValue(std::string_view meminfo, std::string_view name)
{
    size_t at = 0;
    while (at < meminfo.size()) {
        // A last line without a newline runs to the end of the text.
        const size_t end = std::min(meminfo.find('\n', at), meminfo.size());
        const std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        // Only an exact name followed by ':' matches: "Mem" does not match the "MemTotal:" line
        // because that line has 'T' at offset 3.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':')
            continue;
        std::string_view rest = line.substr(name.size() + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        uint64_t value = 0;
        // from_chars stops at the space before "kB": "MemTotal:  8000000 kB" gives 8000000.
        const auto [end2, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // The first line with the name decides; a value that is not a number gives null rather
        // than a search of later lines.
        if (error != std::errc() || end2 == rest.data())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<SystemMemoryPressureMonitor::Source>
SystemMemoryPressureMonitor::makePressureStallSource(const std::string& path)
{
    // Opened for writing because the trigger is written to this descriptor.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SystemLog::info(logCategory, "no memory pressure information (", path, "): ", std::strerror(errno));
        return nullptr;
    }
    // The kernel reads the trigger with its terminating NUL.
    if (::write(fd, pressureTrigger, std::strlen(pressureTrigger) + 1) < 0) {
        SystemLog::info(logCategory, "the kernel refused the memory pressure trigger: ", std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PressureStallSource>(fd);
}

std::unique_ptr<SystemMemoryPressureMonitor::Source>
SystemMemoryPressureMonitor::makeAvailableMemorySource(std::function<std::optional<std::string>()> readMeminfo)
{
    // A null reader means the real /proc/meminfo.
    return std::make_unique<AvailableMemorySource>(readMeminfo ? std::move(readMeminfo) : readProcMeminfo);
}

std::optional<bool> SystemMemoryPressureMonitor::isShortOfMemory(std::string_view meminfo)
{
    const auto total = meminfoValue(meminfo, "MemTotal");
    const auto available = meminfoValue(meminfo, "MemAvailable");
    // A zero total gives null, since no fraction of it can be judged.
    if (!total || !available || *total == 0)
        return std::nullopt;
    // With MemTotal 8000000 and MemAvailable 700000: 700000 < 0.10 × 8000000 = 800000, a shortage.
    return double(*available) < shortageFraction * double(*total);
}

SystemMemoryPressureMonitor& SystemMemoryPressureMonitor::shared()
{
    static SystemMemoryPressureMonitor monitor;
    return monitor;
}

void SystemMemoryPressureMonitor::start(const std::string& pressurePath)
{
    // A pressure source that exists but fails to start also leads to the fallback.
    if (auto source = makePressureStallSource(pressurePath); source && startWithSource(std::move(source)))
        return;
    startWithSource(makeAvailableMemorySource());
}

bool SystemMemoryPressureMonitor::startWithSource(std::unique_ptr<Source> source)
{
    // The old source is stopped even when the new one fails, so a failed call leaves the monitor
    // stopped.
    stop();
    if (!source || !source->start([this] { shortage(); }))
        return false;
    m_source = std::move(source);
    SystemLog::info(logCategory, "watching the system's memory through ", m_source->name());
    return true;
}

void SystemMemoryPressureMonitor::stop()
{
    if (m_source)
        m_source->stop();
    m_source.reset();
    // Forgetting the last warning lets the first shortage after a restart warn at once.
    m_lastWarning.reset();
}

std::string_view SystemMemoryPressureMonitor::sourceName() const { return m_source ? m_source->name() : ""; }

void SystemMemoryPressureMonitor::shortage()
{
    const double now = Clock::current()->uptime();
    // With a warning at uptime 100, a shortage at 105 is dropped and one at 110 warns, since 10 is
    // not under 10.
    if (m_lastWarning && now - *m_lastWarning < minimumWarningInterval)
        return;
    m_lastWarning = now;
    MemoryWarningMonitor::postMemoryWarning();
}

} // namespace platform
