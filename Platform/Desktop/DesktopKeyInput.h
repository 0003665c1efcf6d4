#pragma once

#include "UIKeyCommand.h"

#include <cstdint>
#include <string>

namespace platform {

// What a key pressed in the window offers the key commands (UIApplication::sendKeyInput), from
// SDL's key code (the character the key types in the user's layout without modifiers): that
// character in lower case, or a named input for Escape, the arrows, F1, Page Up and Down, Home,
// End and BackSpace. Empty for a key that
// types nothing and has no name here (a modifier alone, F2, Insert, ...): such a press is not
// offered.
std::string keyInputForSDLKeycode(int32_t keycode);
// The modifier flags of SDL's modifier state: either Ctrl, Shift, Alt and the Super (logo) key,
// which stands for the command key. Caps Lock and Num Lock are not modifiers of a command.
UIKeyModifierFlags keyModifierFlagsForSDLModifiers(uint16_t modifiers);

// Whether the first responder takes typing (adopts UIKeyInput).
bool textInputIsFirstResponder();
// A key pressed while a text input is first responder goes to it, never to a key command (a "b"
// typed into a title is not the brush button), with the desktop's editing keys: Backspace and
// Delete delete (the selection when there is one), the arrows move the insertion point (with
// Ctrl by words), Home and End to the line's ends (with Ctrl to the text's), Shift with any of
// these selects; Ctrl+A selects all, Ctrl+C (Ctrl+Insert) copies, Ctrl+X (Shift+Delete) cuts and
// Ctrl+V (Shift+Insert) pastes through the general pasteboard (the display's CLIPBOARD); Tab and
// Shift+Tab move editing to the page's next or previous input; Return types "\n" and Escape
// makes the input resign. Other keys do nothing here; what they type arrives as text. False, with
// nothing done, when no text input is first responder; false too after Escape ended the editing
// of an input that passes Escape on (a dialog's field), so that the key goes on to the key
// commands. `modifiers` are SDL's.
bool sendKeyToTextInput(int32_t keycode, uint16_t modifiers = 0);
// Typed text (UTF-8, from the input method) to the text input that is first responder.
bool sendTextToTextInput(const char* text);

} // namespace platform
