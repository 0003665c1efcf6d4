#include "CADisplayLink.h"

#include "Clock.h"
#include "NSTimer.h"
#include "RunLoop.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace platform {

namespace {

// Half a second of a movie's frames: a presenter that got faster for good is believed soon, one
// that is slow now and then keeps its frames where they are.
struct PresentationDelays {
    std::array<double, CADisplayLink::presentationDelaySamples> seconds {};
    size_t next = 0;
};

PresentationDelays& presentationDelays()
{
    static PresentationDelays delays;
    return delays;
}

// The display's frames: every running link ticks on one grid, as a screen has one refresh. Links
// started at different moments on grids of their own woke the main thread at as many moments a
// frame, and the work one link's frame set off (an animation's step, the window's draw) made the
// next link's frame late. The first link to start sets the grid; once none runs, the next starts
// a new one.
struct DisplayFrames {
    double origin = 0;
    int linksRunning = 0;
};

DisplayFrames& displayFrames()
{
    static DisplayFrames frames;
    return frames;
}

} // namespace

void CADisplayLink::notePresentationDelay(double seconds)
{
    auto& delays = presentationDelays();
    // A frame held up for a quarter of a second or more (a dialog, a stall) says nothing about
    // the next.
    delays.seconds[delays.next] = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 0.25) : 0.0;
    delays.next = (delays.next + 1) % delays.seconds.size();
}

double CADisplayLink::presentationDelay()
{
    const auto& delays = presentationDelays().seconds;
    return *std::max_element(delays.begin(), delays.end());
}

void CADisplayLink::forgetPresentationDelays() { presentationDelays() = {}; }

double CADisplayLink::presentationTimestamp() const
{
    // Whole frames: a picture reaches the screen at a display frame, never between two.
    const double frames = std::max(1.0, std::ceil(presentationDelay() / frameInterval - 1e-9));
    return m_timestamp + frames * frameInterval;
}

CADisplayLink::CADisplayLink(Passkey, Block block)
    : m_block(std::make_shared<Block>(std::move(block)))
{
}

CADisplayLink::~CADisplayLink()
{
    if (m_timer) {
        m_timer->invalidate();
        --displayFrames().linksRunning;
    }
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
    auto& display = displayFrames();
    if (!shouldRun) {
        auto timer = std::move(m_timer);
        timer->invalidate();
        --display.linksRunning;
        return;
    }
    if (display.linksRunning++ == 0)
        display.origin = Clock::current()->uptime();
    std::weak_ptr<CADisplayLink> weakSelf = weak_from_this();
    m_timer = m_runLoop->scheduledTimerOnGrid(display.origin, frameInterval, [weakSelf](NSTimer& timer) {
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
