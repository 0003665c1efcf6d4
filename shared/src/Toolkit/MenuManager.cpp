/*
 * Keeps a menu's navigation stack and the stack of closures that made its pages in step: a push
 * appends a closure after its page goes on, each pop reported by the navigation delegate drops the
 * last closure, and popToIndex trims the closures itself while switching that delegate step off.
 * Reloading reruns a stored closure and swaps the new page in at the same place. A network wait
 * pushes an error page and observes reachability notifications until a connection returns or a pop
 * ends it. Every page made gets this manager through AutoMenuManager.
 */
#include "MenuManager.h"

#include "AutoMenuManager.h"
#include "ErrorView.h"
#include "ErrorViewController.h"
#include "MenuManagerPresentationAnimator.h"
#include "MenuManagerTransitionAnimator.h"
#include "NSBundle.h"
#include "NSNotificationCenter.h"
#include "NSStringAdditions.h"
#include "Reachability.h"
#include "SystemLog.h"
#include "UIKitMainThread.h"
#include "UIViewController.h"

#include <algorithm>
#include <string>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "menus";

// index + 1 in decimal, also for the largest index, where the sum does not fit 64 bits.
std::string successorText(uint64_t index)
{
    // Example: index 4 gives "5"; only the largest index needs the fixed text, because adding one
    // to it would wrap to 0.
    if (index == std::numeric_limits<uint64_t>::max())
        return "18446744073709551616";
    return std::to_string(index + 1);
}

} // namespace

MenuManager::MenuManager()
    : m_internetReach(Reachability::reachabilityForInternetConnection())
{
}

MenuManager::~MenuManager()
{
    m_reachabilityObserver.reset();
    if (m_internetReach)
        m_internetReach->stopNotifier();
}

void MenuManager::handOverManager(UIViewController& page)
{
    // Pages that do not derive from AutoMenuManager get nothing; shared_from_this throws
    // std::bad_weak_ptr when no shared pointer owns the manager yet.
    if (auto* wantsManager = dynamic_cast<AutoMenuManager*>(&page))
        wantsManager->setMenuManager(shared_from_this());
}

void MenuManager::pushUsingBlock_animated(const ViewControllerBlock& block, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // With no navigation controller the closure is never run, so no page is built only to be
    // dropped.
    if (!block || !m_navigationController)
        return;
    auto page = block();
    if (!page)
        return;
    handOverManager(*page);
    const auto& pages = m_navigationController->viewControllers();
    // A page already on the stack is refused before either stack changes, so the closure count
    // stays equal to the page count.
    if (std::find(pages.begin(), pages.end(), page) != pages.end()) {
        SystemLog::error(logCategory, "WARNING: unable to push view controller, backing out");
        return;
    }
    m_navigationController->pushViewController_animated(page, animated);
    // The closure is appended only after the push, so the block stack never holds a closure for a
    // page that did not go on.
    m_vcBlockStack.push_back(block);
}

void MenuManager::popAnimated(bool animated)
{
    if (m_navigationController)
        m_navigationController->popViewControllerAnimated(animated);
}

void MenuManager::popToIndex(uint64_t index)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (index == notFoundIndex)
        return;
    // Compared as index >= count: index + 1 wraps to 0 for the largest index.
    if (index >= m_vcBlockStack.size()) {
        SystemLog::error(logCategory, "WARNING: bad range -- popping to index ", std::to_string(index),
                         " requires at least ", successorText(index), " elements (currently ",
                         std::to_string(m_vcBlockStack.size()), "). Will not pop to invalid index.");
        return;
    }
    // Example: index 1 with four closures keeps two (0 and 1); the page stack is then trimmed to
    // match.
    m_vcBlockStack.resize(size_t(index) + 1);
    if (!m_navigationController)
        return;
    const auto pages = m_navigationController->viewControllers();
    // While the flag is set, the pop delegate leaves the block stack alone, because the closures
    // were already trimmed above; without it each popped page would drop one more closure.
    m_autoBlockStackPoppingDisabled = true;
    if (index < pages.size())
        m_navigationController->popToViewController_animated(pages[size_t(index)], false);
    m_autoBlockStackPoppingDisabled = false;
}

void MenuManager::reloadViewControllerAtIndex(uint64_t index)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Nothing happens when the index is past either stack, and the closure is not run.
    if (index >= m_vcBlockStack.size() || !m_navigationController)
        return;
    auto pages = m_navigationController->viewControllers();
    if (index >= pages.size())
        return;
    // A copy: the closure may push or pop through this manager while it runs.
    const ViewControllerBlock block = m_vcBlockStack[size_t(index)];
    auto page = block();
    if (!page) {
        SystemLog::error(logCategory, "a menu page's closure made no page; the page is not reloaded");
        return;
    }
    handOverManager(*page);
    // The new page takes the old one's position and the stored closure stays, so both stacks keep
    // their lengths.
    pages[size_t(index)] = std::move(page);
    m_navigationController->setViewControllers_animated(std::move(pages), false);
}

std::vector<std::shared_ptr<UIViewController>> MenuManager::viewControllers() const
{
    if (!m_navigationController)
        return {};
    return m_navigationController->viewControllers();
}

std::shared_ptr<UIViewController> MenuManager::firstViewControllerPassingTest(
    const std::function<bool(const std::shared_ptr<UIViewController>&)>& test) const
{
    for (const auto& page : viewControllers()) {
        if (test(page))
            return page;
    }
    return nullptr;
}

bool MenuManager::menuIsBeingPresented() const
{
    return m_navigationController && m_navigationController->presentingViewController() != nullptr;
}

void MenuManager::waitForReachableActionBlock(ActionBlock action)
{
    UIKIT_ASSERT_MAIN_THREAD();
    pushUsingBlock_animated(
        [] {
            const std::string text = NSStringAdditions::stringByExpandingPlaceholders(
                NSLocalizedString("{APPNAME} could not establish a connection to the Internet."));
            const std::string subText = NSLocalizedString("Please check your WiFi settings and try again.");
            return std::static_pointer_cast<UIViewController>(
                ErrorViewController::initWithErrorView(ErrorView::initWithText_subText(text, subText)));
        },
        true);
    m_internetReach->startNotifier();
    // Resetting first drops any earlier wait, together with its action and its hold on the
    // manager, so at most one wait is active.
    m_reachabilityObserver.reset();
    // The observation holds the manager: a menu closed, hidden or rebuilt while it waits keeps
    // waiting, and when the connection comes back the error page goes and the action runs, on
    // screen or not. The hold ends with the wait.
    auto self = shared_from_this();
    m_reachabilityObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        Reachability::kReachabilityChangedNotification, nullptr,
        [self, action](const NSNotification&) { self->reachabilityChanged(action); });
}

void MenuManager::reachabilityChanged(ActionBlock action)
{
    // A notification that arrives after the wait has ended changes nothing, and one that still
    // reports no connection leaves the wait running.
    if (!m_reachabilityObserver || m_internetReach->currentReachabilityStatus() == NetworkStatus::NotReachable)
        return;
    // Holds the manager for the rest of this call: endWaitForReachability destroys the
    // observation, whose closure may hold the last other reference.
    auto self = shared_from_this();
    const auto top = m_navigationController ? m_navigationController->topViewController() : nullptr;
    // The action runs only if the error page is still on top; otherwise the wait just ends.
    if (std::dynamic_pointer_cast<ErrorViewController>(top)) {
        // The pop ends the wait (and this observation) by the pop rule; `action` is this call's own copy.
        m_navigationController->popViewControllerAnimated(false);
        if (action)
            action(self);
    }
    endWaitForReachability();
}

void MenuManager::endWaitForReachability()
{
    // Does nothing when no wait is active, so every pop can call it.
    if (!m_reachabilityObserver)
        return;
    m_internetReach->stopNotifier();
    m_reachabilityObserver.reset();
}

// These presentation operations do nothing in this base, and their completions are never called
// here.
void MenuManager::presentWithVCBlocks_completion(const std::vector<ViewControllerBlock>&, std::function<void()>) { }

void MenuManager::dismissAnimated_completion(bool, std::function<void()>) { }

void MenuManager::presentModalSystemVC_animated(const std::shared_ptr<UIViewController>&, bool) { }

void MenuManager::dismissModalSystemVCAnimated_completion(bool, std::function<void()>) { }

void MenuManager::menuNavigationControllerDidPopItem(UINavigationItem&)
{
    // Leaving the error page (or any page) ends a wait for the network.
    endWaitForReachability();
    if (m_autoBlockStackPoppingDisabled)
        return;
    // Each pop drops the top closure; an empty block stack stays empty.
    if (!m_vcBlockStack.empty())
        m_vcBlockStack.pop_back();
    const size_t pages = m_navigationController ? m_navigationController->viewControllers().size() : 0;
    // Example: three closures and three pages, then one pop, leaves two and two, so nothing is
    // logged; a mismatch is only logged.
    if (m_vcBlockStack.size() != pages)
        SystemLog::error(logCategory, "WARNING: Pop made counts not match! There are now ",
                         std::to_string(m_vcBlockStack.size()), " blocks and ", std::to_string(pages),
                         " view controllers");
}

std::shared_ptr<UIViewControllerAnimatedTransitioning>
MenuManager::navigationController_animationControllerForOperation_fromViewController_toViewController(
    UINavigationController&, UINavigationControllerOperation operation, UIViewController&, UIViewController&)
{
    // The animator is told whether the operation is a push; every other operation gets false.
    return std::make_shared<MenuManagerTransitionAnimator>(operation == UINavigationControllerOperation::Push);
}

std::shared_ptr<UIViewControllerAnimatedTransitioning> MenuManager::animationControllerForPresentedController()
{
    return std::make_shared<MenuManagerPresentationAnimator>(true);
}

std::shared_ptr<UIViewControllerAnimatedTransitioning> MenuManager::animationControllerForDismissedController()
{
    return std::make_shared<MenuManagerPresentationAnimator>(false);
}

bool MenuManager::setUpNavigationControllerWithRootBlock(const ViewControllerBlock& rootBlock)
{
    // The closure runs once; a null closure or a null page returns false before anything is
    // replaced.
    auto root = rootBlock ? rootBlock() : nullptr;
    if (!root)
        return false;
    auto controller = MenuNavigationController::initWithRootViewController(root);
    replaceNavigationController(std::move(controller));
    m_vcBlockStack = { rootBlock };
    handOverManager(*root);
    return true;
}

void MenuManager::replaceNavigationController(std::shared_ptr<MenuNavigationController> controller)
{
    // The old controller loses this manager as its delegate, so its later pops no longer trim this
    // manager's block stack or end its wait.
    if (m_navigationController && m_navigationController != controller)
        m_navigationController->setDelegate(nullptr);
    m_navigationController = std::move(controller);
    if (m_navigationController)
        m_navigationController->setDelegate(shared_from_this());
}
