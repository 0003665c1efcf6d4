/*
 * Exercises three groups of helpers. The first is the frame shortcuts, each of which changes one
 * part of a view's frame and is read back through the matching getters. The second is the lookups
 * of modally presented controllers, which pass over popovers and end on a chain that loops. The
 * third is the helpers that pin a content view and a background view beneath the navigation bar
 * with constraints, so that a later layout and a resize of the controller's view both keep them
 * filling the area below the bar.
 */
#include "ToolkitFixture.h"

#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIViewControllerAdditions.h"
#include "UIViewFrameAdditions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform;

namespace {

using UIViewAdditionsTest = tavric::test::ToolkitTest;
using A = UIViewFrameAdditions;

TEST_F(UIViewAdditionsTest, FrameShortcutsChangeOneComponent)
{
    struct Case {
        const char* name;
        std::function<void(UIView&)> set;
        CGRect expected;
    };
    // Every case starts from the frame (10, 20, 30, 40) and must change only its own part. For
    // example, set$width(100) keeps the origin and the height of 40.
    const Case cases[] = {
        { "x", [](UIView& v) { A::set$x(v, -4); }, CGRectMake(-4, 20, 30, 40) },
        { "y", [](UIView& v) { A::set$y(v, 5.5); }, CGRectMake(10, 5.5, 30, 40) },
        { "width", [](UIView& v) { A::set$width(v, 100); }, CGRectMake(10, 20, 100, 40) },
        { "height", [](UIView& v) { A::set$height(v, 0); }, CGRectMake(10, 20, 30, 0) },
        { "origin", [](UIView& v) { A::set$origin(v, { 1, 2 }); }, CGRectMake(1, 2, 30, 40) },
        { "size", [](UIView& v) { A::set$size(v, { 3, 4 }); }, CGRectMake(10, 20, 3, 4) },
    };
    for (const Case& c : cases) {
        // A fresh view per case keeps one setter's change from reaching the next case.
        auto view = UIView::initWithFrame(CGRectMake(10, 20, 30, 40));
        c.set(*view);
        EXPECT_EQ(view->frame(), c.expected) << c.name;
        // The getters must read back the same frame the setter left, component by component.
        EXPECT_EQ(A::$x(*view), c.expected.origin.x) << c.name;
        EXPECT_EQ(A::$y(*view), c.expected.origin.y) << c.name;
        EXPECT_EQ(A::$width(*view), c.expected.size.width) << c.name;
        EXPECT_EQ(A::$height(*view), c.expected.size.height) << c.name;
        EXPECT_EQ(A::$origin(*view), c.expected.origin) << c.name;
        EXPECT_EQ(A::$size(*view), c.expected.size) << c.name;
    }
}

TEST_F(UIViewAdditionsTest, ModallyPresentedControllersSkipPopovers)
{
    using C = UIViewControllerAdditions;
    auto root = UIViewController::init();
    EXPECT_EQ(C::qm_modallyPresentedViewController(*root), nullptr);
    // With nothing presented, the topmost lookup returns the controller it was given rather than
    // null.
    EXPECT_EQ(C::qm_topmostModallyPresentedViewController(root), root);

    // A popover does not count, so a controller showing only a popover is its own top.
    auto popover = UIViewController::init();
    popover->setModalPresentationStyle(UIModalPresentationStyle::Popover);
    root->setPresentedViewController(popover);
    EXPECT_EQ(C::qm_modallyPresentedViewController(*root), nullptr);
    EXPECT_EQ(C::qm_topmostModallyPresentedViewController(root), root);

    auto sheet = UIViewController::init();
    sheet->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    auto full = UIViewController::init();
    auto popoverOnTop = UIViewController::init();
    popoverOnTop->setModalPresentationStyle(UIModalPresentationStyle::Popover);
    root->setPresentedViewController(sheet);
    sheet->setPresentedViewController(full);
    full->setPresentedViewController(popoverOnTop);
    // The chain is root → sheet → full → popoverOnTop. The direct lookup finds sheet, and the
    // topmost lookup climbs to full and stops short of the popover.
    EXPECT_EQ(C::qm_modallyPresentedViewController(*root), sheet);
    EXPECT_EQ(C::qm_topmostModallyPresentedViewController(root), full);
    EXPECT_EQ(C::qm_topmostModallyPresentedViewController(sheet), full);

    // A chain that comes back on itself ends instead of running forever.
    full->setPresentedViewController(sheet);
    // Only the lookup's return is checked here: it must come back, with some controller, instead
    // of looping.
    EXPECT_NE(C::qm_topmostModallyPresentedViewController(root), nullptr);
    full->setPresentedViewController(nullptr);
}

TEST_F(UIViewAdditionsTest, SubviewsArePinnedBelowTheBars)
{
    auto controller = UIViewController::init();
    auto view = controller->view();
    view->setFrame(CGRectMake(0, 0, 320, 480));
    // A navigation bar of 44 points above the content.
    controller->setAdditionalSafeAreaInsets(UIEdgeInsetsMake(44, 0, 0, 0));
    auto content = UIView::initWithFrame(CGRectMake(5, 5, 10, 10));
    view->addSubview(content);

    UIViewControllerAdditions::fillAreaBeneathNavigationBarWithConstrainedSubview(*controller, content);
    // The fill helper also turns off the automatic scroll-view insets, so the inset is not applied
    // twice.
    EXPECT_FALSE(controller->automaticallyAdjustsScrollViewInsets());
    auto background = UIViewControllerAdditions::addConstrainedBackgroundSubview(*controller);
    ASSERT_NE(background, nullptr);
    // The background goes in at index 0, behind the content added earlier.
    EXPECT_EQ(view->subviews().front(), background);
    EXPECT_TRUE(UIColor::isEqual(background->backgroundColor(), QMUIAppearance::popoverContentBackgroundColor()));

    view->layoutIfNeeded();
    // The height is 480 − 44 = 436, across the whole width.
    EXPECT_EQ(content->frame(), CGRectMake(0, 44, 320, 436));
    EXPECT_EQ(background->frame(), CGRectMake(0, 44, 320, 436));
    view->setFrame(CGRectMake(0, 0, 500, 300));
    view->layoutIfNeeded();
    // After the resize the constraints give 500 wide and 300 − 44 = 256 tall.
    EXPECT_EQ(content->frame(), CGRectMake(0, 44, 500, 256));
}

} // namespace
