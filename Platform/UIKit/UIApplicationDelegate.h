#pragma once

#include "Value.h"

#include <string>

namespace platform {

class UIApplication;

// The application's delegate: told of the application's life cycle, in the platform's order
// (UIApplication.h). Every operation does nothing unless overridden. Main thread only.
class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;

    // The launch has finished (options: a dictionary, or null when none came).
    virtual bool application_didFinishLaunchingWithOptions(UIApplication&, const Value&) { return true; }
    // Another program (or the user, through the system) asks this application to open a URL.
    virtual bool application_openURL_options(UIApplication&, const std::string&, const Value&) { return false; }

    virtual void applicationDidBecomeActive(UIApplication&) { }
    virtual void applicationWillResignActive(UIApplication&) { }
    virtual void applicationDidEnterBackground(UIApplication&) { }
    virtual void applicationWillEnterForeground(UIApplication&) { }
    virtual void applicationWillTerminate(UIApplication&) { }
};

} // namespace platform
