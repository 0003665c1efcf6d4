/*
 * Runs the iPad editor screen. It builds the toolbar's buttons and keyboard commands. It opens the
 * toolbar popovers and the Load and Save / Share menus, and each opener first closes the others
 * through dismissPopovers. Launch goes from normalProgramLaunch through an optional wait for
 * migration, then a restore of the last session, then a timer that polls until the view is in a
 * window. Nearly every callback, timer and observer holds the controller through a weak pointer.
 * So weakSelf, and with it most methods, need the controller to be owned by a shared_ptr, and
 * tearDown stops the timers, observers and popovers before the base teardown.
 */
#include "IPadTavricViewController.h"

#include "BackgroundWarmUp.h"
#include "BrushPreferenceController.h"
#include "DataStore.h"
#include "IPadAdjustmentsPanelController.h"
#include "FileURL.h"
#include "HUDManager.h"
#include "HelpViewController.h"
#include "IPadMainEditorView.h"
#include "IPadRotationHandler.h"
#include "IPadTavricSettingsTable.h"
#include "ImageAcquisitionManager.h"
#include "InterfaceCoder.h"
#include "IPadSessionSelectionController.h"
#include "MFMailComposeViewController.h"
#include "MFMessageComposeViewController.h"
#include "MenuItem.h"
#include "MenuManagerTransitionAnimator.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSBundleAdditions.h"
#include "NSOperationQueue.h"
#include "NSTimer.h"
#include "NSUserDefaults.h"
#include "NotificationObserverToken.h"
#include "PopoverMenuManager.h"
#include "QMUIAppearance.h"
#include "QMUISliderSwitch.h"
#include "RenderingErrors.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "UIPrintInteractionController.h"
#include "TouchGestureHandler.h"
#include "TransformFunctions.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UIToolbar.h"
#include "UIWindow.h"
#include "UserActionStatistics.h"
#include "WebNotificationManager.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

constexpr std::string_view logCategory = "editor";
// How often the launch looks whether the screen has reached its window.
constexpr double windowWaitInterval = 0.05;

} // namespace

std::shared_ptr<IPadTavricViewController> IPadTavricViewController::initWithCoder(const InterfaceCoder& coder)
{
    // The canvas must be the iPad editor view. Otherwise no controller is made and the caller gets
    // null.
    auto canvas = coder.decodeObjectForKey<IPadMainEditorView>("glView");
    if (!canvas) {
        SystemLog::error("interface", "the editor screen's outlet glView is not an iPad canvas");
        return nullptr;
    }
    // Wrapped in a shared_ptr as soon as it is made, so shared_from_this works in the base
    // decoding and in every later weakSelf call. The base init from the coder runs before the
    // outlets are set. The toolbar outlet may decode as null, and configureToolbar then builds no
    // buttons.
    std::shared_ptr<IPadTavricViewController> controller(new IPadTavricViewController);
    controller->TavricViewController::initWithCoder(coder);
    controller->setOutlets(canvas, coder.decodeObjectForKey<UIToolbar>("toolBar"));
    return controller;
}

void IPadTavricViewController::doubleTap()
{
    // Only the colour and grey modes swap. Any other mode is left as it is.
    if (m_interactionMode == InteractionModeColor)
        setInteractionMode(InteractionModeGrey);
    else if (m_interactionMode == InteractionModeGrey)
        setInteractionMode(InteractionModeColor);
}

void IPadTavricViewController::applySettings()
{
    // The base applies its settings first. The two brush flags are then read fresh from the
    // defaults and applied only when an edit session exists.
    TavricViewController::applySettings();
    if (!m_editSession)
        return;
    const auto& defaults = NSUserDefaults::standardUserDefaults();
    m_editSession->setUseTransparentBrush(defaults.boolForKey("TransparentBrushKey"));
    m_editSession->setUseSmoothBrush(defaults.boolForKey("SmoothBrushKey"));
}

void IPadTavricViewController::normalProgramLaunch()
{
    // Pending migration operations must finish before a session is restored. Otherwise the restore
    // goes ahead at once.
    if (m_migrationQueue && m_migrationQueue->operationCount() > 0) {
        if (m_hudManager)
            m_hudManager->displayProgressHUDWithText(NSLocalizedString("updating session data"));
        // Held weakly, so a controller released during the delay ends the launch without effect.
        std::weak_ptr<IPadTavricViewController> weakSelf
            = std::static_pointer_cast<IPadTavricViewController>(shared_from_this());
        // A moment first, so that the overlay is on screen while the main thread waits.
        RunLoop::main().postAfter(0.01, [weakSelf] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // This blocks the main thread until every queued migration is done. Only then is the
            // overlay removed and the launch continued.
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
    // A restore is tried only when there is a session that is not yet drawable and the store
    // reports a valid last session. Otherwise the restore is skipped and the launch goes on.
    if (m_editSession && !m_editSession->isReadyForDrawing() && m_dataStore && m_dataStore->hasValidLastSession()) {
        Error error;
        // On failure the error is sent both to analytics and to the log before the session is set
        // aside.
        if (!restorePreviousSessionWithError(&error)) {
            logAnalyticsEvent("sessionRestoreFailed", Value::dictionary({ { "error", Value(error.description) } }));
            SystemLog::error(logCategory, "ERROR: ", error.description);
            // A session that fails once would fail every launch: it is moved aside whole, never
            // deleted, and the user is told where.
            setAsideUnrestorableLastSession(error);
        }
    }
    // Reported whether the restore was skipped, succeeded or failed.
    launchRestoreHasRun();
    // While login is on screen no window wait starts, so neither the Load menu nor a notification
    // opens from here.
    if (loginIsBeingPresented())
        return;
    // An earlier poller is stopped so that two timers cannot both present the Load menu.
    if (m_windowWaitTimer)
        m_windowWaitTimer->invalidate();
    std::weak_ptr<IPadTavricViewController> weakSelf = std::static_pointer_cast<IPadTavricViewController>(shared_from_this());
    // Repeats every windowWaitInterval seconds. At 0.05 s that is about twenty checks a second
    // until the view has a window.
    m_windowWaitTimer = NSTimer::scheduledTimerWithTimeInterval(windowWaitInterval, true, [weakSelf](NSTimer& timer) {
        auto self = weakSelf.lock();
        // The controller is gone, so the timer stops itself rather than firing forever.
        if (!self) {
            timer.invalidate();
            return;
        }
        auto view = self->viewIfLoaded();
        // The timer keeps polling while the view is unloaded or windowless, or while a handed
        // photo is still arriving.
        if (!view || !view->window() || self->handedPhotoIsOnItsWay())
            return;
        // The timer is stopped before acting, so the branch below runs exactly once.
        timer.invalidate();
        self->m_windowWaitTimer.reset();
        // With no drawable session the user is sent to the Load menu. With one, a pending web
        // notification waits until the UI is idle.
        if (!self->m_editSession || !self->m_editSession->isReadyForDrawing()) {
            self->presentLoadMenuPopover();
        } else if (self->m_webNotificationManager) {
            self->m_webNotificationManager->presentPendingNotificationOnCondition([weakSelf] {
                auto self = weakSelf.lock();
                // The condition is checked by the notification manager. It is false once the
                // controller is gone or while isUIBeingUsed holds.
                return self && !self->isUIBeingUsed();
            });
        }
    });
}

std::weak_ptr<IPadTavricViewController> IPadTavricViewController::weakSelf()
{
    // Only valid while a shared_ptr owns the controller. The weak pointer made here is what the
    // callbacks below capture.
    return std::static_pointer_cast<IPadTavricViewController>(shared_from_this());
}

bool IPadTavricViewController::isUIBeingUsed() const
{
    // Counts as in use after any handled touch, with unsaved edits, or while any toolbar popover
    // or menu is visible. This keeps notifications from covering work in progress.
    if (m_gestureHandler && m_gestureHandler->touchHasBeenHandled())
        return true;
    if (m_editSession && m_editSession->hasUnsavedChanges())
        return true;
    // Pointers to the members are iterated, so no shared_ptr is copied just to test it.
    for (const auto* popover : { &m_brushButtonPopover, &m_adjustmentsPanelPopoverController, &m_settingsPopover }) {
        if (*popover && (*popover)->isPopoverVisible())
            return true;
    }
    return (m_saveShareMenuManager && m_saveShareMenuManager->isPopoverVisible())
        || (m_imagesMenuManager && m_imagesMenuManager->isPopoverVisible());
}

// MARK: - The toolbar

void IPadTavricViewController::viewDidLoad()
{
    // The toolbar is built before the base viewDidLoad, and the mode observer is added before the
    // base runs too.
    configureToolbar();
    queueToolbarPopoverWarmUp();
    // The switch follows the mode however it changes (a double tap, a new photo, the pen).
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    m_observations.push_back(addObserverForKeyPath("interactionMode", KeyValueObservable::None, [weak](const std::string&, bool) {
        auto self = weak.lock();
        if (!self || !self->m_interactionModeSelector)
            return;
        // A negative mode leaves the switch untouched. The switch moves only when it disagrees
        // with the mode.
        if (self->m_interactionMode >= 0 && self->m_interactionMode != self->m_interactionModeSelector->position())
            self->m_interactionModeSelector->setPosition_animated(self->m_interactionMode, true);
    }));
    // The rotation handler is made after the base viewDidLoad. The canvas is cast to the iPad
    // editor view, which gives null for any other view type.
    TavricViewController::viewDidLoad();
    m_iPadRotationHandler = IPadRotationHandler::initWithMainViewController_mainEditorView_editSession(
        std::static_pointer_cast<MainViewController>(shared_from_this()), std::dynamic_pointer_cast<IPadMainEditorView>(m_glView),
        m_editSession);
}

std::shared_ptr<UIBarButtonItem> IPadTavricViewController::barButtonButtonWithIcon_action(const std::string& iconName,
                                                                                          std::function<void()> action)
{
    // A 44 by 44 point custom button. The tap area follows this frame, not the icon size.
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setImage_forState(UIImage::imageNamed(iconName), UIControlStateNormal);
    button->setFrame(CGRectMake(0, 0, 44, 44));
    // The action is wired twice. The button's touch-up covers taps, and the item's own action
    // covers performItemAction from the keyboard, which goes through the item and not the button.
    button->addTarget_forControlEvents([action](UIControl&, UIEvent*) { action(); }, UIControlEventTouchUpInside);
    auto item = UIBarButtonItem::initWithCustomView(button);
    item->setAction([action](UIBarButtonItem&) { action(); });
    return item;
}

void IPadTavricViewController::configureToolbar()
{
    // Without a toolbar no buttons are made, and every button field stays null.
    if (!m_toolBar)
        return;
    QMUIAppearance::configureDarkTranslucentToolBar(*m_toolBar);
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    // Every button's action holds the controller weakly: the toolbar outlives no controller.
    auto call = [weak](void (IPadTavricViewController::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock())
                ((*self).*method)();
        };
    };
    auto space = [](CGFloat width) { return UIBarButtonItem::fixedSpaceItemOfWidth(width); };

    m_loadButton = barButtonButtonWithIcon_action("flat_icon_folder", call(&IPadTavricViewController::loadButtonTapped));
    m_menuButton = barButtonButtonWithIcon_action("flat_icon_other", call(&IPadTavricViewController::saveShareButtonTapped));
    m_settingsButton
        = barButtonButtonWithIcon_action("flat_icon_settings", call(&IPadTavricViewController::settingsButtonTapped));
    m_helpButton = barButtonButtonWithIcon_action("flat_icon_help_larger", call(&IPadTavricViewController::showHelpScreen));

    m_maskModeButton
        = barButtonButtonWithIcon_action("icon_cs_rubylith", call(&IPadTavricViewController::quickMaskWasToggled));
    // The quick mask state lives in this button's selected flag, so the button is taken back from
    // the bar item's custom view.
    m_quickMaskToggle = std::dynamic_pointer_cast<UIButton>(m_maskModeButton->customView());
    auto templateImage = [](const std::string& name) {
        auto image = UIImage::imageNamed(name);
        // A missing image gives null instead of a template copy.
        return image ? image->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate) : nullptr;
    };
    // Template images are tinted by the bar. The selected state shows the strong variant.
    m_quickMaskToggle->setImage_forState(templateImage("icon_cs_rubylith"), UIControlStateNormal);
    m_quickMaskToggle->setImage_forState(templateImage("icon_cs_rubylith_selected_strong"), UIControlStateSelected);

    // Position 0 carries the colour icon and position 1 the grey icon. The position is passed
    // straight to setInteractionMode, so positions and mode values must coincide.
    m_interactionModeSelector = QMUISliderSwitch::initWithFrame(CGRectMake(0, 0, 80, 31));
    m_interactionModeSelector->setIcon_forPosition(UIImage::imageNamed("icon_color_mode"), 0);
    m_interactionModeSelector->setIcon_forPosition(UIImage::imageNamed("icon_bw_mode"), 1);
    m_interactionModeSelector->addTarget_forControlEvents(
        [weak](UIControl&, UIEvent*) {
            auto self = weak.lock();
            if (!self)
                return;
            // Open popovers close before the mode changes.
            self->dismissPopovers();
            self->setInteractionMode(self->m_interactionModeSelector->position());
        },
        UIControlEventValueChanged);
    m_interactionModeSelectorBarButtonItem = UIBarButtonItem::initWithCustomView(m_interactionModeSelector);
    m_interactionModeSelectorBarButtonItem->setWidth(80);

    m_invertButton = barButtonButtonWithIcon_action("flat_icon_swap", [weak] {
        if (auto self = weak.lock())
            self->invertMask();
    });

    auto adjustmentsIcon = UIImage::imageNamed("flat_icon_sliders");
    // Built by hand rather than through barButtonButtonWithIcon_action. The normal state uses a
    // template image tinted with the app's tint colour, and the selected state uses the icon's own
    // colours.
    m_adjustmentsToggle = UIButton::buttonWithType(UIButtonType::Custom);
    m_adjustmentsToggle->setFrame(CGRectMake(0, 0, 44, 44));
    m_adjustmentsToggle->setTintColor(QMUIAppearance::tintColor());
    // Without the icon the button has no images but is still wired.
    if (adjustmentsIcon) {
        m_adjustmentsToggle->setImage_forState(adjustmentsIcon->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate),
                                               UIControlStateNormal);
        m_adjustmentsToggle->setImage_forState(adjustmentsIcon->imageWithRenderingMode(UIImageRenderingMode::AlwaysOriginal),
                                               UIControlStateSelected);
    }
    // One weak closure shared by the button tap and the bar item's action.
    const auto toggleAdjustments = call(&IPadTavricViewController::toggleImageAdjustmentsDrawer);
    m_adjustmentsToggle->addTarget_forControlEvents([toggleAdjustments](UIControl&, UIEvent*) { toggleAdjustments(); },
                                                    UIControlEventTouchUpInside);
    m_adjustmentsToggleButton = UIBarButtonItem::initWithCustomView(m_adjustmentsToggle);
    m_adjustmentsToggleButton->setAction([toggleAdjustments](UIBarButtonItem&) { toggleAdjustments(); });

    m_brushButton = barButtonButtonWithIcon_action("flat_icon_brush", call(&IPadTavricViewController::brushButtonTapped));
    m_undoButton = barButtonButtonWithIcon_action("flat_icon_undo", call(&IPadTavricViewController::undo));

    // Three groups split by flexible spaces: load, menu, settings and help on the left; mask, mode
    // switch and invert in the centre; adjustments, brush and undo on the right. Fixed spaces set
    // the gaps.
    m_toolBar->setItems({ m_loadButton, space(15), m_menuButton, space(15), m_settingsButton, space(15), m_helpButton,
                          UIBarButtonItem::flexibleSpaceItem(), m_maskModeButton, space(19), space(1),
                          m_interactionModeSelectorBarButtonItem, space(19), m_invertButton, space(1),
                          UIBarButtonItem::flexibleSpaceItem(), space(59), m_adjustmentsToggleButton, space(15),
                          m_brushButton, space(15), m_undoButton });
}

namespace {

// A bar item and the button it shows are enabled together: the bar leaves a custom view's own
// state alone, and the button is what takes the click.
void setItemEnabled(const std::shared_ptr<UIBarButtonItem>& item, bool enabled)
{
    // A null item, such as one from a toolbar never built, is ignored.
    if (!item)
        return;
    item->setEnabled(enabled);
    if (auto control = std::dynamic_pointer_cast<UIControl>(item->customView()))
        control->setEnabled(enabled);
}

} // namespace

void IPadTavricViewController::initUIEnabledStates()
{
    // Without a session no state is set and nothing is observed, so the buttons keep whatever
    // state they have.
    if (!m_editSession)
        return;
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    // Undo is enabled exactly when the session can undo.
    auto undoState = [weak] {
        auto self = weak.lock();
        if (self && self->m_editSession)
            setItemEnabled(self->m_undoButton, self->m_editSession->canUndo());
    };
    auto readyState = [weak] {
        auto self = weak.lock();
        if (!self || !self->m_editSession)
            return;
        // Save / Share, invert and adjustments need a drawable photo. The other buttons are not
        // managed here.
        const bool ready = self->m_editSession->isReadyForDrawing();
        setItemEnabled(self->m_menuButton, ready);
        setItemEnabled(self->m_invertButton, ready);
        setItemEnabled(self->m_adjustmentsToggleButton, ready);
    };
    // Both states are applied once now. After that only the observers below update them.
    undoState();
    readyState();
    m_observations.push_back(m_editSession->addObserverForKeyPath(
        "canUndo", KeyValueObservable::None, [undoState](const std::string&, bool) { undoState(); }));
    m_observations.push_back(m_editSession->addObserverForKeyPath(
        "isReadyForDrawing", KeyValueObservable::None, [readyState](const std::string&, bool) { readyState(); }));
}

void IPadTavricViewController::setupHandlersAndManagers()
{
    // The base sets up its managers first, including the image acquisition manager used below.
    TavricViewController::setupHandlersAndManagers();
    // Asked now, so the first Save/Share menu already knows whether printing is available.
    UIPrintInteractionController::refreshPrintingAvailability();
    if (!m_imageAcquisitionManager)
        return;
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    // Choosing an image closes the Load menu with an animation.
    m_imageAcquisitionManager->setImageSelectCallback([weak] {
        auto self = weak.lock();
        if (self && self->m_imagesMenuManager)
            self->m_imagesMenuManager->dismissAnimated_completion(true, nullptr);
    });
}

void IPadTavricViewController::viewDidLayoutSubviews()
{
    auto view = viewIfLoaded();
    // The status bar height may be 0, for example when the bar is hidden. The toolbar then sits at
    // the very top.
    const CGFloat statusBar = UIApplication::sharedApplication().statusBarFrame().size.height;
    // The bar sits under the status bar, attached to the top. It takes its width first: the base's
    // layout draws the hairline under it at the bar's width.
    if (view && m_toolBar)
        m_toolBar->setFrame(CGRectMake(0, statusBar, view->bounds().size.width, UIToolbar::defaultHeight()));
    TavricViewController::viewDidLayoutSubviews();
    auto canvas = std::dynamic_pointer_cast<IPadMainEditorView>(m_glView);
    if (!view || !canvas)
        return;
    // The canvas learns the combined height only when both parts are positive. For example, a
    // 20-point status bar and a 44-point toolbar give 64.
    const CGFloat toolbarHeight = m_toolBar ? m_toolBar->bounds().size.height : 0;
    if (toolbarHeight > 0 && statusBar > 0)
        canvas->setStatusBarAndToolbarHeight(toolbarHeight + statusBar);
    const CGFloat bottomInset = view->safeAreaInsets().bottom;
    // Only a positive bottom inset updates the spacing, as inset plus 2 points: 20 gives 22. A
    // zero inset leaves the canvas's earlier value in place.
    if (bottomInset > 0)
        canvas->setBottomExtraSpacing(bottomInset + 2);
}

void IPadTavricViewController::viewWillTransitionToSize_withTransitionCoordinator(
    CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator)
{
    // Popovers are closed on a size change because their anchors in the toolbar move. The rotation
    // handler runs after the base.
    TavricViewController::viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
    dismissPopovers();
    if (m_iPadRotationHandler)
        m_iPadRotationHandler->viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
}

// MARK: - Popovers

std::shared_ptr<UIPopoverController>
IPadTavricViewController::toolbarPopoverWithContent(const std::shared_ptr<UIViewController>& content)
{
    auto popover = UIPopoverController::initWithContentViewController(content);
    // The background view is made by a factory each time the popover needs one, painted at the
    // menu manager's grey level with full alpha.
    popover->setPopoverBackgroundViewFactory([] {
        auto background = UIView::init();
        background->setBackgroundColor(UIColor::colorWithWhite_alpha(PopoverMenuManager::popoverBackgroundWhite, 1));
        return background;
    });
    return popover;
}

std::shared_ptr<UIPopoverController>
IPadTavricViewController::presentPopoverFromItem(const std::shared_ptr<UIViewController>& content,
                                                 const std::shared_ptr<UIBarButtonItem>& item)
{
    auto popover = toolbarPopoverWithContent(content);
    auto view = viewIfLoaded();
    // The anchor is the item's rect in this controller's view.
    const CGRect rect = PopoverMenuManager::anchorRectForBarButtonItem(item, view.get());
    // The toolbar's other buttons answer the first click while the popover is open.
    if (m_toolBar)
        popover->setPassthroughViews({ m_toolBar });
    // Always under the toolbar: a page taller than the room below shrinks the popover, whose page
    // then scrolls, rather than moving it beside the button over the toolbar.
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated(rect, view, UIPopoverArrowDirectionUp, true);
    return popover;
}

namespace {

// A null popover counts as not visible.
bool isVisible(const std::shared_ptr<UIPopoverController>& popover) { return popover && popover->isPopoverVisible(); }

// The adjustments popover's page: the panel at the top of the room the navigation bar leaves (the
// page does not reach under the bar), and word when it has left the screen by whatever route the
// popover closed, so the panel's controller goes with it.
class AdjustmentsPage : public UIViewController {
public:
    static std::shared_ptr<AdjustmentsPage> initWithPanel_onDisappear(std::shared_ptr<UIView> panel, std::function<void()> onDisappear)
    {
        std::shared_ptr<AdjustmentsPage> page(new AdjustmentsPage);
        page->m_onDisappear = std::move(onDisappear);
        // The popover takes its size from the panel's frame as it is at creation.
        page->setPreferredContentSize(panel->frame().size);
        page->m_panel = std::move(panel);
        return page;
    }
    void loadView() override
    {
        // The root view is sized to the panel and holds it as its only subview.
        auto view = UIView::initWithFrame(CGRectMake(0, 0, m_panel->frame().width(), m_panel->frame().height()));
        view->addSubview(m_panel);
        setView(view);
    }
    void viewDidLayoutSubviews() override
    {
        UIViewController::viewDidLayoutSubviews();
        CGRect frame = m_panel->frame();
        // Re-placed at every layout, so the panel starts below the navigation bar at the top safe
        // inset and keeps its frame size.
        frame.origin = CGPointMake(0, viewIfLoaded()->safeAreaInsets().top);
        m_panel->setFrame(frame);
    }
    void viewDidDisappear(bool animated) override
    {
        UIViewController::viewDidDisappear(animated);
        // The callback is moved out of the member before it runs.
        if (auto onDisappear = std::move(m_onDisappear))
            onDisappear();
    }

private:
    AdjustmentsPage() = default;
    std::shared_ptr<UIView> m_panel;
    std::function<void()> m_onDisappear;
};

} // namespace

void IPadTavricViewController::brushButtonTapped()
{
    // A second tap on Brush closes only the brush popover, with an animation.
    if (isVisible(m_brushButtonPopover)) {
        m_brushButtonPopover->dismissPopoverAnimated(true);
        return;
    }
    dismissPopovers();
    // A fresh brush page on every open, bound to the current edit session. It is also the
    // popover's delegate.
    auto brush = brushPage();
    m_brushButtonPopover = presentPopoverFromItem(UINavigationController::initWithRootViewController(brush), m_brushButton);
    if (m_brushButtonPopover)
        m_brushButtonPopover->setDelegate(brush);
}

std::shared_ptr<BrushPreferenceController> IPadTavricViewController::brushPage()
{
    // Shared by the tap and the warm-up, so both build the same page.
    auto brush = BrushPreferenceController::init();
    brush->setEditSession(m_editSession);
    return brush;
}

std::shared_ptr<UINavigationController> IPadTavricViewController::settingsPages(bool applyOnClose)
{
    // Each call builds a new page. With applyOnClose false no apply block is set, so closing that
    // page applies nothing. The warm-up relies on this to draw without side effects.
    auto settings = IPadTavricSettingsTable::init();
    auto weak = weakSelf();
    if (applyOnClose) {
        settings->setApplySettingsBlock([weak] {
            if (auto self = weak.lock())
                self->applySettings();
        });
    }
    settings->setTitle(NSLocalizedString("Settings"));
    auto navigation = UINavigationController::initWithRootViewController(settings);
    // The controller is the navigation delegate, which gives pushes and pops the menu transition
    // animator.
    navigation->setDelegate(std::static_pointer_cast<IPadTavricViewController>(shared_from_this()));
    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*navigation->navigationBar(), true);
    return navigation;
}

// The first click on Settings or Brush built, laid out and drew its page and the popover's chrome
// for the first time in the process, a few times what later clicks cost (fonts and their metrics,
// glyphs, the soft shadow's masks, code run the first time). Each is drawn once off screen in an
// idle turn of its own after the first frame, queued behind the canvas's own warm-up, with pages
// made as a click makes them and then dropped.
void IPadTavricViewController::queueToolbarPopoverWarmUp()
{
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    // Takes a plain function pointer, which is why the page makers below are captureless lambdas.
    auto drawOffscreen = [weak](std::shared_ptr<UIViewController> (*page)(IPadTavricViewController&)) {
        BackgroundWarmUp::shared().addJob(nullptr, [weak, page] {
            // A job whose controller is gone, or whose view is not in a window, draws nothing.
            if (auto self = weak.lock(); self && self->viewIfLoaded() && self->viewIfLoaded()->window())
                toolbarPopoverWithContent(page(*self))->drawOffscreenForWarmUp();
        });
    };
    // Both jobs are queued from the first-turn job, one per page: settings first, then brush.
    BackgroundWarmUp::shared().addFirstTurnJob([drawOffscreen] {
        drawOffscreen([](IPadTavricViewController& self) -> std::shared_ptr<UIViewController> { return self.settingsPages(false); });
        drawOffscreen([](IPadTavricViewController& self) -> std::shared_ptr<UIViewController> {
            return UINavigationController::initWithRootViewController(self.brushPage());
        });
    });
}

void IPadTavricViewController::settingsButtonTapped()
{
    // A second tap on Settings runs the full dismissPopovers, not just the settings popover, and
    // the open is not logged.
    if (isVisible(m_settingsPopover)) {
        dismissPopovers();
        return;
    }
    dismissPopovers();
    logAnalyticsEvent("settingsOpened");
    // The page is built with applyOnClose true, so its disappearance calls applySettings while the
    // controller lives.
    m_settingsPopover = presentPopoverFromItem(settingsPages(true), m_settingsButton);
}

std::shared_ptr<UIViewControllerAnimatedTransitioning>
IPadTavricViewController::navigationController_animationControllerForOperation_fromViewController_toViewController(
    UINavigationController&, UINavigationControllerOperation operation, UIViewController&, UIViewController&)
{
    // The animator is told only whether the move is a push. Pops and any other operation pass
    // false.
    return std::make_shared<MenuManagerTransitionAnimator>(operation == UINavigationControllerOperation::Push);
}

void IPadTavricViewController::toggleImageAdjustmentsDrawer()
{
    // Closing the visible drawer first returns the session to manipulation task 0, then dismisses
    // the popover.
    if (isVisible(m_adjustmentsPanelPopoverController)) {
        if (m_editSession)
            m_editSession->setCurrentManipTask(0);
        m_adjustmentsPanelPopoverController->dismissPopoverAnimated(true);
        return;
    }
    dismissPopovers();
    // A panel left from a popover closed some other way goes before the new one is made.
    m_adjustmentsPanelController.reset();
    std::weak_ptr<IPadTavricViewController> weakController = weakSelf();
    // A new panel controller on every open, given this view, the canvas and the session.
    auto panelController = IPadAdjustmentsPanelController::initWithSuperView_mainEditorView_editSession(viewIfLoaded(), m_glView,
                                                                                                      m_editSession);
    m_adjustmentsPanelController = panelController;
    std::weak_ptr<AdjustmentsPanelController> weakPanel = panelController;
    auto panel = panelController->adjustmentPanel();
    panel->setHidden(false);
    auto page = AdjustmentsPage::initWithPanel_onDisappear(panel, [weakController, weakPanel] {
        auto self = weakController.lock();
        // Only drops the panel if it is still the one this page was built with. A panel made by a
        // later open stays.
        if (self && self->m_adjustmentsPanelController && self->m_adjustmentsPanelController == weakPanel.lock())
            self->m_adjustmentsPanelController.reset();
    });
    page->setTitle(NSLocalizedString("Image Adjustments"));
    auto navigation = UINavigationController::initWithRootViewController(page);
    QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*navigation->navigationBar(), true);
    auto popover = presentPopoverFromItem(navigation, m_adjustmentsToggleButton);
    // The controller is the delegate, so a popover closed by a tap outside still reaches
    // popoverControllerDidDismissPopover and resets the task.
    popover->setDelegate(std::static_pointer_cast<IPadTavricViewController>(shared_from_this()));
    m_adjustmentsPanelPopoverController = popover;
    // The popover is on screen before the canvas switches to the real-time compositor, and only a
    // popover still open switches it: one closed within the delay leaves the canvas as it was.
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    std::weak_ptr<UIPopoverController> weakPopover = popover;
    if (m_adjustmentsCompositorTimer)
        m_adjustmentsCompositorTimer->invalidate();
    // One-shot after adjustmentsCompositorDelay seconds. A new open invalidates the previous
    // timer, so only the latest popover can switch.
    m_adjustmentsCompositorTimer = NSTimer::scheduledTimerWithTimeInterval(adjustmentsCompositorDelay, false, [weak, weakPopover](NSTimer&) {
        auto self = weak.lock();
        // The field is cleared first, even when the switch below does not happen.
        if (self)
            self->m_adjustmentsCompositorTimer.reset();
        auto popover = weakPopover.lock();
        // A popover that was replaced, closed or released leaves task 0 in place.
        if (!self || !popover || popover != self->m_adjustmentsPanelPopoverController || !popover->isPopoverVisible()
            || !self->m_editSession)
            return;
        // Task 1 is set and then the canvas is redrawn, so the change shows at once.
        self->m_editSession->setCurrentManipTask(1);
        if (self->m_glView)
            self->m_glView->drawView();
    });
}

void IPadTavricViewController::popoverControllerDidDismissPopover(UIPopoverController& popover)
{
    // Only the adjustments popover resets the task. The brush popover's delegate is the brush
    // page, and the settings popover is given no delegate here.
    if (&popover == m_adjustmentsPanelPopoverController.get() && m_editSession)
        m_editSession->setCurrentManipTask(0);
}

void IPadTavricViewController::showHelpScreen()
{
    // Logged before the nib loads, so a help screen that fails to load is still counted.
    logAnalyticsEvent("helpRequested");
    dismissPopovers();
    auto help = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
    if (!help)
        return;
    // When no localised help file is found, the viewer is shown without one.
    if (auto path = NSBundleAdditions::qmPathForLocalizedResource_ofType_inDirectory(NSBundle::mainBundle(), "help", "html",
                                                                                    helpDirectory()))
        help->setHelpFile(*path);
    help->setAllowRotation(true);
    help->setDelegate(this);
    help->setModalPresentationStyle(UIModalPresentationStyle::PageSheet);
    // Shown as a page sheet that may rotate. The title is set only after presentation starts.
    presentViewController_animated_completion(help, true, nullptr);
    help->setPageTitle("Help");
}

void IPadTavricViewController::helpViewer_startedPlayingMovieAtURL(HelpViewController&, const std::string&)
{
    // The canvas is put in background mode while a help movie plays.
    if (m_glView)
        m_glView->setInBackground(true);
}

void IPadTavricViewController::helpViewer_finishedPlayingMovieAtURL(HelpViewController&, const std::string&)
{
    // Cleared again when the movie finishes.
    if (m_glView)
        m_glView->setInBackground(false);
}

void IPadTavricViewController::quickMaskWasToggled()
{
    dismissPopovers();
    if (!m_quickMaskToggle)
        return;
    // The new mode is the flipped selected state. Selected means mask mode 1, and cleared means 0.
    m_quickMaskToggle->setSelected(!m_quickMaskToggle->isSelected());
    m_quickMaskToggle->setNeedsDisplay();
    const bool on = m_quickMaskToggle->isSelected();
    if (m_editSession)
        m_editSession->setMaskMode(on ? 1 : 0);
    // The canvas redraws in both directions.
    if (m_glView)
        m_glView->drawView();
    // Turning the mask off ends here. The explanation, statistics and analytics run only on the
    // way on.
    if (!on)
        return;
    showRubylithExplanationIfNecessary();
    UserActionStatistics::sharedUserActionStatistics().logUserAction("rubylithMode");
    logAnalyticsEvent("rubylithMode");
}

void IPadTavricViewController::undo()
{
    // Open popovers close before the undo.
    dismissPopovers();
    TavricViewController::undo();
}

void IPadTavricViewController::dismissPopovers()
{
    // Nothing here animates. The Load menu is only hidden, so presentLoadMenuPopover can show it
    // again with its pushed pages. Save / Share is dismissed outright and rebuilt on its next
    // open.
    if (m_imagesMenuManager && m_imagesMenuManager->isPopoverVisible())
        m_imagesMenuManager->setPopoverVisibility(false);
    if (m_saveShareMenuManager && m_saveShareMenuManager->isPopoverVisible())
        m_saveShareMenuManager->dismissAnimated_completion(false, nullptr);
    if (isVisible(m_brushButtonPopover))
        m_brushButtonPopover->dismissPopoverAnimated(false);
    // Closing the adjustments drawer also returns the session to task 0, as
    // toggleImageAdjustmentsDrawer does.
    if (isVisible(m_adjustmentsPanelPopoverController)) {
        m_adjustmentsPanelPopoverController->dismissPopoverAnimated(false);
        if (m_editSession)
            m_editSession->setCurrentManipTask(0);
    }
    if (m_modalManager && m_modalManager->isPresentingDocumentController())
        m_modalManager->dismissDocumentController();
    if (isVisible(m_settingsPopover))
        m_settingsPopover->dismissPopoverAnimated(false);
    // Runs last, after any document controller has been closed.
    if (m_modalManager)
        m_modalManager->dismissPopoversFromPresentedView();
}

// MARK: - The two menus

void IPadTavricViewController::presentLoadMenuPopover()
{
    // Read before dismissPopovers hides the menu. A call while the menu is open therefore ends
    // with it closed, and the call works as a toggle.
    const bool wasVisible = m_imagesMenuManager && m_imagesMenuManager->isPopoverVisible();
    dismissPopovers();
    if (!m_imagesMenuManager) {
        std::weak_ptr<IPadTavricViewController> weak = weakSelf();
        // Made once and kept. The root page is rebuilt by this block whenever the manager reloads
        // it, and returns null once the controller is gone.
        m_imagesMenuManager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
            m_loadButton, m_modalManager, [weak]() -> std::shared_ptr<UIViewController> {
                auto self = weak.lock();
                if (!self)
                    return nullptr;
                auto page = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
                page->setMenuArray(self->loadMenuItems());
                page->setMenuTitle(NSLocalizedString("M/T Load"));
                page->setSizeCacheKey("LoadMenuSizeKey");
                return page;
            });
        if (m_imagesMenuManager)
            m_imagesMenuManager->presentManagedNavigationControllerWithCompletion(nullptr);
    } else if (!wasVisible) {
        // Only a root page alone is made anew, so that its rows show the present state; pushed
        // pages come back as they were left.
        if (m_imagesMenuManager->vcBlockStack().size() == 1)
            m_imagesMenuManager->reloadViewControllerAtIndex(0);
        m_imagesMenuManager->setPopoverVisibility(true);
    }
    // Set on every call, so a document controller opened from this menu anchors to Load.
    if (m_modalManager)
        m_modalManager->setDocumentControllerPresenter(m_loadButton);
}

void IPadTavricViewController::saveShareButtonTapped()
{
    // A second tap on Save / Share runs the full dismissPopovers.
    if (m_saveShareMenuManager && m_saveShareMenuManager->isPopoverVisible()) {
        dismissPopovers();
        return;
    }
    dismissPopovers();
    // Set before the menu is built, so its document controllers anchor to this button.
    if (m_modalManager)
        m_modalManager->setDocumentControllerPresenter(m_menuButton);
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    // A new manager on every open, so the rows show the session's current state.
    m_saveShareMenuManager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
        m_menuButton, m_modalManager, [weak]() -> std::shared_ptr<UIViewController> {
            auto self = weak.lock();
            if (!self)
                return nullptr;
            auto page = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
            page->setMenuArray(self->saveShareMenuItems());
            page->setMenuTitle(NSLocalizedString("Save / Share"));
            page->setSizeCacheKey("SaveShareMenu");
            // The upload pages pushed from here show it as their back button.
            page->navigationItem()->setBackBarButtonItem(
                UIBarButtonItem::initWithTitle_style_action(NSLocalizedString("Save"), UIBarButtonItemStyle::Plain, nullptr));
            return page;
        });
    if (m_saveShareMenuManager)
        m_saveShareMenuManager->presentManagedNavigationControllerWithCompletion(nullptr);
}

std::vector<std::shared_ptr<MenuSection>> IPadTavricViewController::loadMenuItems()
{
    std::vector<std::shared_ptr<MenuSection>> sections;
    // Where a new photo comes from.
    std::vector<std::shared_ptr<MenuItem>> photoRows = { MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
        NSLocalizedString("Load photo"), UIImage::imageNamed("flat_icon_photo"), !photoPickerOpensModally(),
        photoPickerLibraryActionBlock()) };
    // The take-photo row is added only when takePhotoMenuItem gives one.
    if (auto takePhoto = takePhotoMenuItem())
        photoRows.push_back(takePhoto);
    sections.push_back(MenuSection::menuSectionWithItems(photoRows));
    // Load saved session always has a section of its own, even when disabled.
    sections.push_back(MenuSection::menuSectionWithItems({ loadSessionMenuItem() }));
    // The clipboard section appears only when the clipboard holds an image at build time.
    if (doesClipboardContainAnImage()) {
        std::weak_ptr<IPadTavricViewController> weak = weakSelf();
        sections.push_back(MenuSection::menuSectionWithItems({ MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
            NSLocalizedString("Use clipboard image"), UIImage::imageNamed("flat_icon_clipboard"), false,
            [weak](const std::shared_ptr<MenuManager>&) {
                if (auto self = weak.lock())
                    self->startSessionWithClipboardImage();
            }) }));
    }
    if (auto browse = webServicesBrowseSection())
        sections.push_back(browse);
    return sections;
}

std::shared_ptr<MenuItem> IPadTavricViewController::loadSessionMenuItem()
{
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    auto item = MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
        NSLocalizedString("Load saved session"), UIImage::imageNamed("flat_icon_load_session"), true,
        [weak](const std::shared_ptr<MenuManager>& manager) {
            auto self = weak.lock();
            if (!self || !manager || !self->m_dataStore)
                return;
            // The selection page is built only when pushed. The block keeps the data store alive
            // and holds the controller weakly.
            manager->pushUsingBlock([weak, store = self->m_dataStore]() -> std::shared_ptr<UIViewController> {
                return IPadSessionSelectionController::initWithDataStore_sessionSelectionCallback(
                    store, [weak](const std::shared_ptr<SavedSession>& session) {
                        auto self = weak.lock();
                        if (!self)
                            return;
                        // Picking a session closes the Load menu before the load is requested.
                        if (self->m_imagesMenuManager)
                            self->m_imagesMenuManager->dismissAnimated_completion(true, nullptr);
                        self->requestLoadSession(session);
                    });
            });
        });
    // The row is shown disabled when there is no store or no saved session.
    item->setDisabled(!m_dataStore || m_dataStore->allSavedSessions().empty());
    return item;
}

std::vector<std::shared_ptr<MenuSection>> IPadTavricViewController::saveShareMenuItems()
{
    std::vector<std::shared_ptr<MenuSection>> sections;
    // Captures this directly. The closure is used only while this method runs, and the export seam
    // supplies the row's action.
    auto seamRow = [this](const char* title, const char* icon, ExportActionSeam::Family family) {
        return MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
            NSLocalizedString(title), UIImage::imageNamed(icon), false, exportSeam(family)->actionBlock());
    };
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    std::vector<std::shared_ptr<MenuItem>> saveRows;
    // Save image appears only when an image acquisition manager exists.
    if (m_imageAcquisitionManager) {
        saveRows.push_back(MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
            NSLocalizedString("Save image"), UIImage::imageNamed("flat_icon_photo"), false,
            m_imageAcquisitionManager->saveToAssetLibraryActionBlock()));
    }
    saveRows.push_back(MenuItem::menuItemWithTitle_icon_disclosureIndicator_actionBlock(
        NSLocalizedString("Save session"), UIImage::imageNamed("flat_icon_session"), false,
        [weak](const std::shared_ptr<MenuManager>& manager) {
            // The menu closes before the session is saved.
            if (manager)
                manager->dismissAnimated_completion(true, nullptr);
            if (auto self = weak.lock())
                self->saveSession();
        }));
    sections.push_back(MenuSection::menuSectionWithItems(std::move(saveRows)));
    if (auto share = webServicesShareSection())
        sections.push_back(share);

    std::vector<std::shared_ptr<MenuItem>> sendRows;
    // Each send row appears only if the device can send that way. With neither, the section is
    // left out.
    if (MFMailComposeViewController::canSendMail())
        sendRows.push_back(seamRow("Email image", "flat_icon_email", ExportActionSeam::Email));
    if (MFMessageComposeViewController::canSendText() && MFMessageComposeViewController::canSendAttachments())
        sendRows.push_back(seamRow("Send image via iMessage", "flat_icon_message", ExportActionSeam::Message));
    if (!sendRows.empty())
        sections.push_back(MenuSection::menuSectionWithItems(std::move(sendRows)));

    std::vector<std::shared_ptr<MenuItem>> otherRows;
    // The answer that has arrived serves this build; the next build gets a fresh one.
    if (UIPrintInteractionController::isPrintingAvailable())
        otherRows.push_back(seamRow("Print image", "flat_icon_print", ExportActionSeam::Print));
    // Refreshed after the check, so the result serves the next time the menu is built.
    UIPrintInteractionController::refreshPrintingAvailability();
    otherRows.push_back(seamRow("Copy to Clipboard", "flat_icon_clipboard", ExportActionSeam::Clipboard));
    otherRows.push_back(openImageInMenuItem());
    sections.push_back(MenuSection::menuSectionWithItems(std::move(otherRows)));

    // Without a drawable photo every row is still listed but disabled.
    if (!m_editSession || !m_editSession->isReadyForDrawing()) {
        for (const auto& section : sections) {
            for (const auto& item : section->menuItems())
                item->setDisabled(true);
        }
    }
    return sections;
}

void IPadTavricViewController::finishedSavingSession()
{
    // With no Load menu there is nothing to close.
    if (!m_imagesMenuManager)
        return;
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    std::weak_ptr<PopoverMenuManager> saved = m_imagesMenuManager;
    m_imagesMenuManager->dismissAnimated_completion(true, [weak, saved] {
        auto self = weak.lock();
        // A menu made since is the new one and stays.
        if (self && self->m_imagesMenuManager == saved.lock())
            self->m_imagesMenuManager.reset();
    });
}

void IPadTavricViewController::loggedOutOfService(int32_t service)
{
    // After a logout the Load menu is closed and dropped, so its next open builds it anew.
    TavricViewController::loggedOutOfService(service);
    dismissPopovers();
    m_imagesMenuManager.reset();
}

void IPadTavricViewController::startSessionWithClipboardImage()
{
    // The Load menu closes before the base starts the clipboard session.
    if (m_imagesMenuManager)
        m_imagesMenuManager->dismissAnimated_completion(true, nullptr);
    TavricViewController::startSessionWithClipboardImage();
}

void IPadTavricViewController::dismissModalSystemPicker_didPickImage_completion(const std::shared_ptr<UIViewController>&,
                                                                                bool, std::function<void()> completion)
{
    // The picker is removed through the modal manager. Without one, nothing is dismissed and the
    // completion never runs.
    if (m_modalManager)
        m_modalManager->dismissTopViewControllerAnimated_completion(true, std::move(completion));
}

// MARK: - The pen and the keyboard

void IPadTavricViewController::pencilInteractionDidTap()
{
    // A missing preference means the default action. A stored value is read as an integer.
    const Value preferred = NSUserDefaults::standardUserDefaults().objectForKey(preferredPencilTapActionKey);
    const int64_t action = preferred.isNull() ? defaultPreferredPencilTapAction
                                              : NSUserDefaults::standardUserDefaults().integerForKey(preferredPencilTapActionKey);
    // Switching to the eraser or back to the previous tool is switching between colour and grey.
    if (action != 1 && action != 2)
        return;
    // Same swap as doubleTap. Any mode other than colour or grey is left alone.
    if (m_interactionMode == InteractionModeColor)
        setInteractionMode(InteractionModeGrey);
    else if (m_interactionMode == InteractionModeGrey)
        setInteractionMode(InteractionModeColor);
}

void IPadTavricViewController::performItemAction(const std::shared_ptr<UIBarButtonItem>& item)
{
    // Goes through the bar item's own action, the one wired alongside the button's tap.
    if (item)
        item->performAction();
}

std::vector<UIKeyCommand> IPadTavricViewController::keyCommands() const
{
    // keyCommands is const, but the closures must call non-const methods, so constness is cast
    // away to get a weak pointer.
    auto self = std::const_pointer_cast<IPadTavricViewController>(
        std::static_pointer_cast<const IPadTavricViewController>(shared_from_this()));
    std::weak_ptr<IPadTavricViewController> weak = self;
    // The button field is read when the key is pressed, not when the list is built. A null field
    // does nothing.
    auto item = [weak](std::shared_ptr<UIBarButtonItem> IPadTavricViewController::*field) {
        return [weak, field] {
            if (auto self = weak.lock())
                performItemAction((*self).*field);
        };
    };
    auto flipSwitch = [weak] {
        auto self = weak.lock();
        // The key obeys the switch's bar item being disabled, like a tap on it would.
        if (!self || !self->m_interactionModeSelector || !self->m_interactionModeSelectorBarButtonItem->isEnabled())
            return;
        // Flips the switch between positions 0 and 1 with an animation.
        self->m_interactionModeSelector->setPosition_animated(self->m_interactionModeSelector->position() == 0 ? 1 : 0, true);
    };
    auto pencil = [weak] {
        if (auto self = weak.lock())
            self->pencilInteractionDidTap();
    };
    // Each zoom command fixes its factor, and zooming out uses the reciprocal of keyZoomStep.
    auto zoom = [weak](double factor) {
        return [weak, factor] {
            if (auto self = weak.lock())
                self->zoomCanvasBy(factor);
        };
    };
    auto fit = [weak] {
        if (auto self = weak.lock())
            self->twoFingerTap();
    };
    const UIKeyModifierFlags ctrl = UIKeyModifierControl, shift = UIKeyModifierShift;
    // Several key and modifier combinations share each zoom action, so the zoom works across
    // keyboard layouts.
    return {
        // "+" is Shift and "=" on many layouts, a key of its own on others and on the keypad.
        { "=", ctrl, "Zoom in", zoom(keyZoomStep) },
        { "=", ctrl | shift, "Zoom in", zoom(keyZoomStep) },
        { "=", shift, "Zoom in", zoom(keyZoomStep) },
        { "+", 0, "Zoom in", zoom(keyZoomStep) },
        { "+", shift, "Zoom in", zoom(keyZoomStep) },
        { "+", ctrl, "Zoom in", zoom(keyZoomStep) },
        { "+", ctrl | shift, "Zoom in", zoom(keyZoomStep) },
        { "-", ctrl, "Zoom out", zoom(1 / keyZoomStep) },
        { "-", 0, "Zoom out", zoom(1 / keyZoomStep) },
        { "0", ctrl, "Fit the photo", fit },
        { "z", UIKeyModifierControl, "Undo", item(&IPadTavricViewController::m_undoButton) },
        { "o", UIKeyModifierControl, "Load", item(&IPadTavricViewController::m_loadButton) },
        { "s", UIKeyModifierControl, "Save / Share", item(&IPadTavricViewController::m_menuButton) },
        { ",", UIKeyModifierControl, "Settings", item(&IPadTavricViewController::m_settingsButton) },
        { UIKeyInputF1, 0, "Help", item(&IPadTavricViewController::m_helpButton) },
        { "m", 0, "Red mask", item(&IPadTavricViewController::m_maskModeButton) },
        { "x", 0, "Color / grey", flipSwitch },
        { "i", UIKeyModifierControl, "Invert", item(&IPadTavricViewController::m_invertButton) },
        { "u", UIKeyModifierControl, "Image Adjustments", item(&IPadTavricViewController::m_adjustmentsToggleButton) },
        { "b", 0, "Brush", item(&IPadTavricViewController::m_brushButton) },
        { "e", 0, "Pen double tap", pencil },
    };
}

void IPadTavricViewController::zoomCanvasBy(double factor)
{
    const auto& canvas = glView();
    const auto& session = editSession();
    // Needs a drawable session and a positive factor. A NaN factor also fails this test.
    if (!canvas || !session || !session->isReadyForDrawing() || !(factor > 0))
        return;
    // Any running view animation is stopped before the transform changes.
    canvas->cancelCurrentAnimation();
    const CGAffineTransform fit = canvas->transformToFitContentToView();
    const double scale = affine_transform_scale(canvas->viewTransform());
    const double fitScale = affine_transform_scale(fit);
    if (!(scale > 0) || !(fitScale > 0))
        return;
    // The target scale is clamped between the canvas minimum and largestKeyZoomOverFit times the
    // fitted scale. For example, a scale of 2 and a factor of 1.25 ask for 2.5, which is kept if
    // it lies inside both limits.
    const double wanted = std::clamp(scale * factor, double(canvas->minZoomFactor()), fitScale * largestKeyZoomOverFit);
    // k is the step to apply on top of the current transform: 2.5 / 2 gives 1.25.
    const double k = wanted / scale;
    // At a limit the clamp gives back the current scale, so k is 1 and nothing is redrawn.
    if (!std::isfinite(k) || std::fabs(k - 1) < 1e-9)
        return;
    // The centre of the picture area: where the fitted photo's centre lies.
    const QMSize content = session->fitTextureContentSize();
    const CGPoint c = CGPointApplyAffineTransform({ double(content.width) / 2, double(content.height) / 2 }, fit);
    // Scales by k about c. The translation c times (1 - k) keeps c fixed, because k·c + c(1 - k) =
    // c. With k 1.25 and c.x 400, the x offset is -100.
    canvas->applyToViewTransform({ k, 0, 0, k, c.x * (1 - k), c.y * (1 - k) });
    // Once zoomed by key, the view no longer counts as fitted to the image.
    canvas->setViewIsFitToImage(false);
    canvas->drawView();
}

// MARK: - Life cycle

void IPadTavricViewController::applicationDidEnterBackground()
{
    // Popovers close as the app goes to the background. Without a Load menu no reset is scheduled.
    TavricViewController::applicationDidEnterBackground();
    dismissPopovers();
    if (!m_imagesMenuManager)
        return;
    if (m_loadMenuResetTimer)
        m_loadMenuResetTimer->invalidate();
    std::weak_ptr<IPadTavricViewController> weak = weakSelf();
    // One-shot after loadMenuResetDelay seconds. An earlier reset timer is replaced. When it
    // fires, the Load menu goes back to its root page.
    m_loadMenuResetTimer = NSTimer::scheduledTimerWithTimeInterval(loadMenuResetDelay, false, [weak](NSTimer&) {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_loadMenuResetTimer.reset();
        if (self->m_imagesMenuManager)
            self->m_imagesMenuManager->resetPopoverToRoot();
    });
}

void IPadTavricViewController::tearDown()
{
    // Every timer is stopped first, so none fires into a half-torn-down controller.
    if (m_windowWaitTimer)
        m_windowWaitTimer->invalidate();
    m_windowWaitTimer.reset();
    for (auto* timer : { &m_loadMenuResetTimer, &m_adjustmentsCompositorTimer }) {
        if (*timer)
            (*timer)->invalidate();
        timer->reset();
    }
    // Observers go next, so no key-path change reaches the controller during teardown.
    m_observations.clear();
    for (const auto* popover : { &m_brushButtonPopover, &m_adjustmentsPanelPopoverController, &m_settingsPopover }) {
        if (*popover) {
            (*popover)->setDelegate(nullptr);
            (*popover)->dismissPopoverAnimated(false);
        }
    }
    m_brushButtonPopover.reset();
    m_adjustmentsPanelPopoverController.reset();
    // The adjustments panel controller is released together with its popover.
    m_adjustmentsPanelController.reset();
    m_settingsPopover.reset();
    if (m_imagesMenuManager)
        m_imagesMenuManager->dismissAnimated_completion(false, nullptr);
    if (m_saveShareMenuManager)
        m_saveShareMenuManager->dismissAnimated_completion(false, nullptr);
    m_imagesMenuManager.reset();
    m_saveShareMenuManager.reset();
    m_iPadRotationHandler.reset();
    // Emptying the toolbar releases the bar items and the closures their buttons hold. The base
    // teardown runs last.
    if (m_toolBar)
        m_toolBar->setItems({});
    TavricViewController::tearDown();
}
