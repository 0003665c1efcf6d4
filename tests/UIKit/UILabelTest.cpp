/*
 * Renders UILabels with real fonts and checks the results both in pixels and in text layouts:
 * where centred text lands, how sizeThatFits and intrinsicContentSize measure, what truncation or
 * wrapping each line break mode gives, which colours the highlighted, disabled and shadow states
 * draw, how far the font shrinks to fit, and how invalid UTF-8 and hit testing behave. Every label
 * is built by labelWithText on a grey 0.2 background, so drawn ink is found as pixels that differ
 * from kBackground. Expected sizes come from NSStringDrawing and TextLayout measuring the same
 * text and font.
 */
#include "UILabel.h"

#include "ImageDecoder.h"
#include "NSStringDrawing.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UTF8Text.h"

#include "TestSupport.h"
#include "UIKitDrawingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;
using tavric::test::RGBA;

namespace {

// The byte sequence searched for in the visible text to find where truncation placed its mark.
const std::string kEllipsis = "\xE2\x80\xA6";
// 0.2 * 255 = 51, the byte that labelWithText's background colour renders as.
const RGBA kBackground { 51, 51, 51, 255 }; // grey 0.2

// Every label here gets the grey background, so ink searches can compare against kBackground.
std::shared_ptr<UILabel> labelWithText(const std::string& text, CGRect frame, std::shared_ptr<UIFont> font)
{
    auto label = UILabel::initWithFrame(frame);
    label->setText(text);
    label->setFont(std::move(font));
    label->setBackgroundColor(UIColor::colorWithWhite_alpha(0.2, 1));
    return label;
}

// Rounds each component to a byte: 0.84 * 255 = 214.2 gives 214.
RGBA rgba(const UIColor& color)
{
    double r, g, b, a;
    color.getRed_green_blue_alpha(r, g, b, a);
    auto byte = [](double v) { return uint8_t(std::lround(v * 255)); };
    return { byte(r), byte(g), byte(b), byte(a) };
}

// How many pixels are (nearly) this colour over the background.
int pixelsOf(const Image& image, RGBA colour)
{
    // A tolerance of 4 lets pixels close to the colour count, while edge pixels blended with the
    // grey mostly fall outside it.
    return tavric::test::countWhere(image, [colour](RGBA p) { return tavric::test::near(p, colour, 4); });
}

} // namespace

TEST(UILabelTest, RenderedLabelHasItsTextInTheCentredBoxInItsColour)
{
    const auto font = UIFont::fontWithName_size("AvenirNext-Medium", 17);
    const auto textColor = UIColor::colorWithWhite_alpha(0.84, 1);
    auto label = labelWithText("Saved sessions", { { 0, 0 }, { 240, 44 } }, font);
    label->setTextColor(textColor);
    label->setTextAlignment(NSTextAlignment::Center);

    tavric::test::TemporaryFolder folder;
    const std::string path = (folder / "label.png").string();
    // At scale 2, a 240 x 44 point label writes a 480 x 88 pixel PNG.
    ASSERT_TRUE(label->renderToPNG(path, 2));
    const auto image = ImageDecoder::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelWidth(), 480u);
    ASSERT_EQ(image->pixelHeight(), 88u);

    NSTextAttributes attributes;
    attributes.font = font;
    const CGSize text = NSStringDrawing::sizeWithAttributes("Saved sessions", attributes);
    // The expected text box, centred, in points; ink bounds are in pixels, so each value is
    // doubled, with one pixel of slack horizontally for glyph overhang and none vertically.
    const double left = (240 - text.width) / 2, top = (44 - text.height) / 2;
    const auto ink = tavric::test::boxWhere(*image, tavric::test::differsFrom(kBackground));
    ASSERT_TRUE(ink);
    EXPECT_GE(ink->left, int(std::floor(left * 2)) - 1);
    EXPECT_LE(ink->right, int(std::ceil((left + text.width) * 2)) + 1);
    // The ink must span more than 85 % of the measured width, so the text is neither clipped nor
    // drawn small.
    EXPECT_GT(ink->width(), text.width * 2 * 0.85);
    EXPECT_GE(ink->top, int(std::floor(top * 2)));
    EXPECT_LE(ink->bottom, int(std::ceil((top + text.height) * 2)));
    // More than 150 pixels within 4 of the text colour show that the label drew in textColor.
    EXPECT_GT(pixelsOf(*image, rgba(*textColor)), 150);
}

TEST(UILabelTest, SizeThatFitsIsTheTextRoundedUpAndWrapsOnlyMultiLineLabels)
{
    const auto font = UIFont::fontWithName_size("AvenirNext-Regular", 15);
    const std::string text = "Photos from the library appear here once you allow access";
    NSTextAttributes attributes;
    attributes.font = font;
    const CGSize oneLine = NSStringDrawing::sizeWithAttributes(text, attributes);
    // Line height is compared rounded up, as sizeThatFits rounds up.
    const double lineHeight = std::ceil(font->lineHeight());
    // Labels truncate at the tail unless told otherwise.
    auto wrappedAt = [&](double width, int64_t lines) {
        // The reference layout at a given width and line limit, rounded up in each dimension,
        // which the label's own measurement must equal.
        TextLayoutParameters parameters;
        parameters.text = text;
        parameters.font = font;
        parameters.width = width;
        parameters.maximumNumberOfLines = lines;
        parameters.lineBreakMode = NSLineBreakMode::ByTruncatingTail;
        const CGSize size = TextLayout::layoutWithParameters(parameters)->size();
        return CGSize { std::ceil(size.width), std::ceil(size.height) };
    };
    struct Case {
        const char* label;
        int64_t lines;
        CGSize fitting;
        CGSize expected;
    };
    // numberOfLines 1 ignores the offered width and gives one rounded-up line; 0 allows any number
    // of lines and wraps at the width; 2 caps the wrap at two lines; an offered width of 0 does
    // not wrap at all and gives one long line.
    const Case cases[] = {
        { "one line ignores the width", 1, { 100, 100 }, { std::ceil(oneLine.width), lineHeight } },
        { "any number of lines wraps", 0, { 100, 0 }, wrappedAt(100, 0) },
        { "two lines at most", 2, { 100, 0 }, wrappedAt(100, 2) },
        { "no width: one long line", 0, { 0, 0 }, { std::ceil(oneLine.width), lineHeight } },
    };
    for (const Case& c : cases) {
        auto label = labelWithText(text, { { 0, 0 }, { 10, 10 } }, font);
        label->setNumberOfLines(c.lines);
        EXPECT_EQ(label->sizeThatFits(c.fitting), c.expected) << c.label;
    }
    // At 100 points the sentence needs more than three lines, and no line is wider than 100.
    EXPECT_GT(wrappedAt(100, 0).height, 3 * font->lineHeight());
    EXPECT_LE(wrappedAt(100, 0).width, 100);
    // Two lines round up as a whole: ceil(2 * lineHeight), not twice the rounded line height.
    EXPECT_EQ(wrappedAt(100, 2).height, std::ceil(2 * font->lineHeight()));

    auto multiLine = labelWithText(text, { { 0, 0 }, { 10, 10 } }, font);
    multiLine->setNumberOfLines(0);
    // intrinsicContentSize wraps at preferredMaxLayoutWidth, 100, not at the 10-point frame.
    multiLine->setPreferredMaxLayoutWidth(100);
    EXPECT_EQ(multiLine->intrinsicContentSize(), wrappedAt(100, 0));
    // Empty text measures zero even when space is offered.
    EXPECT_EQ(labelWithText("", { { 0, 0 }, { 10, 10 } }, font)->sizeThatFits({ 100, 100 }), (CGSize { 0, 0 }));
}

TEST(UILabelTest, TextTooLongForTheBoundsIsTruncatedOrWrappedAsTheModeSays)
{
    // Accented, CJK and symbol characters take several UTF-8 bytes each, so a cut through the
    // middle of one would fail the validity check.
    const std::string text = "Überschrift — naïve façade 日本の写真 über alles résumé ✓ café";
    const auto font = UIFont::fontWithName_size("AvenirNext-Regular", 17);
    struct Case {
        const char* label;
        NSLineBreakMode mode;
        int64_t lines;
        double height;
        size_t expectedLines;
        int ellipsisAt; // -1 none, 0 at the start, 1 in the middle, 2 at the end
        bool truncated = true; // a clipped line is cut by the bounds, not by the layout
    };
    // A width of 150 points is far too narrow for this text. A height of 30 points holds one line,
    // and 2 * lineHeight + 5 holds two, so with numberOfLines 0 the height sets the limit.
    // Clipping cuts at the bounds without reporting truncation, and word wrapping truncates
    // without a mark.
    const Case cases[] = {
        { "tail", NSLineBreakMode::ByTruncatingTail, 1, 30, 1, 2 },
        { "head", NSLineBreakMode::ByTruncatingHead, 1, 30, 1, 0 },
        { "middle", NSLineBreakMode::ByTruncatingMiddle, 1, 30, 1, 1 },
        { "clip", NSLineBreakMode::ByClipping, 1, 30, 1, -1, false },
        { "word wrap on one line shows the words that fit", NSLineBreakMode::ByWordWrapping, 1, 30, 1, -1 },
        { "any number of lines in bounds of two", NSLineBreakMode::ByTruncatingTail, 0, 2 * font->lineHeight() + 5, 2,
            2 },
        { "word wrap in bounds of two", NSLineBreakMode::ByWordWrapping, 0, 2 * font->lineHeight() + 5, 2, -1 },
    };
    for (const Case& c : cases) {
        auto label = labelWithText(text, { { 0, 0 }, { 150, c.height } }, font);
        label->setLineBreakMode(c.mode);
        label->setNumberOfLines(c.lines);
        // Lays the text out inside the label's own bounds, with its line break mode and line
        // limit.
        const auto layout = label->textLayoutInBounds();
        const std::string shown = layout->visibleText();
        EXPECT_TRUE(isValidUTF8(shown)) << c.label;
        EXPECT_EQ(layout->isTruncated(), c.truncated) << c.label;
        EXPECT_EQ(layout->numberOfLines(), c.expectedLines) << c.label;
        const size_t ellipsis = shown.find(kEllipsis);
        if (c.ellipsisAt < 0) {
            EXPECT_EQ(ellipsis, std::string::npos) << c.label << ": " << shown;
            // Cases without a mark stop here and are not rendered.
            continue;
        }
        ASSERT_NE(ellipsis, std::string::npos) << c.label;
        // 0 for a mark at the very start, 2 for one that ends the string, and 1 otherwise; a
        // string that is only the mark counts as 0.
        const int where = ellipsis == 0 ? 0 : ellipsis + kEllipsis.size() == shown.size() ? 2 : 1;
        EXPECT_EQ(where, c.ellipsisAt) << c.label << ": " << shown;
        // Drawing the truncated label draws it (and does not crash on the wide characters).
        EXPECT_TRUE(label->renderToImage(1));
    }
}

TEST(UILabelTest, HighlightDisabledStateAndShadowChooseTheColours)
{
    const auto font = UIFont::fontWithName_size("AvenirNext-DemiBold", 22);
    const auto red = UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1);
    const auto blue = UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1);
    const auto green = UIColor::colorWithRed_green_blue_alpha(0, 1, 0, 1);
    // Half of red's alpha over the grey background.
    const RGBA halfRed { 153, 26, 26, 255 };
    struct Case {
        const char* label;
        bool highlighted, enabled, shadow;
        RGBA expected;
        RGBA absent;
    };
    // Disabled draws red at half alpha over grey 51: 0.5 * 255 + 0.5 * 51 = 153 for red, and 0.5 *
    // 51 = 25.5, rounded to 26, for green and blue. Each case also names a colour that must not
    // appear at all: the unused text colour, or plain red once disabled halves it.
    const Case cases[] = {
        { "normal", false, true, false, { 255, 0, 0, 255 }, { 0, 0, 255, 255 } },
        { "highlighted", true, true, false, { 0, 0, 255, 255 }, { 255, 0, 0, 255 } },
        { "disabled", false, false, false, halfRed, { 255, 0, 0, 255 } },
        { "shadow", false, true, true, { 0, 255, 0, 255 }, { 0, 0, 255, 255 } },
    };
    for (const Case& c : cases) {
        auto label = labelWithText("Highlight", { { 0, 0 }, { 160, 50 } }, font);
        label->setTextColor(red);
        label->setHighlightedTextColor(blue);
        label->setHighlighted(c.highlighted);
        label->setEnabled(c.enabled);
        if (c.shadow) {
            label->setShadowColor(green);
            // 12 points down is 24 pixels at scale 2.
            label->setShadowOffset({ 0, 12 });
        }
        const auto image = label->renderToImage(2);
        ASSERT_TRUE(image);
        EXPECT_GT(pixelsOf(*image, c.expected), 100) << c.label;
        EXPECT_EQ(pixelsOf(*image, c.absent), 0) << c.label;
        if (c.shadow) {
            // Compares the bottoms of the red text ink and the green shadow ink; the shadow has
            // the glyphs' shapes, so the bottoms differ by the offset.
            const auto text = tavric::test::boxWhere(*image, [](RGBA p) {
                return tavric::test::near(p, { 255, 0, 0, 255 }, 4);
            });
            const auto shade = tavric::test::boxWhere(*image, [](RGBA p) {
                return tavric::test::near(p, { 0, 255, 0, 255 }, 4);
            });
            ASSERT_TRUE(text && shade);
            EXPECT_NEAR(shade->bottom - text->bottom, 24, 2);
        }
    }
}

TEST(UILabelTest, FontShrinksToFitTheWidthDownToTheMinimumScale)
{
    const auto font = UIFont::fontWithName_size("AvenirNext-Regular", 22);
    const std::string text = "Tutorial: painting colour back";
    NSTextAttributes attributes;
    attributes.font = font;
    const double natural = NSStringDrawing::sizeWithAttributes(text, attributes).width;

    // A label 70 % of the text's natural width, so the shrunk size should land near 22 * 0.7 =
    // 15.4 points, checked within [14.4, 15.9).
    auto label = labelWithText(text, { { 0, 0 }, { natural * 0.7, 40 } }, font);
    label->setAdjustsFontSizeToFitWidth(true);
    auto shrunk = label->fontForDrawing();
    EXPECT_LT(shrunk->pointSize(), 22 * 0.7 + 0.5);
    EXPECT_GE(shrunk->pointSize(), 22 * 0.7 - 1);
    EXPECT_LE(label->textLayoutInBounds()->size().width, natural * 0.7);
    EXPECT_FALSE(label->textLayoutInBounds()->isTruncated());
    EXPECT_EQ(label->font(), font) << "the font property stays";

    // Not below the minimum scale: truncated there instead.
    label->setMinimumScaleFactor(0.9);
    // The text would need about 15.4 points, but the font may only shrink to 22 * 0.9 = 19.8, so
    // the text still overflows and is truncated.
    EXPECT_NEAR(label->fontForDrawing()->pointSize(), 22 * 0.9, 0.5);
    EXPECT_TRUE(label->textLayoutInBounds()->isTruncated());
    // Text that fits, and multi-line labels, keep the font.
    label->setFrame({ { 0, 0 }, { natural + 1, 40 } });
    // Text that already fits gets the same font object back, not a copy at the same size.
    EXPECT_EQ(label->fontForDrawing(), font);
    label->setFrame({ { 0, 0 }, { natural * 0.7, 40 } });
    label->setNumberOfLines(2);
    EXPECT_EQ(label->fontForDrawing(), font);
}

TEST(UILabelTest, InvalidTextIsShownWithReplacementCharactersAndLinksAreFound)
{
    // Byte sequences that are not valid UTF-8, set between plain words.
    auto label = labelWithText(std::string("bad \xC3\x28 text \xF0\x9F"), { { 0, 0 }, { 200, 30 } },
        UIFont::fontWithName_size("AvenirNext-Regular", 17));
    const std::string shown = label->textLayoutInBounds()->visibleText();
    EXPECT_TRUE(isValidUTF8(shown));
    // The visible text holds at least one replacement sequence and still draws more than 100
    // pixels of ink.
    EXPECT_NE(shown.find("\xEF\xBF\xBD"), std::string::npos);
    const auto image = label->renderToImage(2);
    ASSERT_TRUE(image);
    EXPECT_GT(tavric::test::countWhere(*image, tavric::test::differsFrom(kBackground)), 100);

    // The character under a point of the view: the first one at the label's left edge, none
    // beyond the text's end or above the centred line.
    EXPECT_EQ(label->characterIndexAtPoint({ 1, 15 }), std::optional<size_t>(0));
    EXPECT_FALSE(label->characterIndexAtPoint({ 199, 15 }));
    EXPECT_FALSE(label->characterIndexAtPoint({ 1, 1 }));
}
