#pragma once

#include "CGGeometry.h"
#include "NSParagraphStyle.h"
#include "NSTextAttributes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace platform {

// A stretch of the text drawn in its own colour or underlined: what a label with links shows.
// Offsets are bytes of the text as laid out (text(), which differs from the text given only where
// bad bytes were replaced); a run that starts or ends inside a character is widened to whole
// characters.
struct TextRunStyle {
    size_t location = 0;
    size_t length = 0;
    std::shared_ptr<UIColor> foregroundColor;
    NSUnderlineStyle underlineStyle = NSUnderlineStyle::None;
};

// What to lay out, and in what box.
struct TextLayoutParameters {
    std::string text;
    // Absent: the system font at 12 points.
    std::shared_ptr<UIFont> font;
    // The box. An infinite width, or one not above 0, is unbounded; lines that would end below
    // the height are left out (the first line is always laid out).
    CGFloat width = INFINITY;
    CGFloat height = INFINITY;
    // Lines break at the width (as the line-break mode says: words, else characters) when
    // true; otherwise only at newlines, and the truncating modes shorten each line to the width.
    bool wrapsLines = true;
    NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;
    NSTextAlignment alignment = NSTextAlignment::Natural;
    // 0: no limit.
    int64_t maximumNumberOfLines = 0;
    NSUnderlineStyle underlineStyle = NSUnderlineStyle::None;
    std::vector<TextRunStyle> runs;
    // False for text that is data (a file, folder or user name, a title from a service, a mail
    // address): the font's contextual alternates would change its characters (Inter draws the x
    // of "6000x4000" as a multiplication sign).
    bool contextualAlternates = true;
};

// Text laid out into lines by pango: what string drawing and labels measure and draw. Text that
// is not valid UTF-8 is laid out with U+FFFD in place of each bad byte. When the text needs more
// lines than the box holds (the height, or the line limit), the lines below are left out; in
// the truncating modes the last line shown ends in an ellipsis instead (pango shortens whole
// characters, so no character is ever cut). The line box of a font is its lineHeight, so n
// lines of one font measure n x lineHeight.
//
// Immutable once made, and cached: labels ask for the same layout at every layout pass and
// every frame, and pango's line breaking is the expensive part of drawing text.
class TextLayout {
public:
    static std::shared_ptr<const TextLayout> layoutWithParameters(const TextLayoutParameters& parameters);

    // The widest line shown and the height of the lines shown, in points (not rounded). (0, 0)
    // for empty text.
    CGSize size() const { return m_size; }
    size_t numberOfLines() const { return m_lines.size(); }
    // Lines left out or shortened with an ellipsis.
    bool isTruncated() const { return m_truncated; }
    // The text laid out (valid UTF-8).
    const std::string& text() const { return m_text; }
    // The text as shown: the lines shown joined with newlines, an ellipsis where pango put one.
    std::string visibleText() const;

    // Draws the lines shown with the layout's top left at the rectangle's origin; lines of a
    // layout of unbounded width are aligned within the rectangle's width. In the colour (absent:
    // black) and, under it, the shadow's colour at its offset when the shadow has a visible
    // colour. Nothing when cr is null.
    void drawInRect(cairo_t* cr, CGRect rect, const UIColor* color, const NSShadow* shadow = nullptr) const;
    // The byte offset in text() of the character at the point (in the same coordinates as a
    // drawInRect with that rectangle), or nothing when no character shown is there.
    std::optional<size_t> characterIndexAtPoint_inRect(CGPoint point, CGRect rect) const;

    // Editing (what a text view needs). Offsets are bytes of text(), at character boundaries.
    // The insertion point before the byte at the offset, as a rectangle of no width and the
    // line's height, in the coordinates of a drawInRect with that rectangle. Empty text: the
    // rectangle's origin with no height.
    CGRect caretRectForIndex_inRect(size_t index, CGRect rect) const;
    // The insertion point nearest the point: on the line at its height (the first or last line
    // above or below the text), before or after the character there, whichever is nearer.
    size_t insertionIndexNearestPoint_inRect(CGPoint point, CGRect rect) const;
    // The next (forward) or previous insertion point, stepping over whole characters as the
    // reader sees them (an emoji sequence, a letter with its accents); the ends stay where they are.
    size_t insertionIndexFrom(size_t index, bool forward) const;

    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // The number of layouts kept, and forgetting them (tests, memory warnings).
    static size_t cachedLayoutCount();
    static void clearCache();

private:
    TextLayout() = default;
    struct Line {
        int index = 0; // in the pango layout
        CGFloat x = 0; // left edge of the line's logical box
        CGFloat top = 0;
        CGFloat baseline = 0;
        CGFloat width = 0;
    };
    void build(const TextLayoutParameters& parameters);

    std::string m_text;
    PangoLayout* m_layout = nullptr;
    std::vector<Line> m_lines;
    CGSize m_size;
    bool m_truncated = false;
    // Lines placed by pango within a bounded width; otherwise aligned at drawing.
    bool m_alignedByPango = false;
    NSTextAlignment m_alignment = NSTextAlignment::Natural;
    bool m_hasColouredRuns = false;
    // Above the first line and below the last (half the font's line gap).
    CGFloat m_padding = 0;
};

} // namespace platform
