#pragma once

#include <string>

namespace platform {

// What the keyboard types into: a responder that takes text (text fields, text views) adopts this
// beside UIResponder. While such a responder is first responder, the window host hands it the
// typed text and the editing keys; Escape makes it resign. Main thread.
// Posted by the default centre as a text input becomes first responder (the keyboard would come
// up) and as it resigns (the keyboard would go), with the responder as object. There is no
// on-screen keyboard here: the frame in the user info (a dictionary of x, y, width and height)
// is always empty.
inline constexpr const char* UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

class UIKeyInput {
public:
    virtual ~UIKeyInput() = default;

    // Typed text in UTF-8; Return arrives as "\n", which a single-line input may take as the end of
    // editing.
    virtual void insertText(const std::string& text) = 0;
    // Backspace and Delete: the character before, or after, the insertion point.
    virtual void deleteBackward() = 0;
    virtual void deleteForward() = 0;
    // The arrow keys: the insertion point moves by characters (left negative), or by lines.
    virtual void moveInsertionPointBy(int characters) = 0;
    virtual void moveInsertionPointByLines(int lines) { (void)lines; }
    // Whether Escape, once it has ended editing, is offered to the key commands as well (an
    // input inside a dialog, which Escape then cancels).
    virtual bool passesEscapeOn() const { return false; }
};

} // namespace platform
