/*
 * Tests the view tree: subview order and moves, refusal of cycles, the order of the move hooks,
 * tint inheritance and its change notices, the responder chain, and rejection of values that are
 * not finite. RecordingView appends one line per hook call to a log vector shared by all views of
 * a test, so tests compare whole sequences across views; that vector is declared before the views
 * that reference it. SystemLogCapture counts errors sent to the system log by a fragment of their
 * text.
 */
#include "ViewTreeTestSupport.h"

#include "SystemLog.h"
#include "UIViewController.h"

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

// Records the tree hooks and tint changes it gets, in one log shared by a test's views.
class RecordingView : public UIView {
public:
    // Goes through new because the constructor is private, so every instance is owned by a
    // shared_ptr from the start.
    static std::shared_ptr<RecordingView> make(std::string name, std::vector<std::string>& log)
    {
        return std::shared_ptr<RecordingView>(new RecordingView(std::move(name), log));
    }
    // Leaving a superview is reported with a null target; the "(null)" suffix lets a removal be
    // told apart from an insertion.
    void willMoveToSuperview(UIView* view) override { record(view ? "willMoveToSuperview" : "willMoveToSuperview(null)"); }
    void didMoveToSuperview() override { record("didMoveToSuperview"); }
    void willMoveToWindow(UIWindow* window) override { record(window ? "willMoveToWindow" : "willMoveToWindow(null)"); }
    void didMoveToWindow() override { record("didMoveToWindow"); }
    // Called on the parent, so the line carries the parent's name.
    void didAddSubview(UIView*) override { record("didAddSubview"); }
    void willRemoveSubview(UIView*) override { record("willRemoveSubview"); }
    void tintColorDidChange() override { record("tintColorDidChange"); }

private:
    // Every recording view is 10 x 10 at the origin, since these tests look only at structure and
    // tint.
    RecordingView(std::string name, std::vector<std::string>& log)
        : UIView(CGRectMake(0, 0, 10, 10))
        , m_name(std::move(name))
        , m_log(log)
    {
    }
    void record(const std::string& what) { m_log.push_back(m_name + " " + what); }
    std::string m_name;
    // Shared with every other view of the test; the vector must outlive them.
    std::vector<std::string>& m_log;
};

} // namespace

TEST_F(ViewTreeTest, SubviewsAreOrderedAndMoved)
{
    auto parent = makeView(0, 0, 100, 100);
    auto a = makeView(0, 0, 1, 1), b = makeView(0, 0, 1, 1), c = makeView(0, 0, 1, 1), d = makeView(0, 0, 1, 1);
    parent->addSubview(a);
    parent->addSubview(b);
    // Index 0 puts c at the back; then d goes just above c, giving c, d, a, b.
    parent->insertSubview_atIndex(c, 0);
    parent->insertSubview_aboveSubview(d, c);
    EXPECT_EQ(parent->subviews(), (std::vector { c, d, a, b }));
    // The front is the end of the list and the back is its start: c moves to the end and b to the
    // start, giving b, d, a, c.
    parent->bringSubviewToFront(c);
    parent->sendSubviewToBack(b);
    EXPECT_EQ(parent->subviews(), (std::vector { b, d, a, c }));
    // Swapping the ends gives c, d, a, b. Inserting a below d takes a out first and then puts it
    // just before d: c, a, d, b.
    parent->exchangeSubviewAtIndex_withSubviewAtIndex(0, 3);
    parent->insertSubview_belowSubview(a, d);
    EXPECT_EQ(parent->subviews(), (std::vector { c, a, d, b }));
    // An index past the end puts the view last rather than being refused.
    parent->insertSubview_atIndex(d, 99);
    EXPECT_EQ(parent->subviews().back(), d);

    // Adding a view that has a superview moves it.
    auto other = makeView(0, 0, 10, 10);
    // a leaves parent before joining other, so parent drops to three subviews.
    other->addSubview(a);
    EXPECT_EQ(a->superview(), other.get());
    EXPECT_EQ(parent->subviews().size(), 3u);
    a->removeFromSuperview();
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_TRUE(other->subviews().empty());

    b->setTag(7);
    c->setTag(7);
    // b and c share tag 7; parent's list is now c, b, d, and c is returned.
    EXPECT_EQ(parent->viewWithTag(7), c);
    EXPECT_EQ(parent->viewWithTag(8), nullptr);
}

TEST_F(ViewTreeTest, AViewCannotBeAddedToItsOwnSubtree)
{
    auto top = makeView(0, 0, 100, 100);
    auto middle = makeView(0, 0, 50, 50);
    auto bottom = makeView(0, 0, 10, 10);
    top->addSubview(middle);
    middle->addSubview(bottom);

    struct Case {
        const char* name;
        std::shared_ptr<UIView> parent, child;
    };
    // Each case asks a view to take itself or one of its ancestors as a subview.
    const Case cases[] = {
        { "itself", middle, middle },
        { "its parent", middle, top },
        { "its grandparent", bottom, top },
    };
    for (const Case& c : cases) {
        SystemLogCapture log;
        // The append and the indexed insert are each refused with their own log line, giving two
        // per case.
        c.parent->addSubview(c.child);
        c.parent->insertSubview_atIndex(c.child, 0);
        EXPECT_EQ(log.count("own subtree"), 2u) << c.name;
        EXPECT_EQ(top->superview(), nullptr) << c.name;
        EXPECT_EQ(middle->superview(), top.get()) << c.name;
        EXPECT_EQ(bottom->superview(), middle.get()) << c.name;
    }
    // In the "itself" case middle was not added to its own list.
    EXPECT_EQ(middle->subviews(), (std::vector { bottom }));
}

TEST_F(ViewTreeTest, TreeHooksComeInThePlatformOrder)
{
    std::vector<std::string> log;
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 100));
    auto parent = RecordingView::make("parent", log);
    auto child = RecordingView::make("child", log);
    // With no window involved only superview hooks run, and the parent's didAddSubview comes after
    // the child's didMoveToSuperview.
    parent->addSubview(child);
    EXPECT_EQ(log, (std::vector<std::string> { "child willMoveToSuperview", "child didMoveToSuperview",
                                               "parent didAddSubview" }));
    log.clear();
    // The window change reaches the whole subtree, parent before child, and the parent's
    // didMoveToSuperview comes after every didMoveToWindow; the window is not a RecordingView, so
    // it logs nothing itself.
    window->addSubview(parent);
    EXPECT_EQ(log, (std::vector<std::string> { "parent willMoveToSuperview", "parent willMoveToWindow",
                                               "child willMoveToWindow", "parent didMoveToWindow",
                                               "child didMoveToWindow", "parent didMoveToSuperview" }));
    EXPECT_EQ(child->window(), window.get());
    log.clear();
    // Removal runs the will hooks, then the parent's willRemoveSubview, then the did hooks, window
    // before superview.
    child->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string> { "child willMoveToSuperview(null)", "child willMoveToWindow(null)",
                                               "parent willRemoveSubview", "child didMoveToWindow",
                                               "child didMoveToSuperview" }));
    EXPECT_EQ(child->window(), nullptr);

    // Back pointers are cleared when the owner goes.
    parent->addSubview(child);
    // Dropping the test's window pointer destroys it; afterwards parent's superview and child's
    // window read as null.
    window.reset();
    EXPECT_EQ(parent->superview(), nullptr);
    EXPECT_EQ(child->window(), nullptr);
}

TEST_F(ViewTreeTest, TintIsInheritedAndChangesAreAnnouncedDownTheTree)
{
    std::vector<std::string> log;
    auto root = RecordingView::make("root", log);
    auto child = RecordingView::make("child", log);
    auto own = RecordingView::make("own", log);
    auto grandchild = RecordingView::make("grandchild", log);
    root->addSubview(child);
    root->addSubview(own);
    child->addSubview(grandchild);
    auto red = UIColor::redColor(), green = UIColor::greenColor();
    // own has its own tint, so changes at the root do not reach it.
    own->setTintColor(green);
    log.clear();

    // root, child and grandchild use the inherited red, so each is told; own stays green and gets
    // no call.
    root->setTintColor(red);
    EXPECT_EQ(grandchild->tintColor(), red);
    EXPECT_EQ(own->tintColor(), green);
    EXPECT_EQ(log, (std::vector<std::string> { "root tintColorDidChange", "child tintColorDidChange",
                                               "grandchild tintColorDidChange" }));

    // The same colour again tells nobody; a move under another tint tells the moved subtree.
    log.clear();
    // A fresh redColor counts as no change, so nobody is told.
    root->setTintColor(UIColor::redColor());
    EXPECT_TRUE(log.empty());
    // child moves from under root's red to under own's green. After the move hooks, child and
    // grandchild are told because the tint they show changed.
    own->addSubview(child);
    EXPECT_EQ(grandchild->tintColor(), green);
    EXPECT_EQ(log, (std::vector<std::string> { "child willMoveToSuperview", "root willRemoveSubview",
                                               "child didMoveToSuperview", "own didAddSubview",
                                               "child tintColorDidChange",
                                               "grandchild tintColorDidChange" }));

    // Without any tint set, the platform's blue.
    auto plain = makeView(0, 0, 1, 1);
    // Only r and b are checked; g and a are read but not tested.
    double r, g, b, a;
    plain->tintColor()->getRed_green_blue_alpha(r, g, b, a);
    EXPECT_NEAR(b, 1.0, 1e-9);
    EXPECT_NEAR(r, 0.0, 1e-9);
}

TEST_F(ViewTreeTest, TheResponderChainRunsThroughControllersToTheApplication)
{
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 100));
    auto controller = UIViewController::init();
    // Setting the root controller puts its view in the window, which links view, controller and
    // window in that order.
    window->setRootViewController(controller);
    auto leaf = makeView(0, 0, 10, 10);
    controller->view()->addSubview(leaf);

    std::vector<UIResponder*> chain;
    // Follows nextResponder until it returns null; the shared application ends the chain.
    for (UIResponder* r = leaf.get(); r; r = r->nextResponder())
        chain.push_back(r);
    EXPECT_EQ(chain, (std::vector<UIResponder*> { leaf.get(), controller->view().get(), controller.get(), window.get(),
                                                  &UIApplication::sharedApplication() }));
}

TEST_F(ViewTreeTest, ValuesThatAreNotNumbersAreIgnored)
{
    SystemLogCapture log;
    auto view = makeView(10, 10, 20, 20);
    // Each of the four setters refuses its value that is not finite, keeps the old value and logs
    // one line.
    view->setFrame(CGRectMake(NAN, 0, 10, 10));
    view->setCenter({ INFINITY, 0 });
    view->setAlpha(NAN);
    view->setTransform(CGAffineTransformMake(NAN, 0, 0, 1, 0, 0));
    EXPECT_EQ(view->frame(), CGRectMake(10, 10, 20, 20));
    // alpha keeps its default of 1.
    EXPECT_EQ(view->alpha(), 1.0);
    EXPECT_TRUE(CGAffineTransformIsIdentity(view->transform()));
    EXPECT_EQ(log.count("not a finite number"), 4u);
    // A negative size is the same rectangle standardised.
    view->setFrame(CGRectMake(30, 30, -20, -10));
    EXPECT_EQ(view->frame(), CGRectMake(10, 20, 20, 10));
}
