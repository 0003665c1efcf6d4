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

// Where a desktop's editing keys move the insertion point: by a character (the arrows), a word
// (Ctrl with them), to the start or end of the line (Home, End), a line up or down, or to the
// start or end of the whole text (Ctrl+Home, Ctrl+End).
enum class UITextMovement {
    CharacterBackward,
    CharacterForward,
    WordBackward,
    WordForward,
    LineStart,
    LineEnd,
    LineUp,
    LineDown,
    DocumentStart,
    DocumentEnd,
};

class UIKeyInput {
public:
    virtual ~UIKeyInput() = default;

    // Typed text in UTF-8; Return arrives as "\n", which a single-line input may take as the end of
    // editing.
    virtual void insertText(const std::string& text) = 0;
    // Text pasted from the clipboard (line ends as "\n"): typed, unless the input takes it
    // otherwise (a one-line field takes the lines as one).
    virtual void insertPastedText(const std::string& text) { insertText(text); }
    // Backspace and Delete: the character before, or after, the insertion point.
    virtual void deleteBackward() = 0;
    virtual void deleteForward() = 0;
    // The arrow keys: the insertion point moves by characters (left negative), or by lines.
    virtual void moveInsertionPointBy(int characters) = 0;
    virtual void moveInsertionPointByLines(int lines) { (void)lines; }
    // The desktop's editing keys. With `extendsSelection` (Shift held) the insertion point moves
    // and the text between where the selection began and it is selected; without, a selection
    // ends (the arrows leave the insertion point at its near edge). Typing replaces the selected
    // text and Backspace or Delete removes it. An input without selections moves only.
    virtual void moveInsertionPoint(UITextMovement movement, bool extendsSelection);
    virtual void selectAll() { }
    // What copying takes: the selected text; empty when nothing is selected or the text may not
    // leave the input (a password).
    virtual std::string selectedText() const { return {}; }

    // The word edge before or after a byte offset of UTF-8 text, as Ctrl with an arrow goes: over
    // the spaces and punctuation on that side and then over the word, to its start going
    // backward and to its end going forward. Letters and digits of any
    // script are word characters (every byte of a longer UTF-8 sequence counts as one).
    static size_t wordBoundary(const std::string& text, size_t from, bool forward);

    // Tab and Shift+Tab: editing moves to the next (previous) text input of the first
    // responder's page (the view of the nearest view controller above it) that can take it,
    // in reading order (top to bottom, then left to right), round from the last to the first.
    // False, with nothing done, when no text input is first responder; true when it stays (the
    // page has no other).
    static bool moveEditingToNextInput(bool backward);
    // Whether Escape, once it has ended editing, is offered to the key commands as well (an
    // input inside a dialog, which Escape then cancels).
    virtual bool passesEscapeOn() const { return false; }
};

} // namespace platform
