#include "UIDocumentInteractionController.h"

#include "UIKitMainThread.h"
#include "UIView.h"

namespace platform {

namespace {
UIDocumentInteractionController::ApplicationChooser& chooser()
{
    static UIDocumentInteractionController::ApplicationChooser instance;
    return instance;
}
} // namespace

std::shared_ptr<UIDocumentInteractionController> UIDocumentInteractionController::interactionControllerWithURL(std::string url)
{
    auto controller = std::shared_ptr<UIDocumentInteractionController>(new UIDocumentInteractionController);
    controller->m_url = std::move(url);
    return controller;
}

bool UIDocumentInteractionController::presentOpenInMenuFromRect_inView_animated(CGRect, const std::shared_ptr<UIView>& view,
                                                                                bool)
{
    UIKIT_ASSERT_MAIN_THREAD();
    const bool someApplication = view && chooser() && chooser()(m_url);
    m_menuVisible = someApplication;
    return someApplication;
}

void UIDocumentInteractionController::dismissMenuAnimated(bool) { m_menuVisible = false; }

void UIDocumentInteractionController::setApplicationChooser(ApplicationChooser newChooser)
{
    chooser() = std::move(newChooser);
}

} // namespace platform
