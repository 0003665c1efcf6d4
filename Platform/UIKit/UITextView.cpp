/*
 * Keeps multi-line, wrapped UTF-8 text inside a scroll view, with a byte-offset insertion point,
 * an optional selection anchor and a remembered column for vertical moves. A private ContentView
 * subview does the drawing; layoutSubviews sizes it to the text from sizeThatFits, so it scrolls
 * with the content offset. Each edit first asks the delegate through delegateAllowsChange, then
 * changes m_text and calls textDidChange. textDidChange marks layout and display dirty, tells the
 * delegate about user changes and ends in caretDidMove. caretDidMove redraws and, while editing,
 * lays out before scrolling the caret into view. Positions come from the TextLayout that
 * textLayout returns for the current text, font and width.
 */
#include "UITextView.h"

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
// The size setFont(nullptr) returns to.
constexpr CGFloat kDefaultFontSize = 12;
// In points, the same for every font.
constexpr CGFloat kCaretWidth = 2;
} // namespace

// The text and the caret, as tall as the text: it moves with the scroll offset as the view's
// only content. Touches go to the text view.
class UITextView::ContentView : public UIView {
public:
    // Not interactive and not opaque: the tap recognizer belongs to the text view, and whatever
    // lies behind shows between the glyphs.
    explicit ContentView(UITextView& owner)
        : UIView(CGRectZero)
        , m_owner(owner)
    {
        setUserInteractionEnabled(false);
        setOpaque(false);
    }

    void drawRect(cairo_t* cr, CGRect) override
    {
        // textRect is infinitely tall, so the layout is never clipped vertically inside the
        // content.
        const CGRect textRect = m_owner.textRect();
        const auto [start, end] = m_owner.selectionRange();
        if (m_owner.isFirstResponder() && start != end) {
            // From the selection's start to the text's right edge, whole lines between, and the
            // last line up to the selection's end.
            const auto layout = m_owner.textLayout();
            const CGRect first = layout->caretRectForIndex_inRect(start, textRect);
            const CGRect last = layout->caretRectForIndex_inRect(end, textRect);
            tintColor()->colorWithAlphaComponent(0.3)->setSourceOn(cr);
            // The last caret's top lying above the first's bottom (less half a point) means both
            // are on one line, so a single rectangle spans them. Otherwise, with the first line at
            // y 8 to 23 and the last at 38, the band between covers 23 to 38.
            if (last.minY() < first.maxY() - 0.5) {
                cairo_rectangle(cr, first.minX(), first.minY(), std::max<CGFloat>(0, last.minX() - first.minX()), first.height());
            } else {
                cairo_rectangle(cr, first.minX(), first.minY(), std::max<CGFloat>(0, textRect.maxX() - first.minX()), first.height());
                if (last.minY() > first.maxY())
                    cairo_rectangle(cr, textRect.minX(), first.maxY(), textRect.width(), last.minY() - first.maxY());
                cairo_rectangle(cr, textRect.minX(), last.minY(), std::max<CGFloat>(0, last.minX() - textRect.minX()), last.height());
            }
            cairo_fill(cr);
        }
        m_owner.textLayout()->drawInRect(cr, textRect, m_owner.m_textColor.get());
        // The caret shows only while the view is editing and editable.
        if (!m_owner.isFirstResponder() || !m_owner.m_editable)
            return;
        const CGRect caret = m_owner.caretRect();
        tintColor()->setSourceOn(cr);
        // Floored so the caret sits on whole pixels.
        cairo_rectangle(cr, std::floor(caret.minX()), caret.minY(), kCaretWidth, caret.height());
        cairo_fill(cr);
    }

private:
    // A plain reference: the text view makes this view in setUp and holds it in m_content.
    UITextView& m_owner;
};

std::shared_ptr<UITextView> UITextView::initWithFrame(CGRect frame)
{
    auto view = std::shared_ptr<UITextView>(new UITextView(frame));
    // setUp runs after construction because shared_from_this works only once a shared_ptr owns the
    // object.
    view->setUp();
    return view;
}

UITextView::UITextView(CGRect frame)
    : UIScrollView(frame)
    , m_font(UIFont::systemFontOfSize(kDefaultFontSize))
    , m_textColor(UIColor::blackColor())
{
}

UITextView::~UITextView() = default;

void UITextView::setUp()
{
    // Text wraps at the width, so only vertical scrolling is shown.
    setShowsHorizontalScrollIndicator(false);
    m_content = std::make_shared<ContentView>(*this);
    addSubview(m_content);
    // The tap handler holds a weak pointer, since the view itself keeps the recognizer in m_tap.
    std::weak_ptr<UITextView> weak = std::static_pointer_cast<UITextView>(shared_from_this());
    m_tap = UITapGestureRecognizer::initWithTarget([weak](UIGestureRecognizer&) {
        if (auto self = weak.lock())
            self->tapped();
    });
    addGestureRecognizer(m_tap);
}

void UITextView::setText(std::string text)
{
    // Invalid bytes are replaced before comparing, so text equal after cleaning is treated as
    // unchanged. The caret still moves to the end and is scrolled into view.
    std::string valid = makeValidUTF8(text);
    m_insertion = valid.size();
    m_anchor.reset();
    if (valid == m_text) {
        caretDidMove();
        return;
    }
    m_text.swap(valid);
    // false: a change made by code is not reported to the delegate.
    textDidChange(false);
}

void UITextView::setFont(std::shared_ptr<UIFont> font)
{
    // A new font changes line heights and wrapping, so layout is marked dirty as well as the
    // drawing; a colour change only redraws.
    m_font = font ? std::move(font) : UIFont::systemFontOfSize(kDefaultFontSize);
    setNeedsLayout();
    m_content->setNeedsDisplay();
}

void UITextView::setTextColor(std::shared_ptr<UIColor> color)
{
    m_textColor = color ? std::move(color) : UIColor::blackColor();
    m_content->setNeedsDisplay();
}

void UITextView::setTextContainerInset(UIEdgeInsets insets)
{
    // The same insets change nothing, so no layout or redraw is asked.
    if (insets == m_textContainerInset)
        return;
    m_textContainerInset = insets;
    setNeedsLayout();
    m_content->setNeedsDisplay();
}

void UITextView::setEditable(bool editable)
{
    m_editable = editable;
    // Making the view editable again does not begin editing.
    if (!editable)
        resignFirstResponder();
}

void UITextView::setInsertionPoint(size_t offset)
{
    // The offset is clamped to the text, then backed up over continuation bytes: in "aé", where
    // "é" takes bytes 1 and 2, offset 2 moves back to 1.
    offset = std::min(offset, m_text.size());
    // Back to the start of the character the offset falls in.
    while (offset > 0 && offset < m_text.size() && (static_cast<unsigned char>(m_text[offset]) & 0xC0) == 0x80)
        --offset;
    m_insertion = offset;
    m_anchor.reset();
    m_verticalMoveX.reset();
    caretDidMove();
}

CGRect UITextView::textRect() const
{
    const CGRect area = bounds();
    // The width never drops below 1, even when the insets exceed the bounds. The origin sits at
    // the insets, in content coordinates.
    const CGFloat width = std::max<CGFloat>(1, area.width() - m_textContainerInset.left - m_textContainerInset.right);
    return CGRectMake(m_textContainerInset.left, m_textContainerInset.top, width, INFINITY);
}

std::shared_ptr<const TextLayout> UITextView::textLayout() const
{
    TextLayoutParameters parameters;
    parameters.text = m_text;
    parameters.font = m_font;
    parameters.width = textRect().width();
    // Lines wrap at word boundaries within the text's width.
    parameters.wrapsLines = true;
    parameters.lineBreakMode = NSLineBreakMode::ByWordWrapping;
    // What is written here is the user's own text (a caption, a mail): shown as typed.
    parameters.contextualAlternates = false;
    return TextLayout::layoutWithParameters(parameters);
}

CGRect UITextView::caretRect() const
{
    const CGRect rect = textRect();
    // With empty text no layout is asked: the caret is one line less the line gap, centred in the
    // gap. A line height of 15 with a gap of 3 gives a 12-point caret, 1.5 below the top.
    if (m_text.empty()) {
        const CGFloat gap = m_font->lineGap();
        return CGRectMake(rect.minX(), rect.minY() + gap / 2, 0, m_font->lineHeight() - gap);
    }
    return textLayout()->caretRectForIndex_inRect(m_insertion, rect);
}

CGSize UITextView::sizeThatFits(CGSize size) const
{
    TextLayoutParameters parameters;
    parameters.text = m_text;
    parameters.font = m_font;
    // Measured at the offered width, not the bounds. Empty text still counts one line, and the
    // result is rounded up with both insets: 47.2 + 8 + 8 gives 64.
    parameters.width = std::max<CGFloat>(1, size.width - m_textContainerInset.left - m_textContainerInset.right);
    parameters.contextualAlternates = false;
    const CGFloat textHeight = m_text.empty() ? m_font->lineHeight() : TextLayout::layoutWithParameters(parameters)->size().height;
    return { size.width, std::ceil(textHeight + m_textContainerInset.top + m_textContainerInset.bottom) };
}

void UITextView::layoutSubviews()
{
    UIScrollView::layoutSubviews();
    const CGRect area = bounds();
    // The content size follows the text's height. The content view is at least as tall as the
    // bounds, so its drawing covers the visible area; it redraws only when its frame changes.
    const CGFloat height = sizeThatFits(area.size).height;
    setContentSize({ area.width(), height });
    const CGRect contentFrame = CGRectMake(0, 0, area.width(), std::max(height, area.height()));
    if (m_content->frame() != contentFrame) {
        m_content->setFrame(contentFrame);
        m_content->setNeedsDisplay();
    }
}

void UITextView::didMoveToWindow()
{
    UIScrollView::didMoveToWindow();
    // A null window means the view left its window.
    if (!window())
        resignFirstResponder();
}

// Only an editable view can begin editing.
bool UITextView::canBecomeFirstResponder() const { return m_editable; }

bool UITextView::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    // The delegate is asked before the view becomes first responder, so a refusal leaves nothing
    // changed and sends no didBegin.
    if (!canBecomeFirstResponder())
        return false;
    auto delegate = m_textDelegate.lock();
    if (delegate && !delegate->textViewShouldBeginEditing(*this))
        return false;
    if (!UIScrollView::becomeFirstResponder())
        return false;
    // The insertion point stays where it was; only the selection is dropped.
    m_anchor.reset();
    if (delegate)
        delegate->textViewDidBeginEditing(*this);
    // The delegate may have replaced the text (a placeholder emptied).
    caretDidMove();
    return true;
}

bool UITextView::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    if (!UIScrollView::resignFirstResponder())
        return false;
    // The remembered column and the selection are dropped, and the redraw removes the caret and
    // the band.
    m_verticalMoveX.reset();
    m_anchor.reset();
    m_content->setNeedsDisplay();
    if (auto delegate = m_textDelegate.lock())
        delegate->textViewDidEndEditing(*this);
    return true;
}

void UITextView::insertText(const std::string& text)
{
    // Empty input returns before the delegate is asked about a change that does nothing.
    if (!m_editable || text.empty())
        return;
    const std::string valid = makeValidUTF8(text);
    const auto [start, end] = selectionRange();
    // The delegate sees the cleaned text and the selected range it would replace; a refusal leaves
    // the text, caret and selection as they are.
    if (!delegateAllowsChange(start, end - start, valid))
        return;
    m_text.replace(start, end - start, valid);
    // The caret follows the inserted bytes: replacing the selection 2..5 with "xy" puts it at 4.
    m_insertion = start + valid.size();
    m_anchor.reset();
    textDidChange(true);
}

bool UITextView::deleteSelection()
{
    const auto [start, end] = selectionRange();
    if (start == end)
        return false;
    // A refused deletion still returns true, so the delete keys stop instead of removing a
    // character, and the selection stays.
    if (delegateAllowsChange(start, end - start, {})) {
        m_text.erase(start, end - start);
        m_insertion = start;
        m_anchor.reset();
        textDidChange(true);
    }
    return true;
}

void UITextView::deleteBackward()
{
    // A selection is deleted first; at offset 0 there is nothing before the caret.
    if (!m_editable || deleteSelection() || m_insertion == 0)
        return;
    // The layout gives the previous character boundary: after a two-byte character the start is
    // two bytes back.
    const size_t start = textLayout()->insertionIndexFrom(m_insertion, false);
    if (!delegateAllowsChange(start, m_insertion - start, {}))
        return;
    m_text.erase(start, m_insertion - start);
    m_insertion = start;
    textDidChange(true);
}

void UITextView::deleteForward()
{
    if (!m_editable || deleteSelection() || m_insertion >= m_text.size())
        return;
    // The next boundary ends the erased range; the caret keeps its offset.
    const size_t end = textLayout()->insertionIndexFrom(m_insertion, true);
    if (!delegateAllowsChange(m_insertion, end - m_insertion, {}))
        return;
    m_text.erase(m_insertion, end - m_insertion);
    textDidChange(true);
}

void UITextView::moveInsertionPointBy(int characters)
{
    m_anchor.reset();
    // The selection is dropped even when there is no text to step through.
    if (m_text.empty())
        return;
    // One layout serves every step.
    const auto layout = textLayout();
    size_t index = m_insertion;
    for (int step = 0; step < std::abs(characters); ++step)
        index = layout->insertionIndexFrom(index, characters > 0);
    m_insertion = index;
    m_verticalMoveX.reset();
    caretDidMove();
}

void UITextView::moveInsertionPointByLines(int lines)
{
    m_anchor.reset();
    if (m_text.empty() || lines == 0)
        return;
    const auto layout = textLayout();
    const CGRect rect = textRect();
    CGRect caret = caretRect();
    // The column is set on the first vertical move and kept across later ones. Going down through
    // a short line onto a long one returns to the original x; other moves reset it.
    if (!m_verticalMoveX)
        m_verticalMoveX = caret.minX();
    for (int step = 0; step < std::abs(lines); ++step) {
        // Aims half a line beyond the caret: with a caret at 8..23, down aims at 30.5 and up at
        // 0.5.
        const CGFloat y = lines > 0 ? caret.maxY() + caret.height() / 2 : caret.minY() - caret.height() / 2;
        // Above the first line goes to the start and below the last to the end, as editors do.
        if (y < rect.minY()) {
            m_insertion = 0;
            break;
        }
        const size_t index = layout->insertionIndexNearestPoint_inRect({ *m_verticalMoveX, y }, rect);
        const CGRect moved = layout->caretRectForIndex_inRect(index, rect);
        // Going down without reaching a lower line means the caret was on the last line, so it
        // goes to the end.
        if (lines > 0 && moved.minY() <= caret.minY()) {
            m_insertion = m_text.size();
            break;
        }
        m_insertion = index;
        // The next step aims from the line just reached.
        caret = moved;
    }
    caretDidMove();
}

std::pair<size_t, size_t> UITextView::selectionRange() const
{
    const size_t insertion = std::min(m_insertion, m_text.size());
    if (!m_anchor)
        return { insertion, insertion };
    const size_t anchor = std::min(*m_anchor, m_text.size());
    return { std::min(anchor, insertion), std::max(anchor, insertion) };
}

void UITextView::moveInsertionPoint(UITextMovement movement, bool extendsSelection)
{
    const auto [start, end] = selectionRange();
    const bool byCharacter = movement == UITextMovement::CharacterBackward || movement == UITextMovement::CharacterForward;
    if (!extendsSelection && start != end && byCharacter) {
        m_insertion = movement == UITextMovement::CharacterBackward ? start : end;
        m_anchor.reset();
        m_verticalMoveX.reset();
        caretDidMove();
        return;
    }
    // The anchor is worked out before the switch because moveInsertionPointBy and
    // moveInsertionPointByLines clear m_anchor. Extending keeps an existing anchor or starts one
    // at the caret's old place.
    const std::optional<size_t> anchor = extendsSelection ? std::optional<size_t>(m_anchor.value_or(m_insertion)) : std::nullopt;
    switch (movement) {
    case UITextMovement::CharacterBackward:
    case UITextMovement::CharacterForward:
        moveInsertionPointBy(movement == UITextMovement::CharacterForward ? 1 : -1);
        break;
    case UITextMovement::LineUp:
    case UITextMovement::LineDown:
        moveInsertionPointByLines(movement == UITextMovement::LineDown ? 1 : -1);
        break;
    case UITextMovement::WordBackward:
    case UITextMovement::WordForward:
        // Word steps use the same boundaries for every text.
        m_insertion = wordBoundary(m_text, m_insertion, movement == UITextMovement::WordForward);
        m_verticalMoveX.reset();
        break;
    case UITextMovement::LineStart:
    case UITextMovement::LineEnd:
        if (!m_text.empty()) {
            // The line the caret is on, at its left or right edge.
            const CGRect rect = textRect();
            const CGRect caret = caretRect();
            const CGFloat x = movement == UITextMovement::LineStart ? rect.minX() : rect.maxX();
            // The index nearest the left or right edge at the caret's vertical middle; with empty
            // text the caret stays at 0.
            m_insertion = textLayout()->insertionIndexNearestPoint_inRect({ x, CGRectGetMidY(caret) }, rect);
        }
        m_verticalMoveX.reset();
        break;
    case UITextMovement::DocumentStart:
        m_insertion = 0;
        m_verticalMoveX.reset();
        break;
    case UITextMovement::DocumentEnd:
        m_insertion = m_text.size();
        m_verticalMoveX.reset();
        break;
    }
    // The saved anchor is put back after the move, or none for a plain move.
    m_anchor = anchor;
    caretDidMove();
}

void UITextView::selectAll()
{
    // The anchor at 0 and the caret at the end select every byte.
    m_anchor = 0;
    m_insertion = m_text.size();
    m_verticalMoveX.reset();
    caretDidMove();
}

std::string UITextView::selectedText() const
{
    const auto [start, end] = selectionRange();
    // The selected bytes are returned as they are.
    return m_text.substr(start, end - start);
}

bool UITextView::delegateAllowsChange(size_t location, size_t length, const std::string& text)
{
    auto delegate = m_textDelegate.lock();
    // With no delegate, or one already destroyed, every change is allowed.
    return !delegate || delegate->textView_shouldChangeTextInRange_replacementText(*this, location, length, text);
}

void UITextView::textDidChange(bool byUser)
{
    // Layout is only marked here; caretDidMove lays out before scrolling, so the new content size
    // is in place.
    setNeedsLayout();
    m_content->setNeedsDisplay();
    if (byUser) {
        m_verticalMoveX.reset();
        if (auto delegate = m_textDelegate.lock())
            delegate->textViewDidChange(*this);
    }
    caretDidMove();
}

void UITextView::caretDidMove()
{
    // The view redraws every time; scrolling happens only while editing.
    m_content->setNeedsDisplay();
    if (!isFirstResponder())
        return;
    // The content's size follows the text before the caret is brought into view.
    layoutIfNeeded();
    const CGRect caret = caretRect();
    // The rectangle is widened by the top and bottom insets, so the caret's line shows with its
    // margins; it scrolls without animation.
    scrollRectToVisible_animated(CGRectMake(caret.minX(), caret.minY() - m_textContainerInset.top, 1,
                                            caret.height() + m_textContainerInset.top + m_textContainerInset.bottom),
        false);
}

void UITextView::tapped()
{
    if (!m_editable)
        return;
    const CGPoint point = m_tap->locationInView(this);
    const bool wasEditing = isFirstResponder();
    // A first tap begins editing and places the caret in the same pass; a refused begin does
    // nothing more.
    if (!wasEditing && !becomeFirstResponder())
        return;
    // With empty text the caret stays at 0.
    if (m_text.empty())
        return;
    const auto layout = textLayout();
    const CGRect rect = textRect();
    // Below the text is its end, as in a page of notes.
    if (point.y >= rect.minY() + layout->size().height) {
        setInsertionPoint(m_text.size());
        return;
    }
    // setInsertionPoint snaps the index to a character start and drops the selection and the
    // remembered column.
    setInsertionPoint(layout->insertionIndexNearestPoint_inRect(point, rect));
}

} // namespace platform
