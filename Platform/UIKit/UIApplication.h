#pragma once

#include "CGGeometry.h"
#include "UIResponder.h"
#include "UIScreen.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

using UIBackgroundTaskIdentifier = uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

// The application object. So far it keeps the application's background tasks: work that asks to
// go on for a while after the application has left the foreground. The platform gives such work
// limited time and then calls its expiry handler; here expiry happens when expireBackgroundTasks
// is called (the program's shutdown path, and tests). Any thread may begin and end tasks.
class UIApplication : public UIResponder {
public:
    static UIApplication& sharedApplication();

    // The status bar: 20 points high across the top of the screen unless hidden; windows keep
    // their content below it (their safe area). Main thread only.
    static constexpr CGFloat statusBarHeight = 20;
    bool isStatusBarHidden() const { return m_statusBarHidden; }
    void setStatusBarHidden(bool hidden);
    // The status bar's rectangle in screen coordinates; zero when hidden.
    CGRect statusBarFrame() const;
    // The interface orientation (the main screen's).
    UIInterfaceOrientation statusBarOrientation() const { return UIScreen::mainScreen().interfaceOrientation(); }

    // A new identifier, never UIBackgroundTaskInvalid. The handler (may be empty) is called at
    // most once, on expiry, unless the task has ended before.
    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    // Ends a task; an identifier that is invalid, unknown or already ended is ignored.
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);

    // Tasks begun and not yet ended.
    size_t backgroundTaskCount() const;
    // How many times endBackgroundTask ended a task, since the start of the process.
    uint64_t endedBackgroundTaskCount() const;
    // Calls the expiry handler of every task still running, on the calling thread, outside any
    // lock. A handler is expected to end its task; tasks whose handler does not stay counted.
    void expireBackgroundTasks();

private:
    UIApplication() = default;
    bool m_statusBarHidden = false;
};

} // namespace platform
