#pragma once

#include "RunLoopWaitSource.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

class NSTimer;

// The main thread's run loop: posted tasks, delayed tasks, timers and display links all run here,
// one at a time, on the main thread. Any thread may post; only the main thread runs tasks.
//
// Every deadline is a reading of Clock::current()->uptime(). Tests install a VirtualClock and call
// advance(), which moves the clock from deadline to deadline and runs what falls due at each, so
// long delays and repeating timers play out exactly as in real time, only instantly. The desktop
// program calls run(), which waits on the installed RunLoopWaitSource (a condition variable unless
// the program installs another) until the next deadline or post.
//
// Order: posts run in posting order. Timers and delayed tasks run in order of deadline, those with
// equal deadlines in scheduling order. Between a due timer and a post, the one scheduled first
// runs first, so a delay of 0 runs after the posts already queued and before later ones.
//
// A task must not throw; an exception leaves runUntilIdle() (and run()) with the task consumed.
class RunLoop {
public:
    // The main run loop. The main thread is the thread that first calls this; the loop calls it
    // itself while the program initialises its statics, so that is the process's initial thread.
    static RunLoop& main();
    static bool isMainThread();

    // Runs the task on a later turn of the loop. Any thread.
    void post(std::function<void()> task);
    // Runs the task once `seconds` have passed on the clock (0 or less: as soon as possible,
    // after the posts already queued). Any thread.
    void postAfter(double seconds, std::function<void()> task);
    // A timer whose block runs after `interval` seconds, and every interval after that when it
    // repeats, until invalidated. Any thread.
    std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                            std::function<void(NSTimer&)> block);
    // A repeating timer whose fires fall on `origin` + n * `interval` (uptimes, the origin not
    // after now), from the first of them after now: timers that share a grid fire at the same
    // deadlines. Any thread.
    std::shared_ptr<NSTimer> scheduledTimerOnGrid(double origin, double interval, std::function<void(NSTimer&)> block);

    // Runs every task that is due now, including what those tasks post or schedule for now,
    // until nothing is due; returns how many ran. Time does not move. A task may call it again
    // (the nested call runs the tasks due after it).
    size_t runUntilIdle();
    // Lets `seconds` pass and runs what falls due on the way. With a VirtualClock the clock is
    // moved to each deadline in turn, with any other clock the loop runs for that long in real time.
    void advance(double seconds);
    // Runs the loop for `seconds` of real waiting, sleeping while nothing is due.
    void runFor(double seconds);

    // Runs until stop(): sleeps until the next deadline or post, runs what is due, and repeats.
    // It returns once the tasks posted before stop() have run. A stop() that comes before run()
    // makes the next run() return after one turn.
    void run();
    // Ends run(). Any thread.
    void stop();
    // Waits up to `maxWaitSeconds` of real time for something to fall due, runs everything due,
    // and tells whether anything ran.
    bool runOnce(double maxWaitSeconds);

    // Posts waiting to run plus scheduled timers and delayed tasks, due or not.
    size_t pendingCount() const;

    // Installs what run(), runFor() and runOnce() block on when nothing is due; nullptr goes back
    // to the loop's condition variable. Any thread: a wait in progress on the old source is woken
    // and the loop goes on with the new one. The loop keeps a reference to a source while it
    // waits on it, so the old one may be inside wait() a little after this returns.
    void setWaitSource(std::shared_ptr<RunLoopWaitSource> source);

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    friend class NSTimer;

    struct Key {
        double deadline;
        uint64_t sequence;
        auto operator<=>(const Key&) const = default;
    };
    struct Scheduled {
        std::function<void()> task; // a delayed post, or
        std::shared_ptr<NSTimer> timer; // a timer
    };
    struct Post {
        uint64_t sequence;
        std::function<void()> task;
    };
    struct Item {
        std::function<void()> task;
        std::shared_ptr<NSTimer> timer;
        double deadline = 0;
    };

    RunLoop();

    bool takeDueLocked(double now, Item& item);
    bool hasDueLocked(double now) const;
    void schedule(std::shared_ptr<NSTimer> timer, double deadline);
    void fireTimer(const std::shared_ptr<NSTimer>& timer, double deadline);
    // Takes the timer out of the schedule and hands back the loop's reference to it, for the
    // caller to release when it is done with the timer.
    std::shared_ptr<NSTimer> unscheduleTimer(NSTimer& timer);
    // Sleeps until something is due, the real-time limit passes, or (when asked) stop() is called.
    void waitForWork(std::optional<std::chrono::steady_clock::time_point> limit, bool wakeOnStop);
    // Wakes the installed source; called after the change that it should notice, outside the lock.
    void wake();

    const std::thread::id m_thread = std::this_thread::get_id();
    const std::shared_ptr<RunLoopWaitSource> m_defaultWaitSource;

    mutable std::mutex m_mutex;
    std::shared_ptr<RunLoopWaitSource> m_waitSource = m_defaultWaitSource;
    std::deque<Post> m_posts;
    std::map<Key, Scheduled> m_scheduled;
    uint64_t m_nextSequence = 0;
    bool m_stopRequested = false;
};

} // namespace platform
