#pragma once

#include "BackgroundTaskHost.h"
#include "CGGeometry.h"
#include "UIKeyCommand.h"
#include "UIResponder.h"
#include "UIScreen.h"
#include "Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIApplicationDelegate;

// Where the application is in its life cycle (values as the platform numbers them).
enum class UIStatusBarStyle { Default = 0, LightContent = 1, DarkContent = 3 };

enum class UIApplicationState {
    Active = 0,
    Inactive = 1,
    Background = 2,
};

using UIBackgroundTaskIdentifier = BackgroundTaskIdentifier;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = BackgroundTaskInvalid;

// The application object. So far it keeps the application's background tasks: work that asks to
// go on for a while after the application has left the foreground. The platform gives such work
// limited time and then calls its expiry handler; here expiry happens when expireBackgroundTasks
// is called (the program's shutdown path, and tests). Any thread may begin and end tasks.
class UIApplication : public UIResponder {
public:
    static UIApplication& sharedApplication();

    static constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
    static constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
    static constexpr const char* UIApplicationDidEnterBackgroundNotification
        = "UIApplicationDidEnterBackgroundNotification";
    static constexpr const char* UIApplicationWillEnterForegroundNotification
        = "UIApplicationWillEnterForegroundNotification";
    static constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
    static constexpr const char* UIApplicationDidFinishLaunchingNotification
        = "UIApplicationDidFinishLaunchingNotification";

    // The delegate told of the life cycle; not owned (the program keeps it). Main thread only.
    std::shared_ptr<UIApplicationDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UIApplicationDelegate>& delegate) { m_delegate = delegate; }

    // The life cycle. The application starts inactive (launching). The system's side (the desktop
    // window host, tests) moves it; each step tells the delegate, then posts the step's
    // notification on the default centre with the application as sender. Main thread only.
    UIApplicationState applicationState() const { return m_applicationState; }
    // Inactive or background -> active: will enter foreground (from the background only), then
    // did become active. Nothing when already active.
    void enterForeground();
    // Active or inactive -> background: will resign active (when active), then did enter
    // background. Nothing when already in the background.
    void enterBackground();
    // The launch is over: did finish launching (the application is still inactive). Once only.
    void finishLaunching(const Value& options = Value());
    // The process is about to end. A desktop process may be ended while in the foreground, where
    // the tablet would first have sent it to the background (and so had its work saved): it
    // always passes through the background first (enterBackground), then will terminate. Once
    // only: a second request while the first is being handled (a second signal) does nothing.
    void terminate();
    bool isTerminating() const { return m_terminating; }
    // Back to a process that has not launched: inactive, launch and termination not yet told.
    void resetLifeCycleForTesting();
    // The system hands the application a URL to open (a file named on the command line, a file
    // dropped on the window): the delegate's application_openURL_options. Main thread only.
    bool openURL_options(const std::string& url, const Value& options = Value());

    // A key pressed in the key window: offered to the responders in turn (the first responder and
    // the chain above it; else the controller presented top-most over the key window's root
    // controller, down to the root, each with its views' chain), and the first key command whose
    // input and modifiers match runs. Whether one ran. Main thread only.
    bool sendKeyInput(const std::string& input, UIKeyModifierFlags modifierFlags);

    // The status bar: 20 points high across the top of the screen unless hidden; windows keep
    // their content below it (their safe area). Main thread only.
    static constexpr CGFloat statusBarHeight = 20;
    bool isStatusBarHidden() const { return m_statusBarHidden; }
    void setStatusBarHidden(bool hidden);
    // The status bar's rectangle in screen coordinates; zero when hidden.
    CGRect statusBarFrame() const;
    // The status bar's style: dark on light content (Default), light on dark (LightContent); the
    // values as the platform numbers them. The strip under the bar holds no text of its own.
    UIStatusBarStyle statusBarStyle() const { return m_statusBarStyle; }
    void setStatusBarStyle(UIStatusBarStyle style);
    // The interface orientation (the main screen's).
    UIInterfaceOrientation statusBarOrientation() const { return UIScreen::mainScreen().interfaceOrientation(); }

    // The network activity indicator: on while the application waits on the network (a help page
    // loading). Each change posts UIApplicationNetworkActivityIndicatorDidChangeNotification; the
    // desktop window shows the busy pointer while it is on. Main thread only.
    static constexpr const char* UIApplicationNetworkActivityIndicatorDidChangeNotification
        = "TavricNetworkActivityIndicatorDidChangeNotification";
    bool isNetworkActivityIndicatorVisible() const { return m_networkActivityIndicatorVisible; }
    void setNetworkActivityIndicatorVisible(bool visible);

    // A new identifier, never UIBackgroundTaskInvalid. The handler (may be empty) is called at
    // most once, on expiry, unless the task has ended before.
    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    // Ends a task; an identifier that is invalid, unknown or already ended is ignored.
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);

    // Tasks begun and not yet ended.
    size_t backgroundTaskCount() const;
    // How many times endBackgroundTask ended a task, since the start of the process.
    uint64_t endedBackgroundTaskCount() const;
    // Blocks the caller until no background task runs or `seconds` of real time have passed;
    // true when none runs. Any thread but one a task needs in order to end.
    bool waitForBackgroundTasksToEnd(double seconds) const;
    // Calls the expiry handler of every task still running, on the calling thread, outside any
    // lock. A handler is expected to end its task; tasks whose handler does not stay counted.
    void expireBackgroundTasks();

    // Opening a URL outside the application (a web page, the store, this application's page of
    // the Settings application): the opener decides; without one the URL is only recorded, as in
    // tests. The desktop program sets an opener that starts the desktop's handler. Main thread.
    static constexpr const char* UIApplicationOpenSettingsURLString = "app-settings:";
    bool openURL(const std::string& url);
    void setURLOpener(std::function<bool(const std::string& url)> opener) { m_urlOpener = std::move(opener); }
    // An opener for the desktop program: hands an http, https or mailto URL to xdg-open, started
    // directly (no shell), without waiting for it; false for any other URL or when it cannot start.
    static bool openURLWithDesktopHandler(const std::string& url);
    // Every URL asked for, in order (UIApplicationOpenURL.cpp).
    const std::vector<std::string>& openedURLs() const { return m_openedURLs; }
    void clearOpenedURLsForTesting() { m_openedURLs.clear(); }

    // Puts the application back as it starts (tests): not launched and inactive (the life cycle
    // reset above), without a delegate or URL opener,
    // no URL opened, the status bar shown in the default style, the network activity indicator off. Background tasks are left as they are: write tasks
    // of an earlier test may still end theirs.
    void resetForTesting();

private:
    UIApplication() = default;
    bool m_statusBarHidden = false;
    UIStatusBarStyle m_statusBarStyle = UIStatusBarStyle::Default;
    bool m_networkActivityIndicatorVisible = false;
    std::function<bool(const std::string&)> m_urlOpener;
    std::vector<std::string> m_openedURLs;
    UIApplicationState m_applicationState = UIApplicationState::Inactive;
    bool m_launched = false;
    bool m_terminating = false;
    std::weak_ptr<UIApplicationDelegate> m_delegate;
};

} // namespace platform
