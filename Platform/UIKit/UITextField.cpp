#include "UITextField.h"

#include "NSStringDrawing.h"
#include "UIColor.h"
#include "UIFont.h"

#include <cairo.h>

#include <cmath>

namespace platform {

namespace {
constexpr CGFloat kTextInset = 7;
}

std::shared_ptr<UITextField> UITextField::initWithFrame(CGRect frame)
{
    return std::shared_ptr<UITextField>(new UITextField(frame));
}

UITextField::UITextField(CGRect frame)
    : UIControl(frame)
    , m_font(UIFont::systemFontOfSize(17))
    , m_textColor(UIColor::blackColor())
{
}

void UITextField::setText(std::string text)
{
    if (text.compare(m_text) == 0)
        return;
    m_text.swap(text);
    setNeedsDisplay();
}

void UITextField::setPlaceholder(std::string placeholder)
{
    m_placeholder = std::move(placeholder);
    setNeedsDisplay();
}

void UITextField::setFont(std::shared_ptr<UIFont> font)
{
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
    std::string typed = m_text;
    typed.append(text);
    setTextByUser(std::move(typed));
}

void UITextField::setTextByUser(std::string text)
{
    setText(std::move(text));
    sendActionsForControlEvents(UIControlEventEditingChanged);
}

CGSize UITextField::sizeThatFits(CGSize size) const
{
    return { size.width, std::ceil(m_font->lineHeight()) + 2 * kTextInset };
}

void UITextField::drawRect(cairo_t* cr, CGRect)
{
    const CGRect area = bounds();
    if (m_borderStyle != UITextBorderStyle::None) {
        cairo_save(cr);
        cairo_rectangle(cr, area.minX() + 0.5, area.minY() + 0.5, area.width() - 1, area.height() - 1);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    const bool empty = m_text.empty();
    std::string shown = m_text;
    if (m_secure && !empty) {
        shown.clear();
        for (char c : m_text) {
            // One dot for each character (not for each byte of a longer UTF-8 sequence).
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                shown += "\u2022";
        }
    }
    NSTextAttributes attributes;
    attributes.font = m_font;
    attributes.foregroundColor = empty ? UIColor::colorWithWhite_alpha(0.7, 1) : m_textColor;
    const CGFloat lineHeight = m_font->lineHeight();
    const CGRect textRect = CGRectMake(area.minX() + kTextInset, area.minY() + (area.height() - lineHeight) / 2,
                                       area.width() - 2 * kTextInset, lineHeight);
    NSStringDrawing::drawInRect_withAttributes(cr, empty ? m_placeholder : shown, textRect, attributes);
}

} // namespace platform
