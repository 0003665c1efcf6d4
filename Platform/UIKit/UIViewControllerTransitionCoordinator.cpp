#include "UIViewControllerTransitionCoordinator.h"

#include "RunLoop.h"
#include "UIKitMainThread.h"
#include "UIView.h"

#include <cmath>

namespace platform {

std::shared_ptr<UIViewControllerTransitionCoordinator> UIViewControllerTransitionCoordinator::make(double duration)
{
    if (!std::isfinite(duration) || duration < 0)
        duration = 0;
    return std::shared_ptr<UIViewControllerTransitionCoordinator>(new UIViewControllerTransitionCoordinator(duration));
}

bool UIViewControllerTransitionCoordinator::animateAlongsideTransition_completion(Block alongside, Block completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_started)
        return false;
    if (alongside)
        m_alongside.push_back(std::move(alongside));
    if (completion)
        m_completions.push_back(std::move(completion));
    return true;
}

void UIViewControllerTransitionCoordinator::runTransitionWithChanges(const std::function<void()>& changes)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_started)
        return;
    m_started = true;
    // The blocks hold the coordinator until the completions have run.
    auto self = shared_from_this();
    auto animations = [self, changes] {
        if (changes)
            changes();
        const auto alongside = std::move(self->m_alongside);
        self->m_alongside.clear();
        for (const auto& block : alongside)
            block(*self);
    };
    if (!isAnimated()) {
        // Queued ahead of what the changes ask for (the window's frame): the completions' work
        // (a canvas redrawn) is in that frame, not one later.
        RunLoop::main().post([self] { self->complete(); });
        UIView::performWithoutAnimation(animations);
        return;
    }
    UIView::animateWithDuration_animations(m_duration, animations);
    // At the end of the duration even when the blocks changed nothing that animates.
    RunLoop::main().postAfter(m_duration, [self] { self->complete(); });
}

void UIViewControllerTransitionCoordinator::complete()
{
    if (m_completed)
        return;
    m_completed = true;
    const auto completions = std::move(m_completions);
    m_completions.clear();
    for (const auto& block : completions)
        block(*this);
}

} // namespace platform
