#include "WindowHostTestSupport.h"

#include "DesktopKeyInput.h"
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
        { SDLK_BACKSPACE, "" },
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

} // namespace
