// Modal presentation and dismissal of UIViewController (declared in UIViewController.h).

#include "UIViewController.h"

#include "NSBundle.h"
#include "SystemLog.h"
#include "UIBarButtonItem.h"
#include "UIColor.h"
#include "UIKitMainThread.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UIView.h"
#include "UIViewAnimator.h"
#include "UIWindow.h"

#include <algorithm>
#include <cstdint>

namespace platform {

// One presentation or dismissal on its presenter. The model (who presents whom) changes when it
// finishes, so that a dismissal's presenter still answers presentedViewController while the
// presented view slides away, as on the platform.
struct UIModalTransition {
    // Tells an animation completion whether its transition is still the presenter's current one.
    // It is set from nextId, so it is never 0.
    uint64_t id = 0;
    bool presenting = true;
    // True only when the presented controller hides the presenter (full screen). Only then does
    // the presenter get its own disappear or reappear appearance calls.
    bool presenterChangesAppearance = false;
    std::shared_ptr<UIViewController> presented;
    // The view that slides or fades: the controller's presentation view if it has one, otherwise
    // its own view. A finished dismissal removes it from the window.
    std::shared_ptr<UIView> movingView;
    // Runs last in finishModalTransition, after the model and the views are updated.
    std::function<void()> completion;

    // A process-wide counter whose first id is 1.
    static uint64_t nextId()
    {
        static uint64_t counter = 0;
        return ++counter;
    }
};

namespace {

constexpr double kSlideDuration = 0.3;
constexpr double kFadeDuration = 0.2;

// Only a full-screen presentation takes the presenter off screen, so only it drives the
// presenter's appearance calls.
bool hidesPresenter(UIModalPresentationStyle style) { return style == UIModalPresentationStyle::FullScreen; }

// A form sheet leaves the screen it covers partly in view, dimmed as under an alert, and waiting:
// the dimming view takes the touches around the sheet.
bool dimsPresenter(UIModalPresentationStyle style) { return style == UIModalPresentationStyle::FormSheet; }

// These styles fade in and out; every other style slides up from the bottom edge.
bool fades(const UIViewController& controller)
{
    switch (controller.modalPresentationStyle()) {
    case UIModalPresentationStyle::Popover:
    case UIModalPresentationStyle::Custom:
    case UIModalPresentationStyle::OverFullScreen:
    case UIModalPresentationStyle::OverCurrentContext:
        return true;
    default:
        return false;
    }
}

// Gives the presented view's frame in the window area. A form sheet is 540 by 620 and a page sheet
// is 768 wide at full height, each centred and capped by the area. In a 1024 by 768 area the form
// sheet sits at (242, 74) and the page sheet at (128, 0); in a 600-wide area the page sheet fills
// the width. A controller with its own presentation view, and every other style, take the whole
// area.
CGRect presentedFrame(const UIViewController& controller, CGRect area, bool ownChrome)
{
    if (ownChrome)
        return area;
    auto centred = [&](CGFloat width, CGFloat height) {
        width = std::min(width, area.width());
        height = std::min(height, area.height());
        return CGRectMake(area.origin.x + (area.width() - width) / 2, area.origin.y + (area.height() - height) / 2,
                          width, height);
    };
    switch (controller.modalPresentationStyle()) {
    case UIModalPresentationStyle::FormSheet:
        return centred(540, 620);
    case UIModalPresentationStyle::PageSheet:
    case UIModalPresentationStyle::Automatic:
        return centred(768, area.height());
    default:
        return area;
    }
}

} // namespace

// Walks up the parent chain to the controller with no parent. Presentations and dismissals act on
// that one, so a child presents on behalf of its top-most ancestor.
UIViewController* UIViewController::presentationContext()
{
    UIViewController* context = this;
    while (context->m_parent)
        context = context->m_parent;
    return context;
}

// True only while the presenter's unfinished transition is a presentation of this controller.
// finishModalTransition clears that transition, so afterwards this is false.
bool UIViewController::isBeingPresented() const
{
    auto presenter = m_presenting.lock();
    return presenter && presenter->m_modalTransition && presenter->m_modalTransition->presenting
        && presenter->m_modalTransition->presented.get() == this;
}

bool UIViewController::isBeingDismissed() const
{
    auto presenter = m_presenting.lock();
    return presenter && presenter->m_modalTransition && !presenter->m_modalTransition->presenting
        && presenter->m_modalTransition->presented.get() == this;
}

void UIViewController::presentViewController_animated_completion(std::shared_ptr<UIViewController> controller,
                                                                 bool animated, std::function<void()> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    UIViewController* presenter = presentationContext();
    // Refuses null, the context itself, and a controller that is a child of another.
    if (!controller || controller.get() == presenter || controller->m_parent) {
        SystemLog::error("UIKit", "refused to present a view controller that is already shown elsewhere");
        return;
    }
    // A controller still in a transition with its previous presenter has that transition finished
    // first. A dismissal then clears m_presenting, and the presentation can go on.
    if (auto previous = controller->m_presenting.lock(); previous && previous->m_modalTransition)
        previous->finishModalTransition();
    if (controller->m_presenting.lock()) {
        SystemLog::error("UIKit", "refused to present a view controller that is already presented");
        return;
    }
    // Holds the presenter alive while the calls below may end the links that keep it.
    const auto keepPresenter = std::static_pointer_cast<UIViewController>(presenter->shared_from_this());
    if (presenter->m_modalTransition)
        presenter->finishModalTransition();
    // A popover is put away at once, without animation, to make room. Any other existing
    // presentation blocks the new one.
    if (presenter->m_presented && presenter->m_presented->m_modalPresentationStyle == UIModalPresentationStyle::Popover)
        presenter->dismissPresented(false, nullptr);
    if (presenter->m_presented) {
        SystemLog::notice("UIKit", "refused to present a view controller on one that already presents another");
        return;
    }

    auto transition = std::make_shared<UIModalTransition>();
    transition->id = UIModalTransition::nextId();
    transition->presenting = true;
    transition->presented = controller;
    transition->completion = std::move(completion);

    // On presenting, the model changes at once, so presentedViewController answers during the
    // slide in; only dismissal waits for the end.
    presenter->m_presented = controller;
    controller->m_presenting = keepPresenter;
    controller->m_appearanceDrivenByPresentation = true;

    UIWindow* window = presenter->m_view ? presenter->m_view->window() : nullptr;
    if (!window) {
        // Nothing to show it in: the properties say it is presented, and no view moves.
        SystemLog::notice("UIKit", "presenting from a view controller whose view is not in a window");
        // Installed only so that finishModalTransition can end it right away and run the
        // completion.
        presenter->m_modalTransition = transition;
        presenter->finishModalTransition();
        return;
    }

    transition->presenterChangesAppearance = hidesPresenter(controller->m_modalPresentationStyle);
    presenter->m_modalTransition = transition;
    // Appearance calls begin before any view moves, and they end in finishModalTransition.
    if (transition->presenterChangesAppearance)
        presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);

    // When the controller has a presentation view of its own, that view is its chrome. It moves
    // instead of the controller's view and fills the window.
    const bool ownChrome = static_cast<bool>(controller->m_presentationView);
    std::shared_ptr<UIView> moving = ownChrome ? controller->m_presentationView : controller->view();
    transition->movingView = moving;
    const CGRect area = window->bounds();
    std::shared_ptr<UIView> dimming;
    // A form sheet gets a 40 percent black view over the whole window, beneath the sheet, that
    // resizes with the window. The controller keeps it so that dismissal can fade and remove it.
    if (!ownChrome && dimsPresenter(controller->m_modalPresentationStyle)) {
        dimming = UIView::initWithFrame(area);
        dimming->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0.4));
        dimming->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        controller->m_dimmingView = dimming;
    }
    // The final layout is set without animation, so an enclosing animation block cannot animate
    // the placement. The presented view is also laid out before it is seen.
    UIView::performWithoutAnimation([&] {
        if (dimming) {
            dimming->setAlpha(1);
            window->addSubview(dimming);
        }
        moving->setTransform(CGAffineTransformIdentity);
        moving->setAlpha(1);
        moving->setFrame(presentedFrame(*controller, area, ownChrome));
        window->addSubview(moving);
        moving->layoutIfNeeded();
    });
    // Without animation the presentation ends here, appearance calls and completion included.
    if (!animated) {
        presenter->finishModalTransition();
        return;
    }
    const bool fade = fades(*controller);
    // Sets the start state, again without animation. The dimming view becomes clear, and the
    // presented view either becomes clear or moves down by the window's height, fully below the
    // bottom edge. The animation then returns both to their final state.
    UIView::performWithoutAnimation([&] {
        if (dimming)
            dimming->setAlpha(0);
        if (fade)
            moving->setAlpha(0);
        else
            moving->setTransform(CGAffineTransformMakeTranslation(0, area.height()));
    });
    // The completion holds the presenter only weakly and acts only if the transition with this id
    // is still current. A transition finished early, or replaced by a newer one, leaves it nothing
    // to do.
    std::weak_ptr<UIViewController> weakPresenter = keepPresenter;
    const uint64_t id = transition->id;
    UIView::animateWithDuration_animations_completion(
        fade ? kFadeDuration : kSlideDuration,
        [moving, fade, dimming] {
            if (dimming)
                dimming->setAlpha(1);
            if (fade)
                moving->setAlpha(1);
            else
                moving->setTransform(CGAffineTransformIdentity);
        },
        [weakPresenter, id](bool) {
            auto strong = weakPresenter.lock();
            if (strong && strong->m_modalTransition && strong->m_modalTransition->id == id)
                strong->finishModalTransition();
        });
}

// If the context presents something, that is dismissed. Otherwise, if the context is itself
// presented, its presenter dismisses it. With neither, nothing happens and the completion never
// runs.
void UIViewController::dismissViewControllerAnimated_completion(bool animated, std::function<void()> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    UIViewController* context = presentationContext();
    if (context->m_presented) {
        context->dismissPresented(animated, std::move(completion));
        return;
    }
    if (auto presenter = context->m_presenting.lock())
        presenter->dismissPresented(animated, std::move(completion));
}

// Dismisses what this controller presents; the model change waits for finishModalTransition.
void UIViewController::dismissPresented(bool animated, std::function<void()> completion)
{
    const auto keepPresenter = std::static_pointer_cast<UIViewController>(shared_from_this());
    // An unfinished transition is finished first, so m_presented reflects its outcome before it is
    // read.
    if (m_modalTransition)
        finishModalTransition();
    const std::shared_ptr<UIViewController> target = m_presented;
    if (!target)
        return;
    // What the dismissed controller presents goes with it, at once.
    if (target->m_presented)
        target->dismissPresented(false, nullptr);
    // Anything still running on the target is ended before its view leaves.
    if (target->m_modalTransition)
        target->finishModalTransition();

    auto transition = std::make_shared<UIModalTransition>();
    transition->id = UIModalTransition::nextId();
    transition->presenting = false;
    transition->presented = target;
    transition->completion = std::move(completion);
    std::shared_ptr<UIView> moving = target->m_presentationView ? target->m_presentationView : target->m_view;
    transition->movingView = moving;
    // A view that is not in a window is not animated. The dismissal ends at once, with no
    // appearance calls for the presenter.
    const bool onScreen = moving && moving->window();
    transition->presenterChangesAppearance = onScreen && hidesPresenter(target->m_modalPresentationStyle);
    m_modalTransition = transition;
    if (!onScreen) {
        finishModalTransition();
        return;
    }
    // The dismissed controller begins disappearing. The presenter begins reappearing only when the
    // presentation had hidden it.
    target->beginAppearanceTransition(false, animated);
    if (transition->presenterChangesAppearance)
        beginAppearanceTransition(true, animated);
    if (!animated) {
        finishModalTransition();
        return;
    }
    const bool fade = fades(*target);
    // Sliding moves the view down by the window's height, which takes it fully off the bottom.
    const CGFloat distance = moving->window()->bounds().height();
    std::weak_ptr<UIViewController> weakPresenter = keepPresenter;
    const uint64_t id = transition->id;
    UIView::animateWithDuration_animations_completion(
        fade ? kFadeDuration : kSlideDuration,
        [moving, fade, distance, dimming = target->m_dimmingView] {
            if (dimming)
                dimming->setAlpha(0);
            if (fade)
                moving->setAlpha(0);
            else
                moving->setTransform(CGAffineTransformMakeTranslation(0, distance));
        },
        [weakPresenter, id](bool) {
            // As on presenting, the completion finishes only the transition it belongs to.
            auto strong = weakPresenter.lock();
            if (strong && strong->m_modalTransition && strong->m_modalTransition->id == id)
                strong->finishModalTransition();
        });
}

// Applies the current transition's outcome, if there is one. Every presentation and dismissal ends
// here: from the animation completion, from a later request that needs the controller free, or
// directly when nothing animates.
void UIViewController::finishModalTransition()
{
    const std::shared_ptr<UIModalTransition> transition = std::move(m_modalTransition);
    // The member is empty before any callback below runs. A re-entrant call from an appearance
    // method or from the completion therefore finds no transition and returns.
    m_modalTransition.reset();
    if (!transition)
        return;
    const auto& presented = transition->presented;
    if (transition->movingView) {
        // A running animation is cut short; its completion finds no transition and does nothing.
        UIViewAnimator::shared().removeAllAnimations(*transition->movingView, true);
    }
    // The dimming view's fade is cut short too, so it does not keep animating after its removal
    // below.
    if (presented->m_dimmingView)
        UIViewAnimator::shared().removeAllAnimations(*presented->m_dimmingView, true);
    // On presentation the model is already set, so only the appearance transitions end.
    if (transition->presenting) {
        presented->endAppearanceTransition();
        if (transition->presenterChangesAppearance)
            endAppearanceTransition();
    } else {
        // On dismissal the views leave the window and appearance ends. Only then do the presenter
        // and the presented controller forget each other.
        if (transition->movingView)
            transition->movingView->removeFromSuperview();
        if (const auto dimming = std::move(presented->m_dimmingView))
            dimming->removeFromSuperview();
        presented->endAppearanceTransition();
        if (transition->presenterChangesAppearance)
            endAppearanceTransition();
        // Cleared only if it still points to the dismissed controller.
        if (m_presented == presented)
            m_presented.reset();
        presented->m_presenting.reset();
        presented->m_appearanceDrivenByPresentation = false;
        // A copy of the handler is called, so the call goes ahead even if the handler replaces the
        // member.
        if (auto ended = presented->m_presentationEndedHandler)
            ended();
        // The screen may have stayed in an orientation only the dismissed controller wanted.
        attemptRotationToDeviceOrientation();
    }
    if (transition->completion)
        transition->completion();
}

} // namespace platform

namespace platform {

namespace {

// The bar items shown over the controller's screen: those of its navigation item, of the top
// page of a navigation controller, and of the navigation bars in its view.
void collectBarItems(UIView& view, std::vector<std::shared_ptr<UIBarButtonItem>>& items)
{
    // A hidden view hides its whole subtree, so nothing inside it is collected.
    if (view.isHidden())
        return;
    // Only the bar's top item counts: its left items, then its right items, before those of deeper
    // views.
    if (auto* bar = dynamic_cast<UINavigationBar*>(&view)) {
        if (auto top = bar->topItem()) {
            items.insert(items.end(), top->leftBarButtonItems().begin(), top->leftBarButtonItems().end());
            items.insert(items.end(), top->rightBarButtonItems().begin(), top->rightBarButtonItems().end());
        }
    }
    for (const auto& subview : view.subviews())
        collectBarItems(*subview, items);
}

// A disabled item, or one without an action, never counts. A system item matches by kind alone;
// any other item matches by its title, either the English word or its localization.
bool isClosingItem(const UIBarButtonItem& item, UIBarButtonSystemItem kind, const char* title)
{
    if (!item.isEnabled() || !item.action())
        return false;
    if (item.systemItem())
        return *item.systemItem() == kind;
    return item.title() == title || item.title() == NSLocalizedString(title);
}

} // namespace

// Closes a presented controller as the user would and reports whether something took the close. A
// handler set for user dismissal comes first. Otherwise the first enabled Cancel item is
// triggered, or, only if there is none, the first Done item. A controller that is not presented
// returns false.
bool UIViewController::dismissAsUserLeavingIt()
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!presentingViewController())
        return false;
    // Keeps this controller alive while the handler or an item's action dismisses it.
    const auto keep = std::static_pointer_cast<UIViewController>(shared_from_this());
    if (m_userDismissalHandler) {
        m_userDismissalHandler();
        return true;
    }
    std::vector<std::shared_ptr<UIBarButtonItem>> items;
    if (m_view)
        collectBarItems(*m_view, items);
    for (const auto& [kind, title] : { std::pair { UIBarButtonSystemItem::Cancel, "Cancel" },
                                       std::pair { UIBarButtonSystemItem::Done, "Done" } }) {
        for (const auto& item : items) {
            // The result of the first matching item's action is returned, and no later item is
            // tried.
            if (isClosingItem(*item, kind, title))
                return item->performAction();
        }
    }
    return false;
}

} // namespace platform
