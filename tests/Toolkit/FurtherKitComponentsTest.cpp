/*
 * Checks smaller toolkit helpers: splitting URL queries, boxing a QMSize under its type encoding,
 * the table cell image cache and its memory-warning purge, the segmented control's layout and tap
 * reporting, bordered images and blurred controller snapshots. The helper tests call static
 * functions directly, without a fixture. The view tests use the toolkit fixture's loop to let
 * touches settle. Pixel checks read the produced image at the main screen's scale, so point
 * coordinates are multiplied by that scale.
 */
#include "ToolkitFixture.h"

#include "CGBitmapContext.h"
#include "NSURLQueryAdditions.h"
#include "NSValueQMSize.h"
#include "QMUISegmentedControl.h"
#include "TableViewCellCache.h"
#include "TouchSynthesizer.h"
#include "UIApplicationMemoryWarning.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageBorderAdditions.h"
#include "UIViewController.h"
#include "UIViewControllerSnapshotAdditions.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace platform;

namespace {

TEST(NSURLQueryAdditionsTest, SplitsTheQueryIntoDecodedValues)
{
    using Parameters = std::map<std::string, std::string>;
    struct Case {
        std::string url;
        Parameters expected;
    };
    // Each URL maps to its full decoded parameter map. In the long case, %C3%A9 becomes its two
    // UTF-8 bytes and + stays a plus sign. Pairs whose value does not decode (%ZZ, a lone %FF
    // byte) are dropped, and the empty pair between && is skipped. The repeated key a keeps its
    // last value 2, and the fragment's a=3 is not part of the query.
    const Case cases[] = {
        { "https://example.test/p?a=1&b=x%20y", { { "a", "1" }, { "b", "x y" } } },
        // A pair without "=" is a key with the empty value.
        { "https://example.test/p?flag&k=v", { { "flag", "" }, { "k", "v" } } },
        // A value keeps what follows its first "=" (Base64 padding, nested pairs).
        { "https://example.test/p?token=ab==&next=a=b", { { "token", "ab==" }, { "next", "a=b" } } },
        { "https://example.test/p?e=%C3%A9&plus=a+b&bad=%ZZ&latin=%FF&&a=1&a=2#a=3",
          { { "e", "\xc3\xa9" }, { "plus", "a+b" }, { "a", "2" } } },
        { "https://example.test/p", {} },
        { "https://example.test/p?", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(NSURLQueryAdditions::queryParameters(c.url), c.expected);
    }
    EXPECT_EQ(NSURLQueryAdditions::queryParameterForKey("x://h/?a=1&b=x%20y", "b"), "x y");
    // A missing key gives nullopt rather than an empty string, unlike the valueless flag above.
    EXPECT_EQ(NSURLQueryAdditions::queryParameterForKey("x://h/?a=1", "b"), std::nullopt);
}

TEST(NSValueQMSizeTest, BoxesUnderTheTypeEncodingAndRefusesOtherBoxes)
{
    // A width of 1 << 40 needs more than 32 bits, so reading it back intact shows both fields keep
    // 64-bit values, as the QQ encoding names.
    NSValueBox box = NSValueBox::valueWithQMSize({ 1ull << 40, 7 });
    EXPECT_EQ(box.objCType, "{QMSize=QQ}");
    auto size = box.QMSizeValue();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1ull << 40);
    EXPECT_EQ(size->height, 7u);
    // Changing only the type tag makes the unboxing refuse, so QMSizeValue depends on the encoding
    // and not just the stored bytes.
    box.objCType = "{CGSize=dd}";
    EXPECT_FALSE(box.QMSizeValue());
}

TEST(TableViewCellCacheTest, KeysTruncateSizesAndAMemoryWarningEmptiesTheCache)
{
    // Fractional sizes are truncated, not rounded: 320.9 x 44.5 gives 320 x 44. The selected flag
    // is written as 1 or 0.
    EXPECT_EQ(TableViewCellCache::createKeyCellSize_position_selected({ 320.9, 44.5 }, 2, true),
              "TableViewCellCache 2 320 x 44 1");
    EXPECT_EQ(TableViewCellCache::createKeyCellSize_selected({ 320.9, 44.5 }, false), "TableViewCellCache 320 x 44 0");

    TableViewCellCache cache;
    // One opaque black pixel is enough to tell a stored image from none.
    auto image = UIImage::imageWithCGImage(Image::imageWithPixels(1, 1, { 0, 0, 0, 255 }, ImageAlphaInfo::NoneSkipLast));
    cache.addImage_withSize_position_selected(image, { 320, 44 }, 1, false);
    cache.addImage_withSize_selected(image, { 320, 44 }, true);
    // Lookups truncate too, so 320.2 finds the entry stored under 320. The same size with the
    // other selected flag misses.
    EXPECT_EQ(cache.imageForCellSize_position_selected({ 320.2, 44 }, 1, false), image);
    EXPECT_FALSE(cache.imageForCellSize_position_selected({ 320, 44 }, 1, true));
    EXPECT_EQ(cache.imageForCellSize_selected({ 320, 44 }, true), image);
    // A posted memory warning clears every entry.
    MemoryWarningMonitor::postMemoryWarning();
    EXPECT_EQ(cache.count(), 0u);
}

class FurtherKitComponentsTest : public tavric::test::ToolkitTest { };

TEST_F(FurtherKitComponentsTest, SegmentedControlSharesItsLengthAndReportsATapOnAnotherSegmentOnce)
{
    auto window = UIWindow::init();
    auto control = QMUISegmentedControl::initWithFrame(CGRectMake(10, 10, 100, 30));
    window->addSubview(control);
    window->makeKeyAndVisible();
    std::vector<std::shared_ptr<UIButton>> buttons;
    for (int i = 0; i < 3; ++i)
        buttons.push_back(UIButton::init());
    control->setButtons(buttons);
    int changes = 0;
    control->setSelectedIndexChangedBlock([&changes] { ++changes; });
    window->layoutIfNeeded();

    for (int i = 0; i < 3; ++i) {
        // Three buttons share 100 points at 33 each (truncated), so x is 0, 33 and 66 and one
        // point is left over. Only the first segment starts selected.
        EXPECT_EQ(buttons[i]->frame(), CGRectMake(33 * i, 0, 33, 30)) << i;
        EXPECT_EQ(buttons[i]->isSelected(), i == 0);
        EXPECT_TRUE(buttons[i]->backgroundImageForState(UIControlStateSelected));
    }
    control->setIsVertical(true);
    control->setFrame(CGRectMake(10, 10, 30, 100));
    window->layoutIfNeeded();
    // Vertically, a height of 100 splits the same way, so the third button sits at y 66 with
    // height 33.
    EXPECT_EQ(buttons[2]->frame(), CGRectMake(0, 66, 30, 33));
    control->setIsVertical(false);
    control->setFrame(CGRectMake(10, 10, 100, 30));
    window->layoutIfNeeded();

    TouchSynthesizer touches(window);
    // Each tap advances the loop by a second so the control's handling ends before the checks.
    auto tap = [&touches, this](CGPoint point) {
        touches.down(0, point);
        touches.up(0);
        loop.advance(1);
    };
    // x 59 in the window is 49 in the control, inside the middle segment's 33 to 66 range. y 25
    // lies within the 30-point height that starts at 10.
    tap({ 10 + 33 + 16, 25 }); // the middle segment
    EXPECT_EQ(control->selectedIndex(), 1u);
    EXPECT_TRUE(buttons[1]->isSelected());
    EXPECT_FALSE(buttons[0]->isSelected());
    EXPECT_EQ(changes, 1);
    // A tap on the already selected segment leaves the change count at 1.
    tap({ 10 + 33 + 16, 25 }); // the same segment again
    EXPECT_EQ(changes, 1);

    // Index 7 is past the three buttons, and afterwards no button is selected.
    control->setSelectedIndex(7);
    for (const auto& button : buttons)
        EXPECT_FALSE(button->isSelected());
}

TEST_F(FurtherKitComponentsTest, BorderedImageIsOpaqueAtTheScreenScaleWithTheImageInset)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 10 * 6; ++i)
        pixels.insert(pixels.end(), { 255, 0, 0, 255 });
    auto image = UIImage::imageWithCGImage(Image::imageWithPixels(10, 6, pixels, ImageAlphaInfo::PremultipliedLast));
    // A 10 x 6 red image with a 2-point blue border becomes 14 x 10 points.
    auto framed = UIImageBorderAdditions::imageWithBorderWidth_borderColor(
        image, 2, UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
    ASSERT_TRUE(framed);
    double scale = UIScreen::mainScreen().scale();
    EXPECT_EQ(framed->scale(), scale);
    EXPECT_EQ(framed->size().width, 14);
    EXPECT_EQ(framed->size().height, 10);
    const Image& out = *framed->CGImage();
    // Reads the pixel at point coordinates scaled to image pixels.
    auto at = [&out, scale](double x, double y) {
        const uint8_t* p = out.pixel(uint32_t(x * scale), uint32_t(y * scale));
        return std::vector<int> { p[0], p[1], p[2], p[3] };
    };
    // (0.5, 0.5) and (13.5, 9.5) lie in border corners and are blue, while (7, 5) is inside the
    // image and red. All three are opaque.
    EXPECT_EQ(at(0.5, 0.5), (std::vector<int> { 0, 0, 255, 255 }));
    EXPECT_EQ(at(7, 5), (std::vector<int> { 255, 0, 0, 255 }));
    EXPECT_EQ(at(13.5, 9.5), (std::vector<int> { 0, 0, 255, 255 }));
    // A null image or a negative width gives no image.
    EXPECT_FALSE(UIImageBorderAdditions::imageWithBorderWidth_borderColor(nullptr, 2, UIColor::blackColor()));
    EXPECT_FALSE(UIImageBorderAdditions::imageWithBorderWidth_borderColor(image, -1, UIColor::blackColor()));
}

TEST_F(FurtherKitComponentsTest, BlurredSnapshotHasTheViewsSizeAtTheScreenScale)
{
    auto controller = UIViewController::init();
    controller->view()->setFrame(CGRectMake(0, 0, 40, 30));
    controller->view()->setBackgroundColor(UIColor::whiteColor());
    // The snapshot keeps the view's 40 x 30 point size at the screen scale.
    auto snapshot = UIViewControllerSnapshotAdditions::blurredSnapshot(*controller);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size().width, 40);
    EXPECT_EQ(snapshot->size().height, 30);
    EXPECT_EQ(snapshot->scale(), UIScreen::mainScreen().scale());
}

} // namespace
