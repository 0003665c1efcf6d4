#pragma once

#include "CGGeometry.h"
#include "UIKitForward.h"
#include "UIResponder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace platform {

// How a view's content is fitted into its bounds when the two differ (image views use it; for a
// plain view only Redraw matters, and every view here redraws anyway).
enum class UIViewContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

// Which of a view's margins and sizes follow its superview's size (bits, as the platform has them).
using UIViewAutoresizing = unsigned;
inline constexpr UIViewAutoresizing UIViewAutoresizingNone = 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleLeftMargin = 1 << 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleWidth = 1 << 1;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleRightMargin = 1 << 2;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleTopMargin = 1 << 3;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleHeight = 1 << 4;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleBottomMargin = 1 << 5;

// Options of view animations (bits and curve values as the platform has them).
using UIViewAnimationOptions = uint64_t;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionLayoutSubviews = 1 << 0;
// Touches reach the animated views while they move (otherwise hit testing skips them).
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAllowUserInteraction = 1 << 1;
// Start from what is on screen and cut short an animation of the same property (its completion
// is told finished = false).
inline constexpr UIViewAnimationOptions UIViewAnimationOptionBeginFromCurrentState = 1 << 2;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionRepeat = 1 << 3;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAutoreverse = 1 << 4;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseInOut = 0 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseIn = 1 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseOut = 2 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveLinear = 3 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionNone = 0 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionCrossDissolve = 5 << 20;

// A view's sizes that mean "no size of its own".
inline constexpr CGFloat UIViewNoIntrinsicMetric = -1;

// What a view's constraints pin: edges, centres and sizes of a view or of its safe area.
enum class NSLayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
};

// One end of a constraint: an attribute of a view, or of the view's safe area (the view's bounds
// less its safe-area insets). Made by the view's anchor operations; constraints are made from
// anchors (see NSLayoutConstraint.h).
struct NSLayoutAnchor {
    std::weak_ptr<UIView> view;
    NSLayoutAttribute attribute = NSLayoutAttribute::NotAnAttribute;
    bool safeArea = false;

    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutAnchor& other) const;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor_constant(const NSLayoutAnchor& other,
                                                                         CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToAnchor_constant(const NSLayoutAnchor& other,
                                                                                      CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToAnchor_constant(const NSLayoutAnchor& other,
                                                                                   CGFloat constant) const;
    // For the width and height anchors: a fixed size, a minimum, a maximum.
    std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToConstant(CGFloat constant) const;
};

// The safe area of a view as something to pin to (the platform's layout guide).
struct UILayoutGuide {
    std::weak_ptr<UIView> owningView;

    NSLayoutAnchor leftAnchor() const { return { owningView, NSLayoutAttribute::Left, true }; }
    NSLayoutAnchor rightAnchor() const { return { owningView, NSLayoutAttribute::Right, true }; }
    NSLayoutAnchor leadingAnchor() const { return { owningView, NSLayoutAttribute::Leading, true }; }
    NSLayoutAnchor trailingAnchor() const { return { owningView, NSLayoutAttribute::Trailing, true }; }
    NSLayoutAnchor topAnchor() const { return { owningView, NSLayoutAttribute::Top, true }; }
    NSLayoutAnchor bottomAnchor() const { return { owningView, NSLayoutAttribute::Bottom, true }; }
    NSLayoutAnchor widthAnchor() const { return { owningView, NSLayoutAttribute::Width, true }; }
    NSLayoutAnchor heightAnchor() const { return { owningView, NSLayoutAttribute::Height, true }; }
    NSLayoutAnchor centerXAnchor() const { return { owningView, NSLayoutAttribute::CenterX, true }; }
    NSLayoutAnchor centerYAnchor() const { return { owningView, NSLayoutAttribute::CenterY, true }; }
};

// A rectangle of the screen's content and the tree that draws it: geometry, appearance, the
// subview tree, layout, hit testing, drawing with cairo and animations. Every screen of the
// program is a tree of views in a window; the window draws the tree into its backing at the
// screen's scale, redrawing only what was damaged (UIWindow.h). Main thread only.
//
// Geometry as on the platform: `bounds` is the view's own coordinate system (its origin is the
// scroll offset), `center` is where the bounds' middle sits in the superview, and `transform`
// turns the view about that centre; `frame` is derived from the three (with a transform other
// than identity it is the bounding box, and setting it is not meaningful).
//
// Animations: inside an animation block, setting the frame, bounds, centre, transform, alpha or
// background colour animates it: the value read back is the end value at once, while the window
// draws the presentation value, interpolated on the main run loop's display link against the run
// loop's clock. Hit testing uses the end values.
//
// Subclasses: override drawRect, layoutSubviews, sizeThatFits, hitTest_withEvent,
// pointInside_withEvent, the touch callbacks and the move hooks; make instances with a static
// factory of their own that calls the protected constructor.
class UIView : public UIResponder {
public:
    static std::shared_ptr<UIView> initWithFrame(CGRect frame);
    static std::shared_ptr<UIView> init() { return initWithFrame(CGRectZero); }
    ~UIView() override;

    // Geometry (model values).
    CGRect frame() const;
    virtual void setFrame(CGRect frame);
    CGRect bounds() const { return m_bounds; }
    virtual void setBounds(CGRect bounds);
    CGPoint center() const { return m_center; }
    void setCenter(CGPoint center);
    CGAffineTransform transform() const { return m_transform; }
    void setTransform(const CGAffineTransform& transform);

    // Appearance.
    CGFloat alpha() const { return m_alpha; }
    void setAlpha(CGFloat alpha);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // A promise that the view fills its bounds with opaque pixels; the renderer does not rely on it.
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }
    // Whether drawRect, as the view stands, paints every pixel of its bounds opaque. Unlike
    // isOpaque, which views claim by default, the renderer relies on this: an earlier sibling
    // lying wholly under such a view is not drawn (a movie over its poster). False by default.
    virtual bool drawsEveryPixelOpaque() const { return false; }
    // What the view shows, in words, for a view whose content carries no text of its own (a
    // thumbnail): what the window's text report lists it by. Empty by default.
    const std::string& accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(std::string label) { m_accessibilityLabel = std::move(label); }
    // Null is clear (nothing is filled).
    std::shared_ptr<UIColor> backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(std::shared_ptr<UIColor> color);
    // The view's own tint colour or, when it has none, its superview's, up to a default blue.
    std::shared_ptr<UIColor> tintColor() const;
    void setTintColor(std::shared_ptr<UIColor> color);
    // Called on the view and every descendant that inherits it when the effective tint changes,
    // also when a view moves to a superview with another tint.
    virtual void tintColorDidChange();
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips);
    // The layer's rounded corners: the background is filled, and with clipsToBounds the subviews
    // clipped, inside a rectangle with corners of this radius (points; 0 is square).
    CGFloat cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(CGFloat radius);
    // The layer's soft black shadow, drawn behind the view's bounds (rounded as the corners are),
    // blurred over `radius` points and moved by `offset`; an opacity of 0 draws none.
    struct Shadow {
        CGFloat opacity = 0;
        CGFloat radius = 3;
        CGSize offset { 0, -3 };
    };
    const Shadow& shadow() const { return m_shadow; }
    void setShadow(const Shadow& shadow);
    UIViewContentMode contentMode() const { return m_contentMode; }
    void setContentMode(UIViewContentMode mode);

    // Touches.
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { m_userInteractionEnabled = enabled; }
    bool isMultipleTouchEnabled() const { return m_multipleTouchEnabled; }
    void setMultipleTouchEnabled(bool enabled) { m_multipleTouchEnabled = enabled; }
    bool isExclusiveTouch() const { return m_exclusiveTouch; }
    void setExclusiveTouch(bool exclusive) { m_exclusiveTouch = exclusive; }

    int64_t tag() const { return m_tag; }
    void setTag(int64_t tag) { m_tag = tag; }
    // The view itself or the first descendant (depth first, subviews in order) with the tag.
    std::shared_ptr<UIView> viewWithTag(int64_t tag);

    // The tree. A view owns its subviews; superview and window are back pointers that are
    // cleared when the view leaves. Adding a view that is already elsewhere moves it. A view
    // cannot be added to itself or below itself: that is refused with one log line.
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return m_subviews; }
    UIView* superview() const { return m_superview; }
    UIWindow* window() const { return m_window; }
    void addSubview(const std::shared_ptr<UIView>& view);
    // An index past the end appends.
    void insertSubview_atIndex(const std::shared_ptr<UIView>& view, size_t index);
    // A sibling that is not a subview of this view appends (the platform's behaviour).
    void insertSubview_belowSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling);
    void insertSubview_aboveSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    void sendSubviewToBack(const std::shared_ptr<UIView>& view);
    void exchangeSubviewAtIndex_withSubviewAtIndex(size_t index1, size_t index2);
    // True for the view itself and for its descendants.
    bool isDescendantOfView(const UIView* view) const;

    // Hooks of the tree (nothing by default). The window hooks run for every view of a subtree
    // that enters or leaves a window.
    virtual void willMoveToSuperview(UIView* newSuperview);
    virtual void didMoveToSuperview();
    virtual void willMoveToWindow(UIWindow* newWindow);
    virtual void didMoveToWindow();
    virtual void didAddSubview(UIView* subview);
    virtual void willRemoveSubview(UIView* subview);

    // Layout. setNeedsLayout marks the view; the next layout pass (the window's, before it draws,
    // or layoutIfNeeded) lays out marked views top-down: safe-area insets, the subviews'
    // constraints, then layoutSubviews, then the subviews. A bounds size change marks the view
    // and resizes autoresizing subviews.
    virtual void layoutSubviews();
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    // Lays out the marked views of this view's subtree now (the marked ancestors first, as the
    // platform does, so that this view's own frame is settled).
    void layoutIfNeeded();
    // The size that fits the given size best; the view's current size by default.
    virtual CGSize sizeThatFits(CGSize size) const;
    // Resizes the view to sizeThatFits(its current size), keeping its origin.
    void sizeToFit();
    // The view's natural size, UIViewNoIntrinsicMetric where it has none (the default).
    virtual CGSize intrinsicContentSize() const;

    UIViewAutoresizing autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(UIViewAutoresizing mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool autoresizes) { m_autoresizesSubviews = autoresizes; }

    // The part of the view that bars and the status bar do not cover, as insets from its bounds:
    // the window's (the status bar), passed down the tree, clipped to each view, plus what view
    // controllers add (additionalSafeAreaInsets).
    UIEdgeInsets safeAreaInsets() const;
    // Called during layout when the view's insets have changed (nothing by default).
    virtual void safeAreaInsetsDidChange();

    // Constraints. A constraint is active on its first view; active constraints of a view are
    // resolved when its superview lays out, after the superview's own frame is settled. A view
    // with constraints does not autoresize.
    NSLayoutAnchor leftAnchor() { return anchor(NSLayoutAttribute::Left); }
    NSLayoutAnchor rightAnchor() { return anchor(NSLayoutAttribute::Right); }
    NSLayoutAnchor leadingAnchor() { return anchor(NSLayoutAttribute::Leading); }
    NSLayoutAnchor trailingAnchor() { return anchor(NSLayoutAttribute::Trailing); }
    NSLayoutAnchor topAnchor() { return anchor(NSLayoutAttribute::Top); }
    NSLayoutAnchor bottomAnchor() { return anchor(NSLayoutAttribute::Bottom); }
    NSLayoutAnchor widthAnchor() { return anchor(NSLayoutAttribute::Width); }
    NSLayoutAnchor heightAnchor() { return anchor(NSLayoutAttribute::Height); }
    NSLayoutAnchor centerXAnchor() { return anchor(NSLayoutAttribute::CenterX); }
    NSLayoutAnchor centerYAnchor() { return anchor(NSLayoutAttribute::CenterY); }
    UILayoutGuide safeAreaLayoutGuide() { return { weakView() }; }
    bool translatesAutoresizingMaskIntoConstraints() const { return m_translatesAutoresizingMask; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { m_translatesAutoresizingMask = translates; }
    // The active constraints whose first view is this view.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return m_constraints; }

    // Coordinates. A null view is the window's coordinate system (a view outside any window:
    // the coordinates of its top-most ancestor). Conversions go through every transform, bounds
    // origin and centre on the way; between windows, through screen coordinates.
    CGPoint convertPoint_toView(CGPoint point, const UIView* view) const;
    CGPoint convertPoint_fromView(CGPoint point, const UIView* view) const;
    // Rectangles: the bounding box of the converted corners.
    CGRect convertRect_toView(CGRect rect, const UIView* view) const;
    CGRect convertRect_fromView(CGRect rect, const UIView* view) const;

    // Hit testing, as the platform: a hidden view, one with alpha below 0.01, one with user
    // interaction off, or one whose pointInside_withEvent says no, yields nothing (and neither do
    // its subviews); otherwise the subviews are asked front to back (each with the point in its
    // own coordinates) and the first answer wins, else the view itself. Clipping plays no part:
    // a subview's point outside its superview's bounds is already refused by that superview.
    // Overrides must not change the tree while hit testing (as on the platform).
    virtual std::shared_ptr<UIView> hitTest_withEvent(CGPoint point, UIEvent* event);
    // Whether the point (in the view's coordinates) is inside its bounds.
    virtual bool pointInside_withEvent(CGPoint point, UIEvent* event);

    // A view's controller when it is that controller's view, then its superview.
    UIResponder* nextResponder() const override;
    // Asks the first responder in this subtree to resign (forced: even if it would refuse).
    bool endEditing(bool force);

    // Gesture recognisers attached to this view; a recogniser belongs to one view at a time.
    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return m_gestureRecognizers; }

    // Drawing. drawRect draws the view's content with cairo in its own coordinates (points: the
    // renderer has applied the scale and the transforms of the view and its ancestors, filled
    // the background colour and clipped to the bounds and to `rect`, the part to draw). The
    // default draws nothing. A view draws whenever the window redraws an area it covers, so
    // drawRect must draw the same pixels for the same state.
    virtual void drawRect(cairo_t* cr, CGRect rect);
    // Marks the whole view, or a rectangle of it (view coordinates), to be redrawn in the
    // window's next frame.
    void setNeedsDisplay();
    void setNeedsDisplayInRect(CGRect rect);

    // Content drawn elsewhere (the canvas's GL framebuffer). Headless, the window draws the
    // provider's image scaled to the view's bounds in place of drawRect; a desktop host that
    // composites the content itself asks the window to leave that area clear (UIWindow.h).
    // The provider is called on the main thread while the window draws; an empty function ends
    // external content.
    using ExternalContentProvider = std::function<std::shared_ptr<Image>()>;
    void setExternalContentProvider(ExternalContentProvider provider);
    bool hasExternalContent() const { return static_cast<bool>(m_externalContentProvider); }
    const ExternalContentProvider& externalContentProvider() const { return m_externalContentProvider; }
    // The external content changed (the canvas presented a frame). Where a host composites it,
    // nothing of the window's cairo backing changed: the window only asks its host for a frame.
    // Headless, where the window draws the content itself, the view is damaged as by
    // setNeedsDisplay.
    void setExternalContentNeedsDisplay();

    // Draws the view and its subtree into a cairo context whose user space is the view's bounds
    // in points (origin at the bounds' top left), presentation values, with the view's own
    // transform and alpha left out (as the platform's renderInContext).
    void renderInContext(cairo_t* cr);
    // The view and its subtree as an image of its bounds at a scale (0: the main screen's),
    // premultiplied RGBA, transparent where nothing is drawn; in a window or not. Null when the
    // view has no area or the size is beyond what cairo draws.
    std::shared_ptr<Image> renderToImage(double scale = 0);
    // The same, written as a PNG file. False (and one log line) when it cannot be made or written.
    bool renderToPNG(const std::string& path, double scale = 0);

    // Animations. The block's property changes animate; nested blocks take their own timing.
    // The completion runs on the main run loop after the last animated change ends (finished
    // true), or once all were cut short (finished false); with nothing to animate, on the next
    // turn of the loop.
    static void animateWithDuration_animations(double duration, std::function<void()> animations);
    static void animateWithDuration_animations_completion(double duration, std::function<void()> animations,
                                                          std::function<void(bool finished)> completion);
    static void animateWithDuration_delay_options_animations_completion(double duration, double delay,
                                                                        UIViewAnimationOptions options,
                                                                        std::function<void()> animations,
                                                                        std::function<void(bool finished)> completion);
    // A spring: damping ratio (1 comes to rest without overshoot, less oscillates) and initial
    // velocity (distances per second, 1 being the whole change); it rests at the target at the
    // end of the duration.
    static void animateWithDuration_delay_usingSpringWithDamping_initialSpringVelocity_options_animations_completion(
        double duration, double delay, double dampingRatio, double velocity, UIViewAnimationOptions options,
        std::function<void()> animations, std::function<void(bool finished)> completion);
    // Runs the block with animations switched off (its changes take effect at once).
    static void performWithoutAnimation(const std::function<void()>& actions);
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);
    // The block's changes take effect at once and the view cross-dissolves from its old
    // appearance (option UIViewAnimationOptionTransitionCrossDissolve; other transitions too).
    static void transitionWithView_duration_options_animations_completion(const std::shared_ptr<UIView>& view,
                                                                           double duration,
                                                                           UIViewAnimationOptions options,
                                                                           std::function<void()> animations,
                                                                           std::function<void(bool finished)> completion);

    // Ends every animation of this view at once (the model values stay); their completions are
    // told finished = false.
    void removeAllAnimations();
    bool hasAnimations() const;

    // What is on screen now: the model values, or the animated ones while animations run.
    CGPoint presentationCenter() const;
    CGRect presentationBounds() const;
    CGAffineTransform presentationTransform() const;
    CGRect presentationFrame() const;
    CGFloat presentationAlpha() const;
    std::shared_ptr<UIColor> presentationBackgroundColor() const;

protected:
    explicit UIView(CGRect frame);

    // The controller whose view this is (set by UIViewController).
    UIViewController* viewControllerForView() const { return m_viewController; }

private:
    friend class UIViewController;
    friend class UIWindow;
    friend class NSLayoutConstraint;
    friend class UIViewRenderer;
    friend class UIViewAnimator;
    friend class UIViewGeometry;

    struct AnimationState;

    NSLayoutAnchor anchor(NSLayoutAttribute attribute) { return { weakView(), attribute, false }; }
    std::weak_ptr<UIView> weakView();
    std::shared_ptr<UIView> sharedView();

    void insertSubviewAt(const std::shared_ptr<UIView>& view, size_t index);
    bool refuseAsSubview(const UIView* view) const;
    void detachFromSuperview(bool notify);
    void moveToWindow(UIWindow* window);
    void propagateTintChange();
    void applyBoundsSizeChange(CGSize oldSize);
    void autoresize(CGSize oldSuperSize, CGSize newSuperSize);
    void layoutSubtreeIfNeeded();
    void layoutOwnSubviews();
    void markAncestorsForLayout();
    UIEdgeInsets computeSafeAreaInsets() const;
    CGRect safeAreaRect() const;
    void moveSubtreeToWindow(UIWindow* window);
    void notifyWillMoveToWindow(UIWindow* window);
    void notifyDidMoveToWindow();

    // Damage: the subtree's area on screen (window points, presentation values), added to the
    // window's damage list.
    void damageSubtree();
    CGRect subtreeRectInWindow() const;
    // Runs `change` (which tells the animator of the properties it changes), damaging the area the
    // subtree covers before and after unless the change animates: an animation damages as it runs.
    // Used in UIView.cpp only.
    template <typename Change>
    void changeAnimatable(Change&& change);

    CGRect m_bounds {};
    CGPoint m_center {};
    CGAffineTransform m_transform = CGAffineTransformIdentity;
    CGFloat m_alpha = 1;
    bool m_hidden = false;
    bool m_opaque = true;
    bool m_clipsToBounds = false;
    CGFloat m_cornerRadius = 0;
    Shadow m_shadow;
    bool m_userInteractionEnabled = true;
    bool m_multipleTouchEnabled = false;
    bool m_exclusiveTouch = false;
    bool m_needsLayout = true;
    bool m_autoresizesSubviews = true;
    bool m_translatesAutoresizingMask = true;
    bool m_subtreeNeedsLayout = false;
    UIViewContentMode m_contentMode = UIViewContentMode::ScaleToFill;
    UIViewAutoresizing m_autoresizingMask = UIViewAutoresizingNone;
    int64_t m_tag = 0;
    std::shared_ptr<UIColor> m_backgroundColor;
    std::shared_ptr<UIColor> m_tintColor;
    std::string m_accessibilityLabel;
    UIEdgeInsets m_lastSafeAreaInsets {};

    std::vector<std::shared_ptr<UIView>> m_subviews;
    UIView* m_superview = nullptr;
    UIWindow* m_window = nullptr;
    UIViewController* m_viewController = nullptr;

    std::vector<std::shared_ptr<NSLayoutConstraint>> m_constraints;
    std::vector<std::shared_ptr<UIGestureRecognizer>> m_gestureRecognizers;
    ExternalContentProvider m_externalContentProvider;
    std::unique_ptr<AnimationState> m_animation;
};

// For a view that keeps a subview in a slot of its own (a header, a background, an accessory):
// puts `view` in the slot, the old one leaving its superview, and adds the new one with `place`.
// False, and nothing done, when the view is already there.
template <typename Place>
bool replaceSubviewInSlot(std::shared_ptr<UIView>& slot, std::shared_ptr<UIView> view, Place&& place)
{
    if (view == slot)
        return false;
    if (slot)
        slot->removeFromSuperview();
    slot = std::move(view);
    if (slot)
        place(slot);
    return true;
}

} // namespace platform
