/*
 * Turns itself to match the status bar orientation: it rotates at creation when the orientation is
 * not portrait, and again on each orientation-change notification. It never claims a touch, and
 * any touch outside its ignore zone removes it from its superview on a later turn of the main run
 * loop. The ignore zone is guarded by a mutex for every read and write.
 */
#include "WholeScreenView.h"

#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "RunLoop.h"
#include "UIApplication.h"
#include "UIScreen.h"

using platform::CGAffineTransform;
using platform::UIInterfaceOrientation;

std::shared_ptr<WholeScreenView> WholeScreenView::initWithFrame(platform::CGRect frame)
{
    auto view = std::shared_ptr<WholeScreenView>(new WholeScreenView(frame));
    // The observer holds a weak pointer, so notifications that arrive after the view is gone do
    // nothing.
    std::weak_ptr<WholeScreenView> weakView = view;
    view->m_orientationObserver = platform::NSNotificationCenter::defaultCenter().addObserverForName(
        platform::UIScreen::UIApplicationDidChangeStatusBarOrientationNotification, nullptr,
        [weakView](const platform::NSNotification& notification) {
            if (auto strong = weakView.lock())
                strong->statusBarFrameOrOrientationChanged(notification);
        });
    // Portrait needs no rotation, because a new view starts with the identity transform.
    if (platform::UIApplication::sharedApplication().statusBarOrientation() != UIInterfaceOrientation::Portrait)
        view->rotateAccordingToStatusBarOrientationAndSupportedOrientations();
    return view;
}

WholeScreenView::WholeScreenView(platform::CGRect frame)
    : UIView(frame)
{
}

WholeScreenView::~WholeScreenView() = default;

platform::CGRect WholeScreenView::touchIgnoreZone() const
{
    std::lock_guard lock(m_zoneMutex);
    return m_touchIgnoreZone;
}

void WholeScreenView::setTouchIgnoreZone(platform::CGRect zone)
{
    std::lock_guard lock(m_zoneMutex);
    m_touchIgnoreZone = zone;
}

void WholeScreenView::rotateAccordingToStatusBarOrientationAndSupportedOrientations()
{
    // The angles are those of 32-bit floats, as the overlay has always used them.
    constexpr double halfTurn = static_cast<double>(3.1415927410125732f);
    constexpr double quarterTurn = static_cast<double>(1.5707963705062866f);
    constexpr double threeQuarterTurn = static_cast<double>(4.71238899230957f);
    CGAffineTransform transform = platform::CGAffineTransformIdentity;
    // Portrait, and any orientation not listed below, falls to the default case and sets the
    // identity transform, undoing an earlier rotation.
    switch (platform::UIApplication::sharedApplication().statusBarOrientation()) {
    case UIInterfaceOrientation::PortraitUpsideDown:
        transform = platform::CGAffineTransformMakeRotation(halfTurn);
        break;
    case UIInterfaceOrientation::LandscapeRight:
        // The two landscape cases rotate by a quarter or three quarters of a turn, then shift by
        // the same offsets with opposite signs.
        transform = platform::CGAffineTransformTranslate(platform::CGAffineTransformMakeRotation(quarterTurn), -128, 128);
        break;
    case UIInterfaceOrientation::LandscapeLeft:
        transform = platform::CGAffineTransformTranslate(platform::CGAffineTransformMakeRotation(threeQuarterTurn), 128, -128);
        break;
    default:
        break;
    }
    setIfNotEqualTransform(transform);
}

void WholeScreenView::statusBarFrameOrOrientationChanged(const platform::NSNotification&)
{
    rotateAccordingToStatusBarOrientationAndSupportedOrientations();
}

void WholeScreenView::setIfNotEqualTransform(const CGAffineTransform& transform)
{
    // Setting the transform only when it differs avoids a redundant setTransform when the
    // notification arrives with no new orientation.
    if (!(transform == this->transform()))
        setTransform(transform);
}

bool WholeScreenView::pointInside_withEvent(platform::CGPoint point, platform::UIEvent*)
{
    // A point inside the ignore zone neither claims the touch nor removes the view.
    if (platform::CGRectContainsPoint(touchIgnoreZone(), point))
        return false;
    // Removal is posted rather than done during hit testing. The weak pointer lets the posted
    // block do nothing if the view is already gone.
    std::weak_ptr<WholeScreenView> weakSelf = std::static_pointer_cast<WholeScreenView>(shared_from_this());
    platform::RunLoop::main().post([weakSelf] {
        if (auto strong = weakSelf.lock())
            strong->removeFromSuperview();
    });
    // Always returns false, so touches pass to the views beneath whether or not removal was
    // scheduled.
    return false;
}
