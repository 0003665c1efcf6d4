#include "WindowHostTestSupport.h"

#include "DesktopKeyInput.h"
#include "UITextField.h"
#include "UITextView.h"
#include "UIViewController.h"

using namespace platform;
using namespace tavric::test;

namespace {

TEST(DesktopKeyInputTest, KeysBecomeTheInputsAndModifiersOfKeyCommands)
{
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
    for (const auto& key : keys)
        EXPECT_EQ(keyInputForSDLKeycode(key.keycode), key.input) << key.keycode;

    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_NONE), 0u);
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_RCTRL | KMOD_LSHIFT), UIKeyModifierControl | UIKeyModifierShift);
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_LALT), UIKeyModifierAlternate);
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_RGUI), UIKeyModifierCommand);
    EXPECT_EQ(keyModifierFlagsForSDLModifiers(KMOD_CAPS | KMOD_NUM | KMOD_LCTRL), UIKeyModifierControl);
}

class KeyController : public UIViewController {
public:
    static std::shared_ptr<KeyController> make() { return std::shared_ptr<KeyController>(new KeyController); }
    std::vector<UIKeyCommand> keyCommands() const override
    {
        return { { "z", UIKeyModifierControl, "Undo", [this] { log.push_back("undo"); } },
                 { "b", 0, "Brush", [this] { log.push_back("brush"); } },
                 { UIKeyInputEscape, 0, "Close", [this] { log.push_back("escape"); } } };
    }
    mutable std::vector<std::string> log;
};

class KeyInputWindowTest : public WindowHostTest {
protected:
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

    push({ key(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL), key(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL, 1),
           key(SDL_KEYUP, SDLK_z, KMOD_LCTRL) });
    EXPECT_EQ(controller->log, (std::vector<std::string> { "undo", "undo" })) << "a held key repeats";

    controller->log.clear();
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

    ASSERT_TRUE(textView->becomeFirstResponder());
    EXPECT_TRUE(SDL_IsTextInputActive());
    // The key press of a letter comes with its text; only the text types, and no command runs.
    push({ press(SDLK_b), typed("b"), press(SDLK_RETURN), typed("\xC3\xA9t\xC3\xA9"), press(SDLK_LEFT),
           press(SDLK_BACKSPACE), press(SDLK_UP), press(SDLK_DELETE), key(SDL_KEYDOWN, SDLK_z, KMOD_LCTRL) });
    EXPECT_EQ(textView->text(), "b\xC3\xA9\xC3\xA9") << "Delete at the end of the first line joins the lines";
    push({ press(SDLK_DOWN), press(SDLK_RIGHT), typed("!") });
    EXPECT_EQ(textView->text(), "b\xC3\xA9\xC3\xA9!");

    push({ press(SDLK_ESCAPE) });
    EXPECT_FALSE(textView->isFirstResponder()) << "Escape ends editing";
    EXPECT_FALSE(SDL_IsTextInputActive());
    EXPECT_TRUE(controller->log.empty()) << "no key command ran while typing";

    // Editing over: the same keys are commands again, and stray text goes nowhere.
    push({ press(SDLK_b), typed("b"), press(SDLK_ESCAPE) });
    EXPECT_EQ(controller->log, (std::vector<std::string> { "brush", "escape" }));
    EXPECT_EQ(textView->text(), "b\xC3\xA9\xC3\xA9!");

    // A text field: Return ends its editing, and moving from one input to another keeps typing on.
    auto field = UITextField::initWithFrame(CGRectMake(10, 120, 200, 30));
    controller->view()->addSubview(field);
    std::vector<std::string> events;
    field->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("begin"); }, UIControlEventEditingDidBegin);
    field->addTarget_forControlEvents([&](UIControl&, UIEvent*) { events.push_back("end"); }, UIControlEventEditingDidEnd);
    ASSERT_TRUE(textView->becomeFirstResponder());
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(SDL_IsTextInputActive());
    push({ typed("me"), press(SDLK_LEFT), typed("x"), press(SDLK_BACKSPACE), press(SDLK_BACKSPACE), press(SDLK_RIGHT),
           typed("!"), press(SDLK_RETURN), typed("late") });
    EXPECT_EQ(field->text(), "e!");
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(SDL_IsTextInputActive());
    EXPECT_EQ(events, (std::vector<std::string> { "begin", "end" }));

    window->setRootViewController(nullptr);
}

TEST_F(KeyInputWindowTest, EscapeInADialogsFieldEndsEditingAndGoesOnToTheDialog)
{
    auto controller = KeyController::make();
    window->setRootViewController(controller);
    auto field = UITextField::initWithFrame(CGRectMake(10, 10, 200, 30));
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

} // namespace
