/*
 * Checks how SDL key and text events become key commands and typing. First it checks the pure
 * mapping from SDL keycodes and modifier masks to key inputs and modifier flags. Then it builds
 * keyboard and text-input events addressed to the fixture's window and hands them to push. A
 * recording root controller shows which commands ran, and the tests read back the text of fields
 * and text views. Each window test follows the same order: install the controller, process pending
 * events, make an input first responder, push the events, check the results, and finally detach
 * the controller.
 */
#include "WindowHostTestSupport.h"

#include "DesktopKeyInput.h"
#include "PasteboardSource.h"
#include "TestClipboardOwner.h"
#include "UIPasteboard.h"
#include "UITextField.h"
#include "UITextView.h"
#include "UIViewController.h"
#include "X11PasteboardSource.h"


using namespace platform;
using namespace tavric::test;

namespace {

// An empty expected string means the keycode yields no key input. That covers F2, a bare Shift,
// and Delete, and also 0xD800 (a UTF-16 surrogate) and 0x110000 (one past the last Unicode code
// point).
TEST(DesktopKeyInputTest, KeysBecomeTheInputsAndModifiersOfKeyCommands)
{
    // Each row pairs an SDL keycode with the input string that keyInputForSDLKeycode must return
    // for it.
    const struct {
        int32_t keycode;
        std::string input;
    } keys[] = {
        { SDLK_z, "z" },
        { SDLK_1, "1" },
        { SDLK_LEFTBRACKET, "[" },
        { SDLK_SPACE, " " },
        { SDLK_RETURN, "\r" },
        { SDLK_KP_ENTER, "\r" },
        { SDLK_TAB, "\t" },
        { SDLK_ESCAPE, UIKeyInputEscape },
        { SDLK_UP, UIKeyInputUpArrow },
        { SDLK_DOWN, UIKeyInputDownArrow },
        { SDLK_LEFT, UIKeyInputLeftArrow },
        { SDLK_RIGHT, UIKeyInputRightArrow },
        { SDLK_F1, UIKeyInputF1 },
        { 0xF6, "\xC3\xB6" }, // a layout's own letter: o with diaeresis
        { 'A', "a" },
        { SDLK_F2, "" },
        { SDLK_LSHIFT, "" },
        { SDLK_DELETE, "" },
        { SDLK_BACKSPACE, UIKeyInputBackspace },
        { SDLK_PAGEUP, UIKeyInputPageUp },
        { SDLK_PAGEDOWN, UIKeyInputPageDown },
        { SDLK_HOME, UIKeyInputHome },
        { SDLK_END, UIKeyInputEnd },
        { 0xD800, "" },
        { 0x110000, "" },
    };
    // The streamed keycode names the failing row when a mapping differs.
    for (const auto& key : keys)
        EXPECT_EQ(keyInputForSDLKeycode(key.keycode), key.input) << key.keycode;

    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_NONE), 0u);
    // The left and right variants of a modifier map to the same flag, and several modifiers
    // combine into the OR of their flags.
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_RCTRL | KMOD_LSHIFT), UIKeyModifierControl | UIKeyModifierShift);
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_LALT), UIKeyModifierAlternate);
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_RGUI), UIKeyModifierCommand);
    // Caps Lock and Num Lock add no flag, so here only Control is left.
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_CAPS | KMOD_NUM | KMOD_LCTRL), UIKeyModifierControl);
}

// This root controller offers three commands: Ctrl+Z, a plain b, and Escape. Each one appends its
// word to log, so a test can see which commands ran and in what order.
class KeyController : public UIViewController {
public:
    static std::shared_ptr<KeyController> make() { return std::shared_ptr<KeyController>(new KeyController); }
    std::vector<UIKeyCommand> keyCommands() const override
    {
        // The actions capture this, so they must only run while the controller is alive. That is
        // why each test detaches the controller from the window before it ends.
        return { { "z", UIKeyModifierControl, "Undo", [this] { log.push_back("undo"); } },
                 { "b", 0, "Brush", [this] { log.push_back("brush"); } },
                 { UIKeyInputEscape, 0, "Close", [this] { log.push_back("escape"); } } };
    }
    // log is mutable because keyCommands is const, so the captured this is const and push_back
    // would not compile otherwise.
    mutable std::vector<std::string> log;
};

class KeyInputWindowTest : public WindowHostTest {
protected:
    // The event's state is taken from its type, and its scancode from the keycode, so the event is
    // as complete as a real key event. A nonzero repeat marks an auto-repeat of a held key.
    SDL_Event key(uint32_t type, SDL_Keycode sym, uint16_t mod, uint8_t repeat = 0) const
    {
        SDL_Event e {};
        e.type = type;
        e.key.windowID = host->sdlWindowID();
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mod;
        return e;
    }
    SDL_Event press(SDL_Keycode sym) const { return key(SDL_KEYDOWN, sym, KMOD_NONE); }
    // snprintf cuts text that is too long for the event's fixed buffer and always ends it with a
    // NUL.
    SDL_Event typed(const char* text) const
    {
        SDL_Event e {};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = host->sdlWindowID();
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
        return e;
    }
};

TEST_F(KeyInputWindowTest, AKeyPressedInTheWindowRunsTheRootControllersCommand)
{
    auto controller = KeyController::make();
    window->setRootViewController(controller);
    host->processEvents();

    // The key-down and its repeat each run Undo, and the key-up runs nothing, so log ends up
    // holding exactly two entries.
    push({ key(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL), key(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL, 1),
           key(SDL_KEYUP, SDLK_z, KMOD_LCTRL) });
    EXPECT_EQ(controller->log, (std::vector<std::string> { "undo", "undo" })) << "a held key repeats";

    controller->log.clear();
    // A plain z and Ctrl+Shift+Z match no command, so modifiers must match exactly. Escape with
    // Caps Lock still matches, because Caps Lock adds no flag.
    push({ key(SDL_KEYDOWN, SDLK_z, KMOD_NONE), key(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL | KMOD_LSHIFT),
           key(SDL_KEYDOWN, SDLK_ESCAPE, KMOD_CAPS) });
    EXPECT_EQ(controller->log, (std::vector<std::string> { "escape" }));

    window->setRootViewController(nullptr);
}

TEST_F(KeyInputWindowTest, WhileATextInputIsFirstResponderTheKeysTypeIntoIt)
{
    auto controller = KeyController::make();
    window->setRootViewController(controller);
    auto textView = UITextView::initWithFrame(CGRectMake(10, 10, 200, 100));
    controller->view()->addSubview(textView);
    host->processEvents();
    EXPECT_FALSE(SDL_IsTextInputActive()) << "no text input: no input method listening";

    // Becoming first responder is what starts SDL text input; before this, the check above found
    // it off.
    ASSERT_TRUE(textView->becomeFirstResponder());
    EXPECT_TRUE(SDL_IsTextInputActive());
    // The key press of a letter comes with its text; only the text types, and no command runs.
    push({ press(SDLK_b), typed("b"), press(SDLK_RETURN), typed("\xC3\xA9t\xC3\xA9"), press(SDLK_LEFT),
           press(SDLK_BACKSPACE), press(SDLK_UP), press(SDLK_DELETE), key(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL) });
    // Traced: b is typed once, Return breaks the line, and the text is typed. Left steps back over
    // the last character and Backspace removes the t. Up puts the caret at the end of the
    // one-letter first line, and Delete there removes the line break. Ctrl+Z runs no Undo.
    EXPECT_EQ(textView->text(), "b\xC3\xA9\xC3\xA9") << "Delete at the end of the first line joins the lines";
    // The text is now a single line, so Down moves the caret to its end. Right stays there, and
    // the ! lands last.
    push({ press(SDLK_DOWN), press(SDLK_RIGHT), typed("!") });
    EXPECT_EQ(textView->text(), "b\xC3\xA9\xC3\xA9!");

    push({ press(SDLK_ESCAPE) });
    EXPECT_FALSE(textView->isFirstResponder()) << "Escape ends editing";
    EXPECT_FALSE(SDL_IsTextInputActive());
    // Escape ended editing here instead of running the controller's Escape command.
    EXPECT_TRUE(controller->log.empty()) << "no key command ran while typing";

    // Editing over: the same keys are commands again, and stray text goes nowhere.
    push({ press(SDLK_b), typed("b"), press(SDLK_ESCAPE) });
    // With nothing first responder, the typed b reaches no input, so the text view's text stays as
    // before.
    EXPECT_EQ(controller->log, (std::vector<std::string> { "brush", "escape" }));
    EXPECT_EQ(textView->text(), "b\xC3\xA9\xC3\xA9!");

    // A text field: Return ends its editing, and moving from one input to another keeps typing on.
    auto field = UITextField::initWithFrame(CGRectMake(10, 120, 200, 30));
    controller->view()->addSubview(field);
    std::vector<std::string> events;
    field->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("begin"); }, UIControlEventEditingDidBegin);
    field->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("end"); }, UIControlEventEditingDidEnd);
    // Editing passes straight from the text view to the field, and SDL text input stays on across
    // the hand-over.
    ASSERT_TRUE(textView->becomeFirstResponder());
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(SDL_IsTextInputActive());
    push({ typed("me"), press(SDLK_LEFT), typed("x"), press(SDLK_BACKSPACE), press(SDLK_BACKSPACE), press(SDLK_RIGHT),
           typed("!"), press(SDLK_RETURN), typed("late") });
    // Traced: me, then Left puts the caret between m and e, and x gives mxe. Two Backspaces leave
    // e with the caret before it. Right moves past the e, and ! gives e!. Return ends editing, so
    // late goes nowhere.
    EXPECT_EQ(field->text(), "e!");
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(SDL_IsTextInputActive());
    // The field began and ended editing once each; its handlers never saw the text view's editing.
    EXPECT_EQ(events, (std::vector<std::string> { "begin", "end" }));

    window->setRootViewController(nullptr);
}

TEST_F(KeyInputWindowTest, EscapeInADialogsFieldEndsEditingAndGoesOnToTheDialog)
{
    auto controller = KeyController::make();
    window->setRootViewController(controller);
    auto field = UITextField::initWithFrame(CGRectMake(10, 10, 200, 30));
    // With this set, Escape ends the field's editing and also reaches the controller, which logs
    // escape. The b is still only typed, and Brush does not run.
    field->setPassesEscapeOn(true);
    controller->view()->addSubview(field);
    host->processEvents();
    ASSERT_TRUE(field->becomeFirstResponder());
    push({ press(SDLK_b), typed("b"), press(SDLK_ESCAPE) });
    EXPECT_EQ(field->text(), "b");
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(controller->log, (std::vector<std::string> { "escape" })) << "the letter typed, Escape went on";

    window->setRootViewController(nullptr);
}

// Tab and Shift+Tab move editing through the page's inputs in reading order, whatever the order
// they were added in, past hidden ones, and round from the last to the first; "to, Tab, cc" ends
// up in two fields.
TEST_F(KeyInputWindowTest, TabMovesEditingThroughThePagesInputsInReadingOrder)
{
    auto controller = KeyController::make();
    window->setRootViewController(controller);
    auto field = [&](CGFloat y) {
        auto made = UITextField::initWithFrame(CGRectMake(10, y, 300, 30));
        return made;
    };
    // Tab order follows y, not order of addition: to at 10, cc at 50, subject at 90, then body at
    // 130. The field at 70 is hidden and gets skipped.
    auto to = field(10), cc = field(50), hidden = field(70), subject = field(90);
    auto body = UITextView::initWithFrame(CGRectMake(10, 130, 300, 100));
    hidden->setHidden(true);
    for (const std::shared_ptr<UIView>& view : std::initializer_list<std::shared_ptr<UIView>> { body, subject, hidden, to, cc })
        controller->view()->addSubview(view);
    host->processEvents();

    ASSERT_TRUE(to->becomeFirstResponder());
    // After body, Tab wraps round to to, which gets the !. Shift+Tab from to wraps back to body,
    // which gets the ?. Shift+Tab with the right Shift then reaches subject, which gets the
    // period. Tab in the text view moves editing on and inserts nothing.
    push({ typed("to"), press(SDLK_TAB), typed("cc"), press(SDLK_TAB), typed("subject"), press(SDLK_TAB), typed("body"),
           press(SDLK_TAB), typed("!"), key(SDL_KEYDOWN, SDLK_TAB, KMOD_LSHIFT), typed("?"),
           key(SDL_KEYDOWN, SDLK_TAB, KMOD_RSHIFT), typed(".") });
    EXPECT_EQ(to->text(), "to!");
    EXPECT_EQ(cc->text(), "cc");
    EXPECT_EQ(hidden->text(), "");
    EXPECT_EQ(subject->text(), "subject.");
    EXPECT_EQ(body->text(), "body?");
    EXPECT_TRUE(subject->isFirstResponder());
    EXPECT_TRUE(controller->log.empty());

    window->setRootViewController(nullptr);
}

// The desktop's editing keys, with copy, cut and paste through the display's CLIPBOARD: between
// inputs of the program and from another program that offers text by X's own name for it.
TEST_F(KeyInputWindowTest, TheDesktopsEditingKeysSelectAndGoThroughTheClipboard)
{
    // The general source is swapped for one backed by the display's clipboard, and the previous
    // one is put back near the end of the test.
    const auto previous = PasteboardSource::general();
    auto clipboard = X11PasteboardSource::create();
    ASSERT_TRUE(clipboard);
    PasteboardSource::setGeneral(clipboard);
    auto controller = KeyController::make();
    window->setRootViewController(controller);
    auto field = UITextField::initWithFrame(CGRectMake(10, 10, 300, 30));
    auto secret = UITextField::initWithFrame(CGRectMake(10, 50, 300, 30));
    secret->setSecureTextEntry(true);
    auto body = UITextView::initWithFrame(CGRectMake(10, 90, 300, 100));
    for (const std::shared_ptr<UIView>& view : std::initializer_list<std::shared_ptr<UIView>> { field, secret, body })
        controller->view()->addSubview(view);
    host->processEvents();
    // more adds modifiers to Control; for example, Ctrl+Shift+Right selects a word.
    auto ctrl = [&](SDL_Keycode sym, uint16_t more = 0) { return key(SDL_KEYDOWN, sym, KMOD_LCTRL | more); };
    auto shifted = [&](SDL_Keycode sym) { return key(SDL_KEYDOWN, sym, KMOD_LSHIFT); };

    field->setText("hello big world");
    ASSERT_TRUE(field->becomeFirstResponder());
    // Home, Delete, a word on, and Shift+End selects the rest, which Ctrl+X cuts.
    push({ press(SDLK_HOME), press(SDLK_DELETE), ctrl(SDLK_RIGHT), ctrl(SDLK_RIGHT), shifted(SDLK_END) });
    // Home then Delete removes the h. Two Ctrl+Rights stop after ello and then after big, and
    // Shift+End selects the rest.
    EXPECT_EQ(field->text(), "ello big world");
    EXPECT_EQ(field->selectedText(), " world");
    push({ ctrl(SDLK_x) });
    EXPECT_EQ(field->text(), "ello big");
    // Ctrl+Left, then Ctrl+V pastes there, once the clipboard (our own) has answered.
    push({ ctrl(SDLK_LEFT), ctrl(SDLK_v) });
    ASSERT_TRUE(runUntil([&] { return field->text() != "ello big"; }));
    // Ctrl+Left puts the caret at the start of big, so the cut text is pasted between the space
    // and big.
    EXPECT_EQ(field->text(), "ello  worldbig");
    // Shift with the arrows selects from where the selection began; a plain arrow ends it at its edge.
    push({ press(SDLK_END), shifted(SDLK_LEFT), shifted(SDLK_LEFT), press(SDLK_LEFT), typed("_") });
    // Traced: End puts the caret at 14, two Shift+Lefts select ig, and plain Left collapses the
    // selection at 12, so the _ goes in before ig.
    EXPECT_EQ(field->text(), "ello  worldb_ig");
    // Ctrl+A and typing replaces all.
    push({ ctrl(SDLK_a), typed("x") });
    EXPECT_EQ(field->text(), "x");

    // A password is not copied, nor cut.
    push({ press(SDLK_TAB) });
    ASSERT_TRUE(secret->isFirstResponder());
    push({ typed("pw"), ctrl(SDLK_a), ctrl(SDLK_c), ctrl(SDLK_x) });
    // The text is still pw, so the cut did nothing.
    EXPECT_EQ(secret->text(), "pw");

    // Several lines: Ctrl+Home, a word selected and copied, pasted at Ctrl+End; Home goes to the
    // start of the caret's line.
    body->setText("one two\nthree");
    ASSERT_TRUE(body->becomeFirstResponder());
    // Traced: Ctrl+Home, then Ctrl+Shift+Right selects one and Ctrl+C copies it. Ctrl+End goes
    // after three, where the paste lands.
    push({ ctrl(SDLK_HOME), ctrl(SDLK_RIGHT, KMOD_LSHIFT), ctrl(SDLK_c), ctrl(SDLK_END), ctrl(SDLK_v) });
    ASSERT_TRUE(runUntil([&] { return body->text() != "one two\nthree"; }));
    EXPECT_EQ(body->text(), "one two\nthreeone");
    // Three Shift+Lefts select the pasted one, and Backspace deletes it. Home goes to the start of
    // the line holding three, not to the start of the text.
    push({ shifted(SDLK_LEFT), shifted(SDLK_LEFT), shifted(SDLK_LEFT), press(SDLK_BACKSPACE), press(SDLK_HOME), typed(">") });
    EXPECT_EQ(body->text(), "one two\n>three");

    // Another program's text, offered only as UTF8_STRING: its line ends become the field's spaces.
    {
        const std::string offered = "multi\r\nline";
        // While this owner is in scope, another client holds CLIPBOARD and answers requests only
        // with the UTF8_STRING bytes.
        tavric::test::TestClipboardOwner other(tavric::test::TestClipboardOwner::Behaviour::Answer,
                                               { { "UTF8_STRING", std::vector<uint8_t>(offered.begin(), offered.end()) } });
        ASSERT_TRUE(field->becomeFirstResponder());
        push({ ctrl(SDLK_a), ctrl(SDLK_v) });
        ASSERT_TRUE(runUntil([&] { return field->text() != "x"; }));
        // Ctrl+A selected the x, and the paste replaced it. The CR LF pair became a single space,
        // because the field holds one line.
        EXPECT_EQ(field->text(), "multi line");
    }
    EXPECT_TRUE(controller->log.empty());

    window->setRootViewController(nullptr);
    // Our source is taken out of use before it is dropped below.
    PasteboardSource::setGeneral(previous);
    // The reads' timers, which outlive the reads they guarded, run out.
    clipboard.reset();
    loop.advance(X11PasteboardSource::defaultTotalTimeout);
    loop.runUntilIdle();
}

} // namespace
