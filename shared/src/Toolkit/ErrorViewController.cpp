/*
 * Builds the menu page around a given error view; when it appears on an iPad it asks for a popover
 * popoverLength points long without forcing a shrink, and other idioms keep their size.
 */
#include "ErrorViewController.h"

#include "ErrorView.h"
#include "UIDevice.h"
#include "UIViewControllerPopoverSizing.h"

std::shared_ptr<ErrorViewController> ErrorViewController::initWithErrorView(const std::shared_ptr<ErrorView>& errorView)
{
    auto controller = std::shared_ptr<ErrorViewController>(new ErrorViewController);
    controller->setView(errorView);
    return controller;
}

void ErrorViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (platform::UIDevice::currentDevice().userInterfaceIdiom() == platform::UIDevice::UserInterfaceIdiom::Pad)
        UIViewControllerPopoverSizing::setPopoverSizeForLength_forceShrinking(*this, popoverLength, false);
}
