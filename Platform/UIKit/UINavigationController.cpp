/*
 * Keeps a stack of child view controllers, shows the top one's view in a container under a lazily
 * made navigation bar, and mirrors the stack's navigation items onto that bar. Push, pop, pop-to
 * and set-stack calls first finish any running transition, then edit the stack and the bar items,
 * then hand a Transition record to startTransition. startTransition sends the appearance calls,
 * places the arriving view, and either finishes at once or animates, through a delegate's animator
 * or a built-in slide, ending in finishTransition. finishTransition clears the record, settles
 * views, ends appearance and detaches leaving pages. Back-button pops arrive through the bar
 * delegate forwarder.
 */
#include "UINavigationController.h"

#include "SystemLog.h"
#include "UIKitMainThread.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UIScreen.h"
#include "UIView.h"
#include "UIViewAnimator.h"
#include "UIViewControllerContextTransitioning.h"

#include <algorithm>

namespace platform {

namespace {
// Seconds taken by the built-in slide, for both push and pop.
constexpr double kSlideDuration = 0.35;
}

void UINavigationControllerDelegate::navigationController_willShowViewController_animated(UINavigationController&,
                                                                                          UIViewController&, bool)
{
}

void UINavigationControllerDelegate::navigationController_didShowViewController_animated(UINavigationController&,
                                                                                         UIViewController&, bool)
{
}

// A null animator here makes startTransition fall back to the built-in slide.
std::shared_ptr<UIViewControllerAnimatedTransitioning>
UINavigationControllerDelegate::navigationController_animationControllerForOperation_fromViewController_toViewController(
    UINavigationController&, UINavigationControllerOperation, UIViewController&, UIViewController&)
{
    return nullptr;
}

// The bar holds its delegate weakly; the navigation controller owns this forwarder, which never
// outlives it.
class UINavigationController::BarDelegate : public UINavigationBarDelegate {
public:
    explicit BarDelegate(UINavigationController& owner)
        : m_owner(owner)
    {
    }
    bool navigationBar_shouldPopItem(UINavigationBar& bar, UINavigationItem& item) override
    {
        // Refuses unless the item belongs to the top page and there is a page under it, so a
        // one-page stack never pops from the bar.
        if (m_owner.m_stack.size() < 2 || m_owner.m_stack.back()->navigationItem().get() != &item)
            return false;
        // The subclass hook may veto the pop. Either way false is returned, so the bar never
        // removes an item on its own.
        if (m_owner.navigationBar_shouldPopItem(bar, item))
            m_owner.popViewControllerAnimated(true);
        // The pop has set the bar's items already.
        return false;
    }

private:
    UINavigationController& m_owner;
};

// One record per stack change in flight; `leaving` lists the controllers to detach when it
// finishes, and `context` is set only when a delegate animator runs it.
struct UINavigationController::Transition {
    // Comes from m_transitionCounter; completions compare it so that a late completion for an
    // already finished transition does nothing.
    uint64_t id = 0;
    UINavigationControllerOperation operation = UINavigationControllerOperation::None;
    std::shared_ptr<UIViewController> from;
    std::shared_ptr<UIViewController> to;
    std::vector<std::shared_ptr<UIViewController>> leaving;
    std::shared_ptr<UIViewControllerContextTransitioning> context;
    bool animated = false;
    // Whether begin/end appearance calls are sent to from and to; decided once, in
    // startTransition.
    bool appearance = false;
};

// Holds the pages. During an animated push or pop the pages in motion refuse touches, as animated
// views do; a click is then not lost but goes to the arriving page wherever that page is already
// seen (at the place in it the click will mean once the page has settled), while a click on what
// is still seen of the leaving page does nothing.
class UINavigationController::ContainerView : public UIView {
public:
    // The owner is held weakly because the controller owns this view through m_container.
    ContainerView(CGRect frame, std::weak_ptr<UINavigationController> owner)
        : UIView(frame)
        , m_owner(std::move(owner))
    {
    }

    std::shared_ptr<UIView> hitTest_withEvent(CGPoint point, UIEvent* event) override
    {
        const auto owner = m_owner.lock();
        const std::shared_ptr<Transition> transition = owner ? owner->m_transition : nullptr;
        // There is an arriving view only while an animated transition is running.
        UIView* arriving = transition && transition->animated && transition->to ? transition->to->viewIfLoaded().get() : nullptr;
        // Falls back to normal hit testing unless the arriving view is in this container, still
        // animating, and this view accepts the point.
        if (!arriving || arriving->superview() != this || !arriving->hasAnimations() || isHidden()
            || !isUserInteractionEnabled() || !pointInside_withEvent(point, event))
            return UIView::hitTest_withEvent(point, event);
        // presentationFrame is where the page is drawn mid-flight, so only points over its visible
        // part are redirected.
        if (!CGRectContainsPoint(arriving->presentationFrame(), point) || arriving->isHidden()
            || !arriving->isUserInteractionEnabled())
            return UIView::hitTest_withEvent(point, event);
        // A leaving page drawn over the arriving one (the page a pop uncovers) keeps what it covers.
        const auto& pages = subviews();
        // Views later in subviews are drawn above the arriving one; the condition steps past the
        // arriving page before checking each later view.
        for (auto above = std::find_if(pages.begin(), pages.end(), [&](const auto& page) { return page.get() == arriving; });
             above != pages.end() && ++above != pages.end();) {
            if (!(*above)->isHidden() && CGRectContainsPoint((*above)->presentationFrame(), point))
                return UIView::hitTest_withEvent(point, event);
        }
        // The point is taken into the arriving page's own coordinates before its subviews are
        // asked.
        const CGPoint inArriving = arriving->convertPoint_fromView(point, this);
        if (!arriving->pointInside_withEvent(inArriving, event))
            return UIView::hitTest_withEvent(point, event);
        const auto& subviews = arriving->subviews();
        // Front-most subviews are asked first; the bounds check skips indexes left stale if a
        // subview's hit test shrinks the list.
        for (size_t i = subviews.size(); i-- > 0;) {
            if (i >= subviews.size())
                continue;
            UIView* subview = subviews[i].get();
            if (auto hit = subview->hitTest_withEvent(subview->convertPoint_fromView(inArriving, arriving), event))
                return hit;
        }
        // When no subview takes the point, the arriving page's own view receives it.
        return transition->to->viewIfLoaded();
    }

private:
    std::weak_ptr<UINavigationController> m_owner;
};

std::shared_ptr<UINavigationController> UINavigationController::init()
{
    UIKIT_ASSERT_MAIN_THREAD();
    return std::shared_ptr<UINavigationController>(new UINavigationController);
}

// A null root leaves the stack empty.
std::shared_ptr<UINavigationController>
UINavigationController::initWithRootViewController(const std::shared_ptr<UIViewController>& root)
{
    auto controller = init();
    if (root)
        controller->setViewControllers({ root });
    return controller;
}

// Made on first use; the forwarder is stored here because the bar keeps only a weak pointer to its
// delegate. syncBarItems then fills the bar from the current stack.
const std::shared_ptr<UINavigationBar>& UINavigationController::navigationBar()
{
    if (!m_bar) {
        m_bar = UINavigationBar::init();
        m_barDelegate = std::make_shared<BarDelegate>(*this);
        m_bar->setDelegate(m_barDelegate);
        syncBarItems();
    }
    return m_bar;
}

void UINavigationController::loadView()
{
    // The controller must already be owned by a shared_ptr (init does this) for shared_from_this
    // below.
    auto view = UIView::initWithFrame(UIScreen::mainScreen().bounds());
    m_container = std::make_shared<ContainerView>(
        view->bounds(), std::static_pointer_cast<UINavigationController>(shared_from_this()));
    m_container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // The bar is added after the container so it is drawn above the pages.
    view->addSubview(m_container);
    view->addSubview(navigationBar());
    setView(view);
    // A stack filled before the view loaded gets its top page placed here.
    if (auto top = topViewController()) {
        top->view()->setFrame(contentFrame());
        m_container->addSubview(top->view());
    }
}

// Zero before the view is loaded.
CGRect UINavigationController::contentFrame() const { return m_container ? m_container->bounds() : CGRectZero; }

UIEdgeInsets UINavigationController::barSafeAreaInsets() const
{
    // Pages get the bar's height as an extra top inset, or none when the bar is hidden.
    return UIEdgeInsetsMake(m_barHidden ? 0 : UINavigationBar::defaultHeight(), 0, 0, 0);
}

bool UINavigationController::inWindow() const
{
    const auto view = viewIfLoaded();
    return view && view->window();
}

void UINavigationController::viewWillLayoutSubviews()
{
    UIViewController::viewWillLayoutSubviews();
    const auto view = viewIfLoaded();
    if (!view)
        return;
    const CGRect bounds = view->bounds();
    m_container->setFrame(bounds);
    // The bar sits below the status bar when the view reaches the top of the screen.
    const CGFloat top = view->safeAreaInsets().top - additionalSafeAreaInsets().top;
    m_bar->setHidden(m_barHidden);
    m_bar->setFrame(CGRectMake(0, std::max<CGFloat>(0, top), bounds.width(), UINavigationBar::defaultHeight()));
    // Its background covers the strip above it, where the pages scroll too.
    m_bar->setBarPosition(top > 0 ? UIBarPosition::TopAttached : UIBarPosition::Top);
    m_bar->setNeedsLayout();
    // Every child gets the inset, even those off screen; frames are reset only for views in the
    // container, and not while a delegate animator owns them.
    for (const auto& child : m_stack) {
        child->setAdditionalSafeAreaInsets(barSafeAreaInsets());
        if (child->isViewLoaded() && child->viewIfLoaded()->superview() == m_container.get()
            && !(m_transition && m_transition->context))
            child->viewIfLoaded()->setFrame(m_container->bounds());
    }
}

// The animated flag is ignored; the change shows on the next layout pass.
void UINavigationController::setNavigationBarHidden_animated(bool hidden, bool)
{
    if (hidden == m_barHidden)
        return;
    m_barHidden = hidden;
    if (auto view = viewIfLoaded())
        view->setNeedsLayout();
}

// A controller presented by the top page counts as the visible one.
std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const
{
    auto top = topViewController();
    if (top && top->presentedViewController())
        return top->presentedViewController();
    return top;
}

// Does nothing before the bar exists; otherwise it always rebuilds the bar's whole item list from
// the stack, without animation.
void UINavigationController::syncBarItems()
{
    if (!m_bar)
        return;
    std::vector<std::shared_ptr<UINavigationItem>> items;
    items.reserve(m_stack.size());
    for (const auto& controller : m_stack)
        items.push_back(controller->navigationItem());
    m_bar->setItems_animated(std::move(items), false);
}

void UINavigationController::preferredContentSizeDidChangeForChildContentContainer(UIViewController* child)
{
    // Only the top page's size changes are adopted.
    if (child && child == topViewController().get())
        adoptTopPreferredContentSize();
}

void UINavigationController::adoptTopPreferredContentSize()
{
    const auto top = topViewController();
    if (!top)
        return;
    const CGSize wanted = top->preferredContentSize();
    // A zero or negative width or height leaves the controller's own preferred size as it was.
    if (wanted.width <= 0 || wanted.height <= 0)
        return;
    // The page's size: a popover that shows the navigation controller adds the bar.
    setPreferredContentSize(wanted);
}

// Overridable hooks; by default every back-button pop is allowed and pops need no extra handling.
bool UINavigationController::navigationBar_shouldPopItem(UINavigationBar&, UINavigationItem&) { return true; }
void UINavigationController::navigationBar_didPopItem(UINavigationBar&, UINavigationItem&) { }

void UINavigationController::reportPops(const std::vector<std::shared_ptr<UIViewController>>& popped)
{
    // The strong reference keeps the controller alive while the hooks run; navigationBar() makes
    // the bar if it is missing.
    const auto keep = std::static_pointer_cast<UINavigationController>(shared_from_this());
    auto& bar = *navigationBar();
    for (const auto& controller : popped)
        navigationBar_didPopItem(bar, *controller->navigationItem());
}

// Stack operations ---------------------------------------------------------------------------------

void UINavigationController::pushViewController_animated(const std::shared_ptr<UIViewController>& controller,
                                                         bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Refuses null, itself, any navigation controller, a page already on the stack, and any
    // controller with a parent or a presenter.
    if (!controller || controller.get() == this || dynamic_cast<UINavigationController*>(controller.get())
        || std::find(m_stack.begin(), m_stack.end(), controller) != m_stack.end() || controller->parentViewController()
        || controller->presentingViewController()) {
        SystemLog::error("UIKit", "refused to push a view controller that is already shown");
        return;
    }
    // A running transition is settled first so the new one starts from a still stack.
    if (m_transition)
        finishTransition();
    auto from = topViewController();
    addChildViewController(controller);
    m_stack.push_back(controller);
    syncBarItems();
    // With an empty stack `from` is null, so the first push is never animated.
    startTransition(UINavigationControllerOperation::Push, std::move(from), controller, animated, {});
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // The root alone cannot be popped.
    if (m_stack.size() < 2)
        return nullptr;
    // The front of the popped list is the old top page, because that list is reversed.
    return popToViewController_animated(m_stack[m_stack.size() - 2], animated).front();
}

std::vector<std::shared_ptr<UIViewController>>
UINavigationController::popToViewController_animated(const std::shared_ptr<UIViewController>& controller,
                                                     bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    const auto found = std::find(m_stack.begin(), m_stack.end(), controller);
    // An unknown controller, or one already on top, changes nothing and yields an empty list.
    if (found == m_stack.end() || found + 1 == m_stack.end())
        return {};
    const auto keep = std::static_pointer_cast<UINavigationController>(shared_from_this());
    if (m_transition)
        finishTransition();
    // Example: stack A B C D, pop to B gives popped D then C, `from` D, and a stack of A B.
    std::vector<std::shared_ptr<UIViewController>> popped(found + 1, m_stack.end());
    std::reverse(popped.begin(), popped.end());
    auto from = m_stack.back();
    m_stack.erase(std::find(m_stack.begin(), m_stack.end(), controller) + 1, m_stack.end());
    syncBarItems();
    // willMove runs before the pops are reported; the actual detach happens in finishTransition
    // through the leaving list.
    for (const auto& page : popped)
        page->willMoveToParentViewController(nullptr);
    reportPops(popped);
    startTransition(UINavigationControllerOperation::Pop, std::move(from), controller, animated, popped);
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated)
{
    // With only the root on the stack this returns an empty list.
    if (m_stack.empty())
        return {};
    return popToViewController_animated(m_stack.front(), animated);
}

void UINavigationController::setViewControllers_animated(std::vector<std::shared_ptr<UIViewController>> controllers,
                                                         bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    std::vector<std::shared_ptr<UIViewController>> next;
    for (auto& controller : controllers) {
        // Null entries, itself and duplicates are dropped silently.
        if (!controller || controller.get() == this || std::find(next.begin(), next.end(), controller) != next.end())
            continue;
        if (controller->parentViewController() && controller->parentViewController() != this) {
            SystemLog::error("UIKit", "left out a view controller that is already on another container");
            continue;
        }
        next.push_back(controller);
    }
    const auto keep = std::static_pointer_cast<UINavigationController>(shared_from_this());
    if (m_transition)
        finishTransition();
    auto from = topViewController();
    std::vector<std::shared_ptr<UIViewController>> leaving;
    for (const auto& old : m_stack) {
        if (std::find(next.begin(), next.end(), old) == next.end())
            leaving.push_back(old);
    }
    // Picks the operation: stack A B C set to A B ends on B, already on the stack, so it is a Pop;
    // set to A D is a Push.
    const bool wasOnStack = !next.empty() && std::find(m_stack.begin(), m_stack.end(), next.back()) != m_stack.end();
    for (const auto& controller : next) {
        if (controller->parentViewController() != this)
            addChildViewController(controller);
    }
    for (const auto& old : leaving)
        old->willMoveToParentViewController(nullptr);
    m_stack = std::move(next);
    syncBarItems();
    auto to = topViewController();
    // The same top needs no transition; leaving pages are detached at once.
    if (to == from) {
        for (const auto& old : leaving)
            old->removeFromParentViewController();
        return;
    }
    startTransition(wasOnStack ? UINavigationControllerOperation::Pop : UINavigationControllerOperation::Push,
                    std::move(from), std::move(to), animated, std::move(leaving));
}

// Transitions ---------------------------------------------------------------------------------------

void UINavigationController::startTransition(UINavigationControllerOperation operation,
                                             std::shared_ptr<UIViewController> from,
                                             std::shared_ptr<UIViewController> to, bool animated,
                                             std::vector<std::shared_ptr<UIViewController>> leaving)
{
    auto transition = std::make_shared<Transition>();
    transition->id = ++m_transitionCounter;
    transition->operation = operation;
    transition->from = std::move(from);
    transition->to = std::move(to);
    transition->leaving = std::move(leaving);
    // Appearance calls are sent only when the view is in a window and shown or being presented.
    transition->appearance = inWindow() && (isViewAppeared() || isBeingPresented());
    // Animation also needs both ends, so a transition from or to an empty stack is never animated.
    transition->animated = animated && transition->appearance && transition->from && transition->to;
    m_transition = transition;

    auto delegate = m_delegate.lock();
    if (delegate && transition->to)
        delegate->navigationController_willShowViewController_animated(*this, *transition->to, transition->animated);
    // The delegate's willShow may start another stack change, which finishes or replaces this
    // transition; then nothing more is done here.
    if (!m_transition || m_transition->id != transition->id)
        return;
    if (transition->appearance) {
        if (transition->from)
            transition->from->beginAppearanceTransition(false, transition->animated);
        if (transition->to)
            transition->to->beginAppearanceTransition(true, transition->animated);
    }
    // Without a loaded view or a page to show, the transition finishes at once, which still ends
    // any appearance calls begun above.
    if (!isViewLoaded() || !transition->to) {
        finishTransition();
        return;
    }
    const CGRect frame = contentFrame();
    // The page lays itself out below the bar from the start: nothing else may lay out this view
    // before the page shows (a push into a popover that keeps its size).
    transition->to->setAdditionalSafeAreaInsets(barSafeAreaInsets());
    auto toView = transition->to->view();
    UIView::performWithoutAnimation([&] {
        toView->setTransform(CGAffineTransformIdentity);
        toView->setFrame(frame);
        // On a pop the arriving page goes under the leaving one, so the leaving page slides off
        // over it.
        if (transition->operation == UINavigationControllerOperation::Pop && transition->from
            && transition->from->isViewLoaded())
            m_container->insertSubview_belowSubview(toView, transition->from->viewIfLoaded());
        else
            m_container->addSubview(toView);
        toView->layoutIfNeeded();
    });
    if (!transition->animated) {
        finishTransition();
        return;
    }

    std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
    if (delegate)
        animator = delegate->navigationController_animationControllerForOperation_fromViewController_toViewController(
            *this, operation, *transition->from, *transition->to);
    std::weak_ptr<UINavigationController> weakSelf = std::static_pointer_cast<UINavigationController>(shared_from_this());
    const uint64_t id = transition->id;
    // The weak capture lets a pending completion outlive the controller; the id check ignores
    // completions of replaced transitions.
    auto finishIfCurrent = [weakSelf, id](bool) {
        auto strong = weakSelf.lock();
        if (strong && strong->m_transition && strong->m_transition->id == id)
            strong->finishTransition();
    };
    if (animator) {
        // The animator gets the container, both controllers, the arriving page's final frame and
        // the completion.
        transition->context = std::make_shared<UIViewControllerContextTransitioning>(
            m_container, transition->from, transition->to, frame, true, finishIfCurrent);
        animator->animateTransition(transition->context);
        return;
    }
    auto fromView = transition->from->view();
    const CGFloat width = frame.width();
    const bool push = operation == UINavigationControllerOperation::Push;
    UIView::performWithoutAnimation(
        [&] { toView->setTransform(CGAffineTransformMakeTranslation(push ? width : -width / 3, 0)); });
    UIView::animateWithDuration_animations_completion(
        kSlideDuration,
        [fromView, toView, width, push] {
            toView->setTransform(CGAffineTransformIdentity);
            fromView->setTransform(CGAffineTransformMakeTranslation(push ? -width / 3 : width, 0));
        },
        finishIfCurrent);
}

void UINavigationController::finishTransition()
{
    // The record is taken out first so any reentrant call sees no transition and returns.
    const std::shared_ptr<Transition> transition = std::move(m_transition);
    m_transition.reset();
    if (!transition)
        return;
    const auto keep = std::static_pointer_cast<UINavigationController>(shared_from_this());
    if (transition->context)
        transition->context->markComplete();
    const CGRect frame = contentFrame();
    // Stops animations on both views and clears their transforms; only the arriving view is given
    // the content frame.
    for (const auto& controller : { transition->from, transition->to }) {
        if (controller && controller->isViewLoaded()) {
            auto view = controller->viewIfLoaded();
            UIViewAnimator::shared().removeAllAnimations(*view, true);
            UIView::performWithoutAnimation([&] {
                view->setTransform(CGAffineTransformIdentity);
                if (controller == transition->to)
                    view->setFrame(frame);
            });
        }
    }
    const bool fromStays = transition->from && transition->from == topViewController();
    // The leaving view is removed only if it is no longer the top page and still sits in the
    // container.
    if (transition->from && !fromStays && transition->from->isViewLoaded()
        && transition->from->viewIfLoaded()->superview() == m_container.get())
        transition->from->viewIfLoaded()->removeFromSuperview();
    // Adds the arriving view if it is missing from the container, but only while it is still the
    // top page.
    if (transition->to && transition->to->isViewLoaded() && transition->to->viewIfLoaded()->superview() != m_container.get()
        && m_container && transition->to == topViewController())
        m_container->addSubview(transition->to->viewIfLoaded());
    // Pairs with the begin calls made in startTransition.
    if (transition->appearance) {
        if (transition->from)
            transition->from->endAppearanceTransition();
        if (transition->to)
            transition->to->endAppearanceTransition();
    }
    // Leaving pages lose their views from the container and are detached from this controller.
    for (const auto& leaving : transition->leaving) {
        if (leaving->isViewLoaded() && leaving->viewIfLoaded()->superview() == m_container.get())
            leaving->viewIfLoaded()->removeFromSuperview();
        leaving->removeFromParentViewController();
    }
    // Completes, for pushes only, the child addition started when the page joined the stack.
    if (transition->operation == UINavigationControllerOperation::Push && transition->to)
        transition->to->didMoveToParentViewController(this);
    adoptTopPreferredContentSize();
    if (auto delegate = m_delegate.lock(); delegate && transition->to)
        delegate->navigationController_didShowViewController_animated(*this, *transition->to, transition->animated);
}

// Appearance of the whole stack ------------------------------------------------------------------------

void UINavigationController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // While a transition runs, it sends the top page's appearance calls itself.
    if (auto top = topViewController(); top && !m_transition)
        top->beginAppearanceTransition(true, animated);
}

void UINavigationController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (auto top = topViewController(); top && !m_transition)
        top->endAppearanceTransition();
}

void UINavigationController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    // The transition is settled first so the top page's disappearance calls pair with its earlier
    // ones.
    if (m_transition)
        finishTransition();
    if (auto top = topViewController())
        top->beginAppearanceTransition(false, animated);
}

void UINavigationController::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    if (auto top = topViewController())
        top->endAppearanceTransition();
}

} // namespace platform
