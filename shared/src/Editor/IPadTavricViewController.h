#pragma once

#include "HelpViewController.h"
#include "TavricViewController.h"
#include "UIBarBackground.h"
#include "UIKeyCommand.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"

#include <vector>

class AdjustmentsPanelController;
class BrushPreferenceController;
class IPadRotationHandler;
class MenuItem;
class MenuSection;
class PopoverMenuManager;
class QMUISliderSwitch;

namespace platform {
class NSTimer;
class UIBarButtonItem;
class UIImage;
class UIViewControllerTransitionCoordinator;
} // namespace platform

// The iPad layer of the editor screen controller: the toolbar along the top (Load, Save/Share,
// Settings, Help, the red mask, the colour/grey switch, Invert, Adjustments, Brush, Undo) with
// its buttons enabled as the session allows, the popovers and the two menus those buttons open,
// the pen's double tap, the keyboard equivalents of the buttons, and the canvas laid out between
// the status bar, the toolbar and the bottom inset. Made from the main interface file. Main thread
// only.
class IPadTavricViewController : public TavricViewController,
                                 public platform::UIPopoverControllerDelegate,
                                 public platform::UINavigationControllerDelegate,
                                 public HelpViewControllerDelegate {
public:
    // The system's preferred action for the pen's double tap, a user-defaults setting (an integer:
    // 0 ignore, 1 switch to the eraser, 2 switch to the previous tool, 3 show the colour palette).
    static constexpr const char* preferredPencilTapActionKey = "PencilPreferredTapActionKey";
    static constexpr int64_t defaultPreferredPencilTapAction = 1;
    // The compositor switches to real time this long after the adjustments popover was presented.
    static constexpr double adjustmentsCompositorDelay = 0.05;
    // The Load menu goes back to its root page this long after the application left.
    static constexpr double loadMenuResetDelay = 0.1;

    // The controller with the interface file's outlets ("glView", an IPadMainEditorView, and
    // "toolBar"); null, logged, when the canvas is missing.
    static std::shared_ptr<IPadTavricViewController> initWithCoder(const InterfaceCoder& coder);

    void singleTap() override { }
    void doubleTap() override;

    // Restores the last session, or opens the Load menu once the screen is in a window; run at
    // launch (after the tutorial or release notes) and at every return from the background.
    void normalProgramLaunch() override;
    void applySettings() override;
    void applicationDidEnterBackground() override;
    // Whether the user is at work: a touch was handled since the last background, the session has
    // unsaved changes, or one of the screen's popovers is open.
    bool isUIBeingUsed() const;

    // Toolbar actions.
    void loadButtonTapped() { presentLoadMenuPopover(); }
    void saveShareButtonTapped();
    void settingsButtonTapped();
    void showHelpScreen();
    // The help screen's tutorial link shows the slides of this bundle folder.
    std::string tutorialSlidesDirectory() override { return "tutorial"; }
    // A movie of the help screen covers the editor: the canvas rests until the movie has ended or
    // the editor's view is shown again.
    void helpViewer_startedPlayingMovieAtURL(HelpViewController& helpViewer, const std::string& url) override;
    void helpViewer_finishedPlayingMovieAtURL(HelpViewController& helpViewer, const std::string& url) override;
    void quickMaskWasToggled();
    void toggleImageAdjustmentsDrawer();
    void brushButtonTapped();
    void undo();

    // Opens, opens again or hides the Load menu; the menu keeps its pages between openings.
    virtual void presentLoadMenuPopover();
    // Closes every popover and menu of the screen (the Load menu is only hidden).
    void dismissPopovers();
    // The sections of the two menus' root pages.
    std::vector<std::shared_ptr<MenuSection>> loadMenuItems();
    std::vector<std::shared_ptr<MenuSection>> saveShareMenuItems();
    // The "Load saved session" row: disabled without saved sessions; pushes the saved-session list,
    // whose choice closes the menu and goes to requestLoadSession.
    std::shared_ptr<MenuItem> loadSessionMenuItem();

    // The pen's double tap (the tablet's pen barrel button on the desktop): swaps colour and grey
    // when the preferred tap action switches tools.
    void pencilInteractionDidTap();

    void loggedOutOfService(int32_t service) override;
    // After a session save the user chose: the Load menu closes and is made anew next time.
    void finishedSavingSession() override;
    void startSessionWithClipboardImage() override;
    void dismissModalSystemPicker_didPickImage_completion(const std::shared_ptr<platform::UIViewController>& picker,
                                                          bool picked, std::function<void()> completion) override;

    platform::UIBarPosition positionForBar() const { return platform::UIBarPosition::TopAttached; }
    // A 44 x 44 custom button showing the icon, calling the action on touch-up-inside, wrapped in a
    // bar item that calls the same action. A missing icon leaves the button blank.
    std::shared_ptr<platform::UIBarButtonItem> barButtonButtonWithIcon_action(const std::string& iconName,
                                                                              std::function<void()> action);

    // The toolbar's items and the popovers (tests, the key commands).
    const std::shared_ptr<QMUISliderSwitch>& interactionModeSelector() const { return m_interactionModeSelector; }
    const std::shared_ptr<platform::UIBarButtonItem>& loadButton() const { return m_loadButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& menuButton() const { return m_menuButton; }
    std::shared_ptr<platform::UIBarButtonItem> exportPresentingItem() const override { return m_menuButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& settingsButton() const { return m_settingsButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& helpButton() const { return m_helpButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& maskModeButton() const { return m_maskModeButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& interactionModeSelectorBarButtonItem() const
    {
        return m_interactionModeSelectorBarButtonItem;
    }
    const std::shared_ptr<platform::UIBarButtonItem>& invertButton() const { return m_invertButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& adjustmentsToggleButton() const { return m_adjustmentsToggleButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& brushButton() const { return m_brushButton; }
    const std::shared_ptr<platform::UIBarButtonItem>& undoButton() const { return m_undoButton; }
    const std::shared_ptr<platform::UIPopoverController>& brushButtonPopover() const { return m_brushButtonPopover; }
    const std::shared_ptr<platform::UIPopoverController>& adjustmentsPanelPopoverController() const
    {
        return m_adjustmentsPanelPopoverController;
    }
    const std::shared_ptr<platform::UIPopoverController>& settingsPopover() const { return m_settingsPopover; }
    // The open adjustments popover's panel controller; null once that popover has closed.
    const std::shared_ptr<AdjustmentsPanelController>& adjustmentsPanelController() const { return m_adjustmentsPanelController; }
    const std::shared_ptr<PopoverMenuManager>& imagesMenuManager() const { return m_imagesMenuManager; }
    const std::shared_ptr<PopoverMenuManager>& saveShareMenuManager() const { return m_saveShareMenuManager; }
    const std::shared_ptr<IPadRotationHandler>& iPadRotationHandler() const { return m_iPadRotationHandler; }

    // Ctrl+Z undo, one key per toolbar button and for the pen's double tap, and the canvas's zoom:
    // Ctrl+= (or +) in, Ctrl+- (or -) out, Ctrl+0 fits the photo as a two-finger tap does.
    std::vector<platform::UIKeyCommand> keyCommands() const override;
    // Zooms the canvas by the factor about the centre of its picture area, within the smallest
    // zoom a pinch may reach and largestKeyZoomOverFit times the fitted scale.
    void zoomCanvasBy(double factor);
    static constexpr double keyZoomStep = 1.25;
    static constexpr double largestKeyZoomOverFit = 32;

    // A tap outside the adjustments popover ends the real-time compositing.
    void popoverControllerDidDismissPopover(platform::UIPopoverController& popover) override;
    // The settings popover's pages slide as the menus' do.
    std::shared_ptr<platform::UIViewControllerAnimatedTransitioning>
    navigationController_animationControllerForOperation_fromViewController_toViewController(
        platform::UINavigationController& navigationController, platform::UINavigationControllerOperation operation,
        platform::UIViewController& from, platform::UIViewController& to) override;

    void setupHandlersAndManagers() override;
    void initUIEnabledStates() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillTransitionToSize_withTransitionCoordinator(
        platform::CGSize size, const std::shared_ptr<platform::UIViewControllerTransitionCoordinator>& coordinator) override;
    void tearDown() override;

protected:
    IPadTavricViewController() = default;
    // A photo handed to the application that is still opening: the launch waits for it before it
    // decides between the Load menu and the photo.
    virtual bool handedPhotoIsOnItsWay() const { return isOpeningHandedPhoto(); }

private:
    void restoreThenWaitForWindow();
    void configureToolbar();
    // A popover with the content, its box dark as the menus'.
    static std::shared_ptr<platform::UIPopoverController>
    toolbarPopoverWithContent(const std::shared_ptr<platform::UIViewController>& content);
    // That popover from the item's rectangle in the controller's view raised by 5 points.
    std::shared_ptr<platform::UIPopoverController>
    presentPopoverFromItem(const std::shared_ptr<platform::UIViewController>& content,
                           const std::shared_ptr<platform::UIBarButtonItem>& item);
    // The pages the Settings and Brush buttons show, made afresh for each popover; the settings
    // apply to the editor when their pages close, unless they were made only to be drawn.
    std::shared_ptr<platform::UINavigationController> settingsPages(bool applyOnClose);
    std::shared_ptr<BrushPreferenceController> brushPage();
    void queueToolbarPopoverWarmUp();
    // An item's action, only while it is enabled: what a key equivalent does.
    static void performItemAction(const std::shared_ptr<platform::UIBarButtonItem>& item);
    std::weak_ptr<IPadTavricViewController> weakSelf();

    // The launch's wait for the view to be in a window; one at a time.
    std::shared_ptr<platform::NSTimer> m_windowWaitTimer;
    // The Load menu's return to its root after the application left, and the adjustments
    // popover's switch to the real-time compositor.
    std::shared_ptr<platform::NSTimer> m_loadMenuResetTimer;
    std::shared_ptr<platform::NSTimer> m_adjustmentsCompositorTimer;

    std::shared_ptr<platform::UIPopoverController> m_brushButtonPopover;
    std::shared_ptr<platform::UIPopoverController> m_adjustmentsPanelPopoverController;
    std::shared_ptr<platform::UIPopoverController> m_settingsPopover;
    std::shared_ptr<AdjustmentsPanelController> m_adjustmentsPanelController;
    std::shared_ptr<PopoverMenuManager> m_imagesMenuManager;
    std::shared_ptr<PopoverMenuManager> m_saveShareMenuManager;
    std::shared_ptr<IPadRotationHandler> m_iPadRotationHandler;
    std::shared_ptr<platform::UIBarButtonItem> m_menuButton;
    std::shared_ptr<platform::UIBarButtonItem> m_loadButton;
    std::shared_ptr<platform::UIBarButtonItem> m_undoButton;
    std::shared_ptr<platform::UIBarButtonItem> m_brushButton;
    std::shared_ptr<platform::UIBarButtonItem> m_invertButton;
    std::shared_ptr<platform::UIBarButtonItem> m_helpButton;
    std::shared_ptr<platform::UIBarButtonItem> m_maskModeButton;
    std::shared_ptr<platform::UIBarButtonItem> m_adjustmentsToggleButton;
    std::shared_ptr<platform::UIBarButtonItem> m_settingsButton;
    std::shared_ptr<platform::UIBarButtonItem> m_interactionModeSelectorBarButtonItem;
    std::shared_ptr<QMUISliderSwitch> m_interactionModeSelector;
    std::vector<std::unique_ptr<platform::NotificationObserverToken>> m_observations;
};
