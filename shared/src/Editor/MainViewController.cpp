#include "MainViewController.h"

#include "AlertManager.h"
#include "AnalyticsManager.h"
#include "DataStore.h"
#include "HUDManager.h"
#include "ImageAcquisitionDelegate.h"
#include "ImageAcquisitionManager.h"
#include "IPadMainEditorView.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSPropertyListSerialization.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "OpenGLUtils.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TouchGestureHandler.h"
#include "UIApplication.h"
#include "UIColor.h"
#include "UIToolbar.h"
#include "UIView.h"
#include "WebNotificationManager.h"

using namespace platform;

namespace {

constexpr std::string_view logCategory = "editor";
constexpr const char* lastLaunchedVersionKey = "LastLaunchedVersionKey";

// The bundle's version ("CFBundleVersion" of its Info.plist); empty when there is none.
std::string bundleVersion()
{
    static const std::string version = [] {
        auto path = NSBundle::mainBundle().pathForResource("Info", "plist");
        auto info = path ? NSPropertyListSerialization::propertyListWithContentsOfFile(*path) : std::nullopt;
        const std::string* text = info ? (*info)["CFBundleVersion"].asString() : nullptr;
        return text ? *text : std::string();
    }();
    return version;
}

} // namespace

void logMissingCollaborator(const char* collaborator, const char* what)
{
    SystemLog::info(logCategory, collaborator, " is not part of this build yet: ", what, " does nothing");
}

void logAnalyticsEvent(const std::string& name, const Value& attributes)
{
    const ValueDictionary* dictionary = attributes.asDictionary();
    if (!dictionary) {
        AnalyticsManager::sharedAnalyticsManager().logEvent(name);
        return;
    }
    AnalyticsManager::Attributes texts;
    for (const auto& [key, value] : *dictionary) {
        if (const std::string* text = value.asString())
            texts.emplace(key, *text);
    }
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes(name, texts);
}

MainViewController::~MainViewController() = default;

void MainViewController::setOutlets(std::shared_ptr<MainEditorView> glView, std::shared_ptr<UIToolbar> toolBar)
{
    m_glView = std::move(glView);
    m_toolBar = std::move(toolBar);
}

void MainViewController::loadView()
{
    // The interface file's view: the canvas under the toolbar; the canvas fills the view.
    auto view = UIView::initWithFrame(UIScreen::mainScreen().bounds());
    view->setBackgroundColor(UIColor::blackColor());
    if (m_glView) {
        m_glView->setFrame(view->bounds());
        m_glView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(m_glView);
    }
    if (m_toolBar)
        view->addSubview(m_toolBar);
    setView(view);
}

void MainViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupHandlersAndManagers();
}

void MainViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    setViewHasAppeared(true);
}

void MainViewController::setViewHasAppeared(bool appeared)
{
    if (appeared == m_viewHasAppeared)
        return;
    willChangeValueForKey("viewHasAppeared");
    m_viewHasAppeared = appeared;
    didChangeValueForKey("viewHasAppeared");
}

void MainViewController::setupHandlersAndManagers()
{
    auto self = std::static_pointer_cast<MainViewController>(shared_from_this());
    logMissingCollaborator("EmailComposer", "making the mail and message export");
    m_modalManager = ModalManager::initWithBaseController(self);
    AlertManager::sharedAlertManager().setModalManager(m_modalManager);
    std::weak_ptr<MainViewController> weakSelf = self;
    m_imageAcquisitionManager = ImageAcquisitionManager::initWithHUDManager_modalManager_editSession_mainEditorView_saveSession(
        m_hudManager, m_modalManager, m_editSession, m_glView, [weakSelf] {
            auto self = weakSelf.lock();
            return self && self->saveSessionNoHUD();
        });
    m_imageAcquisitionManager->setDelegate(std::dynamic_pointer_cast<ImageAcquisitionDelegate>(self));
    logMissingCollaborator("FlickrManager", "making the photo-sharing account manager");
    logMissingCollaborator("DropboxManager", "making the file-hosting account manager");
    logMissingCollaborator("ExportManager", "making the export manager");
    m_webNotificationManager = WebNotificationManager::initWithModalManager(m_modalManager);
}

void MainViewController::appInit()
{
    // The start-up flow (settings, upgrades, the last session) comes with its own work; the
    // screen starts empty until then.
    logMissingCollaborator("start-up flow", "the one-time initialisation");
}

void MainViewController::applicationActivatedWithState_url_options(int32_t state, const std::optional<std::string>& url,
                                                                   const Value& options)
{
    if (m_viewHasAppeared) {
        activateWithState_url_options(state, url, options);
        return;
    }
    std::weak_ptr<MainViewController> weakSelf = std::static_pointer_cast<MainViewController>(shared_from_this());
    m_activationWaitingForView = addObserverForKeyPath("viewHasAppeared", KeyValueObservable::None,
                                                       [weakSelf, state, url, options](const std::string&, bool) {
                                                           auto self = weakSelf.lock();
                                                           if (!self || !self->m_viewHasAppeared)
                                                               return;
                                                           self->m_activationWaitingForView.reset();
                                                           self->activateWithState_url_options(state, url, options);
                                                       });
}

void MainViewController::applicationDidEnterBackground()
{
    if (m_glView)
        m_glView->cancelCurrentAnimation();
    if (m_editSession)
        m_editSession->saveSessionToDataStoreAllowingAsyncWriting(true);
    if (m_gestureHandler)
        m_gestureHandler->setTouchHasBeenHandled(false);
}

void MainViewController::finishSessionSetup() { storeLastVersionLaunched(); }

void MainViewController::storeLastVersionLaunched()
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject_forKey(Value(bundleVersion()), lastLaunchedVersionKey);
    defaults.synchronize();
}

bool MainViewController::saveSessionNoHUD()
{
    if (!m_editSession || !m_editSession->isReadyForDrawing() || !OpenGLUtils::canWeMakeOpenGLCalls())
        return false;
    m_editSession->saveSessionToDataStoreAllowingAsyncWriting(false);
    return m_dataStore && m_dataStore->saveCurrentSession();
}

void MainViewController::loggedOutOfService(int32_t service)
{
    (void)service;
    logMissingCollaborator("online services", "the log-out");
}

void MainViewController::tearDown()
{
    m_activationWaitingForView.reset();
    if (m_glView) {
        m_glView->cancelCurrentAnimation();
        m_glView->setGestureHandler(nullptr);
        m_glView->setEditSession(nullptr);
        m_glView->removeFromSuperview();
    }
    if (m_editSession)
        m_editSession->setAnimationController({});
    if (auto view = viewIfLoaded())
        view->removeFromSuperview();
    if (AlertManager::sharedAlertManager().modalManager() == m_modalManager)
        AlertManager::sharedAlertManager().setModalManager(nullptr);
    m_webNotificationManager.reset();
    m_imageAcquisitionManager.reset();
    m_modalManager.reset();
    m_hudManager.reset();
    m_gestureHandler.reset();
    m_editSession.reset();
    m_dataStore.reset();
}

// ---- Opening what the application is handed, and the temporary-file clean-up ----

bool MainViewController::handleActivationURL_withOptions(const std::string&, const Value&) { return false; }

void MainViewController::cleanupTmpDir() { }
