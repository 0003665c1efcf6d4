#pragma once

#include "UIWindow.h"

#include <functional>
#include <memory>

namespace platform {

class UIButton;
class UILabel;

// The store review prompt's own window: the window it covers, dimmed, with a small card asking
// for a rating. Made and shown by SKStoreReviewController. Main thread.
class SKStoreReviewPromptWindow : public UIWindow {
public:
    static std::shared_ptr<SKStoreReviewPromptWindow> initCovering(const std::shared_ptr<UIWindow>& covered);

    const std::shared_ptr<UIButton>& rateButton() const { return m_rateButton; }
    const std::shared_ptr<UIButton>& notNowButton() const { return m_notNowButton; }
    // The window that was key before the prompt.
    std::shared_ptr<UIWindow> coveredWindow() const { return m_covered.lock(); }

    void layoutSubviews() override;

private:
    explicit SKStoreReviewPromptWindow(CGRect frame);
    void build(const std::shared_ptr<UIWindow>& covered);

    std::weak_ptr<UIWindow> m_covered;
    std::shared_ptr<UIView> m_backdrop;
    std::shared_ptr<UIView> m_card;
    std::shared_ptr<UILabel> m_titleLabel;
    std::shared_ptr<UILabel> m_messageLabel;
    std::shared_ptr<UIButton> m_notNowButton;
    std::shared_ptr<UIButton> m_rateButton;
};

} // namespace platform
