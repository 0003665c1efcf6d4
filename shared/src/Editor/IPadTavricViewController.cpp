#include "IPadTavricViewController.h"

#include "DataStore.h"
#include "HUDManager.h"
#include "IPadMainEditorView.h"
#include "InterfaceCoder.h"
#include "NSBundle.h"
#include "NSOperationQueue.h"
#include "NSTimer.h"
#include "NSUserDefaults.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "TouchGestureHandler.h"
#include "UIApplication.h"
#include "UIToolbar.h"
#include "UIWindow.h"
#include "WebNotificationManager.h"

using namespace platform;

namespace {

constexpr std::string_view logCategory = "editor";
// How often the launch looks whether the screen has reached its window.
constexpr double windowWaitInterval = 0.05;

} // namespace

std::shared_ptr<IPadTavricViewController> IPadTavricViewController::initWithCoder(const InterfaceCoder& coder)
{
    auto canvas = coder.decodeObjectForKey<IPadMainEditorView>("glView");
    if (!canvas) {
        SystemLog::error("interface", "the editor screen's outlet glView is not an iPad canvas");
        return nullptr;
    }
    std::shared_ptr<IPadTavricViewController> controller(new IPadTavricViewController);
    controller->TavricViewController::initWithCoder(coder);
    controller->setOutlets(canvas, coder.decodeObjectForKey<UIToolbar>("toolBar"));
    return controller;
}

void IPadTavricViewController::doubleTap()
{
    if (m_interactionMode == InteractionModeColor)
        setInteractionMode(InteractionModeGrey);
    else if (m_interactionMode == InteractionModeGrey)
        setInteractionMode(InteractionModeColor);
}

void IPadTavricViewController::viewDidLayoutSubviews()
{
    TavricViewController::viewDidLayoutSubviews();
    auto view = viewIfLoaded();
    auto canvas = std::dynamic_pointer_cast<IPadMainEditorView>(m_glView);
    if (!view || !canvas)
        return;
    const CGFloat statusBar = UIApplication::sharedApplication().statusBarFrame().size.height;
    CGFloat toolbarHeight = 0;
    if (m_toolBar) {
        toolbarHeight = UIToolbar::defaultHeight();
        m_toolBar->setFrame(CGRectMake(0, statusBar, view->bounds().size.width, toolbarHeight));
    }
    if (toolbarHeight > 0 && statusBar > 0)
        canvas->setStatusBarAndToolbarHeight(toolbarHeight + statusBar);
    const CGFloat bottomInset = view->safeAreaInsets().bottom;
    if (bottomInset > 0)
        canvas->setBottomExtraSpacing(bottomInset + 2);
}

void IPadTavricViewController::applySettings()
{
    TavricViewController::applySettings();
    if (!m_editSession)
        return;
    const auto& defaults = NSUserDefaults::standardUserDefaults();
    m_editSession->setUseTransparentBrush(defaults.boolForKey("TransparentBrushKey"));
    m_editSession->setUseSmoothBrush(defaults.boolForKey("SmoothBrushKey"));
}

void IPadTavricViewController::normalProgramLaunch()
{
    if (m_migrationQueue && m_migrationQueue->operationCount() > 0) {
        if (m_hudManager)
            m_hudManager->displayProgressHUDWithText(NSLocalizedString("updating session data"));
        std::weak_ptr<IPadTavricViewController> weakSelf
            = std::static_pointer_cast<IPadTavricViewController>(shared_from_this());
        // A moment first, so that the overlay is on screen while the main thread waits.
        RunLoop::main().postAfter(0.01, [weakSelf] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (self->m_migrationQueue)
                self->m_migrationQueue->waitUntilAllOperationsAreFinished();
            if (self->m_hudManager)
                self->m_hudManager->dismissHUD();
            self->restoreThenWaitForWindow();
        });
        return;
    }
    restoreThenWaitForWindow();
}

void IPadTavricViewController::restoreThenWaitForWindow()
{
    if (m_editSession && !m_editSession->isReadyForDrawing() && m_dataStore && m_dataStore->hasValidLastSession()) {
        Error error;
        if (!restorePreviousSessionWithError(&error)) {
            logAnalyticsEvent("sessionRestoreFailed", Value::dictionary({ { "error", Value(error.description) } }));
            SystemLog::error(logCategory, "ERROR: ", error.description);
        }
    }
    if (loginIsBeingPresented())
        return;
    if (m_windowWaitTimer)
        m_windowWaitTimer->invalidate();
    std::weak_ptr<IPadTavricViewController> weakSelf = std::static_pointer_cast<IPadTavricViewController>(shared_from_this());
    m_windowWaitTimer = NSTimer::scheduledTimerWithTimeInterval(windowWaitInterval, true, [weakSelf](NSTimer& timer) {
        auto self = weakSelf.lock();
        if (!self) {
            timer.invalidate();
            return;
        }
        auto view = self->viewIfLoaded();
        if (!view || !view->window() || self->handedPhotoIsOnItsWay())
            return;
        timer.invalidate();
        self->m_windowWaitTimer.reset();
        if (!self->m_editSession || !self->m_editSession->isReadyForDrawing()) {
            self->presentLoadMenuPopover();
        } else if (self->m_webNotificationManager) {
            self->m_webNotificationManager->presentPendingNotificationOnCondition([weakSelf] {
                auto self = weakSelf.lock();
                return self && !self->isUIBeingUsed();
            });
        }
    });
}

bool IPadTavricViewController::isUIBeingUsed() const { return m_gestureHandler && m_gestureHandler->touchHasBeenHandled(); }

void IPadTavricViewController::presentLoadMenuPopover()
{
    static bool said = false;
    if (!said) {
        said = true;
        logMissingCollaborator("Load menu", "opening the Load menu");
    }
}

void IPadTavricViewController::dismissPopovers() { logMissingCollaborator("popover menus", "closing the popovers"); }

void IPadTavricViewController::applicationDidEnterBackground()
{
    TavricViewController::applicationDidEnterBackground();
    dismissPopovers();
    // Nothing waits for the popovers to close while there are none to return to their root.
    logMissingCollaborator("Load menu", "returning the Load menu to its root page");
}

void IPadTavricViewController::tearDown()
{
    if (m_windowWaitTimer)
        m_windowWaitTimer->invalidate();
    m_windowWaitTimer.reset();
    TavricViewController::tearDown();
}
