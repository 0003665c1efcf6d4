/*
 * Holds one process-wide screen with a scale, bounds and interface orientation, and pushes every
 * change to all windows through screenDidChange with the previous bounds. On resizeTo the
 * orientation follows the aspect of the bounds unless the key window's top-most presented
 * controller refuses. In that case m_orientationStayedBehind records the mismatch so that
 * attemptRotationToWindowShape can retry later. Orientation changes post two notifications on the
 * default centre after the windows have been told. Changes assert the main thread, and
 * notifyWindows does nothing off it.
 */
#include "UIScreen.h"

#include "NSNotificationCenter.h"
#include "RunLoop.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace platform {

UIScreen& UIScreen::mainScreen()
{
    // Function-local static: built on first use and kept for the life of the process. The private
    // constructor makes this the only instance.
    static UIScreen screen;
    return screen;
}

void UIScreen::setScale(double scale)
{
    // An unchanged scale is also ignored. The windows get the current bounds as the old ones,
    // since only the scale changed.
    if (!std::isfinite(scale) || scale <= 0 || scale == m_scale)
        return;
    m_scale = scale;
    notifyWindows(m_bounds);
}

void UIScreen::setBounds(CGRect bounds)
{
    if (bounds == m_bounds)
        return;
    // The windows are given the previous bounds so they can compare themselves with what the
    // screen was.
    CGRect old = m_bounds;
    m_bounds = bounds;
    notifyWindows(old);
}

void UIScreen::resizeTo(CGRect bounds, double transitionDuration)
{
    assert(RunLoop::isMainThread());
    // Decided before the bounds are applied, so m_orientation is already updated when the windows
    // hear of the new bounds.
    const std::optional<UIInterfaceOrientation> turn = turnForBounds(bounds);
    const bool turns = turn.has_value();
    if (turn)
        m_orientation = *turn;
    const bool portrait = bounds.size.height > bounds.size.width;
    // Recomputed on every resize, whether or not the orientation turned. For example, it is true
    // for 768x1024 bounds that the controller refused while in LandscapeRight.
    m_orientationStayedBehind = portrait != UIInterfaceOrientationIsPortrait(m_orientation);
    if (!(bounds == m_bounds)) {
        const CGRect old = m_bounds;
        m_bounds = bounds;
        notifyWindows(old, transitionDuration);
    }
    // The notifications come last, after the windows have taken the new bounds.
    if (turns)
        postOrientationNotifications();
}

std::optional<UIInterfaceOrientation> UIScreen::turnForBounds(CGRect bounds) const
{
    const bool portrait = bounds.size.height > bounds.size.width;
    // Only a switch between portrait and landscape counts. Square bounds, whose height is not
    // greater than their width, count as landscape.
    if (portrait == UIInterfaceOrientationIsPortrait(m_orientation))
        return std::nullopt;
    // Portrait shapes map only to Portrait and landscape shapes only to LandscapeRight; the
    // upside-down and left orientations are never picked here.
    const UIInterfaceOrientation target = portrait ? UIInterfaceOrientation::Portrait : UIInterfaceOrientation::LandscapeRight;
    auto window = UIWindow::keyWindow();
    std::shared_ptr<UIViewController> top = window ? window->rootViewController() : nullptr;
    // Walks the presentation chain, so the controller presented on top decides rather than the
    // root.
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    // With no key window or no root controller there is nothing to refuse, so the turn is allowed.
    if (top && !top->shouldAutorotateToInterfaceOrientation(target))
        return std::nullopt;
    return target;
}

void UIScreen::attemptRotationToWindowShape()
{
    assert(RunLoop::isMainThread());
    // Nothing is pending unless an earlier resize left the orientation against the shape.
    if (!m_orientationStayedBehind)
        return;
    const std::optional<UIInterfaceOrientation> turn = turnForBounds(m_bounds);
    if (!turn)
        return;
    m_orientation = *turn;
    m_orientationStayedBehind = false;
    postOrientationNotifications();
}

void UIScreen::rotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    assert(RunLoop::isMainThread());
    if (orientation == UIInterfaceOrientation::Unknown || orientation == m_orientation)
        return;
    // Only a change between portrait and landscape swaps width and height. For example,
    // LandscapeRight to LandscapeLeft keeps 1024x768, while LandscapeRight to Portrait gives
    // 768x1024.
    const bool swap = UIInterfaceOrientationIsPortrait(orientation) != UIInterfaceOrientationIsPortrait(m_orientation);
    m_orientation = orientation;
    m_orientationStayedBehind = false;
    if (swap) {
        CGRect old = m_bounds;
        // The origin is kept and the size is transposed.
        m_bounds = CGRectMake(m_bounds.origin.x, m_bounds.origin.y, old.size.height, old.size.width);
        notifyWindows(old);
    }
    // Posted for every accepted change, even when the bounds did not swap.
    postOrientationNotifications();
}

void UIScreen::postOrientationNotifications()
{
    NSNotificationCenter::defaultCenter().postNotificationName(UIDeviceOrientationDidChangeNotification, nullptr);
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidChangeStatusBarOrientationNotification,
                                                               nullptr);
}

// The orientation and scale are restored before setBounds, so the windows it notifies see the
// starting state. notifyWindows then tells them again with the current bounds as the old ones, so
// they hear of the reset even when the bounds were already 1024x768.
void UIScreen::resetForTesting()
{
    m_orientation = UIInterfaceOrientation::LandscapeRight;
    m_orientationStayedBehind = false;
    m_scale = 2.0;
    setBounds(CGRectMake(0, 0, 1024, 768));
    notifyWindows(m_bounds);
}

void UIScreen::notifyWindows(CGRect oldBounds, double transitionDuration)
{
    // Off the main thread the windows are not told, although the stored values have already
    // changed.
    if (!RunLoop::isMainThread())
        return;
    for (const auto& window : UIWindow::windows())
        window->screenDidChange(oldBounds, transitionDuration);
}

} // namespace platform
