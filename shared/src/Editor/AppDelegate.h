#pragma once

#include "EditorForward.h"
#include "UIApplicationDelegate.h"
#include "Value.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {
class UIWindow;
}

// The application delegate: makes the one window and shows the editor screen in it, and turns
// the application's life cycle into what the rest of the program relies on: exactly one
// activation hand-off to the editor screen per launch, return or URL; the GL-calls gate, closed
// whenever the application must not touch the GPU; the session saved on entering the background
// and every write finished before the process ends. Made from the main interface file, with
// the editor screen controller as its outlet "mainViewController". Main thread only.
class AppDelegate : public platform::UIApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    // Null (logged) when the outlet is missing.
    static std::shared_ptr<AppDelegate> initWithCoder(const InterfaceCoder& coder);

    bool application_didFinishLaunchingWithOptions(platform::UIApplication& application,
                                                   const platform::Value& options) override;
    bool application_openURL_options(platform::UIApplication& application, const std::string& url,
                                     const platform::Value& options) override;
    void applicationDidBecomeActive(platform::UIApplication& application) override;
    void applicationWillResignActive(platform::UIApplication& application) override;
    void applicationDidEnterBackground(platform::UIApplication& application) override;
    void applicationWillEnterForeground(platform::UIApplication& application) override;
    void applicationWillTerminate(platform::UIApplication& application) override;

    const std::shared_ptr<MainViewController>& mainViewController() const { return m_mainViewController; }
    const std::shared_ptr<platform::UIWindow>& window() const { return m_window; }
    void setWindow(std::shared_ptr<platform::UIWindow> window) { m_window = std::move(window); }

    int32_t activationState() const { return m_activationState; }
    const std::optional<std::string>& activationURL() const { return m_activationURL; }

    // How long the end of the process waits for background tasks begun before it (a migration,
    // say) before they are expired.
    static constexpr double defaultBackgroundTaskTimeLimit = 30;
    void setBackgroundTaskTimeLimit(double seconds) { m_backgroundTaskTimeLimit = seconds; }

    // The views leave the window and the window goes; the controller drops its object graph. The
    // program calls it after the run loop has ended, before the window host goes.
    void tearDown();

private:
    AppDelegate() = default;
    void handOn(int32_t state, std::optional<std::string> url, platform::Value options);

    int32_t m_activationState = ActivationStateRunning;
    std::optional<std::string> m_activationURL;
    platform::Value m_activationOptions;
    std::shared_ptr<MainViewController> m_mainViewController;
    std::shared_ptr<platform::UIWindow> m_window;
    double m_backgroundTaskTimeLimit = defaultBackgroundTaskTimeLimit;
};
