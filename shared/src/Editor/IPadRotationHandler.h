#pragma once

#include "CGGeometry.h"

#include <memory>

class IPadMainEditorView;
class MainViewController;
class TavricEditSession;

namespace platform {
class UIViewControllerTransitionCoordinator;
} // namespace platform

// Keeps the picture where the user expects it while the editor screen changes size (a window
// resize, a rotation of the display): the canvas's drawable area follows at once, a fitted
// picture is fitted again and a zoomed one keeps its centre; an animated change lays a snapshot
// of the canvas over it that moves from the old geometry to the new while the canvas redraws
// underneath. The editor screen makes one while its view loads and hands it every size change.
// Main thread only.
class IPadRotationHandler {
public:
    static std::shared_ptr<IPadRotationHandler> initWithMainViewController_mainEditorView_editSession(
        const std::shared_ptr<MainViewController>& mainViewController, std::shared_ptr<IPadMainEditorView> glView,
        std::shared_ptr<TavricEditSession> editSession);

    void viewWillTransitionToSize_withTransitionCoordinator(
        platform::CGSize size, const std::shared_ptr<platform::UIViewControllerTransitionCoordinator>& coordinator);

    // The square whose side is the larger of the size's width and height, centred on a view of
    // that size.
    static platform::CGRect rotationViewPortForCurrentViewSize(platform::CGSize size);

    // The controller is held weakly: it owns the handler.
    std::shared_ptr<MainViewController> mainViewController() const { return m_mainViewController.lock(); }
    const std::shared_ptr<IPadMainEditorView>& glView() const { return m_glView; }
    const std::shared_ptr<TavricEditSession>& editSession() const { return m_editSession; }

private:
    IPadRotationHandler() = default;

    std::weak_ptr<MainViewController> m_mainViewController;
    std::shared_ptr<IPadMainEditorView> m_glView;
    std::shared_ptr<TavricEditSession> m_editSession;
};
