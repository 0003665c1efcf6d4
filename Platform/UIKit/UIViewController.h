#pragma once

#include "CGGeometry.h"
#include "UIKitForward.h"
#include "UIResponder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UINavigationController;
class UINavigationItem;
class UIPopoverController;
struct UIModalTransition;
enum class UIInterfaceOrientation;

// How a presented controller is shown (values as the platform numbers them; 7 is a popover).
enum class UIModalPresentationStyle {
    Automatic = -2,
    None = -1,
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
    Popover = 7,
};

// A screen or part of one: it owns its view (made lazily by loadView the first time it is asked
// for, then viewDidLoad) and its child controllers, and is told when its view appears and
// disappears and when it lays out. Containers (navigation controllers, popovers, modal
// presentation) build on the child and appearance operations. Main thread only.
//
// Appearance: a controller's view entering a window brings viewWillAppear before and
// viewDidAppear after; leaving it, viewWillDisappear and viewDidDisappear; the calls come once
// per change, also for child controllers whose views move with their parent's. A container that
// drives its children by hand uses beginAppearanceTransition / endAppearanceTransition.
class UIViewController : public UIResponder {
public:
    static std::shared_ptr<UIViewController> init();
    ~UIViewController() override;

    // The view, loaded first when needed.
    std::shared_ptr<UIView> view();
    void setView(std::shared_ptr<UIView> view);
    bool isViewLoaded() const { return static_cast<bool>(m_view); }
    std::shared_ptr<UIView> viewIfLoaded() const { return m_view; }
    void loadViewIfNeeded();

    // Makes the view: a plain view with the main screen's bounds by default.
    virtual void loadView();
    virtual void viewDidLoad();

    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);
    // Around the layout of the view's subviews (the view's own layoutSubviews).
    virtual void viewWillLayoutSubviews();
    virtual void viewDidLayoutSubviews();
    virtual void viewSafeAreaInsetsDidChange();
    // The view is about to take a new size (rotation, window resize): the view still has its old
    // frame. By default the children are told, and the controller this one presents unless it is
    // a popover or a sheet. The window hands its root controller a coordinator with every change
    // (a caller may hand null where nothing runs a transition).
    virtual void viewWillTransitionToSize_withTransitionCoordinator(
        CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator);

    // Appearance driven by a container (isAppearing: will appear, else will disappear).
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    // Whether the view's moves into and out of a window bring the appearance calls (true).
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }
    // Whether the interface may turn to the orientation while this is the top-most controller of
    // the key window: the screen asks when its window turns between portrait and landscape.
    // Every orientation here.
    virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) const;
    // Turns the interface to the screen's shape where it stayed because a controller refused to
    // turn, when the top-most controller now allows it; run when a presented controller has gone.
    static void attemptRotationToDeviceOrientation();
    // Whether the view is in a window and has appeared (viewDidAppear came last).
    bool isViewAppeared() const { return m_appearance == Appearance::Appeared; }

    const std::string& title() const { return m_title; }
    virtual void setTitle(std::string title);

    // Child controllers. addChildViewController calls willMoveToParentViewController(this) on
    // the child; the caller adds the child's view and calls didMoveToParentViewController.
    // removeFromParentViewController calls didMoveToParentViewController(null) on the child; the
    // caller calls willMoveToParentViewController(null) first and removes the view.
    UIViewController* parentViewController() const { return m_parent; }
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return m_children; }
    void addChildViewController(const std::shared_ptr<UIViewController>& child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(UIViewController* parent);
    virtual void didMoveToParentViewController(UIViewController* parent);

    // The size the controller would like in a container (popovers); zero when it has none.
    CGSize preferredContentSize() const { return m_preferredContentSize; }
    virtual void setPreferredContentSize(CGSize size);
    // Told when a child's preferred content size changes (nothing by default).
    virtual void preferredContentSizeDidChangeForChildContentContainer(UIViewController* child);

    // Modal presentation. The presented controller's view goes over the presenting one's window
    // (the whole window, or a centred sheet for the sheet styles) and the calls come in the
    // platform's order: [presenter viewWillDisappear,] presented viewWillAppear, the animation,
    // presented viewDidAppear, [presenter viewDidDisappear,] completion; the presenter's calls
    // only for the full-screen style, which hides it. Dismissal mirrors it, and the two
    // properties below are cleared when it has finished. Without animation all of it happens
    // within the call. A child controller presents from its outermost parent. A controller that
    // already presents one refuses another (logged; the completion does not run), except that a
    // popover it shows is closed first, without animation and without telling the popover's
    // delegate. A presentation or dismissal asked for while another runs on the same presenter
    // first finishes the running one at once (its calls and completion come then).
    virtual void presentViewController_animated_completion(std::shared_ptr<UIViewController> controller, bool animated,
                                                           std::function<void()> completion);
    // Dismisses what this controller presents or, when it presents nothing, this controller
    // itself (and whatever is presented above the dismissed one). Nothing to dismiss: nothing
    // happens and the completion does not run.
    virtual void dismissViewControllerAnimated_completion(bool animated, std::function<void()> completion);
    bool isBeingPresented() const;
    bool isBeingDismissed() const;

    // The navigation controller this one is on the stack of (the nearest ancestor that is one).
    UINavigationController* navigationController() const;
    // What the navigation bar shows for this controller; made on first use with the title.
    std::shared_ptr<UINavigationItem> navigationItem();

    // Editing mode (tables with delete buttons): setEditing stores it and updates the edit button.
    bool isEditing() const { return m_editing; }
    virtual void setEditing_animated(bool editing, bool animated);
    // A bar button titled "Edit", or "Done" while editing, that toggles editing; one per controller.
    std::shared_ptr<UIBarButtonItem> editButtonItem();

    // Presentation as plain properties: what this controller presents (owned while presented)
    // and who presents it (not owned). The presenting operations set them.
    std::shared_ptr<UIViewController> presentedViewController() const { return m_presented; }
    void setPresentedViewController(std::shared_ptr<UIViewController> controller) { m_presented = std::move(controller); }
    std::shared_ptr<UIViewController> presentingViewController() const { return m_presenting.lock(); }
    void setPresentingViewController(const std::shared_ptr<UIViewController>& controller) { m_presenting = controller; }
    UIModalPresentationStyle modalPresentationStyle() const { return m_modalPresentationStyle; }
    void setModalPresentationStyle(UIModalPresentationStyle style) { m_modalPresentationStyle = style; }
    // Closes this presented controller as a person does who makes no choice (Escape): a popover
    // as a tap outside it does; any other screen by the Cancel button on its bars, else by its
    // Done button, as a click on it would. False when the controller is not presented or has no
    // such way out.
    bool dismissAsUserLeavingIt();

    // Insets added to the safe area of the view (bars of a container).
    UIEdgeInsets additionalSafeAreaInsets() const { return m_additionalSafeAreaInsets; }
    void setAdditionalSafeAreaInsets(UIEdgeInsets insets);
    // Whether the controller insets a scroll view that fills its view by the bars above and
    // below (true); screens that pin their content below the bars themselves turn it off.
    bool automaticallyAdjustsScrollViewInsets() const { return m_automaticallyAdjustsScrollViewInsets; }
    void setAutomaticallyAdjustsScrollViewInsets(bool adjusts) { m_automaticallyAdjustsScrollViewInsets = adjusts; }

    // The view's superview, else the presenting controller.
    UIResponder* nextResponder() const override;

protected:
    UIViewController() = default;

private:
    friend class UIView;
    friend class UIWindow;
    friend class UIPopoverController;

    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    // From the view's moves into and out of windows.
    void viewWillMoveToWindow(UIWindow* newWindow);
    void viewDidMoveToWindow();
    void setAppearance(Appearance target, bool animated);
    // Presentation (UIViewControllerPresentation.cpp).
    UIViewController* presentationContext();
    void finishModalTransition();
    void dismissPresented(bool animated, std::function<void()> completion);

    std::shared_ptr<UIView> m_view;
    std::vector<std::shared_ptr<UIViewController>> m_children;
    UIViewController* m_parent = nullptr;
    std::shared_ptr<UIViewController> m_presented;
    std::weak_ptr<UIViewController> m_presenting;
    UIModalPresentationStyle m_modalPresentationStyle = UIModalPresentationStyle::FullScreen;
    CGSize m_preferredContentSize {};
    UIEdgeInsets m_additionalSafeAreaInsets {};
    bool m_automaticallyAdjustsScrollViewInsets = true;
    std::string m_title;
    Appearance m_appearance = Appearance::Disappeared;
    bool m_appearanceAnimated = false;
    bool m_loadingView = false;

    std::shared_ptr<UINavigationItem> m_navigationItem;
    std::shared_ptr<UIBarButtonItem> m_editButtonItem;
    bool m_editing = false;
    // The presentation or dismissal running on this controller as presenter.
    std::shared_ptr<UIModalTransition> m_modalTransition;
    // While presented, the presentation drives the appearance calls, not the window.
    bool m_appearanceDrivenByPresentation = false;
    // For a container that shows the controller (a popover): the view that goes into the window
    // in place of the controller's own, told when the presentation has ended, and told when the
    // preferred content size changes.
    std::shared_ptr<UIView> m_presentationView;
    // While presented as a form sheet: the view that dims the window behind it.
    std::shared_ptr<UIView> m_dimmingView;
    std::function<void()> m_presentationEndedHandler;
    std::function<void()> m_preferredContentSizeHandler;
    // For a container that shows the controller: closes it as the user does (a popover's tap
    // outside).
    std::function<void()> m_userDismissalHandler;
};

} // namespace platform
