#include "AppDelegate.h"

#include "AnalyticsManager.h"
#include "DataStore.h"
#include "EAGLContext.h"
#include "GLES.h"
#include "InterfaceCoder.h"
#include "MainViewController.h"
#include "MicroblogClient.h"
#include "NSUserDefaults.h"
#include "OpenGLUtils.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIWindow.h"

using namespace platform;

namespace {

constexpr std::string_view logCategory = "application";

// The microblogging client's credentials and address are settings (empty unless configured);
// its sign-in page goes to the browser through the application's URL opener.
void startMicrobloggingClient()
{
    const auto& client = MicroblogClient::sharedInstance();
    client->startWithUserDefaults(NSUserDefaults::standardUserDefaults());
    client->setURLOpener([](const std::string& url) { return UIApplication::sharedApplication().openURL(url); });
    if (!client->isConfigured())
        SystemLog::notice(logCategory, "the microblogging client is not configured");
}

} // namespace

std::shared_ptr<AppDelegate> AppDelegate::initWithCoder(const InterfaceCoder& coder)
{
    auto controller = coder.decodeObjectForKey<MainViewController>("mainViewController");
    if (!controller) {
        SystemLog::error(logCategory, "the application delegate's outlet mainViewController is not an editor screen");
        return nullptr;
    }
    std::shared_ptr<AppDelegate> delegate(new AppDelegate);
    delegate->m_mainViewController = std::move(controller);
    return delegate;
}

bool AppDelegate::application_didFinishLaunchingWithOptions(UIApplication& application, const Value&)
{
    SystemLog::notice(logCategory, "did finish launching");
    application.setStatusBarHidden(false);
    MainViewController::readPhotoBrowserSettingAtLaunch();
    m_window = UIWindow::init();
    m_window->setTintColor(QMUIAppearance::tintColor());
    // Showing the controller loads its view, and with it the editor screen's whole object graph.
    m_window->setRootViewController(m_mainViewController);
    // Laid out before it shows, as the platform does, so the canvas has its size before its
    // first frame (headless, nothing else would ask).
    m_window->layoutIfNeeded();
    m_window->makeKeyAndVisible();
    m_mainViewController->appInit();
    m_activationState = ActivationStateLaunching;
    m_activationURL.reset();
    m_activationOptions = Value();
    AnalyticsManager::sharedAnalyticsManager();
    startMicrobloggingClient();
    return true;
}

bool AppDelegate::application_openURL_options(UIApplication&, const std::string& url, const Value& options)
{
    SystemLog::notice(logCategory, "open URL");
    m_activationURL = url;
    m_activationOptions = options;
    if (m_activationState == ActivationStateRunning) {
        // Handed on now, and only now: the next become-active has nothing left to hand on.
        auto held = std::move(m_activationURL);
        auto heldOptions = std::move(m_activationOptions);
        m_activationURL.reset();
        m_activationOptions = Value();
        m_mainViewController->applicationActivatedWithState_url_options(ActivationStateRunning, held, heldOptions);
    }
    return true;
}

void AppDelegate::handOn(int32_t state, std::optional<std::string> url, Value options)
{
    m_mainViewController->applicationActivatedWithState_url_options(state, url, options);
}

void AppDelegate::applicationDidBecomeActive(UIApplication&)
{
    SystemLog::notice(logCategory, "did become active");
    OpenGLUtils::setOpenGLCallsProhibited(false);
    if (m_activationState == ActivationStateLaunching) {
        handOn(m_activationState, m_activationURL, m_activationOptions);
    } else {
        // Out of the platform's callback: on the next turn of the main queue.
        std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
        RunLoop::main().post([weakSelf, state = m_activationState, url = m_activationURL, options = m_activationOptions] {
            if (auto self = weakSelf.lock())
                self->handOn(state, url, options);
        });
    }
    m_activationState = ActivationStateRunning;
    m_activationURL.reset();
    m_activationOptions = Value();
}

void AppDelegate::applicationWillResignActive(UIApplication&)
{
    SystemLog::notice(logCategory, "will resign active");
    NSUserDefaults::standardUserDefaults().synchronize();
    OpenGLUtils::setOpenGLCallsProhibited(true);
    if (EAGLContext::currentContext())
        glFinish();
}

void AppDelegate::applicationDidEnterBackground(UIApplication&)
{
    SystemLog::notice(logCategory, "did enter background");
    if (m_activationState == ActivationStateBackground)
        return;
    m_activationState = ActivationStateBackground;
    // The save may use the GPU for its textures, and only here.
    OpenGLUtils::setOpenGLCallsProhibited(false);
    m_mainViewController->applicationDidEnterBackground();
    AnalyticsManager::sharedAnalyticsManager().applicationDidEnterBackground();
    OpenGLUtils::setOpenGLCallsProhibited(true);
}

void AppDelegate::applicationWillEnterForeground(UIApplication&)
{
    SystemLog::notice(logCategory, "will enter foreground");
    OpenGLUtils::setOpenGLCallsProhibited(false);
    AnalyticsManager::sharedAnalyticsManager().applicationWillEnterForeground();
}

void AppDelegate::applicationWillTerminate(UIApplication& application)
{
    SystemLog::notice(logCategory, "will terminate");
    AnalyticsManager::sharedAnalyticsManager().applicationWillTerminate();
    DataStore::waitForAllAsyncWriteTasksToFinish();
    // Work that asked for time in the background (a migration) gets it, within the platform's
    // limit; what is still running then is told that its time is up.
    if (!application.waitForBackgroundTasksToEnd(m_backgroundTaskTimeLimit)) {
        SystemLog::notice(logCategory, "background tasks still running at the end are expired");
        application.expireBackgroundTasks();
    }
    DataStore::waitForAllAsyncWriteTasksToFinish();
}

void AppDelegate::tearDown()
{
    if (m_mainViewController)
        m_mainViewController->tearDown();
    if (m_window) {
        m_window->setRootViewController(nullptr);
        m_window->setHidden(true);
        m_window.reset();
    }
}
