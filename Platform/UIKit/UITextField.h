#pragma once

#include "UIControl.h"
#include "UIKeyInput.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class UIFont;
class UIColor;
class UITapGestureRecognizer;

inline constexpr UIControlEvents UIControlEventEditingDidBegin = 1 << 16;
inline constexpr UIControlEvents UIControlEventEditingChanged = 1 << 17;
inline constexpr UIControlEvents UIControlEventEditingDidEnd = 1 << 18;
// Return ended editing (sent after EditingDidEnd).
inline constexpr UIControlEvents UIControlEventEditingDidEndOnExit = 1 << 19;

enum class UIKeyboardType { Default = 0, URL = 3, EmailAddress = 7 };
enum class UITextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };

// A one-line editable text: the text, or the placeholder in grey while the text is empty, drawn
// in a box with a thin border. There is no on-screen keyboard here: a desktop host or a test
// types with insertText / setTextByUser, which change the text and report EditingChanged, as
// the user's typing does; setText (code) reports nothing, as on the platform. Editing is being
// first responder (a tap on an enabled field begins it): EditingDidBegin and EditingDidEnd
// report it, a caret shows the insertion point, and Return ends it. Main thread only.
class UITextField : public UIControl, public UIKeyInput {
public:
    static std::shared_ptr<UITextField> initWithFrame(CGRect frame);
    static std::shared_ptr<UITextField> init() { return initWithFrame(CGRectZero); }

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::string placeholder);
    // Never null: setting null restores the system font at 17 points.
    const std::shared_ptr<UIFont>& font() const { return m_font; }
    void setFont(std::shared_ptr<UIFont> font);
    const std::shared_ptr<UIColor>& textColor() const { return m_textColor; }
    void setTextColor(std::shared_ptr<UIColor> color);
    UIKeyboardType keyboardType() const { return m_keyboardType; }
    void setKeyboardType(UIKeyboardType type) { m_keyboardType = type; }
    bool isSecureTextEntry() const { return m_secure; }
    void setSecureTextEntry(bool secure);
    UITextBorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(UITextBorderStyle style);

    // The user's typing: inserts at the insertion point, or replaces the whole text; both report
    // EditingChanged. A newline is not typed: it ends editing (Return, EditingDidEndOnExit).
    void insertText(const std::string& text) override;
    // Pasted lines come as one, a space in place of each line end: a paste never ends editing.
    void insertPastedText(const std::string& text) override;
    void setTextByUser(std::string text);
    void deleteBackward() override;
    void deleteForward() override;
    void moveInsertionPointBy(int characters) override;
    // A byte offset into text(); setText and setTextByUser put it at the end.
    size_t insertionPoint() const { return m_insertion; }
    // The desktop's editing keys; a secure entry selects, but its selected text is never given.
    void moveInsertionPoint(UITextMovement movement, bool extendsSelection) override;
    void selectAll() override;
    std::string selectedText() const override;
    // The selected bytes of text(), from the selection's start to its end; both the insertion
    // point when nothing is selected.
    std::pair<size_t, size_t> selectionRange() const;

    // An input of a dialog: Escape, after ending editing, goes on to the dialog's key commands.
    bool passesEscapeOn() const override { return m_passesEscapeOn; }
    void setPassesEscapeOn(bool passes) { m_passesEscapeOn = passes; }

    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    void drawRect(cairo_t* cr, CGRect rect) override;
    CGSize sizeThatFits(CGSize size) const override;
    // Leaving the window ends editing: nobody could see what is typed.
    void didMoveToWindow() override;

private:
    explicit UITextField(CGRect frame);
    bool m_passesEscapeOn = false;
    // The text as drawn: a dot for each character of a secure entry.
    std::string shownText(const std::string& text) const;
    void replaceByUser(std::string text, size_t insertion);
    // Removes the selected text, as the user's change; false when nothing is selected.
    bool deleteSelection();

    std::string m_text;
    std::string m_placeholder;
    std::shared_ptr<UIFont> m_font;
    std::shared_ptr<UIColor> m_textColor;
    UIKeyboardType m_keyboardType = UIKeyboardType::Default;
    UITextBorderStyle m_borderStyle = UITextBorderStyle::None;
    bool m_secure = false;
    size_t m_insertion = 0;
    // Where the selection began (Shift with a movement, select all); none: nothing selected.
    std::optional<size_t> m_anchor;
    std::shared_ptr<UITapGestureRecognizer> m_tap;
};

} // namespace platform
