/*
 * Lays text out with pango into a list of placed lines, caches the layouts, draws them with cairo,
 * and maps between points and byte offsets of the text. layoutWithParameters builds a key from
 * every parameter and returns a shared layout from a least-recently-used cache, calling build only
 * on a miss. build repairs and clips the text, applies attributes, width, wrapping and
 * ellipsizing, then cuts the lines to the line limit and the height, padding the top and the
 * bottom by half the font's line gap. Drawing and hit testing apply one alignment rule: lines that
 * pango did not align are shifted within the given rect. Each method that touches pango first
 * takes PangoTextContext's lock.
 */
#include "TextLayout.h"

#include "PangoTextContext.h"
#include "UTF8Text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <list>
#include <mutex>
#include <pango/pangocairo.h>
#include <unordered_map>

namespace platform {

namespace {

// Labels of a screen, table rows and menu titles: a few hundred layouts cover what is on screen
// at once, and each holds little more than its text and glyphs.
constexpr size_t kCacheLimit = 256;
// Longer texts are laid out anew each time rather than crowding the cache.
constexpr size_t kLargestCachedText = 4096;
// pango takes lengths and offsets as int; far more text than any view shows is cut off here (at
// a character boundary) so that bad input cannot overflow them.
constexpr size_t kLargestText = size_t(1) << 20;
// pango widths are int pango units.
constexpr CGFloat kLargestWidth = CGFloat(INT_MAX / PANGO_SCALE / 2);

constexpr CGFloat kDefaultFontSize = 12;

void appendBytes(std::string& key, const void* data, size_t size) { key.append(static_cast<const char*>(data), size); }

template <typename T>
void appendValue(std::string& key, const T& value)
{
    // The key holds the value's raw bytes, so equal keys need bit-identical values.
    appendBytes(key, &value, sizeof value);
}

void appendString(std::string& key, const std::string& text)
{
    // The length prefix keeps fields apart: text "ab" with font "c" and text "a" with font "bc"
    // give different keys.
    appendValue(key, text.size());
    key += text;
}

void appendColor(std::string& key, const std::shared_ptr<UIColor>& color)
{
    // A null colour writes only a count of 0, which no colour with components can produce.
    appendValue(key, color ? color->numberOfComponents() : size_t(0));
    if (color) {
        for (double component : color->components())
            appendValue(key, component);
    }
}

std::string cacheKey(const TextLayoutParameters& p)
{
    std::string key;
    appendString(key, p.text);
    appendString(key, p.font ? p.font->fontName() : std::string());
    // A point size of -1 marks a missing font, as no real font has one.
    appendValue(key, p.font ? p.font->pointSize() : CGFloat(-1));
    appendValue(key, p.width);
    appendValue(key, p.height);
    appendValue(key, p.wrapsLines);
    appendValue(key, p.lineBreakMode);
    appendValue(key, p.alignment);
    appendValue(key, p.maximumNumberOfLines);
    appendValue(key, p.underlineStyle);
    appendValue(key, p.contextualAlternates);
    // Runs enter in order, so the same runs listed in another order make another key.
    for (const TextRunStyle& run : p.runs) {
        appendValue(key, run.location);
        appendValue(key, run.length);
        appendColor(key, run.foregroundColor);
        appendValue(key, run.underlineStyle);
    }
    return key;
}

struct LayoutCache {
    // The mutex guards both the list and the index, which must always name the same entries.
    std::mutex mutex;
    using Entry = std::pair<std::string, std::shared_ptr<const TextLayout>>;
    std::list<Entry> entries; // most recently used first
    // List iterators stay valid across splice, so moving an entry to the front never needs an
    // index update.
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
};

LayoutCache& layoutCache()
{
    // Allocated once and never deleted, so the cache and its layouts are never destroyed during
    // static destruction.
    static LayoutCache* cache = new LayoutCache;
    return *cache;
}

bool isContinuationByte(const std::string& text, size_t offset)
{
    // UTF-8 continuation bytes have 10 in their top two bits: 0xA9 & 0xC0 == 0x80.
    return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80;
}

// Offsets moved back to the start of the character they fall in.
size_t characterStart(const std::string& text, size_t offset)
{
    offset = std::min(offset, text.size());
    // In "é" (bytes C3 A9), offset 1 moves back to 0.
    while (offset > 0 && isContinuationByte(text, offset))
        --offset;
    return offset;
}

size_t characterEnd(const std::string& text, size_t offset)
{
    offset = std::min(offset, text.size());
    // In "é", offset 1 moves forward to 2; offsets past the end come back to the text's size.
    while (isContinuationByte(text, offset))
        ++offset;
    return offset;
}

PangoUnderline pangoUnderline(NSUnderlineStyle style)
{
    switch (style) {
    case NSUnderlineStyle::None:
        return PANGO_UNDERLINE_NONE;
    case NSUnderlineStyle::Double:
        return PANGO_UNDERLINE_DOUBLE;
    case NSUnderlineStyle::Single:
    // Thick is drawn as a single underline.
    case NSUnderlineStyle::Thick:
        return PANGO_UNDERLINE_SINGLE;
    }
    return PANGO_UNDERLINE_NONE;
}

guint16 colourChannel(double value)
{
    // Negative values and NaN (which fails the comparison) give 0; values over 1 give full
    // intensity.
    if (!(value > 0))
        return 0;
    // For example, 0.5 × 65535 = 32767.5 rounds to 32768.
    return guint16(std::lround(std::min(value, 1.0) * 65535));
}

void insertAttribute(PangoAttrList* list, PangoAttribute* attribute, size_t start, size_t end)
{
    // Byte offsets; build clips the text to kLargestText, so they fit.
    attribute->start_index = guint(start);
    attribute->end_index = guint(end);
    pango_attr_list_insert(list, attribute);
}

PangoEllipsizeMode pangoEllipsizeMode(NSLineBreakMode mode)
{
    switch (mode) {
    case NSLineBreakMode::ByTruncatingHead:
        return PANGO_ELLIPSIZE_START;
    case NSLineBreakMode::ByTruncatingMiddle:
        return PANGO_ELLIPSIZE_MIDDLE;
    case NSLineBreakMode::ByTruncatingTail:
        return PANGO_ELLIPSIZE_END;
    // Wrapping and clipping modes do not ellipsize.
    default:
        return PANGO_ELLIPSIZE_NONE;
    }
}

double alignmentFactor(NSTextAlignment alignment)
{
    switch (alignment) {
    case NSTextAlignment::Center:
        return 0.5;
    case NSTextAlignment::Right:
        return 1;
    default:
        return 0;
    }
}

struct PangoLine {
    int index = 0;
    PangoRectangle logical {};
    int baseline = 0;
};

// The do-while reads a line before advancing, and build relies on getting at least one line back,
// since it reads lines[shown - 1].
std::vector<PangoLine> pangoLines(PangoLayout* layout)
{
    std::vector<PangoLine> lines;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    int index = 0;
    do {
        PangoLine line;
        line.index = index++;
        pango_layout_iter_get_line_extents(iter, nullptr, &line.logical);
        line.baseline = pango_layout_iter_get_baseline(iter);
        lines.push_back(line);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return lines;
}

CGFloat points(int pangoUnits) { return CGFloat(pangoUnits) / PANGO_SCALE; }

} // namespace

std::shared_ptr<const TextLayout> TextLayout::layoutWithParameters(const TextLayoutParameters& parameters)
{
    // Texts over kLargestCachedText bytes skip the cache both ways.
    const bool cacheable = parameters.text.size() <= kLargestCachedText;
    std::string key;
    LayoutCache& cache = layoutCache();
    if (cacheable) {
        key = cacheKey(parameters);
        std::lock_guard lock(cache.mutex);
        if (const auto found = cache.index.find(key); found != cache.index.end()) {
            // A hit moves its entry to the front, making it the most recently used.
            cache.entries.splice(cache.entries.begin(), cache.entries, found->second);
            return found->second->second;
        }
    }

    // The layout is built without the cache's lock, so other threads can use the cache meanwhile.
    std::shared_ptr<TextLayout> layout(new TextLayout);
    layout->build(parameters);
    if (!cacheable)
        return layout;

    std::lock_guard lock(cache.mutex);
    // Another thread may have stored the same key meanwhile; its layout is returned and this one
    // is dropped, so all callers share one.
    if (const auto found = cache.index.find(key); found != cache.index.end())
        return found->second->second;
    cache.entries.emplace_front(key, layout);
    cache.index.emplace(std::move(key), cache.entries.begin());
    // Eviction takes the least recently used entries from the back; a caller still holding an
    // evicted layout keeps it alive.
    while (cache.entries.size() > kCacheLimit) {
        cache.index.erase(cache.entries.back().first);
        cache.entries.pop_back();
    }
    return layout;
}

size_t TextLayout::cachedLayoutCount()
{
    LayoutCache& cache = layoutCache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

void TextLayout::clearCache()
{
    LayoutCache& cache = layoutCache();
    // The entries move into this local list and are destroyed when it goes out of scope.
    std::list<LayoutCache::Entry> entries;
    {
        std::lock_guard lock(cache.mutex);
        entries.swap(cache.entries);
        cache.index.clear();
    }
    // Layouts are released here, outside the cache's lock: their destructor takes pango's.
}

TextLayout::~TextLayout()
{
    if (m_layout) {
        auto lock = PangoTextContext::shared().lock();
        g_object_unref(m_layout);
    }
}

void TextLayout::build(const TextLayoutParameters& p)
{
    // The text is cut at a character boundary, then invalid UTF-8 is repaired; every offset in
    // this class refers to m_text. Empty text leaves no pango layout and no lines, which the other
    // methods check through m_lines.
    m_text = makeValidUTF8(std::string_view(p.text).substr(0, characterStart(p.text, kLargestText)));
    m_alignment = p.alignment;
    if (m_text.empty())
        return;
    const std::shared_ptr<UIFont> font = p.font ? p.font : UIFont::systemFontOfSize(kDefaultFontSize);
    // Half the line gap goes above the first line and half below the last.
    const CGFloat padding = font->lineGap() / 2;
    m_padding = padding;

    auto lock = PangoTextContext::shared().lock();
    m_layout = pango_layout_new(PangoTextContext::shared().context());
    pango_layout_set_font_description(m_layout, font->pangoFontDescription());
    // Baselines a font's full line height apart, line gap included, as the platform spaces them.
    pango_layout_set_line_spacing(m_layout, 1.0);
    pango_layout_set_text(m_layout, m_text.data(), int(m_text.size()));

    PangoAttrList* attributes = pango_attr_list_new();
    if (!p.contextualAlternates)
        insertAttribute(attributes, pango_attr_font_features_new("calt 0"), 0, m_text.size());
    if (p.underlineStyle != NSUnderlineStyle::None)
        insertAttribute(attributes, pango_attr_underline_new(pangoUnderline(p.underlineStyle)), 0, m_text.size());
    for (const TextRunStyle& run : p.runs) {
        // Runs are clipped to the text and widened to whole characters. Text "aé" (61 C3 A9) with
        // location 2 and length 5: start 1, length becomes 1, end 3, so the run covers the é.
        const size_t location = std::min(run.location, m_text.size());
        const size_t start = characterStart(m_text, location);
        const size_t end = characterEnd(m_text, location + std::min(run.length, m_text.size() - location));
        // Runs left empty after clipping are skipped.
        if (start >= end)
            continue;
        if (run.foregroundColor) {
            double r, g, b, a;
            run.foregroundColor->getRed_green_blue_alpha(r, g, b, a);
            insertAttribute(attributes, pango_attr_foreground_new(colourChannel(r), colourChannel(g), colourChannel(b)),
                start, end);
            insertAttribute(
                attributes, pango_attr_foreground_alpha_new(std::max<guint16>(1, colourChannel(a))), start, end);
            // Recorded so that drawInRect fills the shadow's outlines instead of showing the runs'
            // own colours.
            m_hasColouredRuns = true;
        }
        if (run.underlineStyle != NSUnderlineStyle::None)
            insertAttribute(attributes, pango_attr_underline_new(pangoUnderline(run.underlineStyle)), start, end);
    }
    pango_layout_set_attributes(m_layout, attributes);
    pango_attr_list_unref(attributes);

    // A NaN, infinite, zero or negative width counts as unbounded: pango gets no width, and
    // drawInRect does the alignment.
    const bool bounded = std::isfinite(p.width) && p.width > 0;
    const bool truncating = lineBreakModeTruncates(p.lineBreakMode);
    // Without wrapping or truncation the width stays unset even when bounded, so such text keeps
    // its natural line length.
    if (bounded && (p.wrapsLines || truncating)) {
        m_alignedByPango = true;
        // Capped at kLargestWidth so the product fits pango's int.
        pango_layout_set_width(m_layout, int(std::min(p.width, kLargestWidth) * PANGO_SCALE));
        pango_layout_set_wrap(
            m_layout, p.lineBreakMode == NSLineBreakMode::ByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        switch (p.alignment) {
        case NSTextAlignment::Center:
            pango_layout_set_alignment(m_layout, PANGO_ALIGN_CENTER);
            break;
        case NSTextAlignment::Right:
            pango_layout_set_alignment(m_layout, PANGO_ALIGN_RIGHT);
            break;
        case NSTextAlignment::Justified:
            pango_layout_set_justify(m_layout, TRUE);
            break;
        default:
            break;
        }
        // Without wrapping, each paragraph is one line shortened to the width.
        if (!p.wrapsLines)
            pango_layout_set_ellipsize(m_layout, pangoEllipsizeMode(p.lineBreakMode));
    }

    std::vector<PangoLine> lines = pangoLines(m_layout);
    size_t shown = lines.size();
    // A limit of zero or below means no limit.
    if (p.maximumNumberOfLines > 0)
        shown = std::min<size_t>(shown, size_t(p.maximumNumberOfLines));
    // Counts the lines whose bottom plus both paddings fits, with a little rounding slack, but
    // always keeps one line. Padding 1, 14-unit lines and height 30: 16 fits, 30 fits, 44 does
    // not, so two lines show.
    if (std::isfinite(p.height) && p.height > 0) {
        size_t fitting = 0;
        while (fitting < shown
            && points(lines[fitting].logical.y + lines[fitting].logical.height) + 2 * padding <= p.height + 1e-6)
            ++fitting;
        shown = std::max<size_t>(1, std::min(shown, fitting));
    }
    // Truncation here means lines were cut by the limit or the height.
    m_truncated = shown < lines.size();

    // Only wrapped, truncating, bounded text is laid out again; unwrapped text is already
    // ellipsized per paragraph.
    if (m_truncated && truncating && p.wrapsLines && bounded) {
        // pango ellipsizes the last line that fits a positive height: give it the lines shown
        // and half of the next, so that rounding cannot tip it either way.
        const PangoLine& last = lines[shown - 1];
        // lines[shown] exists because truncation means shown < lines.size().
        const PangoLine& next = lines[shown];
        pango_layout_set_ellipsize(m_layout, pangoEllipsizeMode(p.lineBreakMode));
        pango_layout_set_height(m_layout, last.logical.y + last.logical.height + next.logical.height / 2);
        lines = pangoLines(m_layout);
        // The new layout may have fewer lines than before, so shown is kept within them.
        shown = std::min(shown, lines.size());
    }
    // Unwrapped lines that pango shortened also count as truncated.
    m_truncated = m_truncated || pango_layout_is_ellipsized(m_layout);

    CGFloat width = 0;
    for (size_t i = 0; i < shown; ++i) {
        const PangoLine& line = lines[i];
        Line placed;
        placed.index = line.index;
        placed.x = points(line.logical.x);
        // Tops and baselines move down by the top padding.
        placed.top = points(line.logical.y) + padding;
        placed.baseline = points(line.baseline) + padding;
        placed.width = points(line.logical.width);
        width = std::max(width, placed.width);
        m_lines.push_back(placed);
    }
    const PangoLine& last = lines[shown - 1];
    // Width is the widest shown line; height runs to the last shown line's bottom plus both
    // paddings.
    m_size = { width, points(last.logical.y + last.logical.height) + 2 * padding };
}

// Joins the shown lines with newlines, writing an ellipsis character where pango put its ellipsis
// run.
std::string TextLayout::visibleText() const
{
    auto lock = PangoTextContext::shared().lock();
    std::string shown;
    for (const Line& line : m_lines) {
        if (&line != &m_lines.front())
            shown += '\n';
        PangoLayoutLine* layoutLine = pango_layout_get_line_readonly(m_layout, line.index);
        for (GSList* run = layoutLine ? layoutLine->runs : nullptr; run; run = run->next) {
            const PangoItem* item = static_cast<PangoGlyphItem*>(run->data)->item;
            if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)
                shown += "\xE2\x80\xA6";
            else
                shown.append(m_text, size_t(item->offset), size_t(item->length));
        }
    }
    return shown;
}

void TextLayout::drawInRect(cairo_t* cr, CGRect rect, const UIColor* color, const NSShadow* shadow) const
{
    // An empty layout, a null context or one already in an error state draws nothing.
    if (!cr || m_lines.empty() || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return;
    auto lock = PangoTextContext::shared().lock();
    const double factor = alignmentFactor(m_alignment);
    // Lines are aligned here only when pango did not align them and the rect has a finite width.
    const bool alignsHere = !m_alignedByPango && std::isfinite(rect.size.width);
    auto lineOrigin = [&](const Line& line) {
        // With rect width 100, line width 40 and Center: shift (100 − 40) × 0.5 = 30.
        const CGFloat x = rect.origin.x + line.x + (alignsHere ? (rect.size.width - line.width) * factor : 0);
        return CGPoint { x, rect.origin.y + line.baseline };
    };

    // Saved and restored so that the source colour set below does not outlast the call.
    cairo_save(cr);
    // The shadow goes first, beneath the text, each line moved by the shadow's offset.
    if (shadow && shadow->shadowColor && shadow->shadowColor->alpha() > 0) {
        shadow->shadowColor->setSourceOn(cr);
        for (const Line& line : m_lines) {
            const CGPoint origin = lineOrigin(line);
            cairo_move_to(cr, origin.x + shadow->shadowOffset.width, origin.y + shadow->shadowOffset.height);
            PangoLayoutLine* layoutLine = pango_layout_get_line_readonly(m_layout, line.index);
            if (m_hasColouredRuns) {
                // Runs with colours of their own would keep them in the shadow; their outlines
                // filled in the shadow colour do not.
                pango_cairo_layout_line_path(cr, layoutLine);
                cairo_fill(cr);
            } else {
                pango_cairo_show_layout_line(cr, layoutLine);
            }
        }
    }
    // Without a colour, the text is black.
    if (color)
        color->setSourceOn(cr);
    else
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
    for (const Line& line : m_lines) {
        const CGPoint origin = lineOrigin(line);
        cairo_move_to(cr, origin.x, origin.y);
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(m_layout, line.index));
    }
    cairo_restore(cr);
}

std::optional<size_t> TextLayout::characterIndexAtPoint_inRect(CGPoint point, CGRect rect) const
{
    if (m_lines.empty())
        return std::nullopt;
    auto lock = PangoTextContext::shared().lock();
    const double factor = alignmentFactor(m_alignment);
    const bool alignsHere = !m_alignedByPango && std::isfinite(rect.size.width);
    const CGFloat y = point.y - rect.origin.y;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        // A line takes the band from its top to the next line's top; the last one runs to the full
        // height, bottom padding included.
        const CGFloat bottom = i + 1 < m_lines.size() ? m_lines[i + 1].top : m_size.height;
        if (y < line.top || y >= bottom)
            continue;
        const CGFloat x = point.x - rect.origin.x - line.x - (alignsHere ? (rect.size.width - line.width) * factor : 0);
        // A point beside a line's text gives null rather than the nearest character.
        if (!(x >= 0 && x < line.width))
            return std::nullopt;
        PangoLayoutLine* layoutLine = pango_layout_get_line_readonly(m_layout, line.index);
        int index = 0, trailing = 0;
        if (!pango_layout_line_x_to_index(layoutLine, int(x * PANGO_SCALE), &index, &trailing))
            return std::nullopt;
        // A byte offset into m_text.
        return size_t(index);
    }
    return std::nullopt;
}

CGRect TextLayout::caretRectForIndex_inRect(size_t index, CGRect rect) const
{
    if (m_lines.empty())
        return CGRectMake(rect.origin.x, rect.origin.y, 0, 0);
    auto lock = PangoTextContext::shared().lock();
    // Snapped to the start of a character so that pango gets a character boundary.
    index = characterStart(m_text, index);
    PangoRectangle strong {};
    pango_layout_get_cursor_pos(m_layout, int(index), &strong, nullptr);
    CGFloat shift = 0;
    if (!m_alignedByPango && std::isfinite(rect.size.width)) {
        int lineNumber = 0, x = 0;
        // Finds the index's line so that the caret takes the same shift as that line when drawn.
        pango_layout_index_to_line_x(m_layout, int(index), FALSE, &lineNumber, &x);
        for (const Line& line : m_lines) {
            if (line.index == lineNumber)
                shift = (rect.size.width - line.width) * alignmentFactor(m_alignment);
        }
    }
    // The top padding is added as it is to the lines' tops.
    return CGRectMake(rect.origin.x + shift + points(strong.x), rect.origin.y + m_padding + points(strong.y), 0,
                      points(strong.height));
}

size_t TextLayout::insertionIndexNearestPoint_inRect(CGPoint point, CGRect rect) const
{
    if (m_lines.empty())
        return 0;
    auto lock = PangoTextContext::shared().lock();
    // Kept within the lines shown, so a point below the text finds the last line shown.
    const Line& first = m_lines.front();
    const CGFloat lastBottom = m_size.height - m_padding;
    CGFloat y = point.y - rect.origin.y;
    // Keeps y between the first line's top and just above the last shown line's bottom; max guards
    // a bottom that lies above the first top.
    y = std::clamp(y, first.top, std::max(first.top, lastBottom - 0.01));
    const Line* line = &first;
    // The last line whose top is at or above y is the one hit.
    for (const Line& candidate : m_lines) {
        if (candidate.top <= y)
            line = &candidate;
    }
    CGFloat shift = 0;
    if (!m_alignedByPango && std::isfinite(rect.size.width))
        shift = (rect.size.width - line->width) * alignmentFactor(m_alignment);
    int index = 0, trailing = 0;
    // Subtracting the padding turns y back into pango's coordinates.
    pango_layout_xy_to_index(m_layout, int((point.x - rect.origin.x - shift) * PANGO_SCALE),
                             int((y - m_padding) * PANGO_SCALE), &index, &trailing);
    size_t result = size_t(std::max(index, 0));
    // trailing counts characters past the one found: its end, not its start, is nearer.
    const char* text = m_text.c_str();
    // Tapping the right half of "é" gives its start with trailing 1, so the result moves past its
    // two bytes to the offset after it.
    for (int i = 0; i < trailing && result < m_text.size(); ++i)
        result = size_t(g_utf8_next_char(text + result) - text);
    return std::min(result, m_text.size());
}

size_t TextLayout::insertionIndexFrom(size_t index, bool forward) const
{
    // Snapped to a character start; with no lines the answer is 0.
    index = characterStart(m_text, index);
    if (m_lines.empty())
        return 0;
    auto lock = PangoTextContext::shared().lock();
    int count = 0;
    // pango gives one attribute per character plus one for the end of the text.
    const PangoLogAttr* attributes = pango_layout_get_log_attrs_readonly(m_layout, &count);
    const char* text = m_text.c_str();
    long offset = g_utf8_pointer_to_offset(text, text + index);
    do {
        offset += forward ? 1 : -1;
    } while (offset > 0 && offset < count - 1 && !attributes[offset].is_cursor_position);
    // Moving back from offset 0 gives -1, which the loop does not revisit and the clamp turns into
    // 0.
    offset = std::clamp<long>(offset, 0, std::max(count - 1, 0));
    // The character offset is turned back into a byte offset.
    return size_t(g_utf8_offset_to_pointer(text, offset) - text);
}

} // namespace platform
