#pragma once

#include "UIView.h"

#include <memory>
#include <vector>

namespace platform {

enum class NSLayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

// A rule for a view's frame: firstItem.attribute (relation) secondItem.attribute + constant, or
// (relation) constant for a width or height alone. The first item is the constrained view; the
// second is its superview, a sibling, another view of the window, or the safe area of one of
// those. An active constraint is kept by its first item and resolved when that item's superview
// lays out: equalities first (two edges, or an edge and a size, or a centre and a size, per
// axis; an edge or a centre alone moves the view and keeps its size), then the minimums and
// maximums. Leading and trailing are left and right (the program's languages run left to right).
// Main thread only.
class NSLayoutConstraint : public std::enable_shared_from_this<NSLayoutConstraint> {
public:
    static std::shared_ptr<NSLayoutConstraint> constraintWithAnchor(const NSLayoutAnchor& first,
                                                                    NSLayoutRelation relation,
                                                                    const NSLayoutAnchor* second, CGFloat constant);
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);

    bool isActive() const { return m_active; }
    // Activating a constraint turns off its first item's translation of the autoresizing mask,
    // as the anchors' callers do on the platform, and marks the superview for layout.
    void setActive(bool active);
    CGFloat constant() const { return m_constant; }
    void setConstant(CGFloat constant);

    const NSLayoutAnchor& firstAnchor() const { return m_first; }
    // Attribute NotAnAttribute for a constant width or height.
    const NSLayoutAnchor& secondAnchor() const { return m_second; }
    NSLayoutRelation relation() const { return m_relation; }

private:
    friend class UIView;

    NSLayoutConstraint() = default;
    // Sets the frames of the view's subviews that have active constraints (the layout pass).
    static void resolveConstraintsOfSubviews(UIView& superview);
    void markLayout() const;

    NSLayoutAnchor m_first;
    NSLayoutAnchor m_second;
    NSLayoutRelation m_relation = NSLayoutRelation::Equal;
    CGFloat m_constant = 0;
    bool m_active = false;
};

} // namespace platform
