#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The modifier keys held with a key press (a mask).
using UIKeyModifierFlags = uint32_t;
inline constexpr UIKeyModifierFlags UIKeyModifierShift = 1u << 17;
inline constexpr UIKeyModifierFlags UIKeyModifierControl = 1u << 18;
inline constexpr UIKeyModifierFlags UIKeyModifierAlternate = 1u << 19;
inline constexpr UIKeyModifierFlags UIKeyModifierCommand = 1u << 20;

// Inputs of keys that type no character.
inline constexpr const char* UIKeyInputEscape = "\x1b";
inline constexpr const char* UIKeyInputUpArrow = "UIKeyInputUpArrow";
inline constexpr const char* UIKeyInputDownArrow = "UIKeyInputDownArrow";
inline constexpr const char* UIKeyInputLeftArrow = "UIKeyInputLeftArrow";
inline constexpr const char* UIKeyInputRightArrow = "UIKeyInputRightArrow";
inline constexpr const char* UIKeyInputF1 = "UIKeyInputF1";
inline constexpr const char* UIKeyInputPageUp = "UIKeyInputPageUp";
inline constexpr const char* UIKeyInputPageDown = "UIKeyInputPageDown";
inline constexpr const char* UIKeyInputHome = "UIKeyInputHome";
inline constexpr const char* UIKeyInputEnd = "UIKeyInputEnd";
// BackSpace where no text is typed (a text input takes it to delete).
inline constexpr const char* UIKeyInputBackspace = "\b";

// A key press a responder answers: the key's input (the lower-case character it types without
// modifiers, a space as " ", tab "\t", return "\r", or one of the named inputs above) with
// exactly these modifiers runs the action. The title names it where commands are listed.
struct UIKeyCommand {
    std::string input;
    UIKeyModifierFlags modifierFlags = 0;
    std::string discoverabilityTitle;
    std::function<void()> action;
};

} // namespace platform
