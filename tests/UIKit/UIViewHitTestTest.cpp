#include "ViewTreeTestSupport.h"

#include <cmath>
#include <map>
#include <numbers>

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

// A tree with one view for each rule of hit testing, named so that cases read as sentences.
struct HitTree {
    std::shared_ptr<UIView> root = UIView::initWithFrame(CGRectMake(0, 0, 400, 400));
    std::map<std::string, std::shared_ptr<UIView>> views;

    std::shared_ptr<UIView> add(const std::string& name, UIView& parent, CGRect frame)
    {
        auto view = UIView::initWithFrame(frame);
        parent.addSubview(view);
        views[name] = view;
        return view;
    }

    std::string nameOf(const std::shared_ptr<UIView>& view) const
    {
        if (!view)
            return "nothing";
        if (view == root)
            return "root";
        for (const auto& [name, v] : views) {
            if (v == view)
                return name;
        }
        return "?";
    }

    HitTree()
    {
        views["root"] = root;
        auto a = add("a", *root, CGRectMake(50, 50, 100, 100));
        add("a1", *a, CGRectMake(10, 10, 30, 30));
        // Drawn outside its superview (which does not clip) but never hit there.
        add("a2", *a, CGRectMake(110, 50, 20, 20));
        // Scaled 1.5 about its centre: it covers 225..375 x 25..175.
        add("b", *root, CGRectMake(250, 50, 100, 100))->setTransform(CGAffineTransformMakeScale(1.5, 1.5));
        add("hidden", *root, CGRectMake(50, 200, 50, 50))->setHidden(true);
        add("faint", *root, CGRectMake(120, 200, 50, 50))->setAlpha(0.005);
        auto inert = add("inert", *root, CGRectMake(190, 200, 50, 50));
        inert->setUserInteractionEnabled(false);
        add("inert child", *inert, CGRectMake(0, 0, 50, 50));
        add("just visible", *root, CGRectMake(260, 200, 50, 50))->setAlpha(0.01);
        auto clipping = add("clipping", *root, CGRectMake(50, 300, 50, 50));
        clipping->setClipsToBounds(true);
        add("clipped child", *clipping, CGRectMake(40, 0, 40, 40));
        // 80 x 40 turned a quarter: it covers 320..360 x 280..360.
        add("turned", *root, CGRectMake(300, 300, 80, 40))->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
        // Scrolled: its content at (0, 0) shows at its frame's origin minus the offset.
        auto scrolled = add("scrolled", *root, CGRectMake(150, 300, 60, 60));
        scrolled->setBounds(CGRectMake(0, 100, 60, 60));
        add("scrolled content", *scrolled, CGRectMake(0, 110, 20, 20));
    }
};

} // namespace

TEST_F(ViewTreeTest, HitTestingFollowsThePlatformRules)
{
    HitTree tree;
    struct Case {
        CGPoint point;
        const char* expected;
    };
    const Case cases[] = {
        { { 55, 55 }, "a" },
        { { 65, 65 }, "a1" },
        { { 165, 105 }, "root" }, // a2's area, outside a's bounds
        { { 230, 100 }, "b" }, // only inside the scaled area
        { { 380, 100 }, "root" },
        { { 60, 210 }, "root" }, // hidden
        { { 130, 210 }, "root" }, // alpha below 0.01
        { { 200, 210 }, "root" }, // interaction off, its child too
        { { 270, 210 }, "just visible" }, // alpha exactly 0.01
        { { 95, 310 }, "clipped child" }, // inside both
        { { 110, 310 }, "root" }, // the child's part outside its clipping superview
        { { 345, 290 }, "turned" }, // only inside the turned area
        { { 375, 320 }, "root" }, // inside the unturned frame only
        { { 155, 315 }, "scrolled content" },
        { { 155, 345 }, "scrolled" },
        { { 400, 400 }, "nothing" }, // the far edges are outside
        { { -1, 10 }, "nothing" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree.nameOf(tree.root->hitTest_withEvent(c.point, nullptr)), c.expected) << c.point;
}

TEST_F(ViewTreeTest, LaterSiblingsAreHitFirstAndOverridesDecide)
{
    // A container that lets touches on its own area fall through, as the kit's overlay does.
    struct Untouchable : UIView {
        Untouchable()
            : UIView(CGRectMake(0, 0, 100, 100))
        {
        }
        std::shared_ptr<UIView> hitTest_withEvent(CGPoint point, UIEvent* event) override
        {
            auto hit = UIView::hitTest_withEvent(point, event);
            return hit.get() == this ? nullptr : hit;
        }
    };
    auto root = makeView(0, 0, 100, 100);
    auto under = makeView(0, 0, 100, 100);
    auto over = makeView(0, 0, 100, 100);
    root->addSubview(under);
    root->addSubview(over);
    EXPECT_EQ(root->hitTest_withEvent({ 5, 5 }, nullptr), over);
    root->sendSubviewToBack(over);
    EXPECT_EQ(root->hitTest_withEvent({ 5, 5 }, nullptr), under);

    auto overlay = std::make_shared<Untouchable>();
    auto button = makeView(10, 10, 20, 20);
    overlay->addSubview(button);
    root->addSubview(overlay);
    EXPECT_EQ(root->hitTest_withEvent({ 50, 50 }, nullptr), under);
    EXPECT_EQ(root->hitTest_withEvent({ 15, 15 }, nullptr), button);
}

TEST_F(ViewTreeTest, PointsAndRectanglesConvertThroughTransformsAndOffsets)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 400, 300));
    auto outer = makeView(100, 50, 200, 200);
    outer->setBounds(CGRectMake(0, 30, 200, 200)); // scrolled down by 30
    auto inner = makeView(20, 40, 50, 50);
    auto scaled = makeView(0, 0, 100, 100);
    scaled->setTransform(CGAffineTransformMakeScale(2, 2)); // about its centre (50, 50)
    window->addSubview(outer);
    outer->addSubview(inner);
    window->addSubview(scaled);

    struct Case {
        const char* name;
        CGPoint point;
        const UIView* from;
        const UIView* to;
        CGPoint expected;
    };
    const Case cases[] = {
        { "inner to window", { 0, 0 }, inner.get(), nullptr, { 120, 60 } },
        { "inner to window, explicitly", { 5, 5 }, inner.get(), window.get(), { 125, 65 } },
        { "inner to outer", { 0, 0 }, inner.get(), outer.get(), { 20, 40 } },
        { "outer to inner", { 20, 40 }, outer.get(), inner.get(), { 0, 0 } },
        { "window to inner", { 120, 60 }, nullptr, inner.get(), { 0, 0 } },
        { "scaled to window", { 0, 0 }, scaled.get(), nullptr, { -50, -50 } },
        { "scaled to window, centre", { 50, 50 }, scaled.get(), nullptr, { 50, 50 } },
        { "inner to scaled", { 0, 0 }, inner.get(), scaled.get(), { 85, 55 } },
    };
    for (const Case& c : cases) {
        CGPoint p = c.from ? c.from->convertPoint_toView(c.point, c.to) : c.to->convertPoint_fromView(c.point, nullptr);
        EXPECT_NEAR(p.x, c.expected.x, 1e-9) << c.name;
        EXPECT_NEAR(p.y, c.expected.y, 1e-9) << c.name;
        // And back.
        if (c.from && c.to) {
            CGPoint back = c.from->convertPoint_fromView(p, c.to);
            EXPECT_NEAR(back.x, c.point.x, 1e-9) << c.name;
            EXPECT_NEAR(back.y, c.point.y, 1e-9) << c.name;
        }
    }

    EXPECT_EQ(inner->convertRect_toView(CGRectMake(0, 0, 10, 10), scaled.get()), CGRectMake(85, 55, 5, 5));
    // A turned view's rectangle becomes the bounding box of its corners.
    scaled->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 4));
    CGRect box = scaled->convertRect_toView(scaled->bounds(), nullptr);
    EXPECT_NEAR(box.size.width, 100 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(CGRectGetMidX(box), 50, 1e-9);

    // Two windows meet in screen coordinates.
    auto other = UIWindow::initWithFrame(CGRectMake(500, 100, 200, 200));
    auto inOther = makeView(10, 10, 10, 10);
    other->addSubview(inOther);
    CGPoint p = inner->convertPoint_toView({ 0, 0 }, inOther.get());
    EXPECT_NEAR(p.x, 120 - 510, 1e-9);
    EXPECT_NEAR(p.y, 60 - 110, 1e-9);
}
