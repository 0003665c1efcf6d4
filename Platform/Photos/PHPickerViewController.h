#pragma once

#include "PHPickerConfiguration.h"
#include "PHPickerResult.h"
#include "UIViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class DesktopPortalFileChooser;
class ImageFileChooserController;
class PHPickerViewControllerDelegate;
class UINavigationController;

// The system photo picker on the desktop. When the desktop portal is on the session bus the
// choice is made in the portal's own dialog, and this controller's view only dims the screen
// beneath while it runs; otherwise the view is the in-app chooser, a navigation stack of folder
// pages starting in the user's pictures folder. Either way the delegate is told on the main
// thread: an item provider for the chosen file, or no result when the user cancelled. The
// portal's answer must be a local file; anything else is taken as no choice, logged. Main thread.
class PHPickerViewController : public UIViewController {
public:
    enum class Road { Automatic, Portal, InApp };

    static std::shared_ptr<PHPickerViewController> initWithConfiguration(PHPickerConfiguration configuration);
    ~PHPickerViewController() override;

    const PHPickerConfiguration& configuration() const { return m_configuration; }
    std::shared_ptr<PHPickerViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<PHPickerViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    // Whether the choice is made outside the process (the portal's dialog).
    bool runsOutsideProcess() const { return m_road == Road::Portal; }
    // The in-app chooser's pages; null on the portal road.
    const std::shared_ptr<UINavigationController>& chooserNavigationController() const { return m_chooser; }

    // Which road new pickers take; Automatic asks the session bus. Tests choose one.
    static void setRoadForTesting(Road road);
    // The in-app chooser's first folder (tests); empty goes back to the user's pictures folder.
    static void setStartDirectoryForTesting(std::string directory);

    // What the in-app chooser's rows and Cancel button do.
    void choosePath(const std::string& path);
    void cancel();

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    PHPickerViewController() = default;
    void finishWithResults(std::vector<PHPickerResult> results);
    void startPortalRequest();

    PHPickerConfiguration m_configuration;
    std::weak_ptr<PHPickerViewControllerDelegate> m_delegate;
    Road m_road = Road::InApp;
    std::shared_ptr<UINavigationController> m_chooser;
    std::shared_ptr<DesktopPortalFileChooser> m_portalRequest;
    bool m_portalRequestStarted = false;
};

} // namespace platform
