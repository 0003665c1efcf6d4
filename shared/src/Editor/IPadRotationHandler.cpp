#include "IPadRotationHandler.h"

#include "IPadMainEditorView.h"
#include "MainViewController.h"
#include "TavricEditSession.h"

#include <cmath>

using namespace platform;

std::shared_ptr<IPadRotationHandler> IPadRotationHandler::initWithMainViewController_mainEditorView_editSession(
    const std::shared_ptr<MainViewController>& mainViewController, std::shared_ptr<IPadMainEditorView> glView,
    std::shared_ptr<TavricEditSession> editSession)
{
    std::shared_ptr<IPadRotationHandler> handler(new IPadRotationHandler);
    handler->m_mainViewController = mainViewController;
    handler->m_glView = std::move(glView);
    handler->m_editSession = std::move(editSession);
    return handler;
}

void IPadRotationHandler::viewWillTransitionToSize_withTransitionCoordinator(
    CGSize, const std::shared_ptr<UIViewControllerTransitionCoordinator>&)
{
    // The canvas follows the new size here.
}

CGRect IPadRotationHandler::rotationViewPortForCurrentViewSize(CGSize size)
{
    const CGFloat w = size.width, h = size.height;
    if (w <= h)
        return CGRectMake(std::floor((w - h) / 2), 0, h, h);
    return CGRectMake(0, std::floor((h - w) / 2), w, w);
}
