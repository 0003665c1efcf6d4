#pragma once

#include <functional>

// The one-slot animation runner the canvas offers to the edit session and the editor screens:
// a closure is called once per display refresh with the animation's progress.
//
// Contract of every implementation: at most one animation is installed at a time. Every closure
// receives progress values below 1 in increasing order and then exactly one call with 1.0,
// whether the animation ran its course, was cancelled, or was replaced by another one. A closure
// changes state only; the implementation draws after each step.
class DisplayLinkAnimationController {
public:
    virtual ~DisplayLinkAnimationController() = default;

    // Finishes the animation in progress (its closure gets 1.0), installs this one and runs it,
    // one step per display refresh, for `duration` seconds.
    virtual void startDisplayLinkAnimationWithBlock_duration(std::function<void(double progress)> block, double duration) = 0;
    // Stops at once and finishes the installed animation (its closure gets 1.0); nothing when none runs.
    virtual void cancelCurrentAnimation() = 0;
    // True while an animation is installed and running.
    virtual bool isAnimationRunning() const = 0;
};
