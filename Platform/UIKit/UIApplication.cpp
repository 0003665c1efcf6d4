#include "UIApplication.h"

#include "NSNotificationCenter.h"
#include "SystemLog.h"
#include "UIApplicationDelegate.h"
#include "UICollectionView.h"
#include "UIKitMainThread.h"
#include "UIScrollKeysInput.h"
#include "UITableView.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct BackgroundTasks {
    std::mutex mutex;
    // Told whenever a task ends.
    std::condition_variable ended;
    UIBackgroundTaskIdentifier nextIdentifier = 1;
    // The tasks begun and not yet ended, with their expiry handlers; a handler already called
    // (or never given) is empty.
    std::map<UIBackgroundTaskIdentifier, std::function<void()>> running;
    uint64_t endedCount = 0;
};

// Never destroyed: write tasks may still end their background tasks on queue threads while the
// process exits, after static destructors have run.
BackgroundTasks& backgroundTasks()
{
    static BackgroundTasks* tasks = new BackgroundTasks;
    return *tasks;
}

void logHandlerFailure(const char* what) noexcept
{
    try {
        SystemLog::error("application", std::string("Background task expiry handler failed: ") + what);
    } catch (...) {
    }
}

} // namespace

UIApplication& UIApplication::sharedApplication()
{
    static UIApplication application;
    return application;
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler)
{
    BackgroundTasks& tasks = backgroundTasks();
    std::lock_guard lock(tasks.mutex);
    const UIBackgroundTaskIdentifier identifier = tasks.nextIdentifier++;
    tasks.running.emplace(identifier, std::move(handler));
    return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier)
{
    if (identifier == UIBackgroundTaskInvalid)
        return;
    BackgroundTasks& tasks = backgroundTasks();
    std::function<void()> handler;
    {
        std::lock_guard lock(tasks.mutex);
        auto task = tasks.running.find(identifier);
        if (task == tasks.running.end())
            return;
        handler = std::move(task->second);
        tasks.running.erase(task);
        ++tasks.endedCount;
    }
    tasks.ended.notify_all();
    // The handler's captures are released here, outside the lock: their destructors may call back.
}

size_t UIApplication::backgroundTaskCount() const
{
    BackgroundTasks& tasks = backgroundTasks();
    std::lock_guard lock(tasks.mutex);
    return tasks.running.size();
}

uint64_t UIApplication::endedBackgroundTaskCount() const
{
    BackgroundTasks& tasks = backgroundTasks();
    std::lock_guard lock(tasks.mutex);
    return tasks.endedCount;
}

bool UIApplication::waitForBackgroundTasksToEnd(double seconds) const
{
    BackgroundTasks& tasks = backgroundTasks();
    std::unique_lock lock(tasks.mutex);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
    return tasks.ended.wait_until(lock, std::chrono::time_point_cast<std::chrono::steady_clock::duration>(limit),
                                  [&tasks] { return tasks.running.empty(); });
}

void UIApplication::expireBackgroundTasks()
{
    BackgroundTasks& tasks = backgroundTasks();
    std::vector<UIBackgroundTaskIdentifier> expiring;
    {
        std::lock_guard lock(tasks.mutex);
        for (const auto& [identifier, handler] : tasks.running) {
            if (handler)
                expiring.push_back(identifier);
        }
    }
    // Each handler is taken only when its turn comes, so that a task ended by an earlier handler
    // (or by its own thread meanwhile) is not told that it expired.
    for (UIBackgroundTaskIdentifier identifier : expiring) {
        std::function<void()> handler;
        {
            std::lock_guard lock(tasks.mutex);
            auto task = tasks.running.find(identifier);
            if (task == tasks.running.end() || !task->second)
                continue;
            handler = std::move(task->second);
            task->second = nullptr;
        }
        // One failing handler must not leave the other tasks unexpired on the shutdown path.
        try {
            handler();
        } catch (const std::exception& exception) {
            logHandlerFailure(exception.what());
        } catch (...) {
            logHandlerFailure("unknown exception");
        }
    }
}

void UIApplication::setStatusBarHidden(bool hidden)
{
    if (hidden == m_statusBarHidden)
        return;
    m_statusBarHidden = hidden;
    // The windows' safe areas start below the status bar.
    for (const auto& window : UIWindow::windows())
        window->setNeedsLayout();
}

void UIApplication::setStatusBarStyle(UIStatusBarStyle style)
{
    if (style == m_statusBarStyle)
        return;
    // The strip under the bar holds nothing of the bar's (no device name, no clock: the desktop's
    // panel has the time), so a change of style draws nothing anew; the views that take the
    // style on read it.
    m_statusBarStyle = style;
}

void UIApplication::resetForTesting()
{
    resetLifeCycleForTesting();
    m_delegate.reset();
    m_urlOpener = nullptr;
    m_openedURLs.clear();
    setStatusBarHidden(false);
    setStatusBarStyle(UIStatusBarStyle::Default);
    setNetworkActivityIndicatorVisible(false);
}

void UIApplication::setNetworkActivityIndicatorVisible(bool visible)
{
    if (visible == m_networkActivityIndicatorVisible)
        return;
    m_networkActivityIndicatorVisible = visible;
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationNetworkActivityIndicatorDidChangeNotification, this);
}

CGRect UIApplication::statusBarFrame() const
{
    if (m_statusBarHidden)
        return CGRectZero;
    return CGRectMake(0, 0, UIScreen::mainScreen().bounds().size.width, statusBarHeight);
}

} // namespace platform

namespace platform {

namespace {

// One step of the life cycle: the delegate first, then the observers, as on the platform.
void announce(UIApplication& application, void (UIApplicationDelegate::*operation)(UIApplication&),
              const char* notification)
{
    if (auto delegate = application.delegate())
        (delegate.get()->*operation)(application);
    NSNotificationCenter::defaultCenter().postNotificationName(notification, &application);
}

} // namespace

void UIApplication::enterForeground()
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_applicationState == UIApplicationState::Active)
        return;
    if (m_applicationState == UIApplicationState::Background) {
        m_applicationState = UIApplicationState::Inactive;
        announce(*this, &UIApplicationDelegate::applicationWillEnterForeground, UIApplicationWillEnterForegroundNotification);
    }
    m_applicationState = UIApplicationState::Active;
    announce(*this, &UIApplicationDelegate::applicationDidBecomeActive, UIApplicationDidBecomeActiveNotification);
}

void UIApplication::enterBackground()
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_applicationState == UIApplicationState::Background)
        return;
    if (m_applicationState == UIApplicationState::Active) {
        m_applicationState = UIApplicationState::Inactive;
        announce(*this, &UIApplicationDelegate::applicationWillResignActive, UIApplicationWillResignActiveNotification);
    }
    m_applicationState = UIApplicationState::Background;
    announce(*this, &UIApplicationDelegate::applicationDidEnterBackground, UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::finishLaunching(const Value& options)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_launched)
        return;
    m_launched = true;
    if (auto delegate = this->delegate())
        delegate->application_didFinishLaunchingWithOptions(*this, options);
    NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationDidFinishLaunchingNotification, this);
}

void UIApplication::resetLifeCycleForTesting()
{
    m_applicationState = UIApplicationState::Inactive;
    m_launched = false;
    m_terminating = false;
}

bool UIApplication::openURL_options(const std::string& url, const Value& options)
{
    UIKIT_ASSERT_MAIN_THREAD();
    auto delegate = this->delegate();
    return delegate && delegate->application_openURL_options(*this, url, options);
}

void UIApplication::terminate()
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_terminating)
        return;
    m_terminating = true;
    enterBackground();
    announce(*this, &UIApplicationDelegate::applicationWillTerminate, UIApplicationWillTerminateNotification);
}

} // namespace platform

namespace platform {

namespace {

// Runs the responder's first key command for this press; whether there was one.
bool runKeyCommand(const UIResponder& responder, const std::string& input, UIKeyModifierFlags modifierFlags)
{
    // A copy: the action may change what the responder answers, or let it go.
    const std::vector<UIKeyCommand> commands = responder.keyCommands();
    for (const UIKeyCommand& command : commands) {
        if (command.input == input && command.modifierFlags == modifierFlags && command.action) {
            command.action();
            return true;
        }
    }
    return false;
}

bool isList(const UIView& view, bool selecting)
{
    if (auto* table = dynamic_cast<const UITableView*>(&view))
        return !selecting || table->takesListKeys();
    if (auto* grid = dynamic_cast<const UICollectionView*>(&view))
        return !selecting || grid->takesListKeys();
    // A page that scrolls by itself (a web page) takes the paging keys as a list does, while it
    // has anything to scroll.
    if (auto* page = dynamic_cast<const UIScrollKeysInput*>(&view))
        return !selecting && page->takesScrollKeys();
    return false;
}

// The front-most shown table or grid of a screen (one that selects, when `selecting`).
UIView* frontList(UIView& view, bool selecting)
{
    if (view.isHidden() || view.alpha() <= 0 || !view.isUserInteractionEnabled())
        return nullptr;
    const auto& subviews = view.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (UIView* found = frontList(**it, selecting))
            return found;
    }
    return isList(view, selecting) ? &view : nullptr;
}

// The list the keyboard moves in on a screen: the front-most one that selects, else the
// front-most one, whose chain still leads to the page that shows it (an empty folder's page).
UIView* keyListIn(UIView& view)
{
    UIView* list = frontList(view, true);
    return list ? list : frontList(view, false);
}

} // namespace

bool UIApplication::sendKeyInput(const std::string& input, UIKeyModifierFlags modifierFlags)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (input.empty())
        return false;
    // The chains overlap (a presented controller's chain runs up through the window); each
    // responder is asked once, where it is first met.
    std::vector<const UIResponder*> asked;
    auto offerToChain = [&](UIResponder* start) {
        for (UIResponder* responder = start; responder; responder = responder->nextResponder()) {
            if (std::find(asked.begin(), asked.end(), responder) != asked.end())
                continue;
            asked.push_back(responder);
            if (runKeyCommand(*responder, input, modifierFlags))
                return true;
        }
        return false;
    };

    if (auto first = UIResponder::currentFirstResponder()) {
        if (offerToChain(first.get()))
            return true;
    }
    auto window = UIWindow::keyWindow();
    if (!window || !window->rootViewController())
        return false;
    // Held for the walk: a command may dismiss the controller it belongs to.
    std::vector<std::shared_ptr<UIViewController>> stack { window->rootViewController() };
    while (auto presented = stack.back()->presentedViewController()) {
        if (std::find(stack.begin(), stack.end(), presented) != stack.end())
            break;
        stack.push_back(std::move(presented));
    }
    // The list of the screen in front takes the keys first, then the screens and their pages
    // above it (a chooser's own keys); what no one takes goes on to the screens behind.
    const std::shared_ptr<UIViewController>& front = stack.back();
    if (UIView* frontView = front->isViewLoaded() ? front->view().get() : nullptr) {
        if (UIView* list = keyListIn(*frontView)) {
            const auto keepList = list->shared_from_this();
            if (offerToChain(list))
                return true;
        }
    }
    for (auto controller = stack.rbegin(); controller != stack.rend(); ++controller) {
        if (offerToChain(controller->get()))
            return true;
    }
    // Escape that nothing took closes what is presented in front as the user would.
    if (input == UIKeyInputEscape && modifierFlags == 0 && stack.size() > 1)
        return front->dismissAsUserLeavingIt();
    return false;
}

} // namespace platform
