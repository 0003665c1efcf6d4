#pragma once

#include "DisplayLinkAnimationController.h"

#include <functional>
#include <memory>

namespace platform {
class CADisplayLink;
}

// The display-link animation runner the canvas owns: one animation slot driven by a display link
// on the main run loop, which runs only while an animation is installed. Each frame calls the
// closure with progress = (uptime - start) / duration, clamped to [0, 1]; the frame at or after
// the end (and the first frame of an animation whose duration is 0 or less) finishes it with
// exactly one call of 1.0. After every step the afterStep hook runs (the canvas draws there).
//
// A closure may cancel, or start another animation, from inside any of its calls: the 1.0 it is
// owed is delivered once, at the cancel or the start. Main thread only.
//
// Destroying the animator drops an installed animation without calling it: the closure may
// capture the owner that is being destroyed. An owner that needs the final 1.0 cancels first.
class DisplayLinkAnimator final : public DisplayLinkAnimationController {
public:
    DisplayLinkAnimator();
    ~DisplayLinkAnimator() override;
    DisplayLinkAnimator(const DisplayLinkAnimator&) = delete;
    DisplayLinkAnimator& operator=(const DisplayLinkAnimator&) = delete;

    void setAfterStep(std::function<void()> afterStep) { m_afterStep = std::move(afterStep); }

    void startDisplayLinkAnimationWithBlock_duration(std::function<void(double progress)> block, double duration) override;
    void cancelCurrentAnimation() override;
    bool isAnimationRunning() const override { return m_animation != nullptr; }

private:
    struct Animation {
        std::function<void(double)> block;
        double duration = 0;
        double startTime = 0;
    };

    void step();

    // Shared so that a step keeps its animation alive while the closure cancels or replaces it.
    std::shared_ptr<Animation> m_animation;
    // Made on first use; paused whenever no animation is installed.
    std::shared_ptr<platform::CADisplayLink> m_displayLink;
    std::function<void()> m_afterStep;
};
