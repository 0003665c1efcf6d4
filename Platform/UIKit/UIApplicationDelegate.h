#pragma once

namespace platform {

class UIApplication;

// The application's delegate: told of the application's life cycle, in the platform's order
// (UIApplication.h). Every operation does nothing unless overridden. Main thread only.
class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;

    virtual void applicationDidBecomeActive(UIApplication&) { }
    virtual void applicationWillResignActive(UIApplication&) { }
    virtual void applicationDidEnterBackground(UIApplication&) { }
    virtual void applicationWillEnterForeground(UIApplication&) { }
    virtual void applicationWillTerminate(UIApplication&) { }
};

} // namespace platform
