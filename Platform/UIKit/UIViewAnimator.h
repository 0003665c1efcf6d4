#pragma once

#include "UIView.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class CADisplayLink;

// The view properties that animate.
enum class UIViewAnimatedProperty { Center, BoundsOrigin, BoundsSize, Transform, Alpha, BackgroundColor };
inline constexpr size_t UIViewAnimatedPropertyCount = 6;

// One value of an animated property: a point or size (2 numbers), a transform (6: a, b, c, d, tx,
// ty), an alpha (1) or a colour (red, green, blue, alpha; `none` for an absent colour).
struct UIViewAnimatedValue {
    std::array<double, 6> v {};
    bool none = false;
    bool operator==(const UIViewAnimatedValue&) const = default;
};

// Conversions between property values and animated values.
inline UIViewAnimatedValue animatedValueOfPoint(CGPoint p) { return { { p.x, p.y } }; }
inline UIViewAnimatedValue animatedValueOfSize(CGSize s) { return { { s.width, s.height } }; }
inline UIViewAnimatedValue animatedValueOfTransform(const CGAffineTransform& t)
{
    return { { t.a, t.b, t.c, t.d, t.tx, t.ty } };
}
inline UIViewAnimatedValue animatedValueOfAlpha(CGFloat alpha) { return { { alpha } }; }
UIViewAnimatedValue animatedValueOfColor(const std::shared_ptr<UIColor>& color);
inline CGPoint pointOfAnimatedValue(const UIViewAnimatedValue& v) { return { v.v[0], v.v[1] }; }
inline CGSize sizeOfAnimatedValue(const UIViewAnimatedValue& v) { return { v.v[0], v.v[1] }; }
inline CGAffineTransform transformOfAnimatedValue(const UIViewAnimatedValue& v)
{
    return { v.v[0], v.v[1], v.v[2], v.v[3], v.v[4], v.v[5] };
}
std::shared_ptr<UIColor> colorOfAnimatedValue(const UIViewAnimatedValue& v);

// The value a fraction p of the way (p may leave 0..1 for springs): transforms through their
// rotation, scales, shear and translation, so that a turn stays a turn midway; colours through
// straight components, an absent colour counting as the other one fully transparent.
UIViewAnimatedValue interpolateAnimatedValue(UIViewAnimatedProperty property, const UIViewAnimatedValue& from,
                                             const UIViewAnimatedValue& to, double p);

// When and how one animation block's changes move.
struct UIViewAnimationTiming {
    double duration = 0;
    double delay = 0;
    UIViewAnimationOptions options = 0;
    bool spring = false;
    double dampingRatio = 1;
    double velocity = 0;

    // The eased progress (0 at the start, 1 at the end) `elapsed` seconds after the begin;
    // autoreversing and repeating animations go back and forth.
    double progress(double elapsed) const;
    // The whole length of one run (twice the duration when it autoreverses); infinite when it repeats.
    double totalDuration() const;
};

// One animate call: its completion runs once every property animation it made has ended (true)
// or once they are all gone and one was cut short (false).
struct UIViewAnimationGroup {
    std::function<void(bool)> completion;
    uint64_t sequence = 0;
    double endTime = 0; // clock uptime
    int live = 0; // property animations of the group still installed on views
    bool cut = false;
    bool completed = false;
    bool allowsUserInteraction = false;
};

struct UIViewPropertyAnimation {
    std::shared_ptr<UIViewAnimationGroup> group;
    UIViewAnimationTiming timing;
    double begin = 0; // clock uptime after the delay
    UIViewAnimatedValue from;
    UIViewAnimatedValue to;
};

// A cross-dissolve from a picture of the view's old appearance.
struct UIViewTransition {
    UIViewPropertyAnimation animation;
    std::shared_ptr<Image> snapshot;
};

// What a view shows of its animated properties at one moment.
struct UIViewPresentationSnapshot {
    std::array<UIViewAnimatedValue, UIViewAnimatedPropertyCount> values;
    double transitionOpacity = 0;
    bool operator==(const UIViewPresentationSnapshot&) const = default;
};

// The animations installed on one view: one per property at most, plus a transition.
struct UIView::AnimationState {
    std::array<std::optional<UIViewPropertyAnimation>, UIViewAnimatedPropertyCount> properties;
    std::optional<UIViewTransition> transition;
    // The subtree's area on screen and what the view showed at the last frame; a frame damages
    // the old and the new area when what it shows has changed.
    CGRect lastDamage = CGRectNull;
    UIViewPresentationSnapshot lastShown;

    bool empty() const;
};

// The engine behind UIView's animation operations. Animation blocks record the property
// changes their views make (the setters report them); each change becomes a property animation
// from what is on screen to the new model value, evaluated against the run loop's clock whenever
// a presentation value is read. A display link runs while animations or completions are pending:
// each frame damages the animated views' areas, ends the animations that are over and calls the
// completions that are due, in the order of their end times. Main thread only.
class UIViewAnimator {
public:
    static UIViewAnimator& shared();

    void animate(const UIViewAnimationTiming& timing, const std::function<void()>& animations,
                 std::function<void(bool)> completion);
    void transition(UIView& view, const UIViewAnimationTiming& timing, const std::function<void()>& animations,
                    std::function<void(bool)> completion);
    void performWithoutAnimation(const std::function<void()>& actions);
    bool areAnimationsEnabled() const { return m_enabled; }
    void setAnimationsEnabled(bool enabled) { m_enabled = enabled; }

    // Whether a property change made now animates (inside an animation block, with animations
    // on); the setters then leave the damage to the animation's frames.
    bool changesAnimate() const;
    // From the setters: the model value changed from `from` to `to`.
    void propertyDidChange(UIView& view, UIViewAnimatedProperty property, const UIViewAnimatedValue& from,
                           const UIViewAnimatedValue& to);
    // The animated value now, when the property animates.
    std::optional<UIViewAnimatedValue> presentationValue(const UIView& view, UIViewAnimatedProperty property) const;
    // The transition picture and its opacity now, when one runs.
    std::shared_ptr<Image> transitionSnapshot(const UIView& view, double& opacity) const;

    // Ends the view's animations; `cut` tells their groups they did not finish.
    void removeAllAnimations(UIView& view, bool cut);
    // Whether hit testing skips the view: it animates without allowUserInteraction.
    bool blocksInteraction(const UIView& view) const;
    // Damages the animated views' areas for a frame drawn now (the window calls it before drawing).
    void damageForFrame();

    static double now();

    UIViewAnimator(const UIViewAnimator&) = delete;
    UIViewAnimator& operator=(const UIViewAnimator&) = delete;

private:
    UIViewAnimator() = default;

    struct Context {
        UIViewAnimationTiming timing;
        std::shared_ptr<UIViewAnimationGroup> group;
        double begin = 0;
    };

    void frame();
    void install(UIView& view, UIViewPropertyAnimation animation, std::optional<UIViewPropertyAnimation>& slot);
    void endAnimation(UIViewPropertyAnimation& animation, bool cut);
    void watch(UIView& view);
    UIViewPresentationSnapshot snapshot(const UIView& view) const;
    void startLink();
    void completeDueGroups(double now);

    std::vector<Context> m_contexts;
    std::vector<UIView*> m_views; // views with animations; each removes itself as it goes
    std::vector<std::shared_ptr<UIViewAnimationGroup>> m_groups; // waiting for their completion
    std::shared_ptr<CADisplayLink> m_link;
    uint64_t m_nextSequence = 0;
    int m_disabledDepth = 0;
    bool m_enabled = true;
};

} // namespace platform
