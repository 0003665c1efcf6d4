#pragma once

#include "TavricViewController.h"

namespace platform {
class NSTimer;
} // namespace platform

// The iPad layer of the editor screen controller: the canvas under the toolbar, the double tap
// that swaps the two paint modes. Made from the main interface file. Main thread only.
class IPadTavricViewController : public TavricViewController {
public:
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
    // Whether the user is at work on the canvas (a touch was handled since the last background).
    bool isUIBeingUsed() const;
    virtual void presentLoadMenuPopover();
    void dismissPopovers();

    void viewDidLayoutSubviews() override;
    void tearDown() override;

protected:
    IPadTavricViewController() = default;
    // A photo handed to the application that is still opening: the launch waits for it before it
    // decides between the Load menu and the photo.
    virtual bool handedPhotoIsOnItsWay() const { return isOpeningHandedPhoto(); }

private:
    void restoreThenWaitForWindow();

    // The launch's wait for the view to be in a window; one at a time.
    std::shared_ptr<platform::NSTimer> m_windowWaitTimer;
};
