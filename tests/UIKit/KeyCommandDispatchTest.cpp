/*
 * Checks how key input sent through the application reaches key commands. The first responder is
 * asked first and the root controller after it, a presented controller comes before its presenter,
 * and modifier flags must match exactly. The fixture shows a KeyController as the root of a key
 * window. Commands built by command() write their name into log when they run, and the tests read
 * send()'s result as whether any command ran.
 */
#include "ViewTreeTestSupport.h"

#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIViewController.h"

using namespace platform;
using tavric::test::ViewTreeTest;

namespace {

// A controller answering the key commands a test gives it; each command writes its name into
// the shared log.
class KeyController : public UIViewController {
public:
    static std::shared_ptr<KeyController> make() { return std::shared_ptr<KeyController>(new KeyController); }
    // Returns the commands the test assigned, so they can be changed between sends.
    std::vector<UIKeyCommand> keyCommands() const override { return commands; }
    std::vector<UIKeyCommand> commands;
};

// A view that takes the keyboard focus, with its own commands.
class FocusView : public UIView {
public:
    static std::shared_ptr<FocusView> make() { return std::shared_ptr<FocusView>(new FocusView); }
    // Allowing focus lets becomeFirstResponder succeed, which puts the view's commands ahead of
    // the root's.
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<UIKeyCommand> keyCommands() const override { return commands; }
    std::vector<UIKeyCommand> commands;

private:
    FocusView()
        : UIView(CGRectMake(10, 10, 50, 50))
    {
    }
};

class KeyCommandDispatchTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        root = KeyController::make();
        window = tavric::test::keyWindowShowing(root);
    }
    // Any first responder a test leaves behind resigns before the window is dropped, so the next
    // test starts with no focus.
    void TearDown() override
    {
        if (auto first = UIResponder::currentFirstResponder())
            first->resignFirstResponder();
        window.reset();
        ViewTreeTest::TearDown();
    }
    UIKeyCommand command(std::string input, UIKeyModifierFlags flags, std::string name)
    {
        // The name is captured by value, so the action keeps logging it after the caller's string
        // is gone.
        return { std::move(input), flags, name, [this, name] { log.push_back(name); } };
    }
    bool send(const std::string& input, UIKeyModifierFlags flags = 0)
    {
        return UIApplication::sharedApplication().sendKeyInput(input, flags);
    }

    std::shared_ptr<KeyController> root;
    std::shared_ptr<UIWindow> window;
    std::vector<std::string> log;
};

TEST_F(KeyCommandDispatchTest, TheFirstResponderIsAskedBeforeTheRootAndUnansweredKeysGoOnToTheControllers)
{
    root->commands = { command("z", UIKeyModifierControl, "root undo"), command("b", 0, "root brush") };
    auto view = FocusView::make();
    view->commands = { command("z", UIKeyModifierControl, "view undo") };
    root->view()->addSubview(view);
    ASSERT_TRUE(view->becomeFirstResponder());

    // The view and the root both bind Control-Z; the first responder is asked first, so the view's
    // command runs.
    EXPECT_TRUE(send("z", UIKeyModifierControl));
    // The view has no "b", so the key goes on to the root.
    EXPECT_TRUE(send("b"));
    ASSERT_TRUE(view->resignFirstResponder());
    EXPECT_TRUE(send("z", UIKeyModifierControl));
    // No command takes "q", so send reports false and nothing is logged.
    EXPECT_FALSE(send("q"));
    EXPECT_EQ(log, (std::vector<std::string> { "view undo", "root brush", "root undo" }));
}

TEST_F(KeyCommandDispatchTest, APresentedControllerIsAskedBeforeItsPresenterAndMayDismissItself)
{
    root->commands = { command("h", 0, "root help"), command(UIKeyInputEscape, 0, "root escape") };
    auto presented = KeyController::make();
    std::weak_ptr<KeyController> weakPresented = presented;
    // The command captures the controller only weakly. A strong capture would make the controller
    // keep itself alive through its own command list.
    presented->commands = { { UIKeyInputEscape, 0, "close", [this, weakPresented] {
                                 log.push_back("presented escape");
                                 if (auto p = weakPresented.lock())
                                     p->dismissViewControllerAnimated_completion(false, nullptr);
                             } } };
    root->presentViewController_animated_completion(presented, false, nullptr);
    // Runs the loop until the presentation has finished, before it is checked.
    loop.runUntilIdle();
    ASSERT_EQ(root->presentedViewController(), presented);
    presented.reset(); // only the presentation keeps it now

    EXPECT_TRUE(send("h"));
    // Escape goes to the presented controller before its presenter, and its action starts the
    // dismissal.
    EXPECT_TRUE(send(UIKeyInputEscape));
    loop.runUntilIdle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // With nothing presented, Escape now reaches the root.
    EXPECT_TRUE(send(UIKeyInputEscape));
    EXPECT_EQ(log, (std::vector<std::string> { "root help", "presented escape", "root escape" }));
}

TEST_F(KeyCommandDispatchTest, TheModifiersMustMatchExactly)
{
    root->commands = { command("z", UIKeyModifierControl, "undo"),
                       command("z", UIKeyModifierControl | UIKeyModifierShift, "redo"),
                       command("z", 0, "z"), command(UIKeyInputUpArrow, UIKeyModifierAlternate, "alt up") };
    // ran names the command expected to run, and nullptr means nothing runs.
    const struct {
        const char* input;
        UIKeyModifierFlags flags;
        const char* ran; // nullptr: nothing runs
    } cases[] = {
        { "z", UIKeyModifierControl, "undo" },
        { "z", UIKeyModifierShift | UIKeyModifierControl, "redo" },
        { "z", 0, "z" },
        { "z", UIKeyModifierControl | UIKeyModifierAlternate, nullptr },
        { "z", UIKeyModifierShift, nullptr },
        { "z", UIKeyModifierCommand, nullptr },
        { "Z", UIKeyModifierControl, nullptr },
        { UIKeyInputUpArrow, UIKeyModifierAlternate, "alt up" },
        { UIKeyInputUpArrow, 0, nullptr },
        { "", 0, nullptr },
    };
    for (const auto& c : cases) {
        log.clear();
        // Extra modifiers, missing ones, a different key, or a different case of the same letter
        // all match nothing.
        EXPECT_EQ(send(c.input, c.flags), c.ran != nullptr) << c.input << " " << c.flags;
        EXPECT_EQ(log, c.ran ? std::vector<std::string> { c.ran } : std::vector<std::string> {}) << c.input << " " << c.flags;
    }
}

TEST_F(KeyCommandDispatchTest, WithoutAKeyWindowNothingRuns)
{
    root->commands = { command("z", 0, "z") };
    // With the window gone there is no key window, so no command is found and send returns false.
    window.reset();
    root.reset();
    EXPECT_FALSE(send("z"));
    EXPECT_TRUE(log.empty());
}

} // namespace

TEST_F(KeyCommandDispatchTest, AnAlertWithOneButtonTakesReturnOrEscapeForIt)
{
    // Return and Escape each get a fresh one-button alert.
    for (const std::string& key : { std::string("\r"), std::string(UIKeyInputEscape) }) {
        auto alert = UIAlertController::alertControllerWithTitle_message_preferredStyle("Not available", "Nothing here.",
                                                                                          UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle_style_handler("OK", UIAlertActionStyle::Default,
                                                                      [this](UIAlertAction&) { log.push_back("ok"); }));
        root->presentViewController_animated_completion(alert, false, nullptr);
        ASSERT_EQ(root->presentedViewController(), alert);
        EXPECT_TRUE(send(key));
        // Advancing one second lets the alert's fade-out finish before the dismissal is checked.
        loop.advance(1); // the alert fades out
        EXPECT_EQ(root->presentedViewController(), nullptr) << "dismissed by the key";
    }
    EXPECT_EQ(log, (std::vector<std::string> { "ok", "ok" }));
}
