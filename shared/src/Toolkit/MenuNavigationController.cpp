/*
 * A navigation controller for menus that keeps an observable flag of whether its view is on
 * screen, set true after viewDidAppear and false before viewWillDisappear. Presentations asked for
 * while the flag is false are parked as WaitingPresentation entries, each holding a key-value
 * observation that performs the real presentation once the flag turns true and then erases its own
 * entry. Pops are forwarded to a delegate that is a MenuNavigationControllerDelegate, and pushes
 * on the iPad first pass the page through fitPrintingPageIntoMenu. A background image view, if
 * given, goes under all other subviews when the view loads.
 */
#include "MenuNavigationController.h"

#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIImageView.h"
#include "UIScrollView.h"
#include "UIViewControllerPopoverSizing.h"

#include <cstdlib>
#include <string>

using namespace platform;

namespace {

// The platform's printing pages are laid out for a whole screen: inside a menu they must not
// scroll, take the system blue and stand on an opaque backing as tall as any menu.
void fitPrintingPageIntoMenu(UIViewController& page)
{
    // Matched by class-name substring; any other page returns untouched.
    const std::string name = UIViewControllerPopoverSizing::classNameOf(page);
    if (name.find("PrintPanel") == std::string::npos && name.find("PrinterBrowser") == std::string::npos)
        return;
    auto view = page.view();
    if (auto* scrollView = dynamic_cast<UIScrollView*>(view.get()))
        scrollView->setScrollEnabled(false);
    view->setTintColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
    // Menu-wide and 1100 points tall, inserted at index 0 so it sits behind all of the page's
    // content.
    auto backing = UIView::initWithFrame(CGRectMake(0, 0, QMUIAppearance::menuWidth(), 1100));
    backing->setBackgroundColor(UIColor::colorWithWhite_alpha(0.8, 1));
    view->insertSubview_atIndex(backing, 0);
}

} // namespace

std::shared_ptr<MenuNavigationController> MenuNavigationController::init()
{
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed
    // because presentations call shared_from_this.
    return std::shared_ptr<MenuNavigationController>(new MenuNavigationController);
}

std::shared_ptr<MenuNavigationController> MenuNavigationController::initWithRootViewController_backgroundImageView(
    const std::shared_ptr<UIViewController>& root, std::shared_ptr<UIImageView> imageView)
{
    auto controller = init();
    // A null root leaves the stack empty.
    if (root)
        controller->setViewControllers({ root });
    controller->m_backgroundImageView = std::move(imageView);
    return controller;
}

void MenuNavigationController::setViewHasAppeared(bool appeared)
{
    // The will/did change pair around the store is what wakes the parked presentations' observers.
    willChangeValueForKey("viewHasAppeared");
    m_viewHasAppeared = appeared;
    didChangeValueForKey("viewHasAppeared");
}

std::shared_ptr<MenuNavigationControllerDelegate> MenuNavigationController::menuDelegate() const
{
    return std::dynamic_pointer_cast<MenuNavigationControllerDelegate>(delegate());
}

void MenuNavigationController::pushViewController_animated(const std::shared_ptr<UIViewController>& controller,
                                                           bool animated)
{
    // Only on the iPad idiom; a null controller goes straight to the base class.
    if (controller && UIDevice::currentDevice().userInterfaceIdiom() == UIDevice::UserInterfaceIdiom::Pad)
        fitPrintingPageIntoMenu(*controller);
    UINavigationController::pushViewController_animated(controller, animated);
}

void MenuNavigationController::presentViewController_animated_completion(std::shared_ptr<UIViewController> controller,
                                                                         bool animated,
                                                                         std::function<void()> completion)
{
    // Once the view has appeared, presenting is immediate.
    if (m_viewHasAppeared) {
        UINavigationController::presentViewController_animated_completion(std::move(controller), animated,
                                                                          std::move(completion));
        return;
    }
    auto waiting = std::make_unique<WaitingPresentation>();
    // The vector owns the entry; the raw pointer lets the observer find and erase its own entry
    // later.
    WaitingPresentation* entry = waiting.get();
    m_waitingPresentations.push_back(std::move(waiting));
    // Weak, so a parked observer does not keep the controller alive; if the controller is gone,
    // the presentation never happens.
    std::weak_ptr<MenuNavigationController> weakSelf
        = std::static_pointer_cast<MenuNavigationController>(shared_from_this());
    entry->observation = addObserverForKeyPath("viewHasAppeared", None,
        [weakSelf, entry, controller, animated, completion](const std::string&, bool) {
            auto self = weakSelf.lock();
            // A change to false, such as the one from viewWillDisappear, leaves the entry waiting.
            if (!self || !self->m_viewHasAppeared)
                return;
            // Ending the observation ends this block: what the presentation needs is copied first.
            auto shown = controller;
            auto done = completion;
            const bool withAnimation = animated;
            // Removed by pointer identity; after this, only self and the local copies are used.
            std::erase_if(self->m_waitingPresentations,
                          [entry](const std::unique_ptr<WaitingPresentation>& w) { return w.get() == entry; });
            self->UINavigationController::presentViewController_animated_completion(std::move(shown), withAnimation,
                                                                                   std::move(done));
        });
}

void MenuNavigationController::navigationBar_didPopItem(UINavigationBar& bar, UINavigationItem& item)
{
    // The base handling runs before the delegate is told of the popped item.
    UINavigationController::navigationBar_didPopItem(bar, item);
    if (auto delegate = menuDelegate())
        delegate->menuNavigationControllerDidPopItem(item);
}

void MenuNavigationController::viewDidLoad()
{
    UINavigationController::viewDidLoad();
    if (m_backgroundImageView)
        view()->insertSubview_atIndex(m_backgroundImageView, 0);
}

void MenuNavigationController::viewDidAppear(bool animated)
{
    UINavigationController::viewDidAppear(animated);
    // Set after the base call, so observers fire only once appearing has finished.
    setViewHasAppeared(true);
}

void MenuNavigationController::viewWillDisappear(bool animated)
{
    // Cleared before the base call, so presentations requested while disappearing are parked.
    setViewHasAppeared(false);
    UINavigationController::viewWillDisappear(animated);
}
