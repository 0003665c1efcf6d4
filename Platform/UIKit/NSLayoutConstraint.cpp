/*
 * Builds layout constraints from anchors and, during a superview's layout, turns them into the
 * frames of its subviews. Every anchor method goes through constraintWithAnchor, which copies the
 * anchors into a new constraint. setActive adds the constraint to its first view's m_constraints
 * list, or removes it, and marks that view's superview for layout. resolveConstraintsOfSubviews
 * then reads each subview's list, turns every constraint into one number in the superview's
 * coordinates, gathers these per axis and per edge, centre or length, and solves each axis into an
 * origin and a size. Activation must happen on the main thread.
 */
#include "NSLayoutConstraint.h"

#include "UIKitMainThread.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace platform {

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor(const NSLayoutAnchor& other) const
{
    return NSLayoutConstraint::constraintWithAnchor(*this, NSLayoutRelation::Equal, &other, 0);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor_constant(const NSLayoutAnchor& other,
                                                                                     CGFloat constant) const
{
    return NSLayoutConstraint::constraintWithAnchor(*this, NSLayoutRelation::Equal, &other, constant);
}

std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintGreaterThanOrEqualToAnchor_constant(const NSLayoutAnchor& other, CGFloat constant) const
{
    return NSLayoutConstraint::constraintWithAnchor(*this, NSLayoutRelation::GreaterThanOrEqual, &other, constant);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintLessThanOrEqualToAnchor_constant(const NSLayoutAnchor& other,
                                                                                               CGFloat constant) const
{
    return NSLayoutConstraint::constraintWithAnchor(*this, NSLayoutRelation::LessThanOrEqual, &other, constant);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToConstant(CGFloat constant) const
{
    // With no second anchor, m_second stays default-constructed, so the resolver compares the
    // attribute with the constant alone.
    return NSLayoutConstraint::constraintWithAnchor(*this, NSLayoutRelation::Equal, nullptr, constant);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintGreaterThanOrEqualToConstant(CGFloat constant) const
{
    return NSLayoutConstraint::constraintWithAnchor(*this, NSLayoutRelation::GreaterThanOrEqual, nullptr, constant);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintLessThanOrEqualToConstant(CGFloat constant) const
{
    return NSLayoutConstraint::constraintWithAnchor(*this, NSLayoutRelation::LessThanOrEqual, nullptr, constant);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithAnchor(const NSLayoutAnchor& first,
                                                                             NSLayoutRelation relation,
                                                                             const NSLayoutAnchor* second,
                                                                             CGFloat constant)
{
    // Built with new because the constructor is private to the class.
    auto constraint = std::shared_ptr<NSLayoutConstraint>(new NSLayoutConstraint);
    constraint->m_first = first;
    if (second)
        constraint->m_second = *second;
    constraint->m_relation = relation;
    // A NaN or infinite constant is stored as 0, so it never reaches the solver.
    constraint->m_constant = std::isfinite(constant) ? constant : 0;
    return constraint;
}

void NSLayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints)
{
    // Null entries are skipped.
    for (const auto& constraint : constraints) {
        if (constraint)
            constraint->setActive(true);
    }
}

void NSLayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints)
{
    for (const auto& constraint : constraints) {
        if (constraint)
            constraint->setActive(false);
    }
}

void NSLayoutConstraint::setActive(bool active)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Repeating the current state does nothing, so an active constraint is never pushed into the
    // view's list twice.
    if (active == m_active)
        return;
    // When the first view no longer exists, nothing changes and m_active keeps its old value.
    auto view = m_first.view.lock();
    if (!view)
        return;
    // The view's list may hold the only reference; deactivating must not end the constraint mid-call.
    const auto keep = shared_from_this();
    m_active = active;
    if (active) {
        // While active, the view's list owns the constraint and keeps it alive.
        view->m_constraints.push_back(shared_from_this());
        view->m_translatesAutoresizingMask = false;
    } else {
        // Removes by identity rather than by equal contents.
        std::erase_if(view->m_constraints, [this](const auto& c) { return c.get() == this; });
    }
    markLayout();
}

void NSLayoutConstraint::setConstant(CGFloat constant)
{
    // Unlike the constructor, a non-finite constant is ignored here and the old value is kept; an
    // unchanged value triggers no layout.
    if (!std::isfinite(constant) || constant == m_constant)
        return;
    m_constant = constant;
    // An inactive constraint only stores the value; it has no effect until activated.
    if (m_active)
        markLayout();
}

void NSLayoutConstraint::markLayout() const
{
    // The superview is marked because its layout pass sets this view's frame; a view without a
    // superview is not marked.
    if (auto view = m_first.view.lock()) {
        if (UIView* superview = view->superview())
            superview->setNeedsLayout();
    }
}

namespace {

// Top, Bottom, Height, CenterY and any other attribute count as vertical.
bool isHorizontal(NSLayoutAttribute attribute)
{
    switch (attribute) {
    case NSLayoutAttribute::Left:
    case NSLayoutAttribute::Right:
    case NSLayoutAttribute::Leading:
    case NSLayoutAttribute::Trailing:
    case NSLayoutAttribute::Width:
    case NSLayoutAttribute::CenterX:
        return true;
    default:
        return false;
    }
}

// Values are in the rectangle's own coordinates; an attribute not listed gives 0.
CGFloat attributeValue(const CGRect& r, NSLayoutAttribute attribute)
{
    switch (attribute) {
    case NSLayoutAttribute::Left:
    case NSLayoutAttribute::Leading:
        return r.minX();
    case NSLayoutAttribute::Right:
    case NSLayoutAttribute::Trailing:
        return r.maxX();
    case NSLayoutAttribute::Top:
        return r.minY();
    case NSLayoutAttribute::Bottom:
        return r.maxY();
    case NSLayoutAttribute::Width:
        return r.width();
    case NSLayoutAttribute::Height:
        return r.height();
    case NSLayoutAttribute::CenterX:
        return CGRectGetMidX(r);
    case NSLayoutAttribute::CenterY:
        return CGRectGetMidY(r);
    default:
        return 0;
    }
}

// What the constraints of one axis ask for: equalities, then lower and upper limits.
struct Axis {
    // Each array is indexed by Part. A later Equal on the same part replaces an earlier one, while
    // every limit is kept.
    enum Part { MinEdge, MaxEdge, Center, Length };
    std::optional<CGFloat> equal[4];
    std::vector<CGFloat> atLeast[4];
    std::vector<CGFloat> atMost[4];

    // position and length come in holding the current frame's values, so a part that no equality
    // pins keeps its value. Example: MinEdge 10 and MaxEdge 110 give position 10 and length 100,
    // overriding any equal Length. MinEdge 10 and Center 60 give length 2·(60−10) = 100. MaxEdge
    // 200 alone with length 50 gives position 150.
    void solve(CGFloat& position, CGFloat& length) const
    {
        if (equal[Length])
            length = *equal[Length];
        if (equal[MinEdge] && equal[MaxEdge]) {
            position = *equal[MinEdge];
            length = *equal[MaxEdge] - *equal[MinEdge];
        } else if (equal[MinEdge] && equal[Center] && !equal[Length]) {
            position = *equal[MinEdge];
            length = 2 * (*equal[Center] - *equal[MinEdge]);
        } else if (equal[MaxEdge] && equal[Center] && !equal[Length]) {
            length = 2 * (*equal[MaxEdge] - *equal[Center]);
            position = *equal[MaxEdge] - length;
        } else if (equal[MinEdge]) {
            position = *equal[MinEdge];
        } else if (equal[MaxEdge]) {
            position = *equal[MaxEdge] - length;
        } else if (equal[Center]) {
            position = *equal[Center] - length / 2;
        }

        // Limits on the length: a maximum, then a minimum (the minimum wins when they clash),
        // growing away from whatever edge or centre is pinned.
        CGFloat limited = length;
        for (CGFloat v : atMost[Length])
            limited = std::min(limited, v);
        for (CGFloat v : atLeast[Length])
            limited = std::max(limited, v);
        if (limited != length) {
            if (equal[MaxEdge] && !equal[MinEdge])
                position += length - limited;
            else if (equal[Center] && !equal[MinEdge])
                position += (length - limited) / 2;
            length = limited;
        }
        // Edge limits move the view without resizing it. Because the loops run in this order, the
        // last one wins when limits clash, so atLeast[MaxEdge] has the final say.
        for (CGFloat v : atLeast[MinEdge])
            position = std::max(position, v);
        for (CGFloat v : atMost[MaxEdge])
            position = std::min(position, v - length);
        for (CGFloat v : atMost[MinEdge])
            position = std::min(position, v);
        for (CGFloat v : atLeast[MaxEdge])
            position = std::max(position, v - length);
        // Edges given in the wrong order would yield a negative length, e.g. MinEdge 30 and
        // MaxEdge 10 give −20, which becomes 0.
        length = std::max<CGFloat>(0, length);
    }
};

// Width, Height and any other attribute count as the length.
Axis::Part partOf(NSLayoutAttribute attribute)
{
    switch (attribute) {
    case NSLayoutAttribute::Left:
    case NSLayoutAttribute::Leading:
    case NSLayoutAttribute::Top:
        return Axis::MinEdge;
    case NSLayoutAttribute::Right:
    case NSLayoutAttribute::Trailing:
    case NSLayoutAttribute::Bottom:
        return Axis::MaxEdge;
    case NSLayoutAttribute::CenterX:
    case NSLayoutAttribute::CenterY:
        return Axis::Center;
    default:
        return Axis::Length;
    }
}

} // namespace

void NSLayoutConstraint::resolveConstraintsOfSubviews(UIView& superview)
{
    // Loops over a copy of the subview list, so changes to the superview's list while frames are
    // set do not disturb the loop.
    const auto subviews = superview.m_subviews;
    for (const auto& view : subviews) {
        // Subviews without constraints keep their frames.
        if (view->m_constraints.empty())
            continue;
        Axis horizontal, vertical;
        for (const auto& constraint : view->m_constraints) {
            const NSLayoutAttribute attribute = constraint->m_first.attribute;
            if (attribute == NSLayoutAttribute::NotAnAttribute)
                continue;
            CGFloat value = constraint->m_constant;
            if (constraint->m_second.attribute != NSLayoutAttribute::NotAnAttribute) {
                auto other = constraint->m_second.view.lock();
                // A second view that no longer exists, or a view constrained to itself,
                // contributes nothing.
                if (!other || other == view)
                    continue;
                CGRect rect;
                // Subview frames are in the superview's bounds coordinates. The superview's own
                // rect is used as it is, while any other view's rect is converted into those
                // coordinates; for a sibling, its bounds become its frame.
                if (other.get() == &superview) {
                    rect = constraint->m_second.safeArea ? superview.safeAreaRect() : superview.m_bounds;
                } else {
                    const CGRect own = constraint->m_second.safeArea ? other->safeAreaRect() : other->m_bounds;
                    rect = other->convertRect_toView(own, &superview);
                }
                value += attributeValue(rect, constraint->m_second.attribute);
            }
            Axis& axis = isHorizontal(attribute) ? horizontal : vertical;
            const Axis::Part part = partOf(attribute);
            switch (constraint->m_relation) {
            case NSLayoutRelation::Equal:
                axis.equal[part] = value;
                break;
            case NSLayoutRelation::GreaterThanOrEqual:
                axis.atLeast[part].push_back(value);
                break;
            case NSLayoutRelation::LessThanOrEqual:
                axis.atMost[part].push_back(value);
                break;
            }
        }
        // Starts from the current frame so unconstrained parts keep their values.
        CGRect frame = view->frame();
        horizontal.solve(frame.origin.x, frame.size.width);
        vertical.solve(frame.origin.y, frame.size.height);
        view->setFrame(frame);
    }
}

} // namespace platform
