#include "NSTimer.h"

#include "RunLoop.h"

namespace platform {

NSTimer::NSTimer(Passkey, RunLoop& runLoop, double interval, bool repeats, Block block)
    : m_runLoop(runLoop)
    , m_interval(interval)
    , m_repeats(repeats)
    , m_block(std::make_shared<Block>(std::move(block)))
{
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(double interval, bool repeats, Block block)
{
    return RunLoop::main().scheduledTimerWithTimeInterval(interval, repeats, std::move(block));
}

void NSTimer::invalidate()
{
    if (!m_valid.exchange(false))
        return;
    // The run loop's reference may be the last one, so it goes last, after every use of members.
    std::shared_ptr<NSTimer> loopReference = m_runLoop.unscheduleTimer(*this);
    std::shared_ptr<Block> block;
    {
        std::lock_guard lock(m_blockMutex);
        block.swap(m_block);
    }
    // The closure (and whatever it captured) is released here, outside every lock.
}

void NSTimer::fire()
{
    std::shared_ptr<Block> block;
    {
        std::lock_guard lock(m_blockMutex);
        block = m_block;
    }
    if (block && *block && isValid())
        (*block)(*this);
}

} // namespace platform
