#include "DesktopKeyInput.h"

#include "UIKeyInput.h"
#include "UIResponder.h"

#include <SDL2/SDL_keyboard.h>

namespace platform {

std::string keyInputForSDLKeycode(int32_t keycode)
{
    switch (keycode) {
    case SDLK_ESCAPE:
        return UIKeyInputEscape;
    case SDLK_UP:
        return UIKeyInputUpArrow;
    case SDLK_DOWN:
        return UIKeyInputDownArrow;
    case SDLK_LEFT:
        return UIKeyInputLeftArrow;
    case SDLK_RIGHT:
        return UIKeyInputRightArrow;
    case SDLK_F1:
        return UIKeyInputF1;
    case SDLK_PAGEUP:
        return UIKeyInputPageUp;
    case SDLK_PAGEDOWN:
        return UIKeyInputPageDown;
    case SDLK_HOME:
        return UIKeyInputHome;
    case SDLK_END:
        return UIKeyInputEnd;
    case SDLK_BACKSPACE:
        return UIKeyInputBackspace;
    // The keypad's zoom keys stand for the characters they type.
    case SDLK_KP_PLUS:
        return "+";
    case SDLK_KP_MINUS:
        return "-";
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return "\r";
    case SDLK_TAB:
        return "\t";
    default:
        break;
    }
    // Keys without a character have codes with SDLK_SCANCODE_MASK set; Delete (127) and the
    // control characters below the space type nothing a command could name.
    if (keycode < ' ' || keycode == 127 || (keycode & SDLK_SCANCODE_MASK) || keycode > 0x10FFFF
        || (keycode >= 0xD800 && keycode <= 0xDFFF))
        return {};
    const auto c = uint32_t(keycode);
    if (c < 0x80)
        return std::string(1, char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    std::string text;
    if (c < 0x800) {
        text += char(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
    } else {
        text += char(0xF0 | (c >> 18));
        text += char(0x80 | ((c >> 12) & 0x3F));
        text += char(0x80 | ((c >> 6) & 0x3F));
    }
    text += char(0x80 | (c & 0x3F));
    return text;
}

UIKeyModifierFlags keyModifierFlagsForSDLModifiers(uint16_t modifiers)
{
    UIKeyModifierFlags flags = 0;
    if (modifiers & KMOD_SHIFT)
        flags |= UIKeyModifierShift;
    if (modifiers & KMOD_CTRL)
        flags |= UIKeyModifierControl;
    if (modifiers & KMOD_ALT)
        flags |= UIKeyModifierAlternate;
    if (modifiers & KMOD_GUI)
        flags |= UIKeyModifierCommand;
    return flags;
}

namespace {

UIKeyInput* textInput(const std::shared_ptr<UIResponder>& responder)
{
    return dynamic_cast<UIKeyInput*>(responder.get());
}

} // namespace

bool textInputIsFirstResponder() { return textInput(UIResponder::currentFirstResponder()) != nullptr; }

bool sendKeyToTextInput(int32_t keycode)
{
    // Held while the key acts: the input may resign and let go of itself.
    const std::shared_ptr<UIResponder> responder = UIResponder::currentFirstResponder();
    UIKeyInput* input = textInput(responder);
    if (!input)
        return false;
    switch (keycode) {
    case SDLK_BACKSPACE:
        input->deleteBackward();
        break;
    case SDLK_DELETE:
        input->deleteForward();
        break;
    case SDLK_LEFT:
        input->moveInsertionPointBy(-1);
        break;
    case SDLK_RIGHT:
        input->moveInsertionPointBy(1);
        break;
    case SDLK_UP:
        input->moveInsertionPointByLines(-1);
        break;
    case SDLK_DOWN:
        input->moveInsertionPointByLines(1);
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        input->insertText("\n");
        break;
    case SDLK_ESCAPE:
        responder->resignFirstResponder();
        if (input->passesEscapeOn())
            return false;
        break;
    default:
        break;
    }
    return true;
}

bool sendTextToTextInput(const char* text)
{
    const std::shared_ptr<UIResponder> responder = UIResponder::currentFirstResponder();
    UIKeyInput* input = textInput(responder);
    if (!input || !text || !*text)
        return input != nullptr;
    input->insertText(text);
    return true;
}

} // namespace platform
