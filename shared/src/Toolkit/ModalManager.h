#pragma once

#include "UIKitForward.h"

#include <functional>
#include <memory>

class PopoverPresenter;

namespace platform {
class UIBarButtonItem;
class UIDocumentInteractionController;
} // namespace platform

// Presents and dismisses modal screens relative to the editor screen controller (the base):
// new screens go on the base or on top of the top-most modal presentation (popovers do not
// count), the top one or all of them go, a closure waits until the base presents nothing, and
// the Open-in menu of a document is kept and shown from the Load button. Made once by the editor
// screen controller; the menus, the alert service and the developer notifications present
// through it. Main thread only.
class ModalManager : public std::enable_shared_from_this<ModalManager> {
public:
    static std::shared_ptr<ModalManager> initWithBaseController(std::shared_ptr<platform::UIViewController> base);

    void presentViewController_animated_completion(const std::shared_ptr<platform::UIViewController>& controller,
                                                   bool animated, std::function<void()> completion);
    // On the top-most modal controller, animated, without completion.
    void presentNewTopViewController(const std::shared_ptr<platform::UIViewController>& controller);
    void dismissViewControllerAnimated_completion(bool animated, std::function<void()> completion);
    // Nothing presented modally: nothing happens and the completion does not run.
    void dismissTopViewControllerAnimated_completion(bool animated, std::function<void()> completion);
    // Takes the chain down one level at a time, without animation, until the base is on top.
    void dismissAllPresented();
    // Polls every 0.05 s (the first time 0.05 s after the call) and runs the closure once the
    // base presents nothing modally; no time limit.
    void performBlockAfterPresentedViewIsGone(std::function<void()> block);

    std::shared_ptr<platform::UIView> presentingView() const;
    std::shared_ptr<platform::UIViewController> presentedViewController() const;
    std::shared_ptr<platform::UIViewController> topModalViewController() const;

    // Keeps the document (until dismissDocumentController) and shows its Open-in menu; whether
    // some application can open it.
    bool presentDocumentController(const std::shared_ptr<platform::UIDocumentInteractionController>& document);
    bool isPresentingDocumentController() const { return static_cast<bool>(m_docController); }
    void dismissDocumentController();
    const std::shared_ptr<platform::UIDocumentInteractionController>& docController() const { return m_docController; }

    // The presented screen (the top page of a plain navigation controller) closes its popovers
    // when it is a PopoverPresenter.
    void dismissPopoversFromPresentedView();
    bool isPresentingPopoverPresenter() const;

    const std::shared_ptr<platform::UIBarButtonItem>& documentControllerPresenter() const { return m_documentControllerPresenter; }
    void setDocumentControllerPresenter(std::shared_ptr<platform::UIBarButtonItem> item)
    {
        m_documentControllerPresenter = std::move(item);
    }

    const std::shared_ptr<platform::UIViewController>& baseVC() const { return m_baseVC; }

private:
    ModalManager() = default;
    PopoverPresenter* presentedPopoverPresenter() const;

    std::shared_ptr<platform::UIViewController> m_baseVC;
    std::shared_ptr<platform::UIDocumentInteractionController> m_docController;
    std::shared_ptr<platform::UIBarButtonItem> m_documentControllerPresenter;
};
