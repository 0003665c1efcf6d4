/*
 * Implements a controller's lazy view loading, its appearance state, the forwarding of size
 * changes, child bookkeeping, the navigation item, the edit button and the responder link. The
 * controller and its view point at each other, and setView and the destructor keep the view's back
 * pointer naming at most one controller. Appearance calls all pass through setAppearance, whether
 * window moves drive them or a container's begin/end calls do. A parent owns its children through
 * a vector of shared pointers, and each child points back with a raw pointer that removal and the
 * destructor clear.
 */
#include "UIViewController.h"

#include "SystemLog.h"
#include "UIBarButtonItem.h"
#include "UIKitMainThread.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIScreen.h"
#include "UIView.h"

#include <algorithm>

namespace platform {

std::shared_ptr<UIViewController> UIViewController::init()
{
    UIKIT_ASSERT_MAIN_THREAD();
    return std::shared_ptr<UIViewController>(new UIViewController);
}

UIViewController::~UIViewController()
{
    // Clear the back pointer only while it still names this controller, since another controller's
    // setView may have taken the view since. Children may outlive this through other owners, so
    // their parent pointers are cleared.
    if (m_view && m_view->m_viewController == this)
        m_view->m_viewController = nullptr;
    for (const auto& child : m_children)
        child->m_parent = nullptr;
}

std::shared_ptr<UIView> UIViewController::view()
{
    // When loadView calls view() before it has set one, this returns null, because
    // loadViewIfNeeded returns early while loading.
    loadViewIfNeeded();
    return m_view;
}

void UIViewController::setView(std::shared_ptr<UIView> view)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Handing in the current view changes nothing, so the back pointer is not cleared and then set
    // again.
    if (view == m_view)
        return;
    if (m_view && m_view->m_viewController == this)
        m_view->m_viewController = nullptr;
    m_view = std::move(view);
    if (m_view) {
        // A view serves one controller: another that had it lets it go.
        if (UIViewController* previous = m_view->m_viewController; previous && previous != this)
            previous->m_view.reset();
        m_view->m_viewController = this;
    }
}

void UIViewController::loadViewIfNeeded()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // m_loadingView stops a loadView that asks for the view from loading again inside itself.
    // After setView(nullptr), the next call loads anew and viewDidLoad runs again.
    if (m_view || m_loadingView)
        return;
    m_loadingView = true;
    loadView();
    m_loadingView = false;
    // A loadView override that sets no view still leaves a view behind, so viewDidLoad and later
    // callers always see one.
    if (!m_view) {
        SystemLog::error("UIKit", "loadView made no view; a plain view stands in");
        setView(UIView::initWithFrame(UIScreen::mainScreen().bounds()));
    }
    viewDidLoad();
}

void UIViewController::loadView() { setView(UIView::initWithFrame(UIScreen::mainScreen().bounds())); }

void UIViewController::viewDidLoad() { }
void UIViewController::viewWillAppear(bool) { }
void UIViewController::viewDidAppear(bool) { }
void UIViewController::viewWillDisappear(bool) { }
void UIViewController::viewDidDisappear(bool) { }
void UIViewController::viewWillLayoutSubviews() { }
void UIViewController::viewDidLayoutSubviews() { }
void UIViewController::viewSafeAreaInsetsDidChange() { }

bool UIViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) const { return true; }

void UIViewController::attemptRotationToDeviceOrientation() { UIScreen::mainScreen().attemptRotationToWindowShape(); }

void UIViewController::viewWillTransitionToSize_withTransitionCoordinator(
    CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator)
{
    // This iterates over a copy, so a child that adds or removes controllers during the call does
    // not disturb the loop. The copy of m_presented below keeps that controller alive through its
    // call in the same way.
    const auto children = m_children;
    for (const auto& child : children)
        child->viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
    // A presented controller that covers the window changes size with it; a popover or a sheet
    // keeps its own size.
    if (const auto presented = m_presented) {
        switch (presented->modalPresentationStyle()) {
        case UIModalPresentationStyle::Popover:
        case UIModalPresentationStyle::FormSheet:
        case UIModalPresentationStyle::PageSheet:
            break;
        default:
            presented->viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
            break;
        }
    }
}

// Appearance ---------------------------------------------------------------------------------------

void UIViewController::setAppearance(Appearance target, bool animated)
{
    // A will-step is dropped when the state is already at that step or past it, and a did-step is
    // dropped unless its will-step came first. For example, beginAppearanceTransition(true) twice
    // brings one viewWillAppear, and Disappeared to Appeared brings nothing. Disappearing may
    // still turn to Appearing.
    const Appearance current = m_appearance;
    switch (target) {
    case Appearance::Appearing:
        if (current == Appearance::Appeared || current == Appearance::Appearing)
            return;
        m_appearance = target;
        m_appearanceAnimated = animated;
        viewWillAppear(animated);
        break;
    case Appearance::Appeared:
        if (current != Appearance::Appearing)
            return;
        m_appearance = target;
        // The did-calls pass the flag stored by the will-step, not the argument, so both calls of
        // one change agree.
        viewDidAppear(m_appearanceAnimated);
        break;
    case Appearance::Disappearing:
        if (current == Appearance::Disappeared || current == Appearance::Disappearing)
            return;
        m_appearance = target;
        m_appearanceAnimated = animated;
        viewWillDisappear(animated);
        break;
    case Appearance::Disappeared:
        if (current != Appearance::Disappearing)
            return;
        m_appearance = target;
        viewDidDisappear(m_appearanceAnimated);
        break;
    }
}

void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    setAppearance(isAppearing ? Appearance::Appearing : Appearance::Disappearing, animated);
}

void UIViewController::endAppearanceTransition()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Without a begin step before it, this does nothing.
    if (m_appearance == Appearance::Appearing)
        setAppearance(Appearance::Appeared, m_appearanceAnimated);
    else if (m_appearance == Appearance::Disappearing)
        setAppearance(Appearance::Disappeared, m_appearanceAnimated);
}

void UIViewController::viewWillMoveToWindow(UIWindow* newWindow)
{
    if (m_appearanceDrivenByPresentation)
        return;
    // A parent that turns off automatic forwarding drives its children with begin/end by hand, so
    // window moves must not also do it.
    if (m_parent && !m_parent->shouldAutomaticallyForwardAppearanceMethods())
        return;
    // This is read before the move, so it names the old window. A move straight from one window to
    // another brings no calls, and moves driven this way are never animated.
    const bool inWindow = m_view && m_view->window();
    if (newWindow && !inWindow)
        setAppearance(Appearance::Appearing, false);
    else if (!newWindow && inWindow)
        setAppearance(Appearance::Disappearing, false);
}

void UIViewController::viewDidMoveToWindow()
{
    if (m_appearanceDrivenByPresentation)
        return;
    if (m_parent && !m_parent->shouldAutomaticallyForwardAppearanceMethods())
        return;
    const bool inWindow = m_view && m_view->window();
    if (inWindow && m_appearance == Appearance::Appearing)
        setAppearance(Appearance::Appeared, m_appearanceAnimated);
    else if (!inWindow && m_appearance == Appearance::Disappearing)
        setAppearance(Appearance::Disappeared, m_appearanceAnimated);
}

void UIViewController::setTitle(std::string title)
{
    m_title = std::move(title);
    // The title reaches the item only once the item exists. navigationItem() otherwise makes it
    // later with the title current then.
    if (m_navigationItem)
        m_navigationItem->setTitle(m_title);
}

UINavigationController* UIViewController::navigationController() const
{
    // This starts at the parent, so a navigation controller never finds itself, and the nearest
    // one wins.
    for (UIViewController* ancestor = m_parent; ancestor; ancestor = ancestor->m_parent) {
        if (auto* navigation = dynamic_cast<UINavigationController*>(ancestor))
            return navigation;
    }
    return nullptr;
}

void UIViewController::setEditing_animated(bool editing, bool)
{
    // The animated flag plays no part here.
    m_editing = editing;
    if (m_editButtonItem)
        m_editButtonItem->setTitle(editing ? "Done" : "Edit");
}

std::shared_ptr<UIBarButtonItem> UIViewController::editButtonItem()
{
    if (!m_editButtonItem) {
        // The action holds only a weak reference, because the controller owns the button and a
        // strong capture would make a cycle. shared_from_this needs the controller to be owned by
        // a shared_ptr, which init provides.
        std::weak_ptr<UIViewController> weakSelf = std::static_pointer_cast<UIViewController>(shared_from_this());
        m_editButtonItem = UIBarButtonItem::initWithTitle_style_action(
            m_editing ? "Done" : "Edit", UIBarButtonItemStyle::Plain, [weakSelf](UIBarButtonItem&) {
                if (auto strong = weakSelf.lock())
                    strong->setEditing_animated(!strong->isEditing(), true);
            });
    }
    return m_editButtonItem;
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem()
{
    if (!m_navigationItem)
        m_navigationItem = UINavigationItem::initWithTitle(m_title);
    return m_navigationItem;
}

// Children -------------------------------------------------------------------------------------------

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Null, this controller itself, and a controller that is already a child are all ignored.
    if (!child || child.get() == this || child->m_parent == this)
        return;
    // This walks up from this controller, so a child that is among its ancestors would form a loop
    // of parents.
    for (UIViewController* ancestor = m_parent; ancestor; ancestor = ancestor->m_parent) {
        if (ancestor == child.get()) {
            SystemLog::error("UIKit", "refused to make a view controller a child of its own child");
            return;
        }
    }
    // Moving from another parent first brings didMoveToParentViewController(nullptr) from the old
    // one, then willMove with the new one.
    if (child->m_parent)
        child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    m_children.push_back(child);
    child->m_parent = this;
}

void UIViewController::removeFromParentViewController()
{
    UIKIT_ASSERT_MAIN_THREAD();
    UIViewController* parent = m_parent;
    if (!parent)
        return;
    // The parent's vector may hold the last owner, so keep holds a reference until m_parent is
    // cleared and didMove has run. It is null when nothing shares ownership.
    const auto keep = std::static_pointer_cast<UIViewController>(weak_from_this().lock());
    std::erase_if(parent->m_children, [this](const auto& child) { return child.get() == this; });
    m_parent = nullptr;
    didMoveToParentViewController(nullptr);
}

void UIViewController::willMoveToParentViewController(UIViewController*) { }
void UIViewController::didMoveToParentViewController(UIViewController*) { }

void UIViewController::setPreferredContentSize(CGSize size)
{
    // An unchanged size notifies nobody. The parent is told first, then the container's handler.
    if (size == m_preferredContentSize)
        return;
    m_preferredContentSize = size;
    if (m_parent)
        m_parent->preferredContentSizeDidChangeForChildContentContainer(this);
    if (m_preferredContentSizeHandler)
        m_preferredContentSizeHandler();
}

void UIViewController::preferredContentSizeDidChangeForChildContentContainer(UIViewController*) { }

void UIViewController::setAdditionalSafeAreaInsets(UIEdgeInsets insets)
{
    if (insets == m_additionalSafeAreaInsets)
        return;
    m_additionalSafeAreaInsets = insets;
    // A view that is not loaded is left alone, and the new insets take effect at its first layout.
    if (m_view)
        m_view->setNeedsLayout();
}

UIResponder* UIViewController::nextResponder() const
{
    // The superview comes first. A view with none, or no view at all, falls back to the presenter,
    // which is null when nothing presents this controller.
    if (m_view && m_view->superview())
        return m_view->superview();
    return m_presenting.lock().get();
}

} // namespace platform
