/*
 * Shows an "Open in" popover of the desktop applications for a file URL, and launches the one the
 * user picks. Presenting derives the path and content type, fetches the matching applications, and
 * builds a list whose row handler calls back through a weak pointer into
 * openWithApplicationAtIndex; the list is wrapped in a navigation controller when there is a
 * title. A pick either launches at once or, while the file is pending, is held until fileWritten.
 * When a process-wide chooser is set, it replaces all of this with a yes-or-no answer and a flag
 * that stands in for the menu's visibility.
 */
#include "UIDocumentInteractionController.h"

#include "FileURL.h"
#include "OpenInApplicationListController.h"
#include "SystemLog.h"
#include "UIKitMainThread.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UIView.h"

#include <utility>

namespace platform {

namespace {
// A function-local static shared by every controller; while it is empty, the desktop path is used.
UIDocumentInteractionController::ApplicationChooser& chooser()
{
    static UIDocumentInteractionController::ApplicationChooser instance;
    return instance;
}
} // namespace

std::shared_ptr<UIDocumentInteractionController> UIDocumentInteractionController::interactionControllerWithURL(std::string url)
{
    // Built with new because the constructor is private; shared ownership is needed for
    // weak_from_this below.
    auto controller = std::shared_ptr<UIDocumentInteractionController>(new UIDocumentInteractionController);
    controller->m_url = std::move(url);
    return controller;
}

UIDocumentInteractionController::~UIDocumentInteractionController()
{
    // Closes a menu that is still showing, without animation, when the last owner lets go.
    if (m_popover)
        m_popover->dismissPopoverAnimated(false);
}

bool UIDocumentInteractionController::presentOpenInMenuFromRect_inView_animated(CGRect rect, const std::shared_ptr<UIView>& view,
                                                                                bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (chooser()) {
        // The chooser is consulted only when there is a view, because && stops at a null view.
        m_chosenMenuVisible = view && chooser()(m_url);
        return m_chosenMenuVisible;
    }
    const auto path = pathOfFileURL(m_url);
    if (!view || !path)
        return false;
    // Replaces the list on each presentation; later row indices refer to this list.
    m_applications = DesktopApplications::applicationsForContentType(DesktopApplications::contentTypeForFileName(*path));
    if (m_applications.empty())
        return false;
    // The row handler holds only a weak reference, so the popover's list does not keep the
    // controller alive, and a tap after destruction does nothing.
    std::weak_ptr<UIDocumentInteractionController> weak = weak_from_this();
    auto list = OpenInApplicationListController::initWithApplications_choiceHandler(m_applications, [weak](size_t index) {
        if (auto self = weak.lock())
            self->openWithApplicationAtIndex(index);
    });
    // A menu from an earlier call is closed before its popover is replaced.
    if (m_popover)
        m_popover->dismissPopoverAnimated(false);
    std::shared_ptr<UIViewController> content = list;
    if (!m_menuTitle.empty()) {
        list->setTitle(m_menuTitle);
        content = UINavigationController::initWithRootViewController(list);
    }
    m_popover = UIPopoverController::initWithContentViewController(content);
    m_popover->presentPopoverFromRect_inView_permittedArrowDirections_animated(rect, view, UIPopoverArrowDirectionAny, animated);
    return true;
}

void UIDocumentInteractionController::dismissMenuAnimated(bool animated)
{
    m_chosenMenuVisible = false;
    if (m_popover)
        m_popover->dismissPopoverAnimated(animated);
}

bool UIDocumentInteractionController::isMenuVisible() const
{
    return m_chosenMenuVisible || (m_popover && m_popover->isPopoverVisible());
}

bool UIDocumentInteractionController::openWithApplicationAtIndex(size_t index)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (index >= m_applications.size())
        return false;
    dismissMenuAnimated(true);
    if (m_filePending) {
        // A later pick overwrites an earlier one, so only the last is launched.
        m_pickedWhilePending = index;
        return true;
    }
    return launchApplicationAtIndex(index);
}

bool UIDocumentInteractionController::launchApplicationAtIndex(size_t index)
{
    const auto path = pathOfFileURL(m_url);
    // The path is derived again from the URL; a URL that is no local file launches nothing.
    return path && DesktopApplications::launchApplication_withFile(m_applications[index].identifier, *path);
}

bool UIDocumentInteractionController::fileWritten(bool written)
{
    UIKIT_ASSERT_MAIN_THREAD();
    m_filePending = false;
    // Taking the pick also clears it, so a second fileWritten call launches nothing.
    const std::optional<size_t> picked = std::exchange(m_pickedWhilePending, std::nullopt);
    // Visibility is read before the menu may be closed below, so it reflects what the user was
    // doing.
    const bool waited = picked || isMenuVisible();
    if (!written)
        dismissMenuAnimated(false);
    else if (picked)
        launchApplicationAtIndex(*picked);
    return waited;
}

void UIDocumentInteractionController::setApplicationChooser(ApplicationChooser newChooser)
{
    chooser() = std::move(newChooser);
}

} // namespace platform
