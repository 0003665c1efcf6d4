#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace platform {

// What a controller is handed with a size change of its view (a window resize, a rotation of the
// display): how long the change takes and a way to run its own changes with it. The window makes
// one per change and runs it: the new geometry and every block given to
// animateAlongsideTransition_completion go into one view animation of the transition's duration,
// and the completions run on the main run loop after that animation has ended. A transition of
// duration 0 is not animated: the geometry and the blocks take effect within the run, and the
// completions still come on a later turn of the loop, so that whoever started the transition has
// finished its own work by then, though ahead of what the changes themselves post (the window's
// frame request). Main thread only.
class UIViewControllerTransitionCoordinator
    : public std::enable_shared_from_this<UIViewControllerTransitionCoordinator> {
public:
    // The context handed to the blocks: the coordinator itself.
    using Block = std::function<void(const UIViewControllerTransitionCoordinator& context)>;

    // A transition of the duration (seconds; negative or not finite counts as 0).
    static std::shared_ptr<UIViewControllerTransitionCoordinator> make(double duration);

    double transitionDuration() const { return m_duration; }
    bool isAnimated() const { return m_duration > 0; }
    // Whether the transition has been run (its animation set up); it is then too late for blocks.
    bool hasStarted() const { return m_started; }
    bool isCompleted() const { return m_completed; }

    // Queues the blocks (either may be empty): the first runs inside the transition's animation,
    // the second after it. False, and neither runs, once the transition has started.
    bool animateAlongsideTransition_completion(Block alongside, Block completion);

    // Runs the transition once (later calls do nothing): `changes` (the new geometry) and the
    // queued alongside blocks in one animation of the duration, then the completions.
    void runTransitionWithChanges(const std::function<void()>& changes);

private:
    explicit UIViewControllerTransitionCoordinator(double duration)
        : m_duration(duration)
    {
    }
    void complete();

    double m_duration = 0;
    bool m_started = false;
    bool m_completed = false;
    std::vector<Block> m_alongside;
    std::vector<Block> m_completions;
};

} // namespace platform
