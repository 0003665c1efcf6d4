#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class RunLoop;

// A one-shot or repeating timer on the main run loop, made by
// RunLoop::scheduledTimerWithTimeInterval. The run loop keeps a valid timer alive, so a caller
// may drop its pointer to a repeating timer and still stop it from its block. Times are clock
// uptimes (Clock::current()).
//
// A repeating timer that falls behind (its block or another task took longer than the interval)
// fires once and moves on to the next fire time after now, rather than firing in a burst to
// catch up. Its fire times stay on the grid of start + n * interval.
class NSTimer {
    struct Passkey { };

public:
    using Block = std::function<void(NSTimer&)>;

    // Shortest interval of a repeating timer; a smaller one would never let the loop go idle.
    static constexpr double minimumRepeatInterval = 0.0001;

    // Schedules a timer on RunLoop::main().
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(double interval, bool repeats, Block block);

    // Stops the timer for good and releases its block. Safe from inside the block, and from any
    // thread; a block already running finishes.
    void invalidate();
    bool isValid() const { return m_valid.load(); }

    double timeInterval() const { return m_interval; }
    bool repeats() const { return m_repeats; }
    // The uptime at which the timer fires next; inside the block, the uptime this fire was due.
    double fireDate() const { return m_fireDate.load(); }

    NSTimer(Passkey, RunLoop& runLoop, double interval, bool repeats, Block block);

private:
    friend class RunLoop;

    void fire();

    RunLoop& m_runLoop;
    const double m_interval;
    const bool m_repeats;
    std::atomic<bool> m_valid { true };
    std::atomic<double> m_fireDate { 0 };

    // Guarded by the run loop's mutex: where the timer sits in the loop's schedule.
    double m_origin = 0; // fire n is due at m_origin + n * m_interval
    uint64_t m_fireIndex = 0; // n of the scheduled fire
    uint64_t m_sequence = 0;
    bool m_scheduled = false;

    // Held through a shared pointer so that invalidating from inside the block does not destroy
    // the closure that is running.
    std::mutex m_blockMutex;
    std::shared_ptr<Block> m_block;
};

} // namespace platform
