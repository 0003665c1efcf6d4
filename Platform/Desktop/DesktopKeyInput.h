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
// typed into a title is not the brush button): Backspace and Delete delete, the arrows move the
// insertion point, Return types "\n" and Escape makes it resign. Other keys do nothing here; what
// they type arrives as text. False, with nothing done, when no text input is first responder;
// false too after Escape ended the editing of an input that passes Escape on (a dialog's field),
// so that the key goes on to the key commands.
bool sendKeyToTextInput(int32_t keycode);
// Typed text (UTF-8, from the input method) to the text input that is first responder.
bool sendTextToTextInput(const char* text);

} // namespace platform
