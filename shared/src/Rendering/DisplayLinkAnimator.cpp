#include "DisplayLinkAnimator.h"

#include "CADisplayLink.h"
#include "Clock.h"
#include "RunLoop.h"
#include "SystemLog.h"

#include <algorithm>

namespace {
constexpr int maximumReplacementChain = 16;
}

DisplayLinkAnimator::DisplayLinkAnimator() = default;

DisplayLinkAnimator::~DisplayLinkAnimator()
{
    if (m_displayLink)
        m_displayLink->invalidate();
}

void DisplayLinkAnimator::startDisplayLinkAnimationWithBlock_duration(std::function<void(double progress)> block, double duration)
{
    // The old closure may start an animation of its own from its final call; the caller's
    // animation replaces that one too. A chain of closures that always restart is cut off
    // rather than followed forever.
    for (int replaced = 0; m_animation; ++replaced) {
        if (replaced == maximumReplacementChain) {
            platform::SystemLog::error("rendering", "DisplayLinkAnimator: animations kept restarting when replaced; dropping the last one");
            m_animation = nullptr;
            break;
        }
        cancelCurrentAnimation();
    }

    auto animation = std::make_shared<Animation>();
    animation->block = std::move(block);
    animation->duration = duration;
    animation->startTime = platform::Clock::current()->uptime();
    m_animation = std::move(animation);

    if (!m_displayLink) {
        // The link lives no longer than the animator, which destroys it, so a plain pointer back is safe.
        m_displayLink = platform::CADisplayLink::displayLinkWithBlock([this](platform::CADisplayLink&) { step(); });
        m_displayLink->setPaused(true);
        m_displayLink->addToRunLoop(platform::RunLoop::main());
    }
    m_displayLink->setPaused(false);
}

void DisplayLinkAnimator::cancelCurrentAnimation()
{
    // Out of the slot before the call, so that a closure cancelling or starting from inside its
    // final call finds nothing of its own left to finish.
    std::shared_ptr<Animation> animation = std::move(m_animation);
    m_animation = nullptr;
    if (m_displayLink)
        m_displayLink->setPaused(true);
    if (animation && animation->block)
        animation->block(1.0);
}

void DisplayLinkAnimator::step()
{
    std::shared_ptr<Animation> animation = m_animation;
    if (!animation) {
        m_displayLink->setPaused(true);
        return;
    }
    double elapsed = platform::Clock::current()->uptime() - animation->startTime;
    double progress = animation->duration > 0 ? elapsed / animation->duration : 1.0;
    if (progress < 1.0) {
        if (animation->block)
            animation->block(std::max(progress, 0.0));
    } else {
        // Also when the duration is 0 or less, or not a number: finished on the first frame.
        cancelCurrentAnimation();
    }
    if (m_afterStep)
        m_afterStep();
}
