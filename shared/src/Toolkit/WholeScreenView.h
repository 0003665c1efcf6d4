#pragma once

#include "UIView.h"

#include <memory>
#include <mutex>

namespace platform {
class NotificationObserverToken;
struct NSNotification;
} // namespace platform

// An overlay for the whole screen (its creator gives the frame) that turns with the status-bar
// orientation and goes away when touched outside its ignore zone. It never takes a touch itself:
// a touch anywhere reaches the views behind it, and outside the zone it also removes the overlay
// (on the next turn of the main queue). Main thread, except the zone, which any thread may read
// and write.
class WholeScreenView : public platform::UIView {
public:
    static std::shared_ptr<WholeScreenView> initWithFrame(platform::CGRect frame);
    ~WholeScreenView() override;

    platform::CGRect touchIgnoreZone() const;
    void setTouchIgnoreZone(platform::CGRect zone);

    void rotateAccordingToStatusBarOrientationAndSupportedOrientations();
    void statusBarFrameOrOrientationChanged(const platform::NSNotification& notification);
    void setIfNotEqualTransform(const platform::CGAffineTransform& transform);

    bool pointInside_withEvent(platform::CGPoint point, platform::UIEvent* event) override;

private:
    explicit WholeScreenView(platform::CGRect frame);

    mutable std::mutex m_zoneMutex;
    platform::CGRect m_touchIgnoreZone {};
    std::unique_ptr<platform::NotificationObserverToken> m_orientationObserver;
};
