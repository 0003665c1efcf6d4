#include "RunLoop.h"

#include "Clock.h"
#include "NSTimer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <sys/prctl.h>
#include <utility>

namespace platform {

namespace {

double nonNegative(double seconds)
{
    return seconds > 0 ? seconds : 0; // NaN too
}

double uptime()
{
    return Clock::current()->uptime();
}

// The loop's own wait, for tests and headless use. A wake with no wait in progress is kept in the
// flag, so that a post arriving between the loop's last look at its queues and its call to wait()
// still ends that wait.
class ConditionVariableWaitSource final : public RunLoopWaitSource {
public:
    void wait(std::optional<Duration> timeout) override
    {
        std::unique_lock lock(m_mutex);
        auto woken = [this] { return m_woken; };
        if (timeout)
            m_condition.wait_for(lock, *timeout, woken);
        else
            m_condition.wait(lock, woken);
        m_woken = false;
    }

    void wake() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
        }
        m_condition.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_woken = false;
};

} // namespace

RunLoop::RunLoop()
    : m_defaultWaitSource(std::make_shared<ConditionVariableWaitSource>())
{
#if defined(PR_SET_TIMERSLACK)
    // The loop's thread wakes for display frames 60 times a second: the kernel's default slack
    // let each wake come up to 50 microseconds after its deadline, so two frames in a row were
    // as far apart as 16.72 ms. One nanosecond of slack is as little as the call takes.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

RunLoop& RunLoop::main()
{
    // Never destroyed: background threads may still post while the process exits.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

// Whichever thread runs the static initialisers is the main thread, even in a program that
// starts threads before it first touches the run loop.
[[maybe_unused]] static RunLoop& mainLoopAtStartup = RunLoop::main();

bool RunLoop::isMainThread()
{
    return std::this_thread::get_id() == main().m_thread;
}

void RunLoop::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_posts.push_back(Post { m_nextSequence++, std::move(task) });
    }
    wake();
}

void RunLoop::postAfter(double seconds, std::function<void()> task)
{
    double deadline = uptime() + nonNegative(seconds);
    {
        std::lock_guard lock(m_mutex);
        m_scheduled.emplace(Key { deadline, m_nextSequence++ }, Scheduled { std::move(task), nullptr });
    }
    wake();
}

std::shared_ptr<NSTimer> RunLoop::scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 std::function<void(NSTimer&)> block)
{
    interval = nonNegative(interval);
    if (repeats)
        interval = std::max(interval, NSTimer::minimumRepeatInterval);
    auto timer = std::make_shared<NSTimer>(NSTimer::Passkey {}, *this, interval, repeats, std::move(block));
    // Not yet shared with anyone: schedule() publishes these under the lock.
    timer->m_origin = uptime();
    timer->m_fireIndex = 1;
    schedule(timer, timer->m_origin + interval);
    return timer;
}

std::shared_ptr<NSTimer> RunLoop::scheduledTimerOnGrid(double origin, double interval, std::function<void(NSTimer&)> block)
{
    interval = std::max(nonNegative(interval), NSTimer::minimumRepeatInterval);
    auto timer = std::make_shared<NSTimer>(NSTimer::Passkey {}, *this, interval, true, std::move(block));
    const double now = uptime();
    if (!std::isfinite(origin) || origin > now)
        origin = now;
    // A fire that is due at this very moment (a timer started from the block of another on the
    // same grid) counts as passed: the first fire is a whole interval away at most, never now.
    constexpr double sameInstant = 1e-9;
    const double passed = std::floor((now - origin) / interval + sameInstant);
    timer->m_origin = origin;
    timer->m_fireIndex = uint64_t(passed) + 1;
    double first = origin + double(timer->m_fireIndex) * interval;
    while (first <= now)
        first = origin + double(++timer->m_fireIndex) * interval;
    schedule(timer, first);
    return timer;
}

void RunLoop::schedule(std::shared_ptr<NSTimer> timer, double deadline)
{
    {
        std::lock_guard lock(m_mutex);
        // Checked under the lock: invalidate() clears the flag before it takes the lock to
        // unschedule, so a timer is never left in the schedule after it was invalidated.
        if (!timer->isValid())
            return;
        uint64_t sequence = m_nextSequence++;
        timer->m_fireDate = deadline;
        timer->m_sequence = sequence;
        timer->m_scheduled = true;
        m_scheduled.emplace(Key { deadline, sequence }, Scheduled { {}, std::move(timer) });
    }
    wake();
}

std::shared_ptr<NSTimer> RunLoop::unscheduleTimer(NSTimer& timer)
{
    std::lock_guard lock(m_mutex);
    if (!timer.m_scheduled)
        return nullptr;
    timer.m_scheduled = false;
    auto it = m_scheduled.find(Key { timer.m_fireDate.load(), timer.m_sequence });
    if (it == m_scheduled.end())
        return nullptr;
    std::shared_ptr<NSTimer> released = std::move(it->second.timer);
    m_scheduled.erase(it);
    return released;
}

bool RunLoop::hasDueLocked(double now) const
{
    return !m_posts.empty() || (!m_scheduled.empty() && m_scheduled.begin()->first.deadline <= now);
}

bool RunLoop::takeDueLocked(double now, Item& item)
{
    bool timerDue = !m_scheduled.empty() && m_scheduled.begin()->first.deadline <= now;
    if (!m_posts.empty() && (!timerDue || m_posts.front().sequence < m_scheduled.begin()->first.sequence)) {
        item.task = std::move(m_posts.front().task);
        m_posts.pop_front();
        return true;
    }
    if (!timerDue)
        return false;
    auto node = m_scheduled.extract(m_scheduled.begin());
    item.deadline = node.key().deadline;
    item.task = std::move(node.mapped().task);
    item.timer = std::move(node.mapped().timer);
    if (item.timer)
        item.timer->m_scheduled = false;
    return true;
}

void RunLoop::fireTimer(const std::shared_ptr<NSTimer>& timer, double deadline)
{
    timer->fire();
    if (!timer->m_repeats) {
        timer->invalidate();
        return;
    }
    double now = uptime();
    double next;
    {
        std::lock_guard lock(m_mutex);
        // The next fire on the timer's grid that is after both this fire and now: a timer that fell
        // behind skips the fires it missed.
        uint64_t count = timer->m_fireIndex + 1;
        next = timer->m_origin + double(count) * timer->m_interval;
        if (next <= now) {
            count = uint64_t(std::floor((now - timer->m_origin) / timer->m_interval)) + 1;
            next = timer->m_origin + double(count) * timer->m_interval;
            while (next <= now || next <= deadline)
                next = timer->m_origin + double(++count) * timer->m_interval;
        }
        timer->m_fireIndex = count;
    }
    schedule(timer, next);
}

size_t RunLoop::runUntilIdle()
{
    size_t count = 0;
    while (true) {
        double now = uptime();
        Item item;
        {
            std::lock_guard lock(m_mutex);
            if (!takeDueLocked(now, item))
                break;
        }
        ++count;
        if (item.timer)
            fireTimer(item.timer, item.deadline);
        else if (item.task)
            item.task();
    }
    return count;
}

void RunLoop::advance(double seconds)
{
    seconds = nonNegative(seconds);
    auto clock = std::dynamic_pointer_cast<VirtualClock>(Clock::current());
    if (!clock) {
        runFor(seconds);
        return;
    }
    double end = clock->uptime() + seconds;
    runUntilIdle();
    while (Clock::current() == clock) {
        std::optional<double> next;
        {
            std::lock_guard lock(m_mutex);
            if (!m_scheduled.empty())
                next = m_scheduled.begin()->first.deadline;
        }
        if (!next || *next > end)
            break;
        clock->advanceTo(*next);
        runUntilIdle();
    }
    clock->advanceTo(end);
    runUntilIdle();
}

void RunLoop::runFor(double seconds)
{
    auto limit = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(nonNegative(seconds)));
    runUntilIdle();
    while (std::chrono::steady_clock::now() < limit) {
        waitForWork(limit, false);
        runUntilIdle();
    }
}

void RunLoop::run()
{
    while (true) {
        runUntilIdle();
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            stopping = std::exchange(m_stopRequested, false);
        }
        if (stopping) {
            // What was posted before stop() was posted before the flag was seen, so it is queued.
            runUntilIdle();
            return;
        }
        waitForWork(std::nullopt, true);
    }
}

void RunLoop::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    wake();
}

bool RunLoop::runOnce(double maxWaitSeconds)
{
    auto limit = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(nonNegative(maxWaitSeconds)));
    waitForWork(limit, false);
    return runUntilIdle() > 0;
}

void RunLoop::waitForWork(std::optional<std::chrono::steady_clock::time_point> limit, bool wakeOnStop)
{
    using namespace std::chrono;
    while (true) {
        std::shared_ptr<RunLoopWaitSource> source;
        std::optional<RunLoopWaitSource::Duration> timeout;
        {
            // The clock is read under the loop's lock; the clock never calls into the loop, so the
            // order loop-then-clock is the only one there is.
            std::lock_guard lock(m_mutex);
            if (wakeOnStop && m_stopRequested)
                return;
            double now = uptime();
            if (hasDueLocked(now))
                return;
            auto realNow = steady_clock::now();
            if (limit && realNow >= *limit)
                return;
            if (limit)
                timeout = *limit - realNow;
            // A deadline is converted to real time from the clock's reading; a virtual clock does
            // not move by itself, so the loop wakes, finds it still early, and waits again.
            if (!m_scheduled.empty()) {
                // Bounded so that a far deadline does not overflow the duration.
                double delay = std::clamp(m_scheduled.begin()->first.deadline - now, 0.0, 3600.0);
                auto untilDeadline = duration_cast<RunLoopWaitSource::Duration>(duration<double>(delay));
                if (!timeout || untilDeadline < *timeout)
                    timeout = untilDeadline;
            }
            source = m_waitSource;
        }
        // Outside the lock: the source may dispatch its own events, which post to the loop. A post
        // that arrives after the lock was let go wakes this same source, which keeps the wake.
        source->wait(timeout);
    }
}

void RunLoop::wake()
{
    std::shared_ptr<RunLoopWaitSource> source;
    {
        std::lock_guard lock(m_mutex);
        source = m_waitSource;
    }
    source->wake();
}

void RunLoop::setWaitSource(std::shared_ptr<RunLoopWaitSource> source)
{
    if (!source)
        source = m_defaultWaitSource;
    std::shared_ptr<RunLoopWaitSource> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_waitSource, std::move(source));
    }
    // A wait in progress on the old source ends, and the next one uses the new source.
    previous->wake();
}

size_t RunLoop::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_posts.size() + m_scheduled.size();
}

} // namespace platform
