#pragma once

#include "CGGeometry.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIPopoverController;
class UIView;
class UIViewController;

// The sides the popover's arrow may point to (a mask); Any allows all four.
using UIPopoverArrowDirection = unsigned;
inline constexpr UIPopoverArrowDirection UIPopoverArrowDirectionUp = 1 << 0;
inline constexpr UIPopoverArrowDirection UIPopoverArrowDirectionDown = 1 << 1;
inline constexpr UIPopoverArrowDirection UIPopoverArrowDirectionLeft = 1 << 2;
inline constexpr UIPopoverArrowDirection UIPopoverArrowDirectionRight = 1 << 3;
inline constexpr UIPopoverArrowDirection UIPopoverArrowDirectionAny = 0xF;
inline constexpr UIPopoverArrowDirection UIPopoverArrowDirectionUnknown = 0xFFFFFFFFu;

// Told when the user closes the popover by tapping outside it; never when code dismisses it.
class UIPopoverControllerDelegate {
public:
    virtual ~UIPopoverControllerDelegate() = default;
    // Asked before a tap outside closes the popover (true by default).
    virtual bool popoverControllerShouldDismissPopover(UIPopoverController& popover);
    // After the popover closed by a tap outside has gone.
    virtual void popoverControllerDidDismissPopover(UIPopoverController& popover);
};

// A content controller shown in a box with an arrow pointing at a rectangle of a view or at a
// bar button, over everything else in the window. The content is presented by the controller
// that owns the anchor view (its presentedViewController, in the popover style), so the
// appearance calls and the presentation order are those of modal presentation, and presenting a
// screen on that controller closes the popover first.
//
// The box is the content's preferredContentSize (else popoverContentSize, 320 x 480 at first),
// limited to the window less a margin; it follows the content's preferredContentSize whenever it
// changes. The arrow side is the first permitted one with room for the whole box, in the order
// up (box below the anchor), down, left, right; else the permitted side with the most room.
//
// A tap outside the box asks the delegate, closes the popover with animation and then tells the
// delegate; dismissPopoverAnimated closes it without telling the delegate. The content gets its
// disappear calls either way. Main thread only.
class UIPopoverController : public std::enable_shared_from_this<UIPopoverController> {
public:
    static std::shared_ptr<UIPopoverController> initWithContentViewController(
        std::shared_ptr<UIViewController> content);
    ~UIPopoverController();

    const std::shared_ptr<UIViewController>& contentViewController() const { return m_content; }
    // Replaces the content; a visible popover shows the new one at once.
    void setContentViewController(std::shared_ptr<UIViewController> content);

    std::shared_ptr<UIPopoverControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UIPopoverControllerDelegate>& delegate) { m_delegate = delegate; }

    CGSize popoverContentSize() const;
    void setPopoverContentSize_animated(CGSize size, bool animated);

    // The view drawn behind the content (the kit's popover background); its background colour is
    // also the colour of the box's outline and arrow. Null: the default white box.
    using BackgroundViewFactory = std::function<std::shared_ptr<UIView>()>;
    void setPopoverBackgroundViewFactory(BackgroundViewFactory factory) { m_backgroundFactory = std::move(factory); }

    // The rectangle is in the view's coordinates. A popover already visible moves to the new anchor.
    void presentPopoverFromRect_inView_permittedArrowDirections_animated(CGRect rect, const std::shared_ptr<UIView>& view,
                                                                         UIPopoverArrowDirection directions,
                                                                         bool animated);
    // The anchor is the view that shows the item on its toolbar or navigation bar; an item on no
    // bar in a window is refused with a log line.
    void presentPopoverFromBarButtonItem_permittedArrowDirections_animated(const std::shared_ptr<UIBarButtonItem>& item,
                                                                           UIPopoverArrowDirection directions,
                                                                           bool animated);
    void dismissPopoverAnimated(bool animated);
    bool isPopoverVisible() const { return m_visible; }
    // Draws the popover, its content appearing at its preferred size under an upward arrow, into
    // an image that is dropped, without presenting anything: an idle-time warm-up, so that the
    // first presentation finds the content's cells, fonts, glyphs and pictures, and the code that
    // draws them, ready. The content gets its appear and disappear calls. Not while visible.
    void drawOffscreenForWarmUp();
    UIPopoverArrowDirection popoverArrowDirection() const { return m_visible ? m_arrowDirection : UIPopoverArrowDirectionUnknown; }

    // The box with the content, in window coordinates (tests and the renderer).
    CGRect popoverFrameInWindow() const { return m_boxFrame; }
    // The whole-window view that holds the box (null while not shown).
    std::shared_ptr<UIView> chromeView() const;

    // The view that shows the bar button item on a toolbar or navigation bar in a window (the
    // item's custom view when it has one there), or null.
    static std::shared_ptr<UIView> viewForBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item);
    // The toolbar or navigation bar that shows the item in a window, or null.
    static std::shared_ptr<UIView> barForBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item);

    // Views around the popover that still take touches while it is shown: a touch on one reaches
    // it, and the popover stays (its owner closes it if the touch means that). Held weakly. A
    // popover shown from a bar button item passes touches through to the item's bar, so that the
    // bar's other buttons answer the first click.
    void setPassthroughViews(const std::vector<std::shared_ptr<UIView>>& views);
    std::vector<std::shared_ptr<UIView>> passthroughViews() const;

    static CGFloat arrowHeight() { return 13; }
    static CGFloat cornerRadius() { return 13; }
    static CGFloat screenMargin() { return 10; }

private:
    class ChromeView;
    UIPopoverController() = default;

    void place();
    void tappedOutside();
    // Whether a point of the chrome lies on a pass-through view.
    bool passesThrough(CGPoint point, const UIView& chrome) const;
    void presentationEnded();
    void installContent();

    std::shared_ptr<UIViewController> m_content;
    std::weak_ptr<UIPopoverControllerDelegate> m_delegate;
    std::shared_ptr<ChromeView> m_chrome;
    std::weak_ptr<UIViewController> m_presenter;
    std::weak_ptr<UIView> m_anchorView;
    CGRect m_anchorRect {};
    CGSize m_contentSize { 320, 480 };
    CGRect m_boxFrame {};
    UIPopoverArrowDirection m_permitted = UIPopoverArrowDirectionAny;
    UIPopoverArrowDirection m_arrowDirection = UIPopoverArrowDirectionUp;
    BackgroundViewFactory m_backgroundFactory;
    std::vector<std::weak_ptr<UIView>> m_passthroughViews;
    bool m_visible = false;
    bool m_dismissingByUser = false;
};

} // namespace platform
