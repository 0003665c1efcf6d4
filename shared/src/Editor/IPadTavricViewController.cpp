#include "IPadTavricViewController.h"

#include "IPadMainEditorView.h"
#include "InterfaceCoder.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIToolbar.h"

using namespace platform;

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
