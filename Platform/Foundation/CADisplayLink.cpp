#include "CADisplayLink.h"

#include "NSTimer.h"
#include "RunLoop.h"

namespace platform {

CADisplayLink::CADisplayLink(Passkey, Block block)
    : m_block(std::make_shared<Block>(std::move(block)))
{
}

CADisplayLink::~CADisplayLink()
{
    if (m_timer)
        m_timer->invalidate();
}

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithBlock(Block block)
{
    return std::make_shared<CADisplayLink>(Passkey {}, std::move(block));
}

void CADisplayLink::addToRunLoop(RunLoop& runLoop)
{
    if (m_invalidated || m_runLoop)
        return;
    m_runLoop = &runLoop;
    updateTimer();
}

void CADisplayLink::invalidate()
{
    if (m_invalidated)
        return;
    m_invalidated = true;
    updateTimer();
    m_block.reset();
}

void CADisplayLink::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    updateTimer();
}

void CADisplayLink::updateTimer()
{
    bool shouldRun = m_runLoop && !m_paused && !m_invalidated;
    if (shouldRun == bool(m_timer))
        return;
    if (!shouldRun) {
        auto timer = std::move(m_timer);
        timer->invalidate();
        return;
    }
    std::weak_ptr<CADisplayLink> weakSelf = weak_from_this();
    m_timer = m_runLoop->scheduledTimerWithTimeInterval(frameInterval, true, [weakSelf](NSTimer& timer) {
        if (auto self = weakSelf.lock())
            self->frame(timer);
        else
            timer.invalidate();
    });
}

void CADisplayLink::frame(NSTimer& timer)
{
    m_timestamp = timer.fireDate();
    auto block = m_block;
    if (block && *block)
        (*block)(*this);
}

} // namespace platform
