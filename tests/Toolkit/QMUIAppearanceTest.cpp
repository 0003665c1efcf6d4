/*
 * Checks QMUIAppearance's colours, fonts, metrics, grid layouts and once-computed values against
 * exact expected numbers. It also checks the views and images QMUIAppearance builds. Expectations
 * come first for the fixture's default iPad, then for phone-sized screens or other idioms set
 * through the device's testing setters. Most checks are table-driven: a case array lists getters
 * with their expected values and a loop asserts each. Values that are computed only once per
 * process stay fixed after the device changes, and resetForTesting is used wherever such a value
 * must be recomputed.
 */
#include "ToolkitFixture.h"

#include "NSLayoutConstraint.h"
#include "NSStringDrawing.h"
#include "PixelTestSupport.h"
#include "QMUIAppearance.h"
#include "UICollectionViewFlowLayout.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace platform;

namespace {

using QMUIAppearanceTest = tavric::test::ToolkitTest;
using Colour = std::function<std::shared_ptr<UIColor>()>;

// Components as the platform keeps them: {white, alpha} for greys, {r, g, b, a} for RGB colours.
void expectComponents(const std::shared_ptr<UIColor>& colour, std::vector<double> expected, const char* name)
{
    // An ASSERT in this void helper returns from the helper only, so a missing colour skips its
    // components and the calling loop goes on to the next case.
    ASSERT_NE(colour, nullptr) << name;
    // The component count separates greys, with two components, from RGB colours, with four,
    // before any value is compared.
    ASSERT_EQ(colour->numberOfComponents(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ(colour->components()[i], expected[i]) << name << " component " << i;
}

// Each case holds the getter rather than its result, so calling it after the idiom changes yields
// the value for the current device; pad and phone hold the expected components for each.
struct ColourCase {
    const char* name;
    Colour colour;
    std::vector<double> pad;
    std::vector<double> phone;
};

TEST_F(QMUIAppearanceTest, ColoursOnTheIPadAndOtherIdioms)
{
    // Clear is taken from the platform's own components, so its layout need not be written out.
    const std::vector<double> clear = UIColor::clearColor()->components();
    const ColourCase cases[] = {
        { "tint", QMUIAppearance::tintColor, { 110 / 255.0, 225 / 255.0, 1, 1 }, { 110 / 255.0, 225 / 255.0, 1, 1 } },
        { "darkerTint", QMUIAppearance::darkerTintColor, { 0, 120 / 255.0, 160 / 255.0, 1 }, { 0, 120 / 255.0, 160 / 255.0, 1 } },
        { "disabledTint", QMUIAppearance::disabledTintColor, { 0.45, 1 }, { 0.45, 1 } },
        { "text", QMUIAppearance::textColor, { 0.84, 1 }, { 0.84, 1 } },
        { "highlightedText", QMUIAppearance::highlightedTextColor, { 0.79, 1 }, { 0.79, 1 } },
        { "dimmedText", QMUIAppearance::dimmedTextColor, { 0.55, 1 }, { 0.55, 1 } },
        { "dimmedHighlightedText", QMUIAppearance::dimmedHighlightedTextColor, { 0.5, 1 }, { 0.5, 1 } },
        { "detailTextOnBackground", QMUIAppearance::detailTextOnBackgroundColor, { 0.7, 1 }, { 0.7, 1 } },
        { "textViewPlaceholder", QMUIAppearance::textViewPaceholderTextColor, { 0.7, 0.5 }, { 0.7, 0.5 } },
        { "textViewText", QMUIAppearance::textViewTextColor, { 0.7, 1 }, { 0.7, 1 } },
        { "textViewHighlightedText", QMUIAppearance::textViewHighlightedTextColor, { 0.8, 1 }, { 0.8, 1 } },
        { "textShadow", QMUIAppearance::textShadowColor, { 0, 0.25 }, { 0, 0.25 } },
        { "inactiveTextShadow", QMUIAppearance::inactiveTextShadowColor, { 0, 0.4 }, { 0, 0.4 } },
        { "navigationBarBackground", QMUIAppearance::iOS7NavigationBarBackgroundColor, { 0.12, 1 }, { 0.12, 0.9 } },
        { "nonBlurredToolBar", QMUIAppearance::iOS7NonBlurredToolBarBackgroundColor, { 0.15, 0.95 }, { 0.15, 0.95 } },
        { "loginHeader", QMUIAppearance::loginHeaderViewBackgroundColor, { 0.13, 0.6 }, { 0.1, 0.4 } },
        { "tableViewCell", QMUIAppearance::tableViewCellColor, { 0.15, 0.8 }, { 0.1, 0.4 } },
        { "tableViewCellSelected", QMUIAppearance::tableViewCellSelectedColor, { 0.1, 0.8 }, { 0, 0.2 } },
        { "tableViewBackground", QMUIAppearance::tableViewBackgroundColor, clear, clear },
        { "tableViewSeparator", QMUIAppearance::tableViewSeparatorColor, { 0.05, 0.6 }, { 0.05, 0.6 } },
        { "barFrame", QMUIAppearance::barFrameColor, { 0.05, 0.8 }, { 0.05, 0.8 } },
        { "popoverContentBackground", QMUIAppearance::popoverContentBackgroundColor, { 0.2, 0.6 }, { 0.2, 0.6 } },
        { "thumbnailPlaceholder", QMUIAppearance::thumbnailPlaceholderColor, { 1, 0.05 }, { 1, 0.05 } },
        { "emptyCover", QMUIAppearance::emptyCoverColor, { 0.8, 0.05 }, { 0.8, 0.05 } },
        { "brushPopoverBackground", QMUIAppearance::brushPopoverBackgroundColor, { 0.08, 0.9 }, { 0.08, 0.9 } },
        { "opaqueErrorViewBackground", QMUIAppearance::opaqueErrorViewBackgroundColor, { 0.12, 1 }, { 0.12, 1 } },
        { "stampBacking", QMUIAppearance::stampBackingColor, { 0.1, 0.3 }, { 0.1, 0.3 } },
        { "emptyNewImageLayer", QMUIAppearance::emptyNewImageLayerColor, { 0.4, 1 }, { 0.4, 1 } },
        { "imageLayerLabel", QMUIAppearance::imageLayerLabelColor, { 0.8, 0.7 }, { 0.8, 0.7 } },
        { "emptyLayerLabel", QMUIAppearance::emptyLayerLabelColor, { 0.8, 0.4 }, { 0.8, 0.4 } },
        { "darkText", QMUIAppearance::darkTextColor, { 0.18, 1 }, { 0.18, 1 } },
    };
    // The first pass runs on the fixture's default iPad and checks the pad column.
    for (const ColourCase& c : cases)
        expectComponents(c.colour(), c.pad, c.name);
    // The grey value is a float, hence a float comparison: 0.22 on the iPad and 0.2 elsewhere.
    EXPECT_FLOAT_EQ(QMUIAppearance::editorBackgroundGreyValue(), 0.22f);

    // A device that reports no idiom takes the other idioms' values.
    for (auto idiom : { UIDevice::UserInterfaceIdiom::Phone, UIDevice::UserInterfaceIdiom::Unspecified }) {
        // Only a few colours differ between columns, such as the navigation bar background (alpha
        // 1 versus 0.9) and the table cell colours.
        UIDevice::currentDevice().setUserInterfaceIdiomForTesting(idiom);
        for (const ColourCase& c : cases)
            expectComponents(c.colour(), c.phone, c.name);
        EXPECT_FLOAT_EQ(QMUIAppearance::editorBackgroundGreyValue(), 0.2f);
    }
    // Checked after the loop, with the idiom left unspecified; neither value is expected to differ
    // from the other idioms.
    EXPECT_FALSE(QMUIAppearance::themeIsOpaque());
    EXPECT_EQ(QMUIAppearance::textShadowOffset(), CGSizeMake(0, 1));
}

TEST_F(QMUIAppearanceTest, FontsByWeightAndMenuWidth)
{
    // The fonts are created when the array is built, so every case reflects the default iPad.
    struct FontCase {
        const char* name;
        std::shared_ptr<UIFont> font;
        const char* fontName;
        double size;
    };
    // The weight helpers map to faces: uiFontWithSize gives Regular, the thicker one Medium and
    // the bold one DemiBold, each at exactly the size passed.
    const FontCase cases[] = {
        { "uiFont", QMUIAppearance::uiFontWithSize(11), "AvenirNext-Regular", 11 },
        { "thicker", QMUIAppearance::uiThickerFontWithSize(12.5f), "AvenirNext-Medium", 12.5 },
        { "bold", QMUIAppearance::uiBoldFontWithSize(13), "AvenirNext-DemiBold", 13 },
        { "menuItem", QMUIAppearance::menuItemFont(), "AvenirNext-Regular", 17 },
        { "menuItemDetail", QMUIAppearance::menuItemDetailFont(), "AvenirNext-Regular", 14 },
        { "tableHeading", QMUIAppearance::tableHeadingFont(), "AvenirNext-DemiBold", 14 },
        { "navigationBarTitle", QMUIAppearance::navigationBarTitleFont(), "AvenirNext-Medium", 17 },
        { "largerNavigationBarTitle", QMUIAppearance::largerNavigationBarTitleFont(), "AvenirNext-Regular", 22 },
        { "loginConfirmationButton", QMUIAppearance::loginConfirmationButtonFont(), "AvenirNext-Regular", 19 },
        { "barButton", QMUIAppearance::barButtonFont(), "AvenirNext-Regular", 17 },
        { "textView", QMUIAppearance::textViewFont(), "AvenirNext-Regular", 16 },
        { "tableIndex", QMUIAppearance::tableIndexFont(), "AvenirNext-DemiBold", 12 },
        { "collectionCellDetail", QMUIAppearance::collectionCellDetailFont(), "AvenirNext-Regular", 14 },
        // The iPad's menu is 320 points wide, whatever the screen.
        { "detailExplanation", QMUIAppearance::detailExplanationFont(), "AvenirNext-Regular", 14 },
        { "settingsFootnote", QMUIAppearance::settingsFootnoteFont(), "AvenirNext-Regular", 13 },
    };
    // A null font aborts the whole test here, since the next lines dereference it.
    for (const FontCase& c : cases) {
        ASSERT_NE(c.font, nullptr) << c.name;
        EXPECT_EQ(c.font->fontName(), c.fontName) << c.name;
        EXPECT_DOUBLE_EQ(c.font->pointSize(), c.size) << c.name;
    }

    // On phones the menu is as wide as the screen; the explanation narrows the width to 32 bits.
    struct WidthCase {
        // Each case is a phone screen width with the expected point sizes of the detail
        // explanation and settings footnote fonts.
        double screenWidth;
        double explanation, footnote;
    };
    // As float, 400.00001 becomes 400 and 360.00000001 becomes 360. They therefore get 15 and 14,
    // the same as widths at or below those bounds, while 360.5 stays above 360 and gets 15. The
    // footnote drops to 13 only at 320.
    for (const WidthCase& c : { WidthCase { 414, 16, 14 }, WidthCase { 400.00001, 15, 14 }, WidthCase { 375, 15, 14 },
                                WidthCase { 360.5, 15, 14 }, WidthCase { 360.00000001, 14, 14 }, WidthCase { 320, 14, 13 } }) {
        // The height of 800 plays no part; only the screen width decides the menu width.
        standInForPhone(c.screenWidth, 800);
        EXPECT_DOUBLE_EQ(QMUIAppearance::detailExplanationFont()->pointSize(), c.explanation) << c.screenWidth;
        EXPECT_DOUBLE_EQ(QMUIAppearance::settingsFootnoteFont()->pointSize(), c.footnote) << c.screenWidth;
    }
}

TEST_F(QMUIAppearanceTest, MetricsAndTheFourUpGrids)
{
    // These metrics are read on the default iPad, where the menu is 320 wide.
    EXPECT_EQ(QMUIAppearance::menuWidth(), 320);
    EXPECT_EQ(QMUIAppearance::sessionPreviewWidth(), 296);
    EXPECT_EQ(QMUIAppearance::headerHeightForSectionWithTitle(true), 47);
    EXPECT_EQ(QMUIAppearance::headerHeightForSectionWithTitle(false), 30);
    EXPECT_EQ(QMUIAppearance::footerHeightForSectionIsFinal(true), 30);
    EXPECT_EQ(QMUIAppearance::footerHeightForSectionIsFinal(false), 1);
    EXPECT_EQ(QMUIAppearance::tableViewSeparatorInset(), UIEdgeInsetsMake(0, 60, 0, 0));
    EXPECT_EQ(QMUIAppearance::tableViewSeparatorInsetNoImage(), UIEdgeInsetsMake(0, 15, 0, 0));
    EXPECT_EQ(QMUIAppearance::groupCellHeight(), 52);
    EXPECT_EQ(QMUIAppearance::coverImageSize(), CGSizeMake(50, 50));
    EXPECT_EQ(QMUIAppearance::sessionThumbnailSize(), CGSizeMake(70, 70));
    EXPECT_EQ(QMUIAppearance::sessionCellHeight(), 72);
    EXPECT_EQ(QMUIAppearance::listHeaderViewHeight(), 32);
    EXPECT_EQ(QMUIAppearance::collectionViewCellCaptionHeight(), 34);
    EXPECT_EQ(QMUIAppearance::collectionViewCellTitleHeight(), 36);
    EXPECT_EQ(QMUIAppearance::collectionHeaderHeight(), 62);
    EXPECT_EQ(QMUIAppearance::stampPreviewSize(), CGSizeMake(300, 300));

    // The iPad's width holds in either orientation.
    UIScreen::mainScreen().rotateToInterfaceOrientation(UIInterfaceOrientation::Portrait);
    // Rotating to portrait leaves the menu width at 320, so it does not follow the screen's
    // current orientation.
    EXPECT_EQ(QMUIAppearance::menuWidth(), 320);

    // Each case is a menu width with the grid parameters expected for it and the flow layout's
    // item size, interitem spacing, line spacing and section inset.
    struct GridCase {
        double menuWidth;
        QMGridLayoutParameters grid;
        double item, interitem, line, inset;
    };
    // The grid used for any width without its own entry. The layout values satisfy 4 × 75 + 5 × 4
    // = 320, as 4 × 100 + 5 × 2.8 = 414 and 4 × 90 + 5 × 3 = 375 do for the two matched widths.
    const QMGridLayoutParameters third { { 79, 79 }, { 75, 75 }, { 4, 4 }, { 0, 0 } };
    const GridCase cases[] = {
        { 414, { { 102.8, 102.8 }, { 100, 100 }, { 2.8, 2.8 }, { 0, 0 } }, 100, 2.7, 2.8, 2.8 },
        { 375, { { 93, 93 }, { 90, 90 }, { 3, 3 }, { 0, 0 } }, 90, 2.9, 3, 3 },
        // Equality, not ranges: near misses take the third column.
        { 414.5, third, 75, 4, 4, 4 },
        { 376, third, 75, 4, 4, 4 },
        { 320, third, 75, 4, 4, 4 },
    };
    for (const GridCase& c : cases) {
        // The menu width follows the phone's screen width, so this picks the grid case.
        standInForPhone(c.menuWidth, 800);
        SCOPED_TRACE(c.menuWidth);
        EXPECT_EQ(QMUIAppearance::gridLayoutParamsFor4upThumbnailGrid(), c.grid);
        // The thumbnail width returned alone is the width held in the grid parameters.
        EXPECT_EQ(QMUIAppearance::thumbnailWidthFor4upThumbnailGrid(), c.grid.thumbnailSize.width);
        auto layout = QMUIAppearance::flowLayoutfor4upThumbnailGrid();
        EXPECT_EQ(layout->itemSize(), CGSizeMake(c.item, c.item));
        // The interitem spacing is 0.1 less than the line spacing for 414 and 375, but equal to it
        // at 4 in the fallback.
        EXPECT_DOUBLE_EQ(layout->minimumInteritemSpacing(), c.interitem);
        EXPECT_DOUBLE_EQ(layout->minimumLineSpacing(), c.line);
        EXPECT_EQ(layout->sectionInset(), UIEdgeInsetsMake(c.inset, c.inset, c.inset, c.inset));
        EXPECT_NE(QMUIAppearance::flowLayoutfor4upThumbnailGrid(), layout); // a new one each time
    }
}

TEST_F(QMUIAppearanceTest, OnceValuesStayForTheProcess)
{
    // The stamp size is the first menu width's.
    EXPECT_EQ(QMUIAppearance::stampPreviewSize(), CGSizeMake(300, 300));
    // The stamp size was computed at its first call on the iPad and is not recomputed after the
    // idiom switches to phone.
    UIDevice::currentDevice().setUserInterfaceIdiomForTesting(UIDevice::UserInterfaceIdiom::Phone);
    EXPECT_EQ(QMUIAppearance::stampPreviewSize(), CGSizeMake(300, 300));

    auto placeholder = QMUIAppearance::coverImagePlaceholder();
    ASSERT_NE(placeholder, nullptr);
    // Later calls return the same image object.
    EXPECT_EQ(QMUIAppearance::coverImagePlaceholder(), placeholder);
    EXPECT_EQ(placeholder->size(), CGSizeMake(50, 50));
    EXPECT_EQ(placeholder->scale(), 1);
    // Grey 0.8 at alpha 0.05, premultiplied.
    const tavric::test::RGBA pixel = tavric::test::pixelAt(*placeholder->CGImage(), 25, 25);
    // Alpha 0.05 × 255 ≈ 12.75, so 13. The red channel, premultiplied, is 0.8 × 0.05 × 255 ≈ 10.2,
    // so 10. The tolerance of 1 absorbs rounding.
    EXPECT_NEAR(pixel[3], 13, 1);
    EXPECT_NEAR(pixel[0], 10, 1);

    struct BlurCase {
        const char* identifier;
        bool supported;
    };
    // Support varies within one identifier prefix: "iPad2,4" is unsupported while "iPad2,5" is
    // supported, and "iPad3,3" is unsupported while "iPad3,4" is supported.
    for (const BlurCase& c : { BlurCase { "iPad2,1", false }, BlurCase { "iPad2,4", false }, BlurCase { "iPad2,5", true },
                               BlurCase { "iPad3,3", false }, BlurCase { "iPad3,4", true }, BlurCase { "iPad7,3", true },
                               BlurCase { "iPad21,1", true }, BlurCase { "iPhone12,1", true } }) {
        // Clears the remembered answer so each identifier is evaluated afresh.
        QMUIAppearance::resetForTesting();
        UIDevice::currentDevice().setHardwareIdentifierForTesting(c.identifier);
        EXPECT_EQ(QMUIAppearance::currentDeviceSupportsBlurEffect(), c.supported) << c.identifier;
    }
    // Without a reset, the last computed answer (true, from "iPhone12,1") stays even though this
    // identifier gave false above.
    UIDevice::currentDevice().setHardwareIdentifierForTesting("iPad2,1");
    EXPECT_TRUE(QMUIAppearance::currentDeviceSupportsBlurEffect()) << "computed once";
}

TEST_F(QMUIAppearanceTest, SectionAndListHeaders)
{
    // For no text, headerViewWithText gives no view at all, while listHeaderViewFromText gives an
    // empty view with a zero frame and no subviews.
    EXPECT_EQ(QMUIAppearance::headerViewWithText(std::nullopt), nullptr);
    auto empty = QMUIAppearance::listHeaderViewFromText(std::nullopt);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->frame(), CGRectZero);
    EXPECT_TRUE(empty->subviews().empty());

    // The header's label is as wide as its text on one line, also when that is wider than the menu.
    for (const std::string text : { "Albums", "A heading far too long to fit into the width of one menu page at all" }) {
        // The header is the menu width by 47, the height headerHeightForSectionWithTitle gives for
        // a titled section, whatever the text's length.
        auto header = QMUIAppearance::headerViewWithText(text);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->frame(), CGRectMake(0, 0, 320, 47));
        ASSERT_EQ(header->subviews().size(), 1u);
        auto label = std::dynamic_pointer_cast<UILabel>(header->subviews().front());
        ASSERT_NE(label, nullptr);
        // Measured with the same heading font, so the expected label width equals the single-line
        // text width.
        const double width = QMUIAppearance::sizeForText_font(text, QMUIAppearance::tableHeadingFont()).width;
        // Lined up with the text of the rows below it.
        EXPECT_EQ(label->frame(), CGRectMake(QMUIAppearance::tableRowTextLeft(), 8, width, 47)) << text;
        EXPECT_EQ(label->numberOfLines(), 1);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(*label->font(), *QMUIAppearance::tableHeadingFont());
        EXPECT_EQ(*label->textColor(), *QMUIAppearance::dimmedTextColor());
        EXPECT_EQ(*label->shadowColor(), *QMUIAppearance::textShadowColor());
        EXPECT_EQ(label->shadowOffset(), CGSizeMake(0, 1));
    }
    // Confirms that the second text really is wider than the 320-point menu, so the loop above
    // covers that case.
    EXPECT_GT(QMUIAppearance::sizeForText_font("A heading far too long to fit into the width of one menu page at all",
                                               QMUIAppearance::tableHeadingFont())
                  .width,
              320);

    auto list = QMUIAppearance::listHeaderViewFromText("Recent");
    // The list header is 320 by 32, the menu width by listHeaderViewHeight.
    EXPECT_EQ(list->frame(), CGRectMake(0, 0, 320, 32));
    EXPECT_EQ(*list->backgroundColor(), *UIColor::clearColor());
    auto listLabel = std::dynamic_pointer_cast<UILabel>(list->subviews().at(0));
    ASSERT_NE(listLabel, nullptr);
    // The label starts at the row text's left edge, spans the full 32 height and is fixed at 280
    // wide.
    EXPECT_EQ(listLabel->frame(), CGRectMake(QMUIAppearance::tableRowTextLeft(), 0, 280, 32));
    EXPECT_EQ(*listLabel->font(), *QMUIAppearance::uiBoldFontWithSize(18));
    EXPECT_EQ(*listLabel->textColor(), *QMUIAppearance::textColor());
    EXPECT_EQ(listLabel->text(), "Recent");
}

TEST_F(QMUIAppearanceTest, InfoLabelNoteHeaderAndCheckmark)
{
    auto info = QMUIAppearance::infoLabel();
    // The info label spans the menu width at 40 points high, with centred text and the standard
    // text shadow.
    EXPECT_EQ(info->frame(), CGRectMake(0, 0, 320, 40));
    EXPECT_EQ(*info->font(), *QMUIAppearance::uiFontWithSize(18));
    EXPECT_EQ(info->textAlignment(), NSTextAlignment::Center);
    EXPECT_EQ(*info->textColor(), *QMUIAppearance::textColor());
    EXPECT_EQ(*info->shadowColor(), *QMUIAppearance::textShadowColor());
    EXPECT_EQ(info->shadowOffset(), CGSizeMake(0, 1));

    const std::string note = "Photos and sessions stay on this device. Nothing is uploaded unless you share it yourself.";
    NSTextAttributes attributes;
    attributes.font = QMUIAppearance::uiFontWithSize(13);
    // Measured in the same 300-point-wide box with the same options, so the height matches what
    // the header computes for its label.
    const double textHeight = NSStringDrawing::boundingRectWithSize_options_attributes(
                                  note, { 300, 300 }, NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading,
                                  attributes)
                                  .height();
    // Subtracting 0.5 allows for rounding while still requiring more than one line.
    EXPECT_GT(textHeight, 2 * attributes.font->lineHeight() - 0.5); // it wraps onto more lines
    auto header = QMUIAppearance::createCopyrightHeaderWithText(note);
    // The 10-point padding on each side gives 300 + 2 × 10 = 320 wide and the text height plus 20
    // high.
    EXPECT_EQ(header->frame(), CGRectMake(0, 0, 320, textHeight + 20));
    auto label = std::dynamic_pointer_cast<UILabel>(header->subviews().at(0));
    ASSERT_NE(label, nullptr);
    // Zero lines lets the label wrap onto as many lines as the text needs.
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->frame(), CGRectMake(10, 10, 300, textHeight));
    // The constraints keep it there when the header is laid out at another width.
    header->setFrame(CGRectMake(0, 0, 500, textHeight + 20));
    header->layoutIfNeeded();
    // At 500 wide the label keeps its 300 width and stays centred: (500 − 300) / 2 = 100, as (320
    // − 300) / 2 = 10 before.
    EXPECT_EQ(label->frame(), CGRectMake(100, 10, 300, textHeight));

    auto checkmark = QMUIAppearance::checkmarkAccessoryView();
    ASSERT_NE(checkmark->image(), nullptr);
    // The checkmark view is sized to its 20 × 15 image.
    EXPECT_EQ(checkmark->image()->size(), CGSizeMake(20, 15));
    EXPECT_EQ(checkmark->frame().size, CGSizeMake(20, 15));
}

// The shadow falls below and a little right of the image, not above or left of it.
TEST_F(QMUIAppearanceTest, AnImageViewsShadowFallsBelowIt)
{
    // The backdrop and the image are both white, so any darker pixel can only come from the
    // shadow.
    auto backdrop = UIView::initWithFrame(CGRectMake(0, 0, 40, 40));
    backdrop->setBackgroundColor(UIColor::whiteColor());
    auto imageView = UIImageView::initWithImage(UIImage::imageWithCGImage(tavric::test::solidImage(20, 20, { 255, 255, 255, 255 })));
    imageView->setFrame(CGRectMake(10, 10, 20, 20));
    backdrop->addSubview(imageView);
    QMUIAppearance::addShadowToImageView(*imageView);
    // Rendering at scale 1 makes pixel coordinates equal points.
    auto image = backdrop->renderToImage(1);
    ASSERT_NE(image, nullptr);
    // (20, 30) lies just below the image's bottom edge at y 30, and (20, 9) lies one row above its
    // top edge at y 10.
    const int below = tavric::test::pixelAt(*image, 20, 30)[0];
    const int above = tavric::test::pixelAt(*image, 20, 9)[0];
    EXPECT_LT(below, 230) << "a shadow under the image";
    EXPECT_GT(above, below + 20) << "less of it above";
    // The pixel at the image's centre stays pure white, so the shadow is drawn only outside the
    // image.
    EXPECT_EQ(tavric::test::pixelAt(*image, 20, 20)[0], 255) << "the image itself is untouched";
}

TEST_F(QMUIAppearanceTest, LoginHeaderImagesAreCroppedToFiftyPoints)
{
    // A null image gives a null result.
    EXPECT_EQ(QMUIAppearance::croppedLoginHeaderAppearanceForImage(nullptr), nullptr);
    auto wide = UIImage::imageWithCGImage(tavric::test::solidImage(300, 120, { 10, 200, 30, 255 }));
    auto cropped = QMUIAppearance::croppedLoginHeaderAppearanceForImage(wide);
    ASSERT_NE(cropped, nullptr);
    // A 300 × 120 source comes out 50 × 50 points.
    EXPECT_EQ(cropped->size(), CGSizeMake(50, 50));
    // The centre is found from pixel dimensions, which need not equal the point size; a solid
    // source must keep its exact colour there.
    const tavric::test::RGBA centre = tavric::test::pixelAt(*cropped->CGImage(), cropped->CGImage()->pixelWidth() / 2,
                                                           cropped->CGImage()->pixelHeight() / 2);
    EXPECT_EQ(centre, (tavric::test::RGBA { 10, 200, 30, 255 }));
}

} // namespace
