/*
 * Shows a view controller in a popover box with an arrow that points at an anchor rectangle in a
 * window. Presentation goes through the owning view controller's presentViewController, with the
 * content's view placed in the box of a ChromeView. place() picks the arrow side and the box frame
 * from the window's room. Handlers installed on the content call back into the popover: place on a
 * size change, presentationEnded when the presentation finishes, and tappedOutside on user
 * dismissal. m_visible, the weak presenter and the weak anchor are the shared state. The delegate
 * is asked before an outside tap closes the popover and is told afterwards, but only for closes
 * the user started.
 */
#include "UIPopoverController.h"

#include "SystemLog.h"
#include "UIBarButtonItem.h"
#include "UIBarView.h"
#include "UIColor.h"
#include "UIKitMainThread.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UIScreen.h"
#include "UIToolbar.h"
#include "UITouch.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace platform {

// By default the delegate lets every outside tap dismiss and does nothing once the popover is
// gone.
bool UIPopoverControllerDelegate::popoverControllerShouldDismissPopover(UIPopoverController&) { return true; }
void UIPopoverControllerDelegate::popoverControllerDidDismissPopover(UIPopoverController&) { }

// The whole-window view of a shown popover: transparent, it takes the touches outside the box
// (a tap there closes the popover) and draws the popover's outline, the box and its arrow as one
// shape with rounded corners, in the box's own colour, with its border and shadow; the box view,
// clipped to the same corners, holds the background and the content.
class UIPopoverController::ChromeView : public UIView {
public:
    // The box clips to the same corner radius as the drawn outline, so content never pokes past
    // the rounded corners. setFillColor must run after m_box exists, because it also colours the
    // box.
    static std::shared_ptr<ChromeView> make(std::weak_ptr<UIPopoverController> owner)
    {
        auto view = std::shared_ptr<ChromeView>(new ChromeView(std::move(owner)));
        view->m_box = UIView::init();
        view->m_box->setClipsToBounds(true);
        view->m_box->setCornerRadius(UIPopoverController::cornerRadius());
        view->addSubview(view->m_box);
        view->setFillColor(UIColor::whiteColor());
        return view;
    }

    const std::shared_ptr<UIView>& box() const { return m_box; }
    // tip is in the chrome's own coordinates, the same space as the box frame.
    void setArrow(UIPopoverArrowDirection direction, CGPoint tip)
    {
        m_direction = direction;
        m_tip = tip;
        setNeedsDisplay();
    }
    // The colour of the box and its arrow: the background view's, so that both are one surface.
    void setFillColor(std::shared_ptr<UIColor> colour)
    {
        // A null colour, meaning the background has none or there is no background, falls back to
        // white.
        m_fill = colour ? std::move(colour) : UIColor::whiteColor();
        m_box->setBackgroundColor(m_fill);
        setNeedsDisplay();
    }
    const std::shared_ptr<UIColor>& fillColor() const { return m_fill; }

    std::shared_ptr<UIView> hitTest_withEvent(CGPoint point, UIEvent* event) override
    {
        // Outside the box, a point over a passthrough view returns null so the touch reaches the
        // views beneath. Every other outside point stays with the chrome, whose touchesEnded then
        // treats it as a tap outside.
        if (!CGRectContainsPoint(m_box->frame(), point))
            if (auto owner = m_owner.lock(); owner && owner->passesThrough(point, *this))
                return nullptr;
        return UIView::hitTest_withEvent(point, event);
    }

    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent*) override
    {
        // Only the first touch of the set decides; a release inside the box is left to the box's
        // views.
        if (touches.empty())
            return;
        const CGPoint point = touches.front()->locationInView(this);
        if (CGRectContainsPoint(m_box->frame(), point))
            return;
        if (auto owner = m_owner.lock())
            owner->tappedOutside();
    }

    // Paints the soft shadow of the outline first, then fills the same path. The fill preserves
    // the path so the border stroke follows it exactly.
    void drawRect(cairo_t* cr, CGRect) override
    {
        auto outline = [this](cairo_t* c) { addOutline(c); };
        UIViewRenderer::paintSoftShadow(cr, outline, shadowRadius, shadowOpacity, { 0, shadowDrop });
        cairo_save(cr);
        cairo_new_path(cr);
        addOutline(cr);
        m_fill->setSourceOn(cr);
        cairo_fill_preserve(cr);
        // The border's inner half lies under the box; the outer half rims box and arrow alike.
        double r, g, b, a;
        m_fill->getRed_green_blue_alpha(r, g, b, a);
        // Luma weighting chooses the rim: a white fill gives 1.0, so the rim is black at 0.2
        // alpha; a fill darker than 0.5 gets white at 0.14 instead.
        const bool dark = 0.299 * r + 0.587 * g + 0.114 * b < 0.5;
        cairo_set_source_rgba(cr, dark ? 1 : 0, dark ? 1 : 0, dark ? 1 : 0, dark ? 0.14 : 0.2);
        cairo_set_line_width(cr, 1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
        cairo_restore(cr);
    }

private:
    static constexpr CGFloat shadowRadius = 14;
    static constexpr CGFloat shadowOpacity = 0.3;
    static constexpr CGFloat shadowDrop = 4;

    explicit ChromeView(std::weak_ptr<UIPopoverController> owner)
        : UIView(CGRectZero)
        , m_owner(std::move(owner))
    {
    }

    // Clockwise from the top-left corner; the arrow's base is a gap in the side it points from.
    void addOutline(cairo_t* cr) const
    {
        const CGRect box = m_box->frame();
        const CGFloat h = UIPopoverController::arrowHeight();
        // The radius is capped at half the box's width and height so the corner arcs never
        // overlap. For example, a box 20 points tall gets a radius of at most 10.
        const CGFloat r = std::min({ UIPopoverController::cornerRadius(), box.width() / 2, box.height() / 2 });
        constexpr double quarter = M_PI / 2;
        cairo_new_sub_path(cr);
        cairo_move_to(cr, box.minX() + r, box.minY());
        if (m_direction == UIPopoverArrowDirectionUp) {
            // Each arrow is a triangle with a base 2h wide, centred on the tip along its side;
            // place keeps that base clear of the corners.
            cairo_line_to(cr, m_tip.x - h, box.minY());
            cairo_line_to(cr, m_tip.x, m_tip.y);
            cairo_line_to(cr, m_tip.x + h, box.minY());
        }
        // Angles follow cairo's y-down convention: the four arcs sweep, in order, the top-right,
        // bottom-right, bottom-left and top-left corners.
        cairo_arc(cr, box.maxX() - r, box.minY() + r, r, -quarter, 0);
        if (m_direction == UIPopoverArrowDirectionRight) {
            cairo_line_to(cr, box.maxX(), m_tip.y - h);
            cairo_line_to(cr, m_tip.x, m_tip.y);
            cairo_line_to(cr, box.maxX(), m_tip.y + h);
        }
        cairo_arc(cr, box.maxX() - r, box.maxY() - r, r, 0, quarter);
        if (m_direction == UIPopoverArrowDirectionDown) {
            cairo_line_to(cr, m_tip.x + h, box.maxY());
            cairo_line_to(cr, m_tip.x, m_tip.y);
            cairo_line_to(cr, m_tip.x - h, box.maxY());
        }
        cairo_arc(cr, box.minX() + r, box.maxY() - r, r, quarter, 2 * quarter);
        if (m_direction == UIPopoverArrowDirectionLeft) {
            cairo_line_to(cr, box.minX(), m_tip.y + h);
            cairo_line_to(cr, m_tip.x, m_tip.y);
            cairo_line_to(cr, box.minX(), m_tip.y - h);
        }
        cairo_arc(cr, box.minX() + r, box.minY() + r, r, 2 * quarter, 3 * quarter);
        cairo_close_path(cr);
    }

    std::weak_ptr<UIPopoverController> m_owner;
    std::shared_ptr<UIView> m_box;
    std::shared_ptr<UIColor> m_fill;
    UIPopoverArrowDirection m_direction = UIPopoverArrowDirectionUp;
    CGPoint m_tip {};
};

// Only stores the content; nothing is shown or loaded until a present call.
std::shared_ptr<UIPopoverController> UIPopoverController::initWithContentViewController(
    std::shared_ptr<UIViewController> content)
{
    UIKIT_ASSERT_MAIN_THREAD();
    auto popover = std::shared_ptr<UIPopoverController>(new UIPopoverController);
    popover->m_content = std::move(content);
    return popover;
}

// Runs even while the popover is shown. It removes the handlers that capture this popover and
// dismisses the content without animation if the presenter is still presenting it.
UIPopoverController::~UIPopoverController()
{
    // Nothing may point back at a popover that is gone: its content leaves the screen with it.
    if (m_content) {
        m_content->m_preferredContentSizeHandler = nullptr;
        m_content->m_presentationEndedHandler = nullptr;
        if (auto presenter = m_presenter.lock(); presenter && presenter->presentedViewController() == m_content)
            presenter->dismissPresented(false, nullptr);
        m_content->m_presentationView.reset();
    }
}

// Null while hidden, even though the chrome view itself is kept for reuse.
std::shared_ptr<UIView> UIPopoverController::chromeView() const { return m_visible ? m_chrome : nullptr; }

// Passing the current content changes nothing; a hidden popover simply takes the new content.
void UIPopoverController::setContentViewController(std::shared_ptr<UIViewController> content)
{
    if (content == m_content)
        return;
    if (!m_visible) {
        m_content = std::move(content);
        return;
    }
    // A visible popover swaps its content without closing: the old content leaves as in a
    // dismissal, the new one is shown in the same box.
    const auto presenter = m_presenter.lock();
    // The anchor and presenter are captured first, so they are still at hand for the
    // re-presentation after the dismissal. The new content is shown only if both still exist,
    // using the same permitted directions.
    const CGRect anchor = m_anchorRect;
    const auto anchorView = m_anchorView.lock();
    dismissPopoverAnimated(false);
    m_content = std::move(content);
    if (presenter && anchorView)
        presentPopoverFromRect_inView_permittedArrowDirections_animated(anchor, anchorView, m_permitted, false);
}

// Each positive axis of the content's preferred size overrides the stored size. A preferred size
// of 320 x 0 takes its width from the content and its height from m_contentSize.
CGSize UIPopoverController::popoverContentSize() const
{
    CGSize size = m_contentSize;
    if (m_content) {
        const CGSize preferred = m_content->preferredContentSize();
        if (preferred.width > 0)
            size.width = preferred.width;
        if (preferred.height > 0) {
            size.height = preferred.height;
            // A navigation controller's preferred size is that of its pages: its bar comes on top,
            // or the bar would cover the last rows of a page sized to fit.
            if (auto* navigation = dynamic_cast<const UINavigationController*>(m_content.get());
                navigation && !navigation->isNavigationBarHidden())
                size.height += UINavigationBar::defaultHeight();
        }
    }
    return size;
}

// The animated flag is unused. Writing the size into the content's preferred size makes
// popoverContentSize return it, and a visible popover is placed again at once.
void UIPopoverController::setPopoverContentSize_animated(CGSize size, bool)
{
    m_contentSize = size;
    if (m_content)
        m_content->m_preferredContentSize = size;
    if (m_visible)
        place();
}

// A custom view already in a window is returned directly. Otherwise every window is searched
// depth-first, asking each toolbar and navigation bar in turn, and the first view found wins.
std::shared_ptr<UIView> UIPopoverController::viewForBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item)
{
    if (!item)
        return nullptr;
    if (item->customView() && item->customView()->window())
        return item->customView();
    std::shared_ptr<UIView> found;
    std::function<void(const std::shared_ptr<UIView>&)> search = [&](const std::shared_ptr<UIView>& view) {
        if (found || !view)
            return;
        if (auto* toolbar = dynamic_cast<UIToolbar*>(view.get()))
            found = toolbar->viewForBarButtonItem(item.get());
        else if (auto* bar = dynamic_cast<UINavigationBar*>(view.get()))
            found = bar->viewForBarButtonItem(item.get());
        for (const auto& subview : view->subviews())
            search(subview);
    };
    for (const auto& window : UIWindow::windows())
        search(window);
    return found;
}

// Walks up from the item's view to the nearest UIBarView ancestor.
std::shared_ptr<UIView> UIPopoverController::barForBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item)
{
    const auto itemView = viewForBarButtonItem(item);
    for (UIView* view = itemView.get(); view; view = view->superview())
        if (dynamic_cast<UIBarView*>(view))
            return std::static_pointer_cast<UIView>(view->shared_from_this());
    return nullptr;
}

void UIPopoverController::setPassthroughViews(const std::vector<std::shared_ptr<UIView>>& views)
{
    // Stored as weak pointers, so the popover never keeps these views alive; views that have been
    // freed simply drop out.
    m_passthroughViews.assign(views.begin(), views.end());
}

std::vector<std::shared_ptr<UIView>> UIPopoverController::passthroughViews() const
{
    std::vector<std::shared_ptr<UIView>> views;
    for (const auto& weak : m_passthroughViews)
        if (auto view = weak.lock())
            views.push_back(std::move(view));
    return views;
}

// Freed views, hidden views and views in another window are skipped. The point is converted from
// chrome coordinates into each remaining view before the inside test.
bool UIPopoverController::passesThrough(CGPoint point, const UIView& chrome) const
{
    for (const auto& weak : m_passthroughViews) {
        auto view = weak.lock();
        if (!view || view->isHidden() || view->window() != chrome.window())
            continue;
        if (view->pointInside_withEvent(chrome.convertPoint_toView(point, view.get()), nullptr))
            return true;
    }
    return false;
}

void UIPopoverController::presentPopoverFromBarButtonItem_permittedArrowDirections_animated(
    const std::shared_ptr<UIBarButtonItem>& item, UIPopoverArrowDirection directions, bool animated)
{
    const auto found = viewForBarButtonItem(item);
    if (!found) {
        SystemLog::error("UIKit", "refused to show a popover from a bar button item that no bar in a window shows");
        return;
    }
    // The bar replaces any earlier passthrough views, so taps on the bar's other items reach the
    // bar instead of closing the popover.
    if (auto bar = barForBarButtonItem(item))
        setPassthroughViews({ bar });
    presentPopoverFromRect_inView_permittedArrowDirections_animated(found->bounds(), found, directions, animated);
}

void UIPopoverController::presentPopoverFromRect_inView_permittedArrowDirections_animated(
    CGRect rect, const std::shared_ptr<UIView>& view, UIPopoverArrowDirection directions, bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!m_content || !view || !view->window()) {
        SystemLog::error("UIKit", "refused to show a popover without content or from a view outside any window");
        return;
    }
    m_anchorView = view;
    m_anchorRect = rect;
    // Only the four direction bits are kept; when none of them is set, any direction is allowed.
    m_permitted = (directions & UIPopoverArrowDirectionAny) ? (directions & UIPopoverArrowDirectionAny)
                                                             : UIPopoverArrowDirectionAny;
    // An already shown popover is only re-anchored and placed again; it is not presented a second
    // time.
    if (m_visible) {
        place();
        return;
    }
    UIViewController* owner = nullptr;
    // The nearest view controller up the responder chain presents the popover, with the window's
    // root controller as the fallback.
    for (UIResponder* responder = view.get(); responder && !owner; responder = responder->nextResponder())
        owner = dynamic_cast<UIViewController*>(responder);
    if (!owner) {
        if (auto root = view->window()->rootViewController())
            owner = root.get();
    }
    if (!owner) {
        SystemLog::error("UIKit", "refused to show a popover from a view that no view controller shows");
        return;
    }
    if (!m_chrome)
        m_chrome = ChromeView::make(weak_from_this());
    std::weak_ptr<UIPopoverController> weakSelf = weak_from_this();
    // The content view must be in the box before the presentation starts.
    installContent();
    m_content->m_modalPresentationStyle = UIModalPresentationStyle::Popover;
    m_content->m_presentationView = m_chrome;
    // The handlers capture a weak pointer, so content that holds them never keeps the popover
    // alive.
    m_content->m_preferredContentSizeHandler = [weakSelf] {
        if (auto strong = weakSelf.lock(); strong && strong->m_visible)
            strong->place();
    };
    m_content->m_presentationEndedHandler = [weakSelf] {
        if (auto strong = weakSelf.lock())
            strong->presentationEnded();
    };
    m_content->m_userDismissalHandler = [weakSelf] {
        if (auto strong = weakSelf.lock())
            strong->tappedOutside();
    };
    m_dismissingByUser = false;
    // m_visible is set before presenting so that a size change during the presentation already
    // re-places the box through the handler.
    m_visible = true;
    owner->presentViewController_animated_completion(m_content, animated, nullptr);
    // A refused presentation leaves no presenting controller, so the popover goes back to hidden.
    if (!m_content->presentingViewController()) {
        m_visible = false;
        return;
    }
    m_presenter = m_content->presentingViewController();
    place();
}

// Lays out and renders the content once off screen, without presenting it, and throws the image
// away. Shown popovers and popovers without content are skipped.
void UIPopoverController::drawOffscreenForWarmUp()
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!m_content || m_visible)
        return;
    if (!m_chrome)
        m_chrome = ChromeView::make(weak_from_this());
    installContent();
    // The content's preferred size is known once it appears, as in a presentation.
    m_content->beginAppearanceTransition(true, false);
    const CGSize size = popoverContentSize();
    const CGFloat margin = screenMargin();
    // The box sits one margin in from the left and one margin plus the arrow height down, at least
    // 1 x 1 in size. The chrome frame extends one margin past the box on the right and bottom.
    const CGRect box = CGRectMake(margin, margin + arrowHeight(), std::max<CGFloat>(size.width, 1), std::max<CGFloat>(size.height, 1));
    UIView::performWithoutAnimation([&] {
        m_chrome->setFrame(CGRectMake(0, 0, box.maxX() + margin, box.maxY() + margin));
        m_chrome->box()->setFrame(box);
    });
    m_chrome->setArrow(UIPopoverArrowDirectionUp, { CGRectGetMidX(box), margin });
    m_chrome->box()->layoutIfNeeded();
    m_content->endAppearanceTransition();
    UIViewRenderer::renderToImage(*m_chrome, UIScreen::mainScreen().scale());
    // The content is sent through a disappearance and its view is removed, so the next
    // presentation installs it again.
    m_content->beginAppearanceTransition(false, false);
    m_content->endAppearanceTransition();
    if (auto view = m_content->viewIfLoaded())
        view->removeFromSuperview();
}

void UIPopoverController::installContent()
{
    const auto& box = m_chrome->box();
    // The subviews are copied first because removing each one changes the box's subview list.
    for (const auto& subview : std::vector<std::shared_ptr<UIView>>(box->subviews()))
        subview->removeFromSuperview();
    std::shared_ptr<UIColor> fill;
    // The factory's view goes in first so it lies behind the content, and its background colour
    // becomes the fill of the arrow and outline.
    if (m_backgroundFactory) {
        if (auto background = m_backgroundFactory()) {
            fill = background->backgroundColor();
            background->setFrame(box->bounds());
            background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            box->addSubview(background);
        }
    }
    m_chrome->setFillColor(std::move(fill));
    auto contentView = m_content->view();
    contentView->setFrame(box->bounds());
    contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    box->addSubview(contentView);
}

void UIPopoverController::place()
{
    auto anchorView = m_anchorView.lock();
    // Works in window coordinates. Without a chrome view or a live, windowed anchor, nothing
    // moves.
    if (!m_chrome || !anchorView || !anchorView->window())
        return;
    UIWindow* window = anchorView->window();
    const CGRect area = window->bounds();
    const CGRect anchor = anchorView->convertRect_toView(m_anchorRect, nullptr);
    const CGFloat m = screenMargin();
    const CGFloat h = arrowHeight();
    // The top edge respects the larger of the margin and the window's top safe inset.
    const CGFloat top = area.minY() + std::max<CGFloat>(m, window->windowSafeAreaInsets().top);
    const CGFloat bottom = area.maxY() - m;
    const CGFloat left = area.minX() + m;
    const CGFloat right = area.maxX() - m;
    const CGSize wanted = popoverContentSize();

    struct Option {
        UIPopoverArrowDirection direction;
        CGFloat room; // along the arrow's axis
        CGFloat across; // the other axis
    };
    // room is the free length on the box's side of the anchor: an Up arrow puts the box below the
    // anchor, so its room runs from the anchor's bottom plus the arrow down to the bottom edge.
    const std::array<Option, 4> options { {
        { UIPopoverArrowDirectionUp, bottom - (anchor.maxY() + h), right - left },
        { UIPopoverArrowDirectionDown, anchor.minY() - h - top, right - left },
        { UIPopoverArrowDirectionLeft, right - (anchor.maxX() + h), bottom - top },
        { UIPopoverArrowDirectionRight, anchor.minX() - h - left, bottom - top },
    } };
    // For left and right arrows the sizes are swapped, so height always means the length along the
    // arrow's axis.
    auto need = [&](const Option& o) {
        const bool vertical = o.direction == UIPopoverArrowDirectionUp || o.direction == UIPopoverArrowDirectionDown;
        return vertical ? CGSize { wanted.width, wanted.height } : CGSize { wanted.height, wanted.width };
    };
    const Option* chosen = nullptr;
    // The first permitted direction that fits whole wins, checked in the order Up, Down, Left,
    // Right.
    for (const auto& option : options) {
        if (!(m_permitted & option.direction))
            continue;
        const CGSize n = need(option);
        if (n.height <= option.room && n.width <= option.across) {
            chosen = &option;
            break;
        }
    }
    // When none fits, the permitted direction with the most room is taken; a direction is always
    // chosen because m_permitted keeps at least one direction bit.
    if (!chosen) {
        for (const auto& option : options) {
            if ((m_permitted & option.direction) && (!chosen || option.room > chosen->room))
                chosen = &option;
        }
    }
    const bool vertical =
        chosen->direction == UIPopoverArrowDirectionUp || chosen->direction == UIPopoverArrowDirectionDown;
    CGSize size = wanted;
    if (vertical) {
        // The box shrinks to the room and the space across it; a negative room gives a length of
        // 0.
        size.height = std::max<CGFloat>(0, std::min(size.height, chosen->room));
        size.width = std::min(size.width, chosen->across);
    } else {
        size.width = std::max<CGFloat>(0, std::min(size.width, chosen->room));
        size.height = std::min(size.height, chosen->across);
    }
    auto clampTo = [](CGFloat value, CGFloat low, CGFloat high) { return std::max(low, std::min(value, high)); };
    CGRect box {};
    CGPoint tip {};
    // The arrow's base stays on the straight part of its side, clear of the rounded corners.
    const CGFloat inset = h + cornerRadius();
    switch (chosen->direction) {
    case UIPopoverArrowDirectionUp:
        // Example: an anchor centred at x 100, a box 300 wide and a left edge of 10 put the box at
        // x 10, while the tip stays at 100 if it lies at least one inset inside the box.
        box = CGRectMake(clampTo(CGRectGetMidX(anchor) - size.width / 2, left, right - size.width), anchor.maxY() + h, size.width,
                         size.height);
        tip = { clampTo(CGRectGetMidX(anchor), box.minX() + inset, box.maxX() - inset), anchor.maxY() };
        break;
    case UIPopoverArrowDirectionDown:
        box = CGRectMake(clampTo(CGRectGetMidX(anchor) - size.width / 2, left, right - size.width),
                         anchor.minY() - h - size.height, size.width, size.height);
        tip = { clampTo(CGRectGetMidX(anchor), box.minX() + inset, box.maxX() - inset), anchor.minY() };
        break;
    case UIPopoverArrowDirectionLeft:
        box = CGRectMake(anchor.maxX() + h, clampTo(CGRectGetMidY(anchor) - size.height / 2, top, bottom - size.height),
                         size.width, size.height);
        tip = { anchor.maxX(), clampTo(CGRectGetMidY(anchor), box.minY() + inset, box.maxY() - inset) };
        break;
    default:
        box = CGRectMake(anchor.minX() - h - size.width,
                         clampTo(CGRectGetMidY(anchor) - size.height / 2, top, bottom - size.height), size.width, size.height);
        tip = { anchor.minX(), clampTo(CGRectGetMidY(anchor), box.minY() + inset, box.maxY() - inset) };
        break;
    }
    // The chosen direction and box are stored for later queries.
    m_arrowDirection = chosen->direction;
    m_boxFrame = box;
    UIView::performWithoutAnimation([&] {
        // The chrome always covers the whole window bounds so that it can catch taps anywhere
        // outside the box.
        m_chrome->setFrame(area);
        m_chrome->box()->setFrame(box);
    });
    m_chrome->setArrow(chosen->direction, tip);
    m_chrome->box()->layoutIfNeeded();
}

void UIPopoverController::dismissPopoverAnimated(bool animated)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!m_visible)
        return;
    // m_visible is cleared before dismissing, so handlers that run during the dismissal see the
    // popover as already hidden. The cleanup itself waits for presentationEnded.
    m_visible = false;
    auto presenter = m_presenter.lock();
    if (presenter && presenter->m_presented == m_content)
        presenter->dismissPresented(animated, nullptr);
}

void UIPopoverController::tappedOutside()
{
    if (!m_visible)
        return;
    // Holds the popover alive through the delegate call and the dismissal, either of which may
    // release its last other owner.
    const auto keep = shared_from_this();
    if (auto delegate = m_delegate.lock(); delegate && !delegate->popoverControllerShouldDismissPopover(*this))
        return;
    // The flag marks this as a user dismissal, so presentationEnded will notify the delegate.
    m_dismissingByUser = true;
    dismissPopoverAnimated(true);
}

void UIPopoverController::presentationEnded()
{
    const auto keep = shared_from_this();
    // Clears every link between the content and this popover, so a later presentation of the same
    // content starts clean.
    m_visible = false;
    if (m_content) {
        m_content->m_preferredContentSizeHandler = nullptr;
        m_content->m_presentationEndedHandler = nullptr;
        m_content->m_userDismissalHandler = nullptr;
        m_content->m_presentationView.reset();
    }
    m_presenter.reset();
    const bool byUser = m_dismissingByUser;
    // The flag is cleared before the delegate runs, so a re-presentation from inside the callback
    // starts afresh.
    m_dismissingByUser = false;
    if (byUser) {
        if (auto delegate = m_delegate.lock())
            delegate->popoverControllerDidDismissPopover(*this);
    }
}

} // namespace platform
