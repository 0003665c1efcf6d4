/*
 * Routes modal presentation through one base controller kept in m_baseVC. Plain present and
 * dismiss go straight to the base, while the "top" variants first ask UIViewControllerAdditions
 * for the top-most modally presented controller and act on it or on its presenter.
 * dismissAllPresented and performBlockAfterPresentedViewIsGone take weak or strong references to
 * the manager through enable_shared_from_this, so they need the shared ownership that
 * initWithBaseController sets up. The document controller and the bar button item that anchors it
 * stay in fields from presentDocumentController until dismissDocumentController. Popover queries
 * look at what the base presents, or at the top page of a plain navigation controller.
 */
#include "ModalManager.h"

#include "NSTimer.h"
#include "PopoverPresenter.h"
#include "RunLoop.h"
#include "UIDevice.h"
#include "UIDocumentInteractionController.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIViewControllerAdditions.h"

#include <typeinfo>
#include <utility>

using platform::UIViewController;

namespace {
// Period of the repeating timer in performBlockAfterPresentedViewIsGone, in seconds.
constexpr double kPresentedViewPollInterval = 0.05;
}

std::shared_ptr<ModalManager> ModalManager::initWithBaseController(std::shared_ptr<UIViewController> base)
{
    // The constructor is private, so the manager is made with new and handed at once to a
    // shared_ptr; weak_from_this and shared_from_this in later calls depend on that ownership.
    auto manager = std::shared_ptr<ModalManager>(new ModalManager);
    manager->m_baseVC = std::move(base);
    return manager;
}

void ModalManager::presentViewController_animated_completion(const std::shared_ptr<UIViewController>& controller,
                                                             bool animated, std::function<void()> completion)
{
    m_baseVC->presentViewController_animated_completion(controller, animated, std::move(completion));
}

void ModalManager::presentNewTopViewController(const std::shared_ptr<UIViewController>& controller)
{
    // The new screen goes on whatever topModalViewController returns, so it sits above every
    // current modal presentation.
    topModalViewController()->presentViewController_animated_completion(controller, true, nullptr);
}

void ModalManager::dismissViewControllerAnimated_completion(bool animated, std::function<void()> completion)
{
    m_baseVC->dismissViewControllerAnimated_completion(animated, std::move(completion));
}

void ModalManager::dismissTopViewControllerAnimated_completion(bool animated, std::function<void()> completion)
{
    const auto top = topModalViewController();
    const auto presenter = top ? top->presentingViewController() : nullptr;
    // Nothing happens when there is no top controller, when the top one has no presenter, or when
    // the top is the base itself; the completion is then dropped.
    if (!presenter || top == m_baseVC)
        return;
    presenter->dismissViewControllerAnimated_completion(animated, std::move(completion));
}

void ModalManager::dismissAllPresented()
{
    const auto top = topModalViewController();
    const auto presenter = top ? top->presentingViewController() : nullptr;
    if (!presenter || top == m_baseVC)
        return;
    // The completion holds only a weak reference, so a pending dismissal does not keep the manager
    // alive; if the manager is gone, the chain stops.
    std::weak_ptr<ModalManager> weakSelf = weak_from_this();
    // Each completion runs after one level is gone and looks up the top again. With base A
    // presenting B presenting C, the first call dismisses C through B, the next dismisses B
    // through A, and the third finds the base on top and returns.
    presenter->dismissViewControllerAnimated_completion(false, [weakSelf] {
        if (auto strong = weakSelf.lock())
            strong->dismissAllPresented();
    });
}

void ModalManager::performBlockAfterPresentedViewIsGone(std::function<void()> block)
{
    // The timer keeps the manager and the closure until the closure has run.
    auto self = shared_from_this();
    // The closure sits in a shared heap slot so the repeating timer's callback can empty it after
    // running it.
    auto pending = std::make_shared<std::function<void()>>(std::move(block));
    platform::RunLoop::main().scheduledTimerWithTimeInterval(
        kPresentedViewPollInterval, true, [self, pending](platform::NSTimer& timer) {
            // While the base still presents a controller modally, the tick does nothing and the
            // timer fires again one interval later.
            if (UIViewControllerAdditions::qm_modallyPresentedViewController(*self->m_baseVC))
                return;
            timer.invalidate();
            // std::exchange leaves the slot empty, so the closure runs at most once; an empty
            // closure passed in is never called, though the timer still stops.
            if (auto run = std::exchange(*pending, nullptr))
                run();
        });
}

std::shared_ptr<platform::UIView> ModalManager::presentingView() const { return m_baseVC->view(); }

std::shared_ptr<UIViewController> ModalManager::presentedViewController() const
{
    return UIViewControllerAdditions::qm_modallyPresentedViewController(*m_baseVC);
}

std::shared_ptr<UIViewController> ModalManager::topModalViewController() const
{
    return UIViewControllerAdditions::qm_topmostModallyPresentedViewController(m_baseVC);
}

bool ModalManager::presentDocumentController(const std::shared_ptr<platform::UIDocumentInteractionController>& document)
{
    // The argument is stored before the null check, so passing null also drops a previously kept
    // document.
    m_docController = document;
    if (!document)
        return false;
    platform::CGRect anchor = platform::CGRectZero;
    const auto baseView = m_baseVC->view();
    // The anchor is taken from the bar button's view only on the pad idiom. On other idioms, or
    // when the item has no view, the menu is shown from CGRectZero in the base view.
    if (platform::UIDevice::currentDevice().userInterfaceIdiom() == platform::UIDevice::UserInterfaceIdiom::Pad) {
        // The item view's own bounds are converted into the base view's coordinates, the view the
        // menu is shown in.
        if (auto itemView = platform::UIPopoverController::viewForBarButtonItem(m_documentControllerPresenter))
            anchor = itemView->convertRect_toView(itemView->bounds(), baseView.get());
    }
    return document->presentOpenInMenuFromRect_inView_animated(anchor, baseView, true);
}

void ModalManager::dismissDocumentController()
{
    // The menu is closed without animation, and the reference is dropped in every case.
    if (m_docController)
        m_docController->dismissMenuAnimated(false);
    m_docController.reset();
}

PopoverPresenter* ModalManager::presentedPopoverPresenter() const
{
    // Only the controller the base itself presents is considered, not the top of a deeper chain.
    std::shared_ptr<UIViewController> screen = presentedViewController();
    // A plain navigation controller stands for its top page; a subclass answers for itself.
    // Through a plain pointer: typeid of the shared pointer's operator* is a call, which clang warns of.
    if (const UIViewController* shown = screen.get(); shown && typeid(*shown) == typeid(platform::UINavigationController))
        screen = static_cast<platform::UINavigationController&>(*screen).topViewController();
    // The result is null when nothing is presented, or when the screen (after the navigation step)
    // is not a PopoverPresenter.
    return dynamic_cast<PopoverPresenter*>(screen.get());
}

void ModalManager::dismissPopoversFromPresentedView()
{
    if (auto* presenter = presentedPopoverPresenter())
        presenter->dismissPopover();
}

bool ModalManager::isPresentingPopoverPresenter() const { return presentedPopoverPresenter() != nullptr; }
