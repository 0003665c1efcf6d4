/*
 * Translates SDL keyboard input for the UI: keycodes become key-input strings, and modifier masks
 * become UIKeyModifierFlags. When the first responder is a UIKeyInput, keys become editing actions
 * (movement, selection, clipboard, deletion, focus moves) and typed text is inserted. Pasting asks
 * the general pasteboard asynchronously and inserts only if the responder that asked is still
 * first responder. The send functions return whether the key was taken, so the caller can route
 * untaken keys elsewhere.
 */
#include "DesktopKeyInput.h"

#include "UIKeyInput.h"
#include "UIPasteboard.h"
#include "UIResponder.h"

#include <SDL2/SDL_keyboard.h>

#include <optional>

namespace platform {

std::string keyInputForSDLKeycode(int32_t keycode)
{
    // Named keys map to UIKeyInput constants. Return and keypad Enter both give "\r".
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
    // Past the check, c is a Unicode scalar value: surrogates and values above 0x10FFFF have no
    // UTF-8 form.
    const auto c = uint32_t(keycode);
    // ASCII capitals are lowered, so 'A' (65) gives "a".
    if (c < 0x80)
        return std::string(1, char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    // This encodes c as UTF-8. For example, é (0xE9) is below 0x800, giving 0xC0|3 = 0xC3 and then
    // 0x80|0x29 = 0xA9.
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
    // SDL's combined masks cover both left and right keys; GUI, the Windows or Super key, becomes
    // Command.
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
    // dynamic_cast of a null pointer gives null, so no first responder means no text input.
    return dynamic_cast<UIKeyInput*>(responder.get());
}

} // namespace

bool textInputIsFirstResponder() { return textInput(UIResponder::currentFirstResponder()) != nullptr; }

namespace {

// Pasted text as typing: line ends of any kind become "\n", other control characters but the tab
// are left out.
std::string pastedText(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Both "\r\n" and a lone "\r" become "\n", so "a\r\nb\rc" becomes "a\nb\nc".
        if (c == '\r') {
            clean += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c >= ' ' || c == '\n' || c == '\t') {
            // DEL (127) passes the `>= ' '` test, so it is dropped here; bytes of 128 and above
            // are kept, so UTF-8 passes through unchanged.
            if (c != 127)
                clean += char(c);
        }
    }
    return clean;
}

void pasteInto(const std::shared_ptr<UIResponder>& responder)
{
    // The pending request holds only a weak pointer, so it does not keep the responder alive.
    std::weak_ptr<UIResponder> weak = responder;
    UIPasteboard::generalPasteboard().requestString([weak](std::optional<std::string> text) {
        // Only into the input that asked, if it is still being edited when the text comes.
        auto responder = weak.lock();
        UIKeyInput* input = textInput(responder);
        if (!input || !text || responder != UIResponder::currentFirstResponder())
            return;
        const std::string clean = pastedText(*text);
        if (!clean.empty())
            input->insertPastedText(clean);
    });
}

// The movement of an arrow, Home or End key; Ctrl makes it go by words, or to the text's ends.
std::optional<UITextMovement> movementForKey(int32_t keycode, bool control)
{
    switch (keycode) {
    case SDLK_LEFT:
        return control ? UITextMovement::WordBackward : UITextMovement::CharacterBackward;
    case SDLK_RIGHT:
        return control ? UITextMovement::WordForward : UITextMovement::CharacterForward;
    case SDLK_UP:
        return UITextMovement::LineUp;
    case SDLK_DOWN:
        return UITextMovement::LineDown;
    case SDLK_HOME:
        return control ? UITextMovement::DocumentStart : UITextMovement::LineStart;
    case SDLK_END:
        return control ? UITextMovement::DocumentEnd : UITextMovement::LineEnd;
    default:
        return std::nullopt;
    }
}

} // namespace

bool sendKeyToTextInput(int32_t keycode, uint16_t modifiers)
{
    // Held while the key acts: the input may resign and let go of itself.
    const std::shared_ptr<UIResponder> responder = UIResponder::currentFirstResponder();
    UIKeyInput* input = textInput(responder);
    if (!input)
        return false;
    const bool control = modifiers & KMOD_CTRL;
    const bool shift = modifiers & KMOD_SHIFT;
    // Movement is checked before the Ctrl shortcuts, so Ctrl+arrow moves by word; Shift is passed
    // on with the movement.
    if (const auto movement = movementForKey(keycode, control)) {
        input->moveInsertionPoint(*movement, shift);
        return true;
    }
    // The shortcuts act only when Alt and GUI are up, so Ctrl+Alt combinations fall through to the
    // keys below.
    if (control && !(modifiers & (KMOD_ALT | KMOD_GUI))) {
        switch (keycode) {
        case SDLK_a:
            input->selectAll();
            return true;
        case SDLK_c:
        // Ctrl+Insert copies, just as Ctrl+C does.
        case SDLK_INSERT:
        case SDLK_x: {
            const std::string selected = input->selectedText();
            // With no selection, or when the pasteboard refuses, the key is still taken but
            // nothing is deleted, so Ctrl+X never loses text that was not copied.
            if (selected.empty() || !UIPasteboard::generalPasteboard().setString(selected))
                return true;
            if (keycode == SDLK_x)
                input->deleteBackward();
            return true;
        }
        case SDLK_v:
            pasteInto(responder);
            return true;
        default:
            break;
        }
    }
    // Any key not handled here still returns true, so a text input takes every key while it is
    // first responder.
    switch (keycode) {
    case SDLK_TAB:
        // Tab moves editing to another input, with Shift passed on.
        UIKeyInput::moveEditingToNextInput(shift);
        break;
    case SDLK_BACKSPACE:
        input->deleteBackward();
        break;
    case SDLK_DELETE:
        // Shift+Delete cuts, as on every desktop.
        if (shift && !input->selectedText().empty()) {
            if (UIPasteboard::generalPasteboard().setString(input->selectedText()))
                input->deleteForward();
            break;
        }
        input->deleteForward();
        break;
    case SDLK_INSERT:
        if (shift)
            pasteInto(responder);
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        // Here Return types "\n", while keyInputForSDLKeycode names the same keys "\r".
        input->insertText("\n");
        break;
    case SDLK_ESCAPE:
        // Escape always ends editing; passesEscapeOn decides whether the caller also handles the
        // key.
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
    // Null or empty text inserts nothing; the result is still true when an input is first
    // responder.
    if (!input || !text || !*text)
        return input != nullptr;
    input->insertText(text);
    return true;
}

} // namespace platform
