#pragma once

#include "UIKeyInput.h"
#include "UIScrollView.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class TextLayout;
class UIColor;
class UIFont;
class UITapGestureRecognizer;
class UITextView;

enum class UIKeyboardAppearance { Default = 0, Dark = 1, Light = 2 };

// What a text view tells about editing. Only the user's typing counts as a change; setText does
// not report one.
class UITextViewDelegate {
public:
    virtual ~UITextViewDelegate() = default;
    // Asked before editing begins (a tap, becomeFirstResponder); false keeps the view as it is.
    virtual bool textViewShouldBeginEditing(UITextView&) { return true; }
    virtual void textViewDidBeginEditing(UITextView&) { }
    // Asked before typing changes the text: the byte range it replaces and the new text (empty
    // for a deletion); false leaves the text as it is.
    virtual bool textView_shouldChangeTextInRange_replacementText(UITextView&, size_t location, size_t length,
                                                                  const std::string& text)
    {
        (void)location;
        (void)length;
        (void)text;
        return true;
    }
    virtual void textViewDidChange(UITextView&) { }
    virtual void textViewDidEndEditing(UITextView&) { }
};

// Editable text of several lines, wrapped at the view's width less the text container insets,
// with a caret at the insertion point while editing; the view scrolls when the text outgrows it
// and follows the caret. A tap on an editable view begins editing there (the view becomes first
// responder and the window host types into it). The text is kept as valid UTF-8: bytes that are
// not are replaced. The text is the user's, drawn as typed, without the font's contextual
// alternates. Main thread only.
class UITextView : public UIScrollView, public UIKeyInput {
public:
    static std::shared_ptr<UITextView> initWithFrame(CGRect frame);
    static std::shared_ptr<UITextView> init() { return initWithFrame(CGRectZero); }
    ~UITextView() override;

    const std::string& text() const { return m_text; }
    // The insertion point moves to the end of the new text.
    void setText(std::string text);
    // Never null: setting null restores the system font at 12 points.
    const std::shared_ptr<UIFont>& font() const { return m_font; }
    void setFont(std::shared_ptr<UIFont> font);
    // Never null: setting null restores black.
    const std::shared_ptr<UIColor>& textColor() const { return m_textColor; }
    void setTextColor(std::shared_ptr<UIColor> color);
    // Between the view's edges and the text: 8 points above and below by default, none at the sides.
    UIEdgeInsets textContainerInset() const { return m_textContainerInset; }
    void setTextContainerInset(UIEdgeInsets insets);
    bool isEditable() const { return m_editable; }
    // A view made uneditable while editing stops editing.
    void setEditable(bool editable);
    UIKeyboardAppearance keyboardAppearance() const { return m_keyboardAppearance; }
    void setKeyboardAppearance(UIKeyboardAppearance appearance) { m_keyboardAppearance = appearance; }

    std::shared_ptr<UITextViewDelegate> delegate() const { return m_textDelegate.lock(); }
    void setDelegate(std::weak_ptr<UITextViewDelegate> delegate) { m_textDelegate = std::move(delegate); }

    // The insertion point: a byte offset into text(), at a character boundary.
    size_t insertionPoint() const { return m_insertion; }
    void setInsertionPoint(size_t offset);
    // The caret's rectangle in the view's content (what is drawn while editing).
    CGRect caretRect() const;

    // Editing is being first responder.
    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // Typing: at the insertion point, reported to the delegate as a change; ignored when the view
    // is not editable.
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void deleteForward() override;
    void moveInsertionPointBy(int characters) override;
    void moveInsertionPointByLines(int lines) override;
    void moveInsertionPoint(UITextMovement movement, bool extendsSelection) override;
    void selectAll() override;
    std::string selectedText() const override;
    // The selected bytes of text(), from the selection's start to its end; both the insertion
    // point when nothing is selected.
    std::pair<size_t, size_t> selectionRange() const;

    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) const override;
    // Leaving the window ends editing: nobody could see what is typed.
    void didMoveToWindow() override;

private:
    class ContentView;
    explicit UITextView(CGRect frame);
    void setUp();
    // The text laid out at the current width (cached by the layout cache).
    std::shared_ptr<const TextLayout> textLayout() const;
    CGRect textRect() const;
    void textDidChange(bool byUser);
    bool delegateAllowsChange(size_t location, size_t length, const std::string& text);
    // Removes the selected text (when the delegate allows); false when nothing is selected.
    bool deleteSelection();
    void caretDidMove();
    void tapped();

    std::string m_text;
    std::shared_ptr<UIFont> m_font;
    std::shared_ptr<UIColor> m_textColor;
    UIEdgeInsets m_textContainerInset { 8, 0, 8, 0 };
    bool m_editable = true;
    UIKeyboardAppearance m_keyboardAppearance = UIKeyboardAppearance::Default;
    std::weak_ptr<UITextViewDelegate> m_textDelegate;
    size_t m_insertion = 0;
    // Where the selection began (Shift with a movement, select all); none: nothing selected.
    std::optional<size_t> m_anchor;
    // Where up and down arrows aim, so a walk through a short line keeps its column.
    std::optional<CGFloat> m_verticalMoveX;
    std::shared_ptr<ContentView> m_content;
    std::shared_ptr<UITapGestureRecognizer> m_tap;
};

} // namespace platform
