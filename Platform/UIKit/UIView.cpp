/*
 * Implements the view tree: geometry, parent and child links, layout, drawing requests, hit
 * testing and animation hooks. Geometry is stored as centre, bounds and transform, and frame is
 * derived from them. The setters reject non-finite input and route changes through
 * changeAnimatable. That function reports each change to the shared UIViewAnimator and, when not
 * animating, damages the old and new screen areas of the window. Adding or removing subviews sends
 * will and did notifications and pushes the window pointer down the subtree. Layout is lazy:
 * setNeedsLayout flags the view and marks its ancestors, and layoutSubtreeIfNeeded later walks
 * down the flagged branches. The presentation getters read in-flight animated values when an
 * animation record exists.
 */
#include "UIView.h"

#include "NSLayoutConstraint.h"
#include "SystemLog.h"
#include "UIColor.h"
#include "UIGestureRecognizer.h"
#include "UIKitMainThread.h"
#include "UIScreen.h"
#include "UIViewAnimator.h"
#include "UIViewController.h"
#include "UIViewGeometry.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace platform {

namespace {

// Below this alpha a view is treated as invisible to touches, as on the platform.
constexpr CGFloat minimumHitTestAlpha = 0.01;

const std::shared_ptr<UIColor>& defaultTintColor()
{
    // Built once on first use; tintColor falls back to it when no view up the chain has its own
    // tint.
    static const std::shared_ptr<UIColor> color = UIColor::colorWithRed_green_blue_alpha(0, 122.0 / 255, 1, 1);
    return color;
}

bool isFinite(CGRect r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

bool isFinite(CGPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool isFinite(const CGAffineTransform& t)
{
    return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) && std::isfinite(t.tx)
        && std::isfinite(t.ty);
}

void logRejected(std::string_view what)
{
    SystemLog::error("UIKit", "ignored a view ", what, " that is not a finite number");
}

// One axis of the platform's autoresizing: the change of the superview's length is shared by
// the flexible parts (margin before, length, margin after) in proportion to their current
// lengths, or equally when those are all zero.
void resizeAxis(CGFloat& position, CGFloat& length, CGFloat oldSuper, CGFloat newSuper, bool flexibleBefore,
                bool flexibleLength, bool flexibleAfter)
{
    // For example, old length 100 and new 200, position 10, length 30 (so the after margin is 60),
    // with flexible length and after margin: sum is 90, the length grows by 100*30/90 ≈ 33.3 to
    // 63.3, and the position stays 10.
    const CGFloat delta = newSuper - oldSuper;
    if (delta == 0)
        return;
    // The after margin is not stored anywhere; it is derived from the superview length, and it
    // changes implicitly once position and length are set.
    const CGFloat parts[3] = { position, length, oldSuper - position - length };
    const bool flexible[3] = { flexibleBefore, flexibleLength, flexibleAfter };
    CGFloat sum = 0;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (flexible[i]) {
            sum += parts[i];
            ++count;
        }
    }
    if (count == 0)
        return;
    // When every flexible part is 0, each one gets delta/count. For example, flexible before and
    // length, both 0, with delta 50 move the view by 25 and grow it by 25.
    auto share = [&](int i) { return sum != 0 ? delta * parts[i] / sum : delta / count; };
    CGFloat newPosition = position + (flexible[0] ? share(0) : 0);
    CGFloat newLength = length + (flexible[1] ? share(1) : 0);
    position = newPosition;
    // Only the length is clamped, so a shrinking superview can leave the view with zero length but
    // never a negative one.
    length = std::max<CGFloat>(0, newLength);
}

} // namespace

std::shared_ptr<UIView> UIView::initWithFrame(CGRect frame)
{
    UIKIT_ASSERT_MAIN_THREAD();
    return std::shared_ptr<UIView>(new UIView(frame));
}

UIView::UIView(CGRect frame)
{
    // A non-finite frame is logged and replaced with a zero frame, so the view always starts
    // finite.
    if (!isFinite(frame)) {
        logRejected("frame");
        frame = CGRectZero;
    }
    frame = CGRectStandardize(frame);
    // Bounds always start at origin 0; the frame's position goes into the centre.
    m_bounds = { { 0, 0 }, frame.size };
    m_center = { CGRectGetMidX(frame), CGRectGetMidY(frame) };
}

UIView::~UIView()
{
    // A window is its own window; it is being taken apart, so nothing may reach it any more.
    if (m_window == this)
        m_window = nullptr;
    // Animations are dropped before the subviews and recognisers are detached.
    if (m_animation)
        UIViewAnimator::shared().removeAllAnimations(*this, true);
    // Subviews may outlive this view through other owners, so their raw superview pointer and
    // window are cleared to avoid dangling links.
    for (const auto& subview : m_subviews) {
        subview->m_superview = nullptr;
        subview->moveSubtreeToWindow(nullptr);
    }
    for (const auto& recognizer : m_gestureRecognizers)
        recognizer->m_view = nullptr;
    for (const auto& constraint : m_constraints)
        constraint->m_active = false;
}

// Both helpers answer empty when no shared_ptr owns the view, for example while it is being
// destroyed.
std::weak_ptr<UIView> UIView::weakView() { return std::static_pointer_cast<UIView>(weak_from_this().lock()); }

std::shared_ptr<UIView> UIView::sharedView() { return std::static_pointer_cast<UIView>(weak_from_this().lock()); }

// Geometry ---------------------------------------------------------------------------------------

CGRect UIView::frame() const { return UIViewGeometry::frame(m_center, m_bounds, m_transform); }

template <typename Change>
void UIView::changeAnimatable(Change&& change)
{
    auto& animator = UIViewAnimator::shared();
    // The damage is done only for a change that is not animated. The area is damaged before the
    // change and again after it, so both the old and the new screen area get redrawn.
    const bool animated = animator.changesAnimate();
    if (!animated)
        damageSubtree();
    change(animator);
    if (!animated)
        damageSubtree();
}

void UIView::setFrame(CGRect frame)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!isFinite(frame)) {
        logRejected("frame");
        return;
    }
    // Standardising turns a negative width or height into a positive one with a shifted origin,
    // before the centre is taken.
    frame = CGRectStandardize(frame);
    setCenter({ CGRectGetMidX(frame), CGRectGetMidY(frame) });
    // The bounds origin is kept, so content that has been scrolled stays scrolled when the frame
    // changes.
    setBounds({ m_bounds.origin, frame.size });
}

void UIView::setBounds(CGRect bounds)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!isFinite(bounds)) {
        logRejected("bounds");
        return;
    }
    bounds = CGRectStandardize(bounds);
    // An unchanged value returns early, so it records no animation, damage or layout.
    if (bounds == m_bounds)
        return;
    changeAnimatable([&](UIViewAnimator& animator) {
        const CGRect old = m_bounds;
        m_bounds = bounds;
        // Origin and size are reported as separate properties, so an animation of one leaves the
        // other alone.
        if (!(old.origin == bounds.origin))
            animator.propertyDidChange(*this, UIViewAnimatedProperty::BoundsOrigin, animatedValueOfPoint(old.origin),
                                       animatedValueOfPoint(bounds.origin));
        if (!(old.size == bounds.size)) {
            animator.propertyDidChange(*this, UIViewAnimatedProperty::BoundsSize, animatedValueOfSize(old.size),
                                       animatedValueOfSize(bounds.size));
            // Only a size change triggers layout and autoresizing; a change of origin alone, as in
            // scrolling, does neither.
            applyBoundsSizeChange(old.size);
        }
    });
}

void UIView::setCenter(CGPoint center)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!isFinite(center)) {
        logRejected("centre");
        return;
    }
    if (center == m_center)
        return;
    changeAnimatable([&](UIViewAnimator& animator) {
        const CGPoint old = std::exchange(m_center, center);
        animator.propertyDidChange(*this, UIViewAnimatedProperty::Center, animatedValueOfPoint(old),
                                   animatedValueOfPoint(center));
    });
}

void UIView::setTransform(const CGAffineTransform& transform)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!isFinite(transform)) {
        logRejected("transform");
        return;
    }
    if (transform == m_transform)
        return;
    changeAnimatable([&](UIViewAnimator& animator) {
        const CGAffineTransform old = std::exchange(m_transform, transform);
        animator.propertyDidChange(*this, UIViewAnimatedProperty::Transform, animatedValueOfTransform(old),
                                   animatedValueOfTransform(transform));
    });
}

void UIView::applyBoundsSizeChange(CGSize oldSize)
{
    setNeedsLayout();
    if (!m_autoresizesSubviews)
        return;
    // The loop runs over a copy, so subview list changes made while subviews are resized cannot
    // break it.
    const auto subviews = m_subviews;
    for (const auto& subview : subviews)
        subview->autoresize(oldSize, m_bounds.size);
}

void UIView::autoresize(CGSize oldSuperSize, CGSize newSuperSize)
{
    // Autoresizing is skipped when the mask is empty, when the view does not translate its mask,
    // or when it has constraints of its own.
    if (m_autoresizingMask == UIViewAutoresizingNone || !m_translatesAutoresizingMask || !m_constraints.empty())
        return;
    // The work is done on the frame because the mask's margins are measured in the superview's
    // coordinates.
    CGRect f = frame();
    resizeAxis(f.origin.x, f.size.width, oldSuperSize.width, newSuperSize.width,
               m_autoresizingMask & UIViewAutoresizingFlexibleLeftMargin,
               m_autoresizingMask & UIViewAutoresizingFlexibleWidth,
               m_autoresizingMask & UIViewAutoresizingFlexibleRightMargin);
    resizeAxis(f.origin.y, f.size.height, oldSuperSize.height, newSuperSize.height,
               m_autoresizingMask & UIViewAutoresizingFlexibleTopMargin,
               m_autoresizingMask & UIViewAutoresizingFlexibleHeight,
               m_autoresizingMask & UIViewAutoresizingFlexibleBottomMargin);
    setFrame(f);
}

// Appearance -------------------------------------------------------------------------------------

void UIView::setAlpha(CGFloat alpha)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // NaN is rejected, and infinities are clamped to 0 or 1 by the line below.
    if (std::isnan(alpha)) {
        logRejected("alpha");
        return;
    }
    alpha = std::clamp<CGFloat>(alpha, 0, 1);
    if (alpha == m_alpha)
        return;
    changeAnimatable([&](UIViewAnimator& animator) {
        const CGFloat old = std::exchange(m_alpha, alpha);
        animator.propertyDidChange(*this, UIViewAnimatedProperty::Alpha, animatedValueOfAlpha(old),
                                   animatedValueOfAlpha(alpha));
    });
}

void UIView::setHidden(bool hidden)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (hidden == m_hidden)
        return;
    // Damaging before and after the flip covers whichever state is the visible one.
    damageSubtree();
    m_hidden = hidden;
    damageSubtree();
}

void UIView::setBackgroundColor(std::shared_ptr<UIColor> color)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (UIColor::isEqual(color, m_backgroundColor))
        return;
    // Colour does not move the subtree, so only this view's own area is redrawn, and only when the
    // change is not animated.
    auto& animator = UIViewAnimator::shared();
    const bool animated = animator.changesAnimate();
    auto old = std::move(m_backgroundColor);
    m_backgroundColor = std::move(color);
    animator.propertyDidChange(*this, UIViewAnimatedProperty::BackgroundColor, animatedValueOfColor(old),
                               animatedValueOfColor(m_backgroundColor));
    if (!animated)
        setNeedsDisplay();
}

std::shared_ptr<UIColor> UIView::tintColor() const
{
    // The tint is inherited: the nearest view up the chain that has its own tint decides.
    for (const UIView* view = this; view; view = view->m_superview) {
        if (view->m_tintColor)
            return view->m_tintColor;
    }
    return defaultTintColor();
}

void UIView::setTintColor(std::shared_ptr<UIColor> color)
{
    UIKIT_ASSERT_MAIN_THREAD();
    auto before = tintColor();
    m_tintColor = std::move(color);
    // Subviews are notified only if the effective colour really changed. Clearing an own tint that
    // equals the inherited one changes nothing.
    if (!UIColor::isEqual(before, tintColor()))
        propagateTintChange();
}

void UIView::tintColorDidChange() { }

void UIView::propagateTintChange()
{
    setNeedsDisplay();
    tintColorDidChange();
    const auto subviews = m_subviews;
    for (const auto& subview : subviews) {
        // A subview with its own tint is unaffected, and so, therefore, is its whole subtree.
        if (!subview->m_tintColor)
            subview->propagateTintChange();
    }
}

void UIView::setClipsToBounds(bool clips)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (clips == m_clipsToBounds)
        return;
    damageSubtree();
    m_clipsToBounds = clips;
    damageSubtree();
}

void UIView::setCornerRadius(CGFloat radius)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // NaN, infinities and negative values all become 0.
    radius = std::isfinite(radius) ? std::max<CGFloat>(0, radius) : 0;
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    damageSubtree();
}

void UIView::setShadow(const Shadow& shadow)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // There is no equality check here, so every call damages the area twice.
    damageSubtree();
    m_shadow = shadow;
    damageSubtree();
}

void UIView::setContentMode(UIViewContentMode mode)
{
    if (mode == m_contentMode)
        return;
    m_contentMode = mode;
    setNeedsDisplay();
}

std::shared_ptr<UIView> UIView::viewWithTag(int64_t tag)
{
    // The search is depth first and checks self before the subviews; the first match in subview
    // order wins.
    if (m_tag == tag)
        return sharedView();
    for (const auto& subview : m_subviews) {
        if (auto found = subview->viewWithTag(tag))
            return found;
    }
    return nullptr;
}

// The tree -----------------------------------------------------------------------------------------

bool UIView::refuseAsSubview(const UIView* view) const
{
    // isDescendantOfView(view) asks whether this view lies inside view. Adding an ancestor as a
    // subview would make a cycle.
    if (view == this || isDescendantOfView(view)) {
        SystemLog::error("UIKit", "refused to add a view to its own subtree");
        return true;
    }
    return false;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) { insertSubviewAt(view, m_subviews.size()); }

void UIView::insertSubview_atIndex(const std::shared_ptr<UIView>& view, size_t index) { insertSubviewAt(view, index); }

void UIView::insertSubview_belowSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling)
{
    if (!view || view == sibling)
        return;
    // A missing sibling, or one that belongs to another parent, falls back to adding the view at
    // the front, the end of the list.
    if (!sibling || sibling->m_superview != this) {
        addSubview(view);
        return;
    }
    // If the view is already a subview, it is reordered in place, with no move notifications.
    if (view->m_superview == this) {
        damageSubtree();
        std::erase(m_subviews, view);
        // The sibling is looked up after the erase, so its position already reflects the removal.
        auto at = std::find(m_subviews.begin(), m_subviews.end(), sibling);
        m_subviews.insert(at, view);
        view->damageSubtree();
        return;
    }
    auto at = std::find(m_subviews.begin(), m_subviews.end(), sibling);
    // A view from elsewhere goes through insertSubviewAt to get the full move sequence.
    insertSubviewAt(view, size_t(at - m_subviews.begin()));
}

void UIView::insertSubview_aboveSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling)
{
    if (!view || view == sibling)
        return;
    if (!sibling || sibling->m_superview != this) {
        addSubview(view);
        return;
    }
    if (view->m_superview == this) {
        std::erase(m_subviews, view);
        auto at = std::find(m_subviews.begin(), m_subviews.end(), sibling);
        m_subviews.insert(at + 1, view);
        view->damageSubtree();
        return;
    }
    auto at = std::find(m_subviews.begin(), m_subviews.end(), sibling);
    insertSubviewAt(view, size_t(at - m_subviews.begin()) + 1);
}

void UIView::insertSubviewAt(const std::shared_ptr<UIView>& view, size_t index)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!view || refuseAsSubview(view.get()))
        return;
    if (view->m_superview == this) {
        // Already here: only the order changes.
        auto at = std::find(m_subviews.begin(), m_subviews.end(), view);
        m_subviews.erase(at);
        // The index is clamped against the list after the erase. For example, index 5 with 2 views
        // left appends the view.
        m_subviews.insert(m_subviews.begin() + ptrdiff_t(std::min(index, m_subviews.size())), view);
        view->damageSubtree();
        return;
    }
    // The strong copy keeps the view alive while it is removed from its old parent's list, which
    // may hold the only other reference.
    const auto keep = view;
    // Null when the view has its own tint; only an inherited tint can change by moving, so only
    // then is a comparison needed.
    const auto tintBefore = view->m_tintColor ? nullptr : view->tintColor();
    UIWindow* newWindow = m_window;
    // Moving between two parents in the same window sends no window notifications.
    const bool changesWindow = view->m_window != newWindow;

    // Every will notification comes before any change to the tree, and every did notification
    // comes after the view is in place.
    view->willMoveToSuperview(this);
    if (changesWindow)
        view->notifyWillMoveToWindow(newWindow);
    if (UIView* old = view->m_superview) {
        view->damageSubtree();
        old->willRemoveSubview(view.get());
        std::erase(old->m_subviews, view);
        old->setNeedsLayout();
    }
    m_subviews.insert(m_subviews.begin() + ptrdiff_t(std::min(index, m_subviews.size())), view);
    view->m_superview = this;
    if (changesWindow) {
        // The window is set on the whole subtree before didMoveToWindow runs, so the callbacks
        // already see the new window.
        view->moveSubtreeToWindow(newWindow);
        view->notifyDidMoveToWindow();
    }
    view->didMoveToSuperview();
    didAddSubview(view.get());
    if (tintBefore && !UIColor::isEqual(tintBefore, view->tintColor()))
        view->propagateTintChange();
    setNeedsLayout();
    view->setNeedsLayout();
    view->damageSubtree();
}

void UIView::removeFromSuperview()
{
    UIKIT_ASSERT_MAIN_THREAD();
    UIView* old = m_superview;
    if (!old)
        return;
    // Erasing from the old parent's list may drop the last owner, so a strong reference is held
    // until the method ends.
    const auto keep = sharedView();
    const auto tintBefore = m_tintColor ? nullptr : tintColor();
    const bool inWindow = m_window != nullptr;
    damageSubtree();
    willMoveToSuperview(nullptr);
    if (inWindow)
        notifyWillMoveToWindow(nullptr);
    old->willRemoveSubview(this);
    std::erase_if(old->m_subviews, [this](const auto& subview) { return subview.get() == this; });
    m_superview = nullptr;
    if (inWindow) {
        moveSubtreeToWindow(nullptr);
        notifyDidMoveToWindow();
    }
    didMoveToSuperview();
    old->setNeedsLayout();
    if (tintBefore && !UIColor::isEqual(tintBefore, tintColor()))
        propagateTintChange();
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view)
{
    // view->m_superview == this ensures the list is not empty before back() is read. The last
    // entry is the frontmost.
    if (!view || view->m_superview != this || m_subviews.back() == view)
        return;
    std::erase(m_subviews, view);
    m_subviews.push_back(view);
    view->damageSubtree();
}

void UIView::sendSubviewToBack(const std::shared_ptr<UIView>& view)
{
    if (!view || view->m_superview != this || m_subviews.front() == view)
        return;
    std::erase(m_subviews, view);
    m_subviews.insert(m_subviews.begin(), view);
    view->damageSubtree();
}

void UIView::exchangeSubviewAtIndex_withSubviewAtIndex(size_t index1, size_t index2)
{
    if (index1 >= m_subviews.size() || index2 >= m_subviews.size() || index1 == index2)
        return;
    std::swap(m_subviews[index1], m_subviews[index2]);
    m_subviews[index1]->damageSubtree();
    m_subviews[index2]->damageSubtree();
}

bool UIView::isDescendantOfView(const UIView* view) const
{
    if (!view)
        return false;
    // A view counts as a descendant of itself.
    for (const UIView* ancestor = this; ancestor; ancestor = ancestor->m_superview) {
        if (ancestor == view)
            return true;
    }
    return false;
}

void UIView::willMoveToSuperview(UIView*) { }
void UIView::didMoveToSuperview() { }
void UIView::willMoveToWindow(UIWindow*) { }
void UIView::didMoveToWindow() { }
void UIView::didAddSubview(UIView*) { }
void UIView::willRemoveSubview(UIView*) { }

void UIView::notifyWillMoveToWindow(UIWindow* window)
{
    // The controller hears willMove before its view, and every subview hears it after its parent.
    if (m_viewController)
        m_viewController->viewWillMoveToWindow(window);
    willMoveToWindow(window);
    // The notifications go to a copy of the list, because callbacks may edit the tree.
    const auto subviews = m_subviews;
    for (const auto& subview : subviews)
        subview->notifyWillMoveToWindow(window);
}

void UIView::notifyDidMoveToWindow()
{
    didMoveToWindow();
    // A controller hears before the controllers of its subviews, as a container forwards it.
    if (m_viewController)
        m_viewController->viewDidMoveToWindow();
    const auto subviews = m_subviews;
    for (const auto& subview : subviews)
        subview->notifyDidMoveToWindow();
}

void UIView::moveSubtreeToWindow(UIWindow* window)
{
    m_window = window;
    for (const auto& subview : m_subviews)
        subview->moveSubtreeToWindow(window);
    // Layout marks made while the view was detached reached no window, so they are raised again
    // once the view is attached.
    if (window && (m_needsLayout || m_subtreeNeedsLayout))
        markAncestorsForLayout();
}

// Layout -----------------------------------------------------------------------------------------------

void UIView::layoutSubviews() { }

void UIView::setNeedsLayout()
{
    m_needsLayout = true;
    markAncestorsForLayout();
}

void UIView::markAncestorsForLayout()
{
    // The walk stops at the first ancestor that is already marked, because a marked view's
    // ancestors are marked too. With a chain of A, B, C where B is already marked, only C is set.
    for (UIView* ancestor = m_superview; ancestor && !ancestor->m_subtreeNeedsLayout; ancestor = ancestor->m_superview)
        ancestor->m_subtreeNeedsLayout = true;
    // Asks the window for a display pass, in which the pending layout can run.
    if (m_window)
        m_window->requestDisplay();
}

void UIView::layoutIfNeeded()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // The outermost ancestor needing layout runs first, because its layout may change this view's
    // frame. After that this subtree runs, if it still needs layout.
    UIView* top = nullptr;
    for (UIView* ancestor = m_superview; ancestor; ancestor = ancestor->m_superview) {
        if (ancestor->m_needsLayout)
            top = ancestor;
    }
    if (top)
        top->layoutSubtreeIfNeeded();
    layoutSubtreeIfNeeded();
}

void UIView::layoutSubtreeIfNeeded()
{
    const auto keep = sharedView();
    bool laidOut = false;
    if (m_needsLayout) {
        // The flag is cleared before layout, so a setNeedsLayout made during layoutSubviews stays
        // set for the next pass.
        m_needsLayout = false;
        layoutOwnSubviews();
        laidOut = true;
    }
    if (!m_subtreeNeedsLayout && !laidOut)
        return;
    m_subtreeNeedsLayout = false;
    const auto subviews = m_subviews;
    for (const auto& subview : subviews) {
        // Subviews that the layout just removed are skipped.
        if (subview->m_superview != this)
            continue;
        // The parent's layout may have moved the subview under or out of a bar.
        if (laidOut && !subview->m_needsLayout && subview->computeSafeAreaInsets() != subview->m_lastSafeAreaInsets)
            subview->m_needsLayout = true;
        if (subview->m_needsLayout || subview->m_subtreeNeedsLayout)
            subview->layoutSubtreeIfNeeded();
    }
}

void UIView::layoutOwnSubviews()
{
    // Safe area changes are delivered before the layout callbacks, so those callbacks see the new
    // insets.
    const UIEdgeInsets insets = computeSafeAreaInsets();
    if (insets != m_lastSafeAreaInsets) {
        m_lastSafeAreaInsets = insets;
        safeAreaInsetsDidChange();
        if (m_viewController)
            m_viewController->viewSafeAreaInsetsDidChange();
    }
    if (m_viewController)
        m_viewController->viewWillLayoutSubviews();
    // Constraints are resolved before layoutSubviews, so overrides see the constrained frames.
    NSLayoutConstraint::resolveConstraintsOfSubviews(*this);
    layoutSubviews();
    if (m_viewController)
        m_viewController->viewDidLayoutSubviews();
}

CGSize UIView::sizeThatFits(CGSize) const { return m_bounds.size; }

void UIView::sizeToFit()
{
    CGRect f = frame();
    f.size = sizeThatFits(m_bounds.size);
    setFrame(f);
}

CGSize UIView::intrinsicContentSize() const { return { UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric }; }

UIEdgeInsets UIView::safeAreaInsets() const { return computeSafeAreaInsets(); }

void UIView::safeAreaInsetsDidChange() { }

UIEdgeInsets UIView::computeSafeAreaInsets() const
{
    // Each inset is the distance from an edge of the bounds to the safe rect, clamped at 0. They
    // are in top, left, bottom, right order.
    const CGRect safe = safeAreaRect();
    const CGRect b = m_bounds;
    return { std::max<CGFloat>(0, safe.minY() - b.minY()), std::max<CGFloat>(0, safe.minX() - b.minX()),
             std::max<CGFloat>(0, b.maxY() - safe.maxY()), std::max<CGFloat>(0, b.maxX() - safe.maxX()) };
}

CGRect UIView::safeAreaRect() const
{
    const CGRect b = m_bounds;
    CGRect safe = b;
    // A window uses its own insets. Any other view maps its parent's safe rect into its own
    // coordinates by inverting its transform, then clips the result to its bounds.
    if (m_window == this) {
        safe = UIEdgeInsetsInsetRect(b, static_cast<const UIWindow*>(this)->windowSafeAreaInsets());
    } else if (m_superview) {
        const CGRect outer = CGRectApplyAffineTransform(
            m_superview->safeAreaRect(), CGAffineTransformInvert(UIViewGeometry::toSuperview(m_center, m_bounds, m_transform)));
        safe = UIViewGeometry::clampedIntersection(outer, b);
    }
    if (m_viewController) {
        // The controller's extra insets shrink the safe rect further, but the result never goes
        // outside the bounds.
        const UIEdgeInsets extra = m_viewController->additionalSafeAreaInsets();
        if (!(extra == UIEdgeInsetsZero))
            safe = UIViewGeometry::clampedIntersection(UIEdgeInsetsInsetRect(safe, extra), b);
    }
    return safe;
}

// Coordinates -----------------------------------------------------------------------------------------

CGPoint UIView::convertPoint_toView(CGPoint point, const UIView* view) const
{
    // conversion(this, view) maps this view's coordinates into view's; the from variants apply its
    // inverse.
    return CGPointApplyAffineTransform(point, UIViewGeometry::conversion(this, view));
}

CGPoint UIView::convertPoint_fromView(CGPoint point, const UIView* view) const
{
    return CGPointApplyAffineTransform(point, CGAffineTransformInvert(UIViewGeometry::conversion(this, view)));
}

CGRect UIView::convertRect_toView(CGRect rect, const UIView* view) const
{
    return CGRectApplyAffineTransform(rect, UIViewGeometry::conversion(this, view));
}

CGRect UIView::convertRect_fromView(CGRect rect, const UIView* view) const
{
    return CGRectApplyAffineTransform(rect, CGAffineTransformInvert(UIViewGeometry::conversion(this, view)));
}

// Touches ---------------------------------------------------------------------------------------------

std::shared_ptr<UIView> UIView::hitTest_withEvent(CGPoint point, UIEvent* event)
{
    // A view that is hidden, not interactive or nearly transparent hides its whole subtree from
    // touches.
    if (m_hidden || !m_userInteractionEnabled || m_alpha < minimumHitTestAlpha)
        return nullptr;
    if (m_animation && UIViewAnimator::shared().blocksInteraction(*this))
        return nullptr;
    // A point outside the bounds also skips the subviews, even those drawn outside them.
    if (!pointInside_withEvent(point, event))
        return nullptr;
    // Front to back. The subviews are not held: hit testing must not change the tree (the
    // platform's rule too), and taking a reference to each would double the cost of a wide tree.
    for (size_t i = m_subviews.size(); i-- > 0;) {
        // If a nested hit test shrank the list, an index past the end is skipped instead of read.
        if (i >= m_subviews.size())
            continue;
        UIView* subview = m_subviews[i].get();
        // The conversion uses the model geometry, not the presentation values.
        const CGPoint inSubview = UIViewGeometry::fromSuperview(point, subview->m_center, subview->m_bounds,
                                                                 subview->m_transform);
        if (auto hit = subview->hitTest_withEvent(inSubview, event))
            return hit;
    }
    // When no subview takes the point, the view takes it itself.
    return sharedView();
}

bool UIView::pointInside_withEvent(CGPoint point, UIEvent*)
{
    // The bounds are kept standardised, so this is CGRectContainsPoint without its general cases.
    return point.x >= m_bounds.origin.x && point.y >= m_bounds.origin.y
        && point.x < m_bounds.origin.x + m_bounds.size.width && point.y < m_bounds.origin.y + m_bounds.size.height;
}

UIResponder* UIView::nextResponder() const
{
    // A view's controller comes before its superview in the responder chain.
    if (m_viewController)
        return m_viewController;
    return m_superview;
}

bool UIView::endEditing(bool force)
{
    auto responder = std::dynamic_pointer_cast<UIView>(UIResponder::currentFirstResponder());
    // Answers true when no first responder lies inside this view. Otherwise resignation is always
    // attempted, and force only changes the answer.
    if (!responder || !responder->isDescendantOfView(this))
        return true;
    return responder->resignFirstResponder() || force;
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // A recogniser already on this view is left alone; one attached to another view is moved from
    // it.
    if (!recognizer || recognizer->m_view == this)
        return;
    if (UIView* old = recognizer->m_view)
        old->removeGestureRecognizer(recognizer);
    recognizer->m_view = this;
    m_gestureRecognizers.push_back(recognizer);
}

void UIView::removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!recognizer || recognizer->m_view != this)
        return;
    // The strong copy keeps the recogniser alive after it leaves the list, so its m_view can still
    // be cleared.
    const auto keep = recognizer;
    std::erase(m_gestureRecognizers, recognizer);
    recognizer->m_view = nullptr;
}

// Drawing ---------------------------------------------------------------------------------------------

void UIView::drawRect(cairo_t*, CGRect) { }

void UIView::setNeedsDisplay()
{
    // Nothing is drawn for a hidden or windowless view. The damage is taken in window coordinates
    // through the presentation geometry, so an animating view is redrawn where it is shown.
    if (!m_window || m_hidden)
        return;
    m_window->addDamage(CGRectApplyAffineTransform(presentationBounds(), UIViewGeometry::presentationToWindow(*this)));
}

void UIView::setExternalContentNeedsDisplay()
{
    if (!m_window || m_hidden)
        return;
    // When the host composites the external content, the window only needs a new frame, and no
    // area is damaged.
    if (m_window->externalContentCompositedByHost())
        m_window->requestDisplay();
    else
        setNeedsDisplay();
}

void UIView::setNeedsDisplayInRect(CGRect rect)
{
    if (!m_window || m_hidden || CGRectIsNull(rect) || !isFinite(rect))
        return;
    // The rect is clipped to the presentation bounds, and a rect lying wholly outside them damages
    // nothing.
    const CGRect visible = CGRectIntersection(CGRectStandardize(rect), presentationBounds());
    if (CGRectIsNull(visible))
        return;
    m_window->addDamage(CGRectApplyAffineTransform(visible, UIViewGeometry::presentationToWindow(*this)));
}

void UIView::damageSubtree()
{
    // A window never damages itself this way, only views inside a window do.
    if (m_window && m_window != this)
        m_window->addDamage(subtreeRectInWindow());
}

CGRect UIView::subtreeRectInWindow() const
{
    if (!m_window)
        return CGRectNull;
    return UIViewGeometry::presentationSubtreeRect(*this, UIViewGeometry::presentationToWindow(*this));
}

void UIView::setExternalContentProvider(ExternalContentProvider provider)
{
    m_externalContentProvider = std::move(provider);
    setNeedsDisplay();
}

void UIView::renderInContext(cairo_t* cr)
{
    UIKIT_ASSERT_MAIN_THREAD();
    UIViewRenderer::renderInContext(cr, *this);
}

std::shared_ptr<Image> UIView::renderToImage(double scale)
{
    UIKIT_ASSERT_MAIN_THREAD();
    return UIViewRenderer::renderToImage(*this, scale);
}

bool UIView::renderToPNG(const std::string& path, double scale)
{
    UIKIT_ASSERT_MAIN_THREAD();
    return UIViewRenderer::renderToPNG(*this, path, scale);
}

// Animations --------------------------------------------------------------------------------------------

void UIView::animateWithDuration_animations(double duration, std::function<void()> animations)
{
    animateWithDuration_delay_options_animations_completion(duration, 0, 0, std::move(animations), nullptr);
}

void UIView::animateWithDuration_animations_completion(double duration, std::function<void()> animations,
                                                       std::function<void(bool)> completion)
{
    animateWithDuration_delay_options_animations_completion(duration, 0, 0, std::move(animations),
                                                            std::move(completion));
}

void UIView::animateWithDuration_delay_options_animations_completion(double duration, double delay,
                                                                     UIViewAnimationOptions options,
                                                                     std::function<void()> animations,
                                                                     std::function<void(bool)> completion)
{
    // The plain variants pass delay 0 and options 0, and both go through this one.
    UIViewAnimationTiming timing;
    timing.duration = duration;
    timing.delay = delay;
    timing.options = options;
    UIViewAnimator::shared().animate(timing, animations, std::move(completion));
}

void UIView::animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
    double duration, double delay, double dampingRatio, double velocity, UIViewAnimationOptions options,
    std::function<void()> animations, std::function<void(bool)> completion)
{
    UIViewAnimationTiming timing;
    timing.duration = duration;
    timing.delay = delay;
    timing.options = options;
    timing.spring = true;
    timing.dampingRatio = dampingRatio;
    timing.velocity = velocity;
    UIViewAnimator::shared().animate(timing, animations, std::move(completion));
}

void UIView::performWithoutAnimation(const std::function<void()>& actions)
{
    UIViewAnimator::shared().performWithoutAnimation(actions);
}

bool UIView::areAnimationsEnabled() { return UIViewAnimator::shared().areAnimationsEnabled(); }

void UIView::setAnimationsEnabled(bool enabled) { UIViewAnimator::shared().setAnimationsEnabled(enabled); }

void UIView::transitionWithView_duration_options_animations_completion(const std::shared_ptr<UIView>& view,
                                                                       double duration,
                                                                       UIViewAnimationOptions options,
                                                                       std::function<void()> animations,
                                                                       std::function<void(bool)> completion)
{
    // With no view, the animations run at once with no animation, and the completion is posted to
    // the main run loop with true instead of being called in place.
    if (!view) {
        if (animations)
            animations();
        if (completion)
            RunLoop::main().post([completion = std::move(completion)] { completion(true); });
        return;
    }
    UIViewAnimationTiming timing;
    timing.duration = duration;
    timing.options = options;
    UIViewAnimator::shared().transition(*view, timing, animations, std::move(completion));
}

void UIView::removeAllAnimations()
{
    if (m_animation)
        UIViewAnimator::shared().removeAllAnimations(*this, true);
}

bool UIView::hasAnimations() const { return m_animation && !m_animation->empty(); }

CGPoint UIView::presentationCenter() const
{
    if (m_animation) {
        if (auto value = UIViewAnimator::shared().presentationValue(*this, UIViewAnimatedProperty::Center))
            return pointOfAnimatedValue(*value);
    }
    return m_center;
}

CGRect UIView::presentationBounds() const
{
    if (!m_animation)
        return m_bounds;
    // Each bounds part is overridden separately, so an animation of the origin alone keeps the
    // model size.
    CGRect bounds = m_bounds;
    auto& animator = UIViewAnimator::shared();
    if (auto origin = animator.presentationValue(*this, UIViewAnimatedProperty::BoundsOrigin))
        bounds.origin = pointOfAnimatedValue(*origin);
    if (auto size = animator.presentationValue(*this, UIViewAnimatedProperty::BoundsSize)) {
        bounds.size = sizeOfAnimatedValue(*size);
        // A spring overshooting to below zero shows nothing rather than a mirrored view.
        bounds.size.width = std::max<CGFloat>(0, bounds.size.width);
        bounds.size.height = std::max<CGFloat>(0, bounds.size.height);
    }
    return bounds;
}

CGAffineTransform UIView::presentationTransform() const
{
    if (m_animation) {
        if (auto value = UIViewAnimator::shared().presentationValue(*this, UIViewAnimatedProperty::Transform))
            return transformOfAnimatedValue(*value);
    }
    return m_transform;
}

CGRect UIView::presentationFrame() const
{
    return UIViewGeometry::frame(presentationCenter(), presentationBounds(), presentationTransform());
}

CGFloat UIView::presentationAlpha() const
{
    if (m_animation) {
        if (auto value = UIViewAnimator::shared().presentationValue(*this, UIViewAnimatedProperty::Alpha))
            return std::clamp<CGFloat>(value->v[0], 0, 1);
    }
    return m_alpha;
}

std::shared_ptr<UIColor> UIView::presentationBackgroundColor() const
{
    if (m_animation) {
        if (auto value = UIViewAnimator::shared().presentationValue(*this, UIViewAnimatedProperty::BackgroundColor))
            return colorOfAnimatedValue(*value);
    }
    return m_backgroundColor;
}

} // namespace platform
