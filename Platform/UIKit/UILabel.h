#pragma once

#include "NSParagraphStyle.h"
#include "TextLayout.h"
#include "UIView.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A view that shows text: one or more lines in a font and colour, wrapped or truncated as its
// line-break mode says, aligned across its width and centred vertically in its bounds, with an
// optional sharp shadow. Measured and drawn by pango through TextLayout, so sizeThatFits and
// what is drawn always agree. Buttons, table cells, headers and bars hold labels. Main thread.
//
// As on the platform: one line by default, truncating at the tail; the system font at 17 points
// in black; no background; user interaction off. With numberOfLines 0 the text takes as many
// lines as the bounds hold. Text that is not valid UTF-8 shows U+FFFD for each bad byte.
class UILabel : public UIView {
public:
    static std::shared_ptr<UILabel> initWithFrame(CGRect frame);
    static std::shared_ptr<UILabel> init() { return initWithFrame(CGRectZero); }

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    // Never null: setting null restores the default font.
    const std::shared_ptr<UIFont>& font() const { return m_font; }
    void setFont(std::shared_ptr<UIFont> font);
    // Never null: setting null restores black.
    const std::shared_ptr<UIColor>& textColor() const { return m_textColor; }
    void setTextColor(std::shared_ptr<UIColor> color);
    // The text colour while highlighted (table rows, buttons); absent: the text colour.
    const std::shared_ptr<UIColor>& highlightedTextColor() const { return m_highlightedTextColor; }
    void setHighlightedTextColor(std::shared_ptr<UIColor> color);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    // A disabled label draws its text at half its colour's alpha.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    NSTextAlignment textAlignment() const { return m_textAlignment; }
    void setTextAlignment(NSTextAlignment alignment);
    // 0: as many lines as the bounds hold.
    int64_t numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(int64_t lines);
    // Whether the text is data (a name, a title from a service, an address), drawn as its
    // characters are, without the font's contextual alternates.
    bool showsDataText() const { return m_showsDataText; }
    void setShowsDataText(bool data);
    NSLineBreakMode lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(NSLineBreakMode mode);

    // The text again under itself, moved by the offset; absent colour: no shadow.
    const std::shared_ptr<UIColor>& shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::shared_ptr<UIColor> color);
    CGSize shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(CGSize offset);

    // A one-line label whose text is wider than its bounds draws it in a smaller size of its
    // font, down to minimumScaleFactor of the size (0: down to a quarter), then truncates.
    bool adjustsFontSizeToFitWidth() const { return m_adjustsFontSizeToFitWidth; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    CGFloat minimumScaleFactor() const { return m_minimumScaleFactor; }
    void setMinimumScaleFactor(CGFloat factor);

    // The width at which a multi-line label's intrinsic size wraps (0: none).
    CGFloat preferredMaxLayoutWidth() const { return m_preferredMaxLayoutWidth; }
    void setPreferredMaxLayoutWidth(CGFloat width) { m_preferredMaxLayoutWidth = width; }

    // The box the text takes in the bounds with at most that many lines (0: no limit): origin
    // the bounds' origin, size rounded up to whole points. Subclasses may inset it.
    virtual CGRect textRectForBounds_limitedToNumberOfLines(CGRect bounds, int64_t numberOfLines) const;
    // Draws the text centred vertically in the rectangle. drawRect calls it with the bounds.
    virtual void drawTextInRect(cairo_t* cr, CGRect rect);

    // For a label with links (a subclass): stretches of the text in their own colour or
    // underlined, and which character (byte offset in the text as laid out) a point of the view
    // falls on.
    virtual std::vector<TextRunStyle> textRunStyles() const { return {}; }
    std::optional<size_t> characterIndexAtPoint(CGPoint point) const;
    // The layout drawn in the current bounds (tests look at its lines and visible text).
    std::shared_ptr<const TextLayout> textLayoutInBounds() const;
    // The font the text is drawn in: the font, or a smaller size of it when adjusting to the width.
    std::shared_ptr<UIFont> fontForDrawing() const;

    void drawRect(cairo_t* cr, CGRect rect) override;
    // The size of the text, rounded up to whole points: one line of any width for a one-line
    // label, else wrapped at the size's width (unbounded when not above 0).
    CGSize sizeThatFits(CGSize size) const override;
    // sizeThatFits for preferredMaxLayoutWidth.
    CGSize intrinsicContentSize() const override;

protected:
    explicit UILabel(CGRect frame);
    TextLayoutParameters layoutParameters(CGSize box, int64_t numberOfLines, const std::shared_ptr<UIFont>& font) const;

private:
    std::shared_ptr<const TextLayout> layoutInRect(CGRect rect) const;
    CGRect centredTextRect(CGRect rect, const TextLayout& layout) const;
    std::shared_ptr<UIFont> fontForWidth(CGFloat width) const;
    void changed();

    std::string m_text;
    std::shared_ptr<UIFont> m_font;
    std::shared_ptr<UIColor> m_textColor;
    std::shared_ptr<UIColor> m_highlightedTextColor;
    std::shared_ptr<UIColor> m_shadowColor;
    CGSize m_shadowOffset { 0, -1 };
    NSTextAlignment m_textAlignment = NSTextAlignment::Natural;
    NSLineBreakMode m_lineBreakMode = NSLineBreakMode::ByTruncatingTail;
    bool m_showsDataText = false;
    int64_t m_numberOfLines = 1;
    bool m_highlighted = false;
    bool m_enabled = true;
    bool m_adjustsFontSizeToFitWidth = false;
    CGFloat m_minimumScaleFactor = 0;
    CGFloat m_preferredMaxLayoutWidth = 0;
};

} // namespace platform
