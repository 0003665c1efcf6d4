/*
 * Animates view properties between two values over time, and dissolves a rendered snapshot of a
 * view away for transitions. animate() pushes a timing context and runs the caller's block; each
 * property change reported through propertyDidChange during it installs a per-view, per-property
 * animation tied to one group, whose live count tracks its unfinished animations. A display link
 * calls frame() on each tick: it damages the window areas of views whose shown values changed,
 * ends animations whose time is over, then runs completions of groups that are due. Presentation
 * values come from interpolating each slot's endpoints by the timing's curve or spring progress.
 * m_contexts, m_disabledDepth, m_views and m_groups are shared state that every entry point reads
 * or changes.
 */
#include "UIViewAnimator.h"

#include "CADisplayLink.h"
#include "Clock.h"
#include "RunLoop.h"
#include "UIColor.h"
#include "UIKitMainThread.h"
#include "UIWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace platform {

namespace {

// Frames land on the display link's grid of 1/60 s, which floating-point sums miss by an ulp or
// two; an end this close counts as reached.
constexpr double timeEpsilon = 1e-9;

// A cubic Bézier timing curve from (0, 0) to (1, 1) with control points (x1, y1), (x2, y2).
double bezierProgress(double t, double x1, double y1, double x2, double y2)
{
    // One coordinate of the curve at parameter s; the end points are 0 and 1, so only the two
    // inner control values are passed.
    auto coordinate = [](double s, double p1, double p2) {
        double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // d/ds of coordinate, used as the Newton slope for the x coordinate.
    auto derivative = [](double s, double p1, double p2) {
        double u = 1 - s;
        return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
    };
    // Newton first; bisection when the slope is too flat to trust.
    double s = t;
    // At most 8 Newton steps from s = t; as soon as x(s) is within 1e-7 of t, y at that s is the
    // answer.
    for (int i = 0; i < 8; ++i) {
        double error = coordinate(s, x1, x2) - t;
        if (std::fabs(error) < 1e-7)
            return coordinate(s, y1, y2);
        double slope = derivative(s, x1, x2);
        if (std::fabs(slope) < 1e-6)
            break;
        s -= error / slope;
    }
    // Bisection keeps x(lo) below t and x(hi) above it, which holds while x rises with s, as it
    // does for every curve picked in curveProgress (x1 and x2 in [0, 1]).
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 40; ++i) {
        double x = coordinate(s, x1, x2);
        if (std::fabs(x - t) < 1e-7)
            break;
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    // After 40 halvings the bracket is about 1e-12 wide, so s is exact enough even without meeting
    // the 1e-7 test.
    return coordinate(s, y1, y2);
}

double curveProgress(UIViewAnimationOptions options, double t)
{
    // Bits 16 to 19 of the options pick the curve; 0 and any value other than 1 to 3 give ease in
    // and out. Example: options 0x20000 give 2, ease out.
    switch ((options >> 16) & 0xf) {
    case 1: // ease in
        return bezierProgress(t, 0.42, 0, 1, 1);
    case 2: // ease out
        return bezierProgress(t, 0, 0, 0.58, 1);
    case 3: // linear
        return t;
    default: // ease in and out
        return bezierProgress(t, 0.42, 0, 0.58, 1);
    }
}

// A damped spring from 0 to 1 that starts with the given velocity (distances per second) and is
// at rest at 1 (within 0.1 %) when the duration ends.
double springProgress(double elapsed, double duration, double dampingRatio, double velocity)
{
    // A damping ratio that is not finite becomes 1, and any value is held to [0.05, 1], so ratios
    // above 1 behave as critically damped.
    double zeta = std::clamp(std::isfinite(dampingRatio) ? dampingRatio : 1.0, 0.05, 1.0);
    double v0 = std::isfinite(velocity) ? velocity : 0.0;
    if (zeta >= 1) {
        // Critically damped: e^(-wD) (1 + wD) = 0.001 at wD = 9.23.
        double w = 9.23 / duration;
        // At elapsed 0 this is 1 - 1 = 0 with slope w - (w - v0) = v0; with v0 = 0 at the end, 1 -
        // e^-9.23 x 10.23 is about 0.999.
        return 1 - std::exp(-w * elapsed) * (1 + (w - v0) * elapsed);
    }
    // zeta w duration = ln 1000, so the envelope is 1/1000 at the end. Example: zeta 0.5 over 1 s
    // gives w = 13.8 and wd = 11.96.
    double w = std::log(1000.0) / (zeta * duration);
    double wd = w * std::sqrt(1 - zeta * zeta);
    double envelope = std::exp(-zeta * w * elapsed);
    // At elapsed 0 this gives 0 and its slope is v0; the sine term's coefficient makes that slope
    // match.
    return 1 - envelope * (std::cos(wd * elapsed) + ((zeta * w - v0) / wd) * std::sin(wd * elapsed));
}

// A 2x2 matrix split into a rotation angle, two scales and a shear, plus the translation, so each
// part can be mixed on its own.
struct Decomposed {
    double angle, scaleX, shear, scaleY, tx, ty;
};

// t = rotation(angle) x [[scaleX, shear], [0, scaleY]], then the translation.
Decomposed decompose(const UIViewAnimatedValue& value)
{
    // v[0..3] are the matrix entries a, b, c, d with (a, b) as the first column; v[4], v[5] are
    // the translation.
    double a = value.v[0], b = value.v[1], c = value.v[2], d = value.v[3];
    double scaleX = std::hypot(a, b);
    // A zero first column leaves the angle at 0. A mirror lands in a negative scaleY: a = -1, d =
    // 1 gives angle pi, scaleX 1, shear 0, scaleY -1.
    double angle = scaleX > 0 ? std::atan2(b, a) : 0;
    double cs = std::cos(angle), sn = std::sin(angle);
    return { angle, scaleX, cs * c + sn * d, -sn * c + cs * d, value.v[4], value.v[5] };
}

// Inverse of decompose: the first column is the rotated (scaleX, 0), the second the rotated
// (shear, scaleY).
UIViewAnimatedValue recompose(const Decomposed& t)
{
    double cs = std::cos(t.angle), sn = std::sin(t.angle);
    return { { cs * t.scaleX, sn * t.scaleX, cs * t.shear - sn * t.scaleY, sn * t.shear + cs * t.scaleY, t.tx, t.ty } };
}

} // namespace

// Colours use v[0..3] as red, green, blue and alpha; a null colour becomes a value marked none
// with zero components.
UIViewAnimatedValue animatedValueOfColor(const std::shared_ptr<UIColor>& color)
{
    if (!color)
        return { {}, true };
    UIViewAnimatedValue value;
    color->getRed_green_blue_alpha(value.v[0], value.v[1], value.v[2], value.v[3]);
    return value;
}

std::shared_ptr<UIColor> colorOfAnimatedValue(const UIViewAnimatedValue& v)
{
    if (v.none)
        return nullptr;
    return UIColor::colorWithRed_green_blue_alpha(v.v[0], v.v[1], v.v[2], v.v[3]);
}

UIViewAnimatedValue interpolateAnimatedValue(UIViewAnimatedProperty property, const UIViewAnimatedValue& from,
                                             const UIViewAnimatedValue& to, double p)
{
    // p = 0 gives from and p = 1 gives to; spring progress passes 1, so values overshoot.
    auto mix = [p](double x, double y) { return x + (y - x) * p; };
    switch (property) {
    case UIViewAnimatedProperty::Transform: {
        Decomposed f = decompose(from), t = decompose(to);
        // Example: 170 degrees to -170 degrees gives a turn of -340 degrees, moved to +20 degrees.
        double turn = t.angle - f.angle;
        // The short way round, as a rotation by a quarter turn from a half turn would be.
        if (turn > std::numbers::pi)
            turn -= 2 * std::numbers::pi;
        else if (turn < -std::numbers::pi)
            turn += 2 * std::numbers::pi;
        return recompose({ f.angle + turn * p, mix(f.scaleX, t.scaleX), mix(f.shear, t.shear), mix(f.scaleY, t.scaleY),
                           mix(f.tx, t.tx), mix(f.ty, t.ty) });
    }
    // Between none and none nothing changes; a missing end takes the other end's red, green and
    // blue with alpha 0, so only alpha moves. Clamping keeps spring overshoot inside [0, 1].
    case UIViewAnimatedProperty::BackgroundColor: {
        if (from.none && to.none)
            return from;
        UIViewAnimatedValue a = from, b = to;
        if (a.none)
            a = { { b.v[0], b.v[1], b.v[2], 0 } };
        if (b.none)
            b = { { a.v[0], a.v[1], a.v[2], 0 } };
        UIViewAnimatedValue result;
        for (size_t i = 0; i < 4; ++i)
            result.v[i] = std::clamp(mix(a.v[i], b.v[i]), 0.0, 1.0);
        return result;
    }
    // Every other property mixes each component on its own.
    default: {
        UIViewAnimatedValue result;
        for (size_t i = 0; i < result.v.size(); ++i)
            result.v[i] = mix(from.v[i], to.v[i]);
        return result;
    }
    }
}

// Repeating never ends, so such an animation or group finishes only when ended early; autoreverse
// runs the duration twice.
double UIViewAnimationTiming::totalDuration() const
{
    if (options & UIViewAnimationOptionRepeat)
        return std::numeric_limits<double>::infinity();
    return (options & UIViewAnimationOptionAutoreverse) ? 2 * duration : duration;
}

// Example: duration 1 s with autoreverse and no repeat, elapsed 1.5 s: under the total of 2, t
// becomes 2 - 1.5 = 0.5, and the curve at 0.5 is returned; from 2 s on the result is 1.
double UIViewAnimationTiming::progress(double elapsed) const
{
    if (elapsed <= 0)
        return 0;
    // With no duration, any positive elapsed time is already at the end.
    if (duration <= 0)
        return 1;
    double t = elapsed;
    const bool reverses = options & UIViewAnimationOptionAutoreverse;
    // Repeating folds elapsed into one cycle, two durations long when it reverses.
    if (options & UIViewAnimationOptionRepeat)
        t = std::fmod(t, reverses ? 2 * duration : duration);
    else if (t >= totalDuration() - timeEpsilon)
        return 1;
    if (reverses && t > duration)
        t = 2 * duration - t;
    // A spring ignores the curve bits and gets the folded time, not a fraction.
    if (spring)
        return springProgress(t, duration, dampingRatio, velocity);
    return curveProgress(options, std::clamp(t / duration, 0.0, 1.0));
}

// Empty means no transition and no property slot in use, so frame() can stop watching the view.
bool UIView::AnimationState::empty() const
{
    if (transition)
        return false;
    return std::none_of(properties.begin(), properties.end(), [](const auto& p) { return p.has_value(); });
}

UIViewAnimator& UIViewAnimator::shared()
{
    // Never destroyed: the completions it holds own views (a table's leaving cells), and every
    // view reaches back to it as it goes, so it must outlast whatever lets go of a view while the
    // process exits, its own lists and display link included.
    static UIViewAnimator* animator = new UIViewAnimator;
    return *animator;
}

// Every begin, end and elapsed time in this file is measured on this uptime.
double UIViewAnimator::now() { return Clock::current()->uptime(); }

void UIViewAnimator::animate(const UIViewAnimationTiming& timing, const std::function<void()>& animations,
                             std::function<void(bool)> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // One group spans every property animation installed by this block; its live count is how many
    // are still running.
    auto group = std::make_shared<UIViewAnimationGroup>();
    group->completion = std::move(completion);
    // The sequence orders completions of groups that end at the same time.
    group->sequence = m_nextSequence++;
    group->allowsUserInteraction = timing.options & UIViewAnimationOptionAllowUserInteraction;
    UIViewAnimationTiming t = timing;
    // A duration or delay that is negative or not finite becomes 0, so it cannot yield a NaN or
    // negative end time.
    if (!std::isfinite(t.duration) || t.duration < 0)
        t.duration = 0;
    if (!std::isfinite(t.delay) || t.delay < 0)
        t.delay = 0;
    // The delay shifts the begin, and endTime follows it; with repeat it is infinite.
    const double begin = now() + t.delay;
    group->endTime = begin + t.totalDuration();

    // While the block runs, propertyDidChange reads the innermost context, so nested animate calls
    // use their own timing.
    m_contexts.push_back({ t, group, begin });
    if (animations)
        animations();
    m_contexts.pop_back();

    // A positive live count means some change was installed; only then is the group kept for
    // frame() to complete.
    if (group->live > 0) {
        m_groups.push_back(group);
        startLink();
    } else if (group->completion) {
        // Nothing moved: the completion still comes, on a later turn, as finished.
        RunLoop::main().post([completion = std::move(group->completion)] { completion(true); });
    }
}

void UIViewAnimator::transition(UIView& view, const UIViewAnimationTiming& timing,
                                const std::function<void()>& animations, std::function<void(bool)> completion)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Bits 20 to 23 of the options select a transition; any nonzero value with a positive duration
    // and animation turned on dissolves, and otherwise the block simply runs.
    const bool dissolves = ((timing.options >> 20) & 0xf) != 0 && timing.duration > 0 && m_enabled
        && m_disabledDepth == 0;
    // The snapshot is taken before the block, so it shows the old look fading out over the new
    // one.
    std::shared_ptr<Image> snapshot = dissolves ? view.renderToImage(0) : nullptr;
    // The block's own changes are not animated; they take effect at once under the snapshot.
    performWithoutAnimation(animations ? animations : [] { });
    // When there is no snapshot the completion still comes later, as finished.
    if (!snapshot) {
        if (completion)
            RunLoop::main().post([completion = std::move(completion)] { completion(true); });
        return;
    }
    auto group = std::make_shared<UIViewAnimationGroup>();
    group->completion = std::move(completion);
    group->sequence = m_nextSequence++;
    group->allowsUserInteraction = timing.options & UIViewAnimationOptionAllowUserInteraction;
    UIViewAnimationTiming t = timing;
    // Repeat and autoreverse are dropped, so the dissolve runs once and frame() can end it after
    // duration.
    t.options &= ~(UIViewAnimationOptionRepeat | UIViewAnimationOptionAutoreverse);
    if (!std::isfinite(t.delay) || t.delay < 0)
        t.delay = 0;
    const double begin = now() + t.delay;
    group->endTime = begin + t.duration;

    if (!view.m_animation)
        view.m_animation = std::make_unique<UIView::AnimationState>();
    // A dissolve already on the view ends with its group marked cut, so that group's completion
    // gets false.
    if (view.m_animation->transition)
        endAnimation(view.m_animation->transition->animation, true);
    // The transition's animation has no endpoints; only its timing and begin are used.
    view.m_animation->transition = UIViewTransition { { group, t, begin, {}, {} }, std::move(snapshot) };
    // install() is not used here, so the live count is raised by hand.
    group->live++;
    watch(view);
    m_groups.push_back(group);
    startLink();
}

void UIViewAnimator::performWithoutAnimation(const std::function<void()>& actions)
{
    // A depth, not a flag, so nested calls restore animation only when the outermost returns.
    ++m_disabledDepth;
    if (actions)
        actions();
    --m_disabledDepth;
}

bool UIViewAnimator::changesAnimate() const
{
    // True only inside an animate block with a positive duration or delay while animation is on
    // and not suspended.
    if (m_contexts.empty() || !m_enabled || m_disabledDepth > 0)
        return false;
    const UIViewAnimationTiming& timing = m_contexts.back().timing;
    return timing.duration > 0 || timing.delay > 0;
}

void UIViewAnimator::propertyDidChange(UIView& view, UIViewAnimatedProperty property, const UIViewAnimatedValue& from,
                                       const UIViewAnimatedValue& to)
{
    // Setting the value the view already has counts as a plain change, so it also ends a running
    // animation of the property.
    const bool animating = !m_contexts.empty() && m_enabled && m_disabledDepth == 0 && !(from == to);
    // state may be null; slotOf creates the view's state only when an animation is about to be
    // stored.
    auto* state = view.m_animation.get();
    auto slotOf = [&]() -> std::optional<UIViewPropertyAnimation>& {
        if (!view.m_animation)
            view.m_animation = std::make_unique<UIView::AnimationState>();
        return view.m_animation->properties[size_t(property)];
    };
    if (!animating) {
        // A change made without animation takes effect at once; an animation of the property
        // gives way, and its block still finishes in its own time.
        if (state && state->properties[size_t(property)]) {
            endAnimation(*state->properties[size_t(property)], false);
            state->properties[size_t(property)].reset();
        }
        return;
    }
    const Context& context = m_contexts.back();
    // A block with no duration and no delay changes properties the same way as a plain change.
    if (context.timing.duration <= 0 && context.timing.delay <= 0) {
        if (state && state->properties[size_t(property)]) {
            endAnimation(*state->properties[size_t(property)], false);
            state->properties[size_t(property)].reset();
        }
        return;
    }
    UIViewPropertyAnimation animation { context.group, context.timing, context.begin, from, to };
    auto& slot = slotOf();
    if (slot) {
        if (slot->group == context.group) {
            // Set twice in one block: one animation from the first starting point, counted once
            // in its group, or the group would wait for it for ever.
            animation.from = slot->from;
            endAnimation(*slot, false);
        } else {
            // An animation from another group is running, so the new one starts where the view is
            // shown now and does not jump.
            animation.from = *presentationValue(view, property);
            // With begin-from-current-state the old group is marked cut and its completion gets
            // false; without it the old group just loses one live animation and finishes at its
            // own end time.
            const bool cut = context.timing.options & UIViewAnimationOptionBeginFromCurrentState;
            endAnimation(*slot, cut);
        }
        slot.reset();
    }
    install(view, std::move(animation), slot);
}

void UIViewAnimator::install(UIView& view, UIViewPropertyAnimation animation,
                             std::optional<UIViewPropertyAnimation>& slot)
{
    // Each install raises live once; endAnimation lowers it once and clears the group pointer, so
    // no slot is counted down twice.
    animation.group->live++;
    slot = std::move(animation);
    watch(view);
}

void UIViewAnimator::watch(UIView& view)
{
    // m_views holds each view once, and the damage and snapshot baseline is taken only when a view
    // is first watched; the caller must have created the view's state.
    if (std::find(m_views.begin(), m_views.end(), &view) == m_views.end()) {
        m_views.push_back(&view);
        // What the view covers before it starts moving is damaged at the next frame.
        view.m_animation->lastDamage = view.subtreeRectInWindow();
        view.m_animation->lastShown = snapshot(view);
    }
}

UIViewPresentationSnapshot UIViewAnimator::snapshot(const UIView& view) const
{
    // Every shown value is gathered, so damageForFrame can skip views that look the same as on the
    // last frame.
    UIViewPresentationSnapshot shown;
    const CGRect bounds = view.presentationBounds();
    shown.values[size_t(UIViewAnimatedProperty::Center)] = animatedValueOfPoint(view.presentationCenter());
    shown.values[size_t(UIViewAnimatedProperty::BoundsOrigin)] = animatedValueOfPoint(bounds.origin);
    shown.values[size_t(UIViewAnimatedProperty::BoundsSize)] = animatedValueOfSize(bounds.size);
    shown.values[size_t(UIViewAnimatedProperty::Transform)] = animatedValueOfTransform(view.presentationTransform());
    shown.values[size_t(UIViewAnimatedProperty::Alpha)] = animatedValueOfAlpha(view.presentationAlpha());
    shown.values[size_t(UIViewAnimatedProperty::BackgroundColor)]
        = animatedValueOfColor(view.presentationBackgroundColor());
    // Opacity is zeroed when no dissolve shows, so leftover values cannot make two snapshots
    // differ.
    if (transitionSnapshot(view, shown.transitionOpacity) == nullptr)
        shown.transitionOpacity = 0;
    return shown;
}

void UIViewAnimator::endAnimation(UIViewPropertyAnimation& animation, bool cut)
{
    // An ended animation has no group, so a second call does nothing.
    if (!animation.group)
        return;
    animation.group->live--;
    if (cut)
        animation.group->cut = true;
    animation.group.reset();
}

std::optional<UIViewAnimatedValue> UIViewAnimator::presentationValue(const UIView& view,
                                                                     UIViewAnimatedProperty property) const
{
    if (!view.m_animation)
        return std::nullopt;
    const auto& slot = view.m_animation->properties[size_t(property)];
    if (!slot)
        return std::nullopt;
    // Past the end the target is returned exactly, not a curve value one ulp short.
    const double elapsed = now() - slot->begin;
    if (elapsed >= slot->timing.totalDuration() - timeEpsilon)
        return slot->to;
    return interpolateAnimatedValue(property, slot->from, slot->to, slot->timing.progress(elapsed));
}

std::shared_ptr<Image> UIViewAnimator::transitionSnapshot(const UIView& view, double& opacity) const
{
    if (!view.m_animation || !view.m_animation->transition)
        return nullptr;
    const auto& transition = *view.m_animation->transition;
    // opacity is written only when a snapshot is returned; it falls from 1 to 0 as progress goes
    // from 0 to 1.
    const double p = transition.animation.timing.progress(now() - transition.animation.begin);
    if (p >= 1)
        return nullptr;
    opacity = 1 - p;
    return transition.snapshot;
}

void UIViewAnimator::removeAllAnimations(UIView& view, bool cut)
{
    // The subtree is damaged before and after the animations are cleared, so the areas it covered
    // while animated and at its final values are both redrawn.
    if (view.m_animation) {
        view.damageSubtree();
        for (auto& slot : view.m_animation->properties) {
            if (slot)
                endAnimation(*slot, cut);
            slot.reset();
        }
        if (view.m_animation->transition)
            endAnimation(view.m_animation->transition->animation, cut);
        view.m_animation->transition.reset();
        view.damageSubtree();
        view.m_animation->lastDamage = CGRectNull;
    }
    // The groups lose their live counts above but complete only in frame(), so the link is
    // restarted for them.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), &view), m_views.end());
    // Groups cut short hear of it at the next frame.
    if (!m_groups.empty())
        startLink();
}

// Ended animations have no group, so only running ones whose group disallows interaction block
// input.
bool UIViewAnimator::blocksInteraction(const UIView& view) const
{
    if (!view.m_animation)
        return false;
    for (const auto& slot : view.m_animation->properties) {
        if (slot && slot->group && !slot->group->allowsUserInteraction)
            return true;
    }
    const auto& transition = view.m_animation->transition;
    return transition && transition->animation.group && !transition->animation.group->allowsUserInteraction;
}

void UIViewAnimator::damageForFrame()
{
    for (UIView* view : m_views) {
        // Views without a window or animation state are skipped and keep their last baseline.
        if (!view->m_window || !view->m_animation)
            continue;
        UIViewPresentationSnapshot shown = snapshot(*view);
        if (shown == view->m_animation->lastShown)
            continue;
        const CGRect now = view->subtreeRectInWindow();
        // Damage covers both where the view was at the last change and where it is now, so nothing
        // stale is left on screen.
        view->m_window->addDamage(view->m_animation->lastDamage);
        view->m_window->addDamage(now);
        view->m_animation->lastDamage = now;
        view->m_animation->lastShown = std::move(shown);
    }
}

void UIViewAnimator::frame()
{
    // One time for the whole frame, so every end test agrees.
    const double time = now();
    damageForFrame();
    // End what is over; the views' areas were damaged above at their final values.
    for (size_t i = 0; i < m_views.size();) {
        UIView* view = m_views[i];
        // Every watched view was given animation state before watch() added it.
        auto& state = *view->m_animation;
        for (auto& slot : state.properties) {
            // Repeating slots have an infinite total and never end here.
            if (slot && time >= slot->begin + slot->timing.totalDuration() - timeEpsilon) {
                endAnimation(*slot, false);
                slot.reset();
            }
        }
        // A transition's total is its plain duration, since transition() drops repeat and
        // autoreverse.
        if (state.transition
            && time >= state.transition->animation.begin + state.transition->animation.timing.duration - timeEpsilon) {
            endAnimation(state.transition->animation, false);
            state.transition.reset();
        }
        if (state.empty()) {
            state.lastDamage = CGRectNull;
            m_views.erase(m_views.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    // Groups are checked after the ends above, so a group whose last animation just ended
    // completes in this same frame.
    completeDueGroups(time);
    // An idle link is paused; startLink resumes it.
    if (m_views.empty() && m_groups.empty() && m_link)
        m_link->setPaused(true);
}

void UIViewAnimator::completeDueGroups(double time)
{
    std::vector<std::shared_ptr<UIViewAnimationGroup>> due;
    for (const auto& group : m_groups) {
        // A group is due with no live animations once it was cut or its end time passed; a group
        // whose animations were all taken over without a cut still waits for its own end time.
        if (group->live == 0 && (group->cut || time >= group->endTime - timeEpsilon))
            due.push_back(group);
    }
    if (due.empty())
        return;
    // Due groups are marked and removed from m_groups before any completion runs, so nothing a
    // completion does can complete them again.
    for (const auto& group : due)
        group->completed = true;
    std::erase_if(m_groups, [](const auto& group) { return group->completed; });
    // Order: cut groups first, then earlier end times, then the order of animate calls; two groups
    // ending at the same time complete in the order they were started.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        if (a->cut != b->cut)
            return a->cut; // cut short first: they ended before the others' end times
        if (a->endTime != b->endTime)
            return a->endTime < b->endTime;
        return a->sequence < b->sequence;
    });
    // A completion may start new animations; they join the lists for later frames.
    for (const auto& group : due) {
        if (group->completion) {
            // The completion is moved out, so the group no longer holds it or what it captures
            // once it has run.
            auto completion = std::move(group->completion);
            completion(!group->cut);
        }
    }
}

void UIViewAnimator::startLink()
{
    if (!m_link) {
        // The block captures this, which holds because the shared animator is never destroyed; a
        // new link is added to the main run loop, and an existing one is only unpaused.
        m_link = CADisplayLink::displayLinkWithBlock([this](CADisplayLink&) { frame(); });
        m_link->addToRunLoop(RunLoop::main());
        return;
    }
    if (m_link->isPaused())
        m_link->setPaused(false);
}

} // namespace platform
