/*
 * Checks that TextLayout and NSStringDrawing measure, cut, repair and draw text as expected. Sizes
 * and line counts are compared with pango measuring the same text on its own, and drawing is
 * checked by finding the box of pixels of a given colour on a CairoCanvas. pangoMeasurement gives
 * the reference numbers. attributesWithFont builds the attribute bundle that the NSStringDrawing
 * entry points take. The last test paints over everything except one character's columns, so that
 * the character's height can be compared with contextual alternates on and off.
 */
#include "TextLayout.h"
#include "NSStringDrawing.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UTF8Text.h"

#include "UIKitDrawingTestSupport.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>

using namespace platform;
using tavric::test::CairoCanvas;
using tavric::test::PixelBox;
using tavric::test::RGBA;

namespace {

// The truncation tests search visibleText() for this string and use its byte length,
// kEllipsis.size(), to split off the text kept before and after it.
const std::string kEllipsis = "\xE2\x80\xA6";

// pango's own measurement of the text in the font, in a context of its own with the toolkit's
// font options (metrics not hinted): the logical width of the widest line and the line count,
// wrapped at words when a width is given.
struct PangoMeasurement {
    // Logical width in points: pango reports extents in pango units, so the width is divided by
    // PANGO_SCALE.
    double width = 0;
    // Number of lines pango laid out, which is 1 for unwrapped text without newlines.
    int lines = 0;
};

// Each call creates and releases its own font map, context and layout, so no pango state is shared
// with the code under test. A wrapWidth of zero or less, such as the default -1, leaves the text
// unwrapped. Otherwise the width is passed in pango units: 120 points becomes 120 * PANGO_SCALE.
PangoMeasurement pangoMeasurement(const std::string& text, const UIFont& font, double wrapWidth = -1)
{
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics here, and unrounded glyph positions below, keep the widths fractional so
    // that they can be compared with the layout's widths at 0.01 point.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    // pango_cairo_context_set_font_options keeps its own copy of the options, so they can be
    // destroyed straight away.
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font.pangoFontDescription());
    pango_layout_set_text(layout, text.data(), int(text.size()));
    if (wrapWidth > 0) {
        pango_layout_set_width(layout, int(wrapWidth * PANGO_SCALE));
        // Word-char wrapping breaks at words and splits a word only when that word alone is wider
        // than the box.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    // Ink extents are not needed. The logical rectangle is what the layout's sizes are compared
    // with.
    pango_layout_get_extents(layout, nullptr, &logical);
    PangoMeasurement measurement { double(logical.width) / PANGO_SCALE, pango_layout_get_line_count(layout) };
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(fontMap);
    return measurement;
}

// Defaults to word wrapping and natural alignment. Only the drawing test passes its own alignment.
NSTextAttributes attributesWithFont(std::shared_ptr<UIFont> font,
    NSLineBreakMode mode = NSLineBreakMode::ByWordWrapping, NSTextAlignment alignment = NSTextAlignment::Natural)
{
    NSTextAttributes attributes;
    attributes.font = std::move(font);
    attributes.paragraphStyle = NSParagraphStyle { alignment, mode };
    return attributes;
}

// Long enough to need more than two lines at 120 points in 13-point text and more than four lines
// at 100 points in 17-point text. The tests assert both before relying on them.
const std::string kSentence = "Tavric keeps the colour you paint and turns the rest of the photo grey";

} // namespace

// The height is expected to be the font's lineHeight per line, not pango's logical height. The
// width is expected to be pango's width for each of three weights.
TEST(TextLayoutTest, SizesAreWhatPangoMeasures)
{
    for (const char* name : { "AvenirNext-Regular", "AvenirNext-Medium", "AvenirNext-DemiBold" }) {
        const auto font = UIFont::fontWithName_size(name, 17);
        const CGSize size = NSStringDrawing::sizeWithAttributes(kSentence, attributesWithFont(font));
        EXPECT_NEAR(size.width, pangoMeasurement(kSentence, *font).width, 0.01) << name;
        EXPECT_NEAR(size.height, font->lineHeight(), 1e-6) << name;
    }

    // Wrapped in a box: pango's line breaks, each line a line height.
    const auto font = UIFont::fontWithName_size("AvenirNext-Regular", 13);
    // With UsesLineFragmentOrigin the box starts at the origin. The 1000-point height leaves room
    // for every wrapped line, so none is dropped.
    const CGRect box = NSStringDrawing::boundingRectWithSize_options_attributes(kSentence, { 120, 1000 },
        NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading, attributesWithFont(font));
    const PangoMeasurement wrapped = pangoMeasurement(kSentence, *font, 120);
    // Guards the premise: with two lines or fewer the height check would not show that lines
    // stack.
    ASSERT_GT(wrapped.lines, 2);
    EXPECT_EQ(box.origin, (CGPoint { 0, 0 }));
    EXPECT_LE(box.size.width, 120);
    EXPECT_NEAR(box.size.width, wrapped.width, 0.01);
    // If pango finds 4 lines, for example, the height must be 4 * lineHeight.
    EXPECT_NEAR(box.size.height, wrapped.lines * font->lineHeight(), 1e-6);

    // Newlines break lines also when measuring on one line; empty text takes no room.
    EXPECT_NEAR(
        NSStringDrawing::sizeWithAttributes("a\nb", attributesWithFont(font)).height, 2 * font->lineHeight(), 1e-6);
    // Empty text has a size of zero, not one empty line that is lineHeight tall.
    EXPECT_EQ(NSStringDrawing::sizeWithAttributes("", attributesWithFont(font)), (CGSize { 0, 0 }));
}

TEST(TextLayoutTest, LineLimitsAndBoxHeightsLeaveLinesOutOrTruncateTheLast)
{
    const auto font = UIFont::fontWithName_size("AvenirNext-Regular", 17);
    // maximumLines 0 means no line limit. height INFINITY means no box limit. expectedLines 0
    // stands for every line pango finds, as resolved below.
    struct Case {
        const char* label;
        NSLineBreakMode mode;
        int64_t maximumLines;
        double height;
        size_t expectedLines;
        bool expectEllipsis;
    };
    // A box 2.5 line heights tall keeps 2 whole lines, and a 5-point box still shows one line.
    // Wrapping and clipping modes drop lines without a mark, while truncating modes end the kept
    // text with kEllipsis.
    const Case cases[] = {
        { "word wrap, no limit", NSLineBreakMode::ByWordWrapping, 0, INFINITY, 0, false },
        { "word wrap, two lines", NSLineBreakMode::ByWordWrapping, 2, INFINITY, 2, false },
        { "char wrap, two lines", NSLineBreakMode::ByCharWrapping, 2, INFINITY, 2, false },
        { "tail, two lines", NSLineBreakMode::ByTruncatingTail, 2, INFINITY, 2, true },
        { "middle, three lines", NSLineBreakMode::ByTruncatingMiddle, 3, INFINITY, 3, true },
        { "tail, box of 2.5 lines", NSLineBreakMode::ByTruncatingTail, 0, 2.5 * font->lineHeight(), 2, true },
        { "clip, box of 2.5 lines", NSLineBreakMode::ByClipping, 0, 2.5 * font->lineHeight(), 2, false },
        { "tail, box below one line", NSLineBreakMode::ByTruncatingTail, 0, 5, 1, true },
    };
    // The reference count at width 100 with no limits. isTruncated must be true exactly when fewer
    // lines than this are shown.
    const size_t allLines = size_t(pangoMeasurement(kSentence, *font, 100).lines);
    ASSERT_GT(allLines, 4u);
    for (const Case& c : cases) {
        TextLayoutParameters parameters;
        parameters.text = kSentence;
        parameters.font = font;
        parameters.width = 100;
        parameters.height = c.height;
        parameters.lineBreakMode = c.mode;
        parameters.maximumNumberOfLines = c.maximumLines;
        const auto layout = TextLayout::layoutWithParameters(parameters);
        const size_t expected = c.expectedLines ? c.expectedLines : allLines;
        EXPECT_EQ(layout->numberOfLines(), expected) << c.label;
        // Every kept line adds one lineHeight, so 2 lines kept in a box of 2.5 line heights give a
        // height of 2 * lineHeight.
        EXPECT_NEAR(layout->size().height, expected * font->lineHeight(), 1e-6) << c.label;
        EXPECT_LE(layout->size().width, 100) << c.label;
        EXPECT_EQ(layout->isTruncated(), expected < allLines) << c.label;
        EXPECT_EQ(layout->visibleText().find(kEllipsis) != std::string::npos, c.expectEllipsis) << c.label;
    }
}

// One line, with wrapsLines off, at four widths that are all narrower than the text, so every case
// must truncate.
TEST(TextLayoutTest, TruncationShortensWholeCharactersAtTheChosenEnd)
{
    // Two-, three- and four-byte characters throughout, so that any cut at a byte would land
    // inside one.
    const std::string text = "Ünïcödé façade — 日本の写真 ✓ Überschrift 🎨 naïve café résumé";
    const auto font = UIFont::fontWithName_size("AvenirNext-Regular", 17);
    struct Case {
        NSLineBreakMode mode;
        bool ellipsisFirst, ellipsisLast;
    };
    // Tail truncation puts the ellipsis last, head truncation puts it first, and middle truncation
    // keeps text on both sides of it.
    const Case cases[] = {
        { NSLineBreakMode::ByTruncatingTail, false, true },
        { NSLineBreakMode::ByTruncatingHead, true, false },
        { NSLineBreakMode::ByTruncatingMiddle, false, false },
    };
    for (const Case& c : cases) {
        for (double width : { 40.0, 77.0, 150.0, 211.0 }) {
            TextLayoutParameters parameters;
            parameters.text = text;
            parameters.font = font;
            parameters.width = width;
            parameters.wrapsLines = false;
            parameters.lineBreakMode = c.mode;
            const auto layout = TextLayout::layoutWithParameters(parameters);
            const std::string shown = layout->visibleText();
            const std::string where = std::to_string(int(c.mode)) + " at " + std::to_string(width);
            // Valid UTF-8 output shows that no multi-byte character was split by the cut.
            ASSERT_TRUE(isValidUTF8(shown)) << where;
            ASSERT_TRUE(layout->isTruncated()) << where;
            // The 0.01 allows for floating-point error in the measured width.
            EXPECT_LE(layout->size().width, width + 0.01) << where;
            const size_t ellipsis = shown.find(kEllipsis);
            ASSERT_NE(ellipsis, std::string::npos) << where;
            EXPECT_EQ(ellipsis == 0, c.ellipsisFirst) << where;
            // The ellipsis is last exactly when its start plus its length reaches the end of
            // shown.
            EXPECT_EQ(ellipsis + kEllipsis.size() == shown.size(), c.ellipsisLast) << where;
            // What is kept is the text's own start and end, cut between characters.
            const std::string head = shown.substr(0, ellipsis), tail = shown.substr(ellipsis + kEllipsis.size());
            // head must be a prefix of the text and tail a suffix. In tail mode tail is empty, so
            // the suffix check compares zero bytes and passes.
            EXPECT_EQ(text.compare(0, head.size(), head), 0) << where;
            EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << where;
        }
    }
}

TEST(TextLayoutTest, InvalidUTF8IsDrawnWithReplacementCharacters)
{
    // The literal is split into pieces because a hex escape consumes every hex digit after it:
    // written as one literal, the escape before "c" or "d" would absorb that letter.
    const std::string broken = std::string("ab\xFF") + "c\xE2\x82" + "d\xC0\xAF" + "\xED\xA0\x80";
    TextLayoutParameters parameters;
    parameters.text = broken;
    parameters.font = UIFont::fontWithName_size("AvenirNext-Regular", 17);
    const auto layout = TextLayout::layoutWithParameters(parameters);
    // text() holds the repaired text, which must equal makeValidUTF8 of the input.
    EXPECT_EQ(layout->text(), makeValidUTF8(broken));
    // Nothing is truncated here, so visibleText() is the whole repaired text. The literal is split
    // after each escape for the same hex-digit reason as above.
    EXPECT_EQ(layout->visibleText(),
        "ab\xEF\xBF\xBD"
        "c\xEF\xBF\xBD\xEF\xBF\xBD"
        "d\xEF\xBF\xBD\xEF\xBF\xBD"
        "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // The width is that of the repaired text as pango measures it.
    EXPECT_NEAR(layout->size().width, pangoMeasurement(layout->text(), *parameters.font).width, 0.01);

    // A white canvas 120 by 30 points at scale 2. More than 50 non-white pixels afterwards shows
    // that glyphs were drawn for the repaired text.
    CairoCanvas canvas(120, 30, 2, { 255, 255, 255, 255 });
    layout->drawInRect(canvas.cr(), { { 0, 0 }, { 120, 30 } }, UIColor::blackColor().get());
    EXPECT_GT(canvas.countWhere(tavric::test::differsFrom({ 255, 255, 255, 255 })), 50);
}

TEST(TextLayoutTest, DrawnTextSitsInItsBoxInItsColourAndAlignment)
{
    const auto font = UIFont::fontWithName_size("AvenirNext-DemiBold", 20);
    const RGBA white { 255, 255, 255, 255 };
    // Measured once and used to derive each expected left edge. Centred in 300 points at x 10, a
    // 100-point text would start at 10 + 100 = 110.
    const CGSize size = NSStringDrawing::sizeWithAttributes("Grey world", attributesWithFont(font));
    struct Case {
        NSTextAlignment alignment;
        double expectedLeft; // points: where the text box starts in a 300-point rectangle at x 10
    };
    const Case cases[] = {
        { NSTextAlignment::Left, 10 },
        { NSTextAlignment::Center, 10 + (300 - size.width) / 2 },
        { NSTextAlignment::Right, 10 + 300 - size.width },
    };
    for (const Case& c : cases) {
        // At scale 2 device pixels are half a point, so every expected bound below is doubled.
        CairoCanvas canvas(320, 60, 2, white);
        NSTextAttributes attributes = attributesWithFont(font, NSLineBreakMode::ByWordWrapping, c.alignment);
        attributes.foregroundColor = UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1);
        NSStringDrawing::drawInRect_withAttributes(canvas.cr(), "Grey world", { { 10, 12 }, { 300, 40 } }, attributes);

        const auto ink = canvas.boxWhere(tavric::test::differsFrom(white));
        ASSERT_TRUE(ink);
        // Ink stays inside the logical box (a pixel of antialiasing aside) and fills most of it.
        EXPECT_GE(ink->left, int(std::floor(c.expectedLeft * 2)) - 1) << int(c.alignment);
        EXPECT_LE(ink->right, int(std::ceil((c.expectedLeft + size.width) * 2)) + 1) << int(c.alignment);
        // Ink wider than 85% of the logical width shows that the whole string was drawn at full
        // size.
        EXPECT_GT(ink->width(), size.width * 2 * 0.85) << int(c.alignment);
        // The rectangle's y of 12 points is pixel 24, and the ink must not rise above it.
        EXPECT_GE(ink->top, 12 * 2);
        EXPECT_LE(ink->bottom, int(std::ceil((12 + size.height) * 2)));
        // Solid strokes are the foreground colour.
        EXPECT_GT(canvas.countWhere([](RGBA p) { return tavric::test::near(p, { 255, 0, 0, 255 }, 3); }), 100);
    }
}

TEST(TextLayoutTest, ShadowAndColouredRunsDrawInTheirOwnColours)
{
    const auto font = UIFont::fontWithName_size("AvenirNext-DemiBold", 24);
    const RGBA white { 255, 255, 255, 255 };
    TextLayoutParameters parameters;
    parameters.text = "visit tavric.example now";
    parameters.font = font;
    // The link: "tavric.example", in blue and underlined.
    parameters.runs = { { 6, 14, UIColor::blueColor(), NSUnderlineStyle::Single } };
    const auto layout = TextLayout::layoutWithParameters(parameters);
    // Equal parameters return the very same layout object, not a new one.
    EXPECT_EQ(layout, TextLayout::layoutWithParameters(parameters)) << "measured layouts are kept";

    // Scale 1, so pixels and points coincide.
    CairoCanvas canvas(400, 60, 1, white);
    // Green, offset 20 points down, no blur, so the shadow's pixels are pure enough to match
    // isGreen.
    const NSShadow shadow { UIColor::colorWithRed_green_blue_alpha(0, 1, 0, 1), { 0, 20 }, 0 };
    layout->drawInRect(canvas.cr(), { { 0, 0 }, { 400, 60 } }, UIColor::blackColor().get(), &shadow);

    auto isBlack = [](RGBA p) { return tavric::test::near(p, { 0, 0, 0, 255 }, 10); };
    auto isBlue = [](RGBA p) { return tavric::test::near(p, { 0, 0, 255, 255 }, 10); };
    auto isGreen = [](RGBA p) { return tavric::test::near(p, { 0, 255, 0, 255 }, 10); };
    const auto black = canvas.boxWhere(isBlack), blue = canvas.boxWhere(isBlue), green = canvas.boxWhere(isGreen);
    ASSERT_TRUE(black && blue && green);
    // The link lies between the black words; the shadow, link included, lies 20 points lower.
    EXPECT_GT(blue->left, black->left + 10);
    EXPECT_LT(blue->right, black->right - 10);
    // The shadow is offset 20 points down. The check allows 15 so that antialiased edges do not
    // make it fail, and horizontally the shadow matches the black span within 2 pixels.
    EXPECT_GE(green->top, black->top + 15);
    EXPECT_NEAR(green->left, black->left, 2);
    EXPECT_NEAR(green->right, black->right, 2);

    // Characters are found where they are drawn; the link's range answers for its part.
    const CGRect rect { { 0, 0 }, { 400, 60 } };
    // The middle of the blue box, at y 12 in the only line, must map to an index inside the run.
    const auto inLink = layout->characterIndexAtPoint_inRect({ (blue->left + blue->right) / 2.0, 12 }, rect);
    ASSERT_TRUE(inLink);
    EXPECT_GE(*inLink, 6u);
    EXPECT_LT(*inLink, 20u);
    // x 2 lies over the first character.
    EXPECT_EQ(layout->characterIndexAtPoint_inRect({ 2, 12 }, rect), std::optional<size_t>(0));
    // x 399 is past the end of the text, and y 59 is below the only line, so neither point has a
    // character.
    EXPECT_FALSE(layout->characterIndexAtPoint_inRect({ 399, 12 }, rect));
    EXPECT_FALSE(layout->characterIndexAtPoint_inRect({ 10, 59 }, rect));
}

namespace {

// The ink of the character drawn at [left, right) points, as a box, of the text drawn at 2x.
std::optional<PixelBox> inkBetween(const std::string& text, bool contextualAlternates, double left, double right)
{
    TextLayoutParameters parameters;
    parameters.text = text;
    parameters.font = UIFont::systemFontOfSize(40);
    parameters.contextualAlternates = contextualAlternates;
    const auto layout = TextLayout::layoutWithParameters(parameters);
    const RGBA white { 255, 255, 255, 255 };
    // The canvas is 20 points larger than the layout, leaving a 10-point margin on each side,
    // which is why 10 is added to left and right.
    CairoCanvas canvas(layout->size().width + 20, layout->size().height + 20, 2, white);
    layout->drawInRect(canvas.cr(), { { 10, 10 }, layout->size() }, nullptr);
    // Everything outside the character's columns is painted over, in device pixels.
    const int first = int(std::ceil((10 + left) * 2));
    const int end = int((10 + right) * 2);
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    // The identity matrix makes the rectangles device pixels rather than scaled points. save and
    // restore put the canvas's own transform back.
    cairo_identity_matrix(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, first, canvas.height());
    cairo_rectangle(cr, end, 0, canvas.width() - end, canvas.height());
    cairo_fill(cr);
    cairo_restore(cr);
    // The tolerance of 60 ignores faint antialiasing that bleeds across the cut.
    return canvas.boxWhere([&](RGBA pixel) { return !tavric::test::near(pixel, white, 60); });
}

// Alternates are off so that prefix widths are stable. The widths of "6000" and "6000x" bracket
// where the x is drawn.
double widthOf(const std::string& text)
{
    TextLayoutParameters parameters;
    parameters.text = text;
    parameters.font = UIFont::systemFontOfSize(40);
    parameters.contextualAlternates = false;
    return TextLayout::layoutWithParameters(parameters)->size().width;
}

} // namespace

// Text that is data keeps its characters: the x of "6000x4000" is the letter x, as tall as an x
// drawn alone, where the system font's contextual alternates would raise it into a
// multiplication sign between the digits.
TEST(TextLayoutTest, DataTextIsDrawnWithoutContextualAlternates)
{
    // If "6000" measured 90 and "6000x" 110, for example, the x would be sought between 90 and 110
    // points.
    const double start = widthOf("6000"), end = widthOf("6000x");
    const auto alone = inkBetween("x", true, 0, widthOf("x"));
    const auto asData = inkBetween("6000x4000", false, start, end);
    const auto asText = inkBetween("6000x4000", true, start, end);
    ASSERT_TRUE(alone && asData && asText);
    // The top and bottom of the x must each match the x drawn alone within one pixel.
    EXPECT_NEAR(asData->top, alone->top, 1);
    EXPECT_NEAR(asData->bottom, alone->bottom, 1);
    // The font does substitute where alternates are on, so the comparison above means something.
    EXPECT_FALSE(std::abs(asText->top - alone->top) <= 1 && std::abs(asText->bottom - alone->bottom) <= 1);
}
