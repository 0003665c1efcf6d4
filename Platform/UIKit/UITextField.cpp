/*
 * Keeps a one-line text with a byte-offset insertion point and an optional selection anchor, and
 * turns typing, deletion and caret keys into edits of that text. Each user edit builds a changed
 * copy of the text and hands it to replaceByUser, which stores it through setText, places the
 * insertion point and reports EditingChanged; setText on its own reports nothing. Steps over whole
 * characters come from stepInsertion, which asks a text layout for the neighbouring boundary.
 * selectionRange cuts both ends down to the text's length, so offsets past the end become the end
 * before they reach replace or substr. Drawing measures the shown text (dots for a secure entry)
 * up to byte offsets to place the selection band and the caret.
 */
#include "UITextField.h"

#include "NSStringDrawing.h"
#include "TextLayout.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UITapGestureRecognizer.h"
#include "UTF8Text.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// The text's horizontal margin in drawRect, and the padding above and below in sizeThatFits: a
// line height of 20.3 gives ceil(20.3) + 14 = 35 points.
constexpr CGFloat kTextInset = 7;
}

std::shared_ptr<UITextField> UITextField::initWithFrame(CGRect frame)
{
    // Built with new because the constructor is private, which std::make_shared could not reach.
    auto field = std::shared_ptr<UITextField>(new UITextField(frame));
    std::weak_ptr<UITextField> weak = field;
    // The handler holds only a weak pointer: the field keeps the recognizer in m_tap, so a strong
    // capture would make the field keep itself alive.
    field->m_tap = UITapGestureRecognizer::initWithTarget([weak](UIGestureRecognizer&) {
        if (auto self = weak.lock())
            self->becomeFirstResponder();
    });
    field->addGestureRecognizer(field->m_tap);
    return field;
}

UITextField::UITextField(CGRect frame)
    : UIControl(frame)
    , m_font(UIFont::systemFontOfSize(17))
    , m_textColor(UIColor::blackColor())
{
}

void UITextField::setText(std::string text)
{
    // Unchanged text returns early: the caret and selection stay put and no redraw is asked.
    if (text.compare(m_text) == 0)
        return;
    // Swapping takes the by-value argument's buffer without copying it.
    m_text.swap(text);
    // Text set by code puts the caret at its end and drops any selection.
    m_insertion = m_text.size();
    m_anchor.reset();
    setNeedsDisplay();
}

void UITextField::setPlaceholder(std::string placeholder)
{
    m_placeholder = std::move(placeholder);
    setNeedsDisplay();
}

void UITextField::setFont(std::shared_ptr<UIFont> font)
{
    // A null font falls back to the system font at 17 points, so m_font is never null when
    // drawRect and sizeThatFits use it.
    m_font = font ? std::move(font) : UIFont::systemFontOfSize(17);
    setNeedsDisplay();
}

void UITextField::setTextColor(std::shared_ptr<UIColor> color)
{
    m_textColor = color ? std::move(color) : UIColor::blackColor();
    setNeedsDisplay();
}

void UITextField::setSecureTextEntry(bool secure)
{
    m_secure = secure;
    setNeedsDisplay();
}

void UITextField::setBorderStyle(UITextBorderStyle style)
{
    m_borderStyle = style;
    setNeedsDisplay();
}

void UITextField::insertText(const std::string& text)
{
    // Only the part before the first newline is typed: "ab\ncd" types "ab", then ends editing and
    // drops "cd". makeValidUTF8 keeps the inserted bytes valid UTF-8.
    const size_t newline = text.find('\n');
    const std::string typed = makeValidUTF8(std::string_view(text).substr(0, newline));
    if (!typed.empty()) {
        // Typing replaces the selection, or inserts at the caret when nothing is selected; with
        // the caret at 2 in "xy", typing "é" (2 bytes) leaves it at 4.
        const auto [at, end] = selectionRange();
        std::string changed = m_text;
        changed.replace(at, end - at, typed);
        replaceByUser(std::move(changed), at + typed.size());
    }
    // Resigning sends EditingDidEnd if the field was editing, so EditingDidEndOnExit always comes
    // after it.
    if (newline != std::string::npos) {
        resignFirstResponder();
        sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
    }
}

void UITextField::insertPastedText(const std::string& text)
{
    std::string line = text;
    // Every newline becomes a space before insertText sees the text, so a paste never reaches
    // insertText's Return handling.
    std::replace(line.begin(), line.end(), '\n', ' ');
    insertText(line);
}

void UITextField::setTextByUser(std::string text)
{
    // The caret goes to the end of the replaced text.
    const size_t end = text.size();
    replaceByUser(std::move(text), end);
}

void UITextField::replaceByUser(std::string text, size_t insertion)
{
    // setText leaves the caret and anchor untouched when the text is unchanged, so both are set
    // again here. EditingChanged is sent even in that case, and the caret is capped at the text's
    // length.
    setText(std::move(text));
    m_anchor.reset();
    m_insertion = std::min(insertion, m_text.size());
    sendActionsForControlEvents(UIControlEventEditingChanged);
}

namespace {

// The neighbouring insertion point in the text, over whole characters as the reader sees them.
size_t stepInsertion(const std::string& text, size_t from, bool forward)
{
    TextLayoutParameters parameters;
    parameters.text = text;
    // The boundary index is capped at the text's length so callers can use it directly as an
    // offset.
    return std::min(TextLayout::layoutWithParameters(parameters)->insertionIndexFrom(from, forward), text.size());
}

} // namespace

bool UITextField::deleteSelection()
{
    const auto [start, end] = selectionRange();
    // An empty selection returns false, so the delete keys go on to remove one character.
    if (start == end)
        return false;
    std::string changed = m_text;
    changed.erase(start, end - start);
    replaceByUser(std::move(changed), start);
    return true;
}

void UITextField::deleteBackward()
{
    if (deleteSelection())
        return;
    // The caret is clamped to the text; at the start there is nothing before it to delete.
    const size_t end = std::min(m_insertion, m_text.size());
    if (end == 0)
        return;
    // Capped at end so the erase length cannot wrap around. In "aé" with the caret at 3, the step
    // back gives 1 and the two bytes of "é" are erased.
    const size_t start = std::min(stepInsertion(m_text, end, false), end);
    std::string changed = m_text;
    changed.erase(start, end - start);
    replaceByUser(std::move(changed), start);
}

void UITextField::deleteForward()
{
    if (deleteSelection())
        return;
    const size_t start = std::min(m_insertion, m_text.size());
    if (start == m_text.size())
        return;
    // At least start, so the erase length is never negative. In "éa" with the caret at 0, the step
    // forward gives 2.
    const size_t end = std::max(stepInsertion(m_text, start, true), start);
    std::string changed = m_text;
    changed.erase(start, end - start);
    replaceByUser(std::move(changed), start);
}

void UITextField::moveInsertionPointBy(int characters)
{
    // Any selection is dropped; a negative count steps backward, and zero only asks for a redraw.
    m_anchor.reset();
    for (int step = 0; step < std::abs(characters); ++step)
        m_insertion = stepInsertion(m_text, m_insertion, characters > 0);
    setNeedsDisplay();
}

std::pair<size_t, size_t> UITextField::selectionRange() const
{
    // Both ends are clamped and ordered whatever way the selection was made: anchor 5 with the
    // caret at 2 gives {2, 5}.
    const size_t insertion = std::min(m_insertion, m_text.size());
    if (!m_anchor)
        return { insertion, insertion };
    const size_t anchor = std::min(*m_anchor, m_text.size());
    return { std::min(anchor, insertion), std::max(anchor, insertion) };
}

void UITextField::moveInsertionPoint(UITextMovement movement, bool extendsSelection)
{
    const auto [start, end] = selectionRange();
    const bool byCharacter = movement == UITextMovement::CharacterBackward || movement == UITextMovement::CharacterForward;
    // A plain left or right arrow over a selection collapses it to its start or end without
    // stepping a character.
    if (!extendsSelection && start != end && byCharacter) {
        m_insertion = movement == UITextMovement::CharacterBackward ? start : end;
        m_anchor.reset();
        setNeedsDisplay();
        return;
    }
    // The move starts from the caret clamped to the text.
    size_t to = std::min(m_insertion, m_text.size());
    switch (movement) {
    case UITextMovement::CharacterBackward:
    case UITextMovement::CharacterForward:
        to = stepInsertion(m_text, to, movement == UITextMovement::CharacterForward);
        break;
    case UITextMovement::WordBackward:
    case UITextMovement::WordForward:
        // A password's words are not told apart: Ctrl with an arrow goes to its end.
        if (m_secure)
            to = movement == UITextMovement::WordForward ? m_text.size() : 0;
        else
            to = wordBoundary(m_text, to, movement == UITextMovement::WordForward);
        break;
    case UITextMovement::LineStart:
    case UITextMovement::DocumentStart:
        // The field has one line, so a line's start and end are the text's own.
        to = 0;
        break;
    case UITextMovement::LineEnd:
    case UITextMovement::DocumentEnd:
        to = m_text.size();
        break;
    case UITextMovement::LineUp:
    case UITextMovement::LineDown:
        // There is no other line to reach: the caret, the selection and the display are left as
        // they are.
        return;
    }
    // The first extending move fixes the anchor at the caret's old place, and later extending
    // moves keep it there; a plain move drops it.
    if (extendsSelection && !m_anchor)
        m_anchor = m_insertion;
    else if (!extendsSelection)
        m_anchor.reset();
    m_insertion = to;
    setNeedsDisplay();
}

void UITextField::selectAll()
{
    // The anchor at 0 and the caret at the end select every byte.
    m_anchor = 0;
    m_insertion = m_text.size();
    setNeedsDisplay();
}

std::string UITextField::selectedText() const
{
    const auto [start, end] = selectionRange();
    // A secure entry gives an empty string, so copying never yields the password.
    return m_secure ? std::string() : m_text.substr(start, end - start);
}

void UITextField::didMoveToWindow()
{
    UIControl::didMoveToWindow();
    // A null window means the field left its window.
    if (!window())
        resignFirstResponder();
}

// Only an enabled field can begin editing.
bool UITextField::canBecomeFirstResponder() const { return isEnabled(); }

bool UITextField::becomeFirstResponder()
{
    // Already editing: the caret stays put and EditingDidBegin is not sent again, so a second tap
    // does not move the caret.
    if (isFirstResponder())
        return true;
    if (!UIControl::becomeFirstResponder())
        return false;
    // Editing begins with the caret at the end of the text and nothing selected.
    m_insertion = m_text.size();
    m_anchor.reset();
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    return true;
}

bool UITextField::resignFirstResponder()
{
    // A field that is not editing returns true and sends no EditingDidEnd.
    if (!isFirstResponder())
        return true;
    if (!UIControl::resignFirstResponder())
        return false;
    // Only the selection is dropped; the caret offset is kept for the next edit.
    m_anchor.reset();
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    return true;
}

std::string UITextField::shownText(const std::string& text) const
{
    if (!m_secure)
        return text;
    std::string shown;
    for (char c : text) {
        // One dot for each character (not for each byte of a longer UTF-8 sequence).
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            shown += "\u2022";
    }
    return shown;
}

CGSize UITextField::sizeThatFits(CGSize size) const
{
    // The offered width is kept; the height is one rounded-up line plus the inset above and below.
    return { size.width, std::ceil(m_font->lineHeight()) + 2 * kTextInset };
}

void UITextField::drawRect(cairo_t* cr, CGRect)
{
    const CGRect area = bounds();
    if (m_borderStyle != UITextBorderStyle::None) {
        cairo_save(cr);
        // The half-point offset lays the one-point stroke along whole pixels just inside the
        // bounds. Every style other than None draws this same line.
        cairo_rectangle(cr, area.minX() + 0.5, area.minY() + 0.5, area.width() - 1, area.height() - 1);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    const bool empty = m_text.empty();
    const CGFloat lineHeight = m_font->lineHeight();
    // The line is centred vertically: a height of 44 with a 20-point line puts its top at 12.
    const CGRect textRect = CGRectMake(area.minX() + kTextInset, area.minY() + (area.height() - lineHeight) / 2,
                                       area.width() - 2 * kTextInset, lineHeight);
    // The width of the text up to a byte offset, as drawn.
    auto widthTo = [&](size_t offset) -> CGFloat {
        // The prefix is measured as drawn, with dots for a secure entry and without contextual
        // alternates, so the caret matches the glyphs. An empty prefix gives 0 without a layout.
        TextLayoutParameters before;
        before.text = shownText(m_text.substr(0, std::min(offset, m_text.size())));
        before.font = m_font;
        before.contextualAlternates = false;
        return before.text.empty() ? 0 : TextLayout::layoutWithParameters(before)->size().width;
    };
    const auto [selectionStart, selectionEnd] = selectionRange();
    // The band shows only while editing; its right end stops at the bounds, and its width is never
    // negative.
    if (isFirstResponder() && selectionStart != selectionEnd) {
        const CGFloat from = textRect.minX() + widthTo(selectionStart);
        const CGFloat to = std::min(textRect.minX() + widthTo(selectionEnd), area.maxX());
        tintColor()->colorWithAlphaComponent(0.3)->setSourceOn(cr);
        cairo_rectangle(cr, from, textRect.minY(), std::max<CGFloat>(0, to - from), lineHeight);
        cairo_fill(cr);
    }
    NSTextAttributes attributes;
    attributes.font = m_font;
    // The placeholder is drawn grey and keeps the font's contextual alternates; the typed text
    // uses the text colour without them.
    attributes.foregroundColor = empty ? UIColor::colorWithWhite_alpha(0.7, 1) : m_textColor;
    // What is typed is the user's data (an address, a name): shown as typed.
    attributes.contextualAlternates = empty;
    NSStringDrawing::drawInRect_withAttributes(cr, empty ? m_placeholder : shownText(m_text), textRect, attributes);
    // The caret is drawn only while editing.
    if (!isFirstResponder())
        return;
    const CGFloat x = textRect.minX() + widthTo(m_insertion);
    tintColor()->setSourceOn(cr);
    // A two-point caret on a whole pixel, kept at least two points inside the right edge so it
    // stays visible when the text overflows.
    cairo_rectangle(cr, std::floor(std::min(x, area.maxX() - 2)), textRect.minY(), 2, lineHeight);
    cairo_fill(cr);
}

} // namespace platform
