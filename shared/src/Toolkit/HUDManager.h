#pragma once

#include "UIKitForward.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {
class ProgressOverlayView;
}

// The progress overlays of the editor screen: a spinner with a message while work runs, a ring
// that fills with a download's or upload's progress, and a check mark with a message that goes
// by itself. Overlays stack: each display adds one on top, each dismissal hides the top-most
// one that is not already on its way out. Made once by the editor screen controller, whose
// view shows the overlays; the texts come from the callers, already localised. Main thread only.
class HUDManager {
public:
    // The editor screen controller (kept for the manager's life; only its view is used).
    static std::shared_ptr<HUDManager> initWithMainViewController(std::shared_ptr<platform::UIViewController> controller);

    std::shared_ptr<platform::UIView> displayView() const;

    void displayMessageHUDWithText(const std::string& text);
    void displayMessageHUDWithText_fromView(const std::string& text, const std::shared_ptr<platform::UIView>& view);
    void displaySuccessHUDWithText_forSeconds(const std::string& text, float seconds);
    // The check mark stays for the given time after it was shown, then fades; no call ends it.
    void displaySuccessHUDWithText_detailText_forSeconds(const std::string& text,
                                                         const std::optional<std::string>& detailText, float seconds);
    void displayLogoutConfirmationHUD();
    void displayProgressHUDWithText(const std::string& text);
    // 0 to 1; nothing when no progress overlay is kept (none shown, or dismissed since).
    void updateProgress(float progress);

    void dismissHUD();
    void dismissHUDFromView(const std::shared_ptr<platform::UIView>& view);
    void dismissHUDFromView_animated(const std::shared_ptr<platform::UIView>& view, bool animated);
    bool isHUDBeingDisplayed() const;

    // The overlay kept for updateProgress (tests).
    const std::shared_ptr<platform::ProgressOverlayView>& progressHUD() const { return m_progressHUD; }

private:
    HUDManager() = default;

    std::shared_ptr<platform::UIViewController> m_mainViewController;
    std::shared_ptr<platform::ProgressOverlayView> m_progressHUD;
};
