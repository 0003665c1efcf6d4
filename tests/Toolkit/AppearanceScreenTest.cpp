#include "ToolkitFixture.h"

#include "NSStringDrawing.h"
#include "PixelTestSupport.h"
#include "QMUIAppearance.h"
#include "UIBarAppearance.h"
#include "UIBarButtonItem.h"
#include "UIBarButtonItemView.h"
#include "UIBlurEffect.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UISegmentedControl.h"
#include "UISlider.h"
#include "UISwitch.h"
#include "UIToolbar.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>

using namespace platform;
using tavric::test::RGBA;

namespace {

// A screen built from the theme, drawn by its window at the screen's scale (2), checked pixel by
// pixel against the theme's colours and pango's measurements, and written as a PNG beside the
// test program for people to look at.
class AppearanceScreenTest : public tavric::test::ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        window = UIWindow::init();
        window->setBackgroundColor(UIColor::colorWithWhite_alpha(QMUIAppearance::editorBackgroundGreyValue(), 1));
        window->setTintColor(QMUIAppearance::tintColor());

        navigationBar = UINavigationBar::initWithFrame(CGRectMake(0, 20, 1024, UINavigationBar::defaultHeight()));
        QMUIAppearance::setAppearanceForNavigationBar_inMenuOrPopover(*navigationBar, false);
        auto item = UINavigationItem::initWithTitle("Selective Colour");
        upload = QMUIAppearance::rightBarButtonWithSize_withTitle_activationBlock({ 0, 0 }, "Upload", [] { });
        item->setRightBarButtonItem(upload);
        navigationBar->pushNavigationItem_animated(item, false);
        window->addSubview(navigationBar);

        toolbar = UIToolbar::initWithFrame(CGRectMake(0, 768 - UIToolbar::defaultHeight(), 1024, UIToolbar::defaultHeight()));
        QMUIAppearance::configureDarkTranslucentToolBar(*toolbar);
        auto text = [](const char* title) {
            return QMUIAppearance::rightBarButtonWithSize_withTitle_activationBlock({ 0, 0 }, title, [] { });
        };
        toolbar->setItems({ text("Undo"), UIBarButtonItem::flexibleSpaceItem(), text("Brush"),
                            UIBarButtonItem::flexibleSpaceItem(), text("Share") });
        window->addSubview(toolbar);

        header = QMUIAppearance::headerViewWithText("ADJUSTMENTS");
        header->setFrame(CGRectMake(40, 110, header->frame().size.width, header->frame().size.height));
        window->addSubview(header);

        int row = 0;
        for (auto font : { QMUIAppearance::uiFontWithSize(24), QMUIAppearance::uiThickerFontWithSize(24),
                           QMUIAppearance::uiBoldFontWithSize(24) }) {
            auto label = UILabel::initWithFrame(CGRectMake(40, 180 + 50 * row++, 0, 0));
            label->setFont(font);
            label->setTextColor(QMUIAppearance::textColor());
            label->setText("Hue, saturation and lightness");
            label->sizeToFit();
            window->addSubview(label);
            weights.push_back(label);
        }

        slider = UISlider::initWithFrame(CGRectMake(40, 360, 400, 34));
        slider->setValue(0.6f);
        window->addSubview(slider);
        toggle = UISwitch::initWithFrame(CGRectMake(480, 362, 0, 0));
        toggle->setOn(true);
        window->addSubview(toggle);
        segments = UISegmentedControl::initWithItems({ std::string("Colour"), std::string("Grey"), std::string("Mask") });
        segments->setFrame(CGRectMake(40, 420, 360, UISegmentedControl::defaultHeight));
        segments->setSelectedSegmentIndex(0);
        window->addSubview(segments);

        checkmark = QMUIAppearance::checkmarkAccessoryView();
        const CGRect first = weights.front()->frame();
        checkmark->setCenter(CGPointMake(first.maxX() + 30, CGRectGetMidY(first)));
        window->addSubview(checkmark);

        window->makeKeyAndVisible();
        ASSERT_TRUE(window->displayIfNeeded());
        screen = window->backingImage();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->pixelWidth(), 2048u);
    }
    void TearDown() override
    {
        window = nullptr;
        ToolkitTest::TearDown();
    }

    RGBA pixelAtPoint(double x, double y) const
    {
        return tavric::test::pixelAt(*screen, uint32_t(std::lround(x * 2)), uint32_t(std::lround(y * 2)));
    }
    // The grey level `value` (0..255) drawn over by a colour, as source-over blending does.
    static double over(double under, const UIColor& colour)
    {
        double r, g, b, a;
        colour.getRed_green_blue_alpha(r, g, b, a);
        return r * 255 * a + under * (1 - a);
    }
    // The pixels of a window rectangle (points) that differ from `background` by more than 24 in
    // any channel: the ink of what is drawn there.
    std::optional<CGRect> inkBox(CGRect rect, RGBA background) const
    {
        std::optional<CGRect> box;
        for (int y = int(rect.minY() * 2); y < int(rect.maxY() * 2); ++y) {
            for (int x = int(rect.minX() * 2); x < int(rect.maxX() * 2); ++x) {
                const RGBA p = tavric::test::pixelAt(*screen, uint32_t(x), uint32_t(y));
                bool differs = false;
                for (int c = 0; c < 3; ++c)
                    differs |= std::abs(int(p[c]) - int(background[c])) > 24;
                if (!differs)
                    continue;
                const CGRect pixel = CGRectMake(x / 2.0, y / 2.0, 0.5, 0.5);
                box = box ? CGRectUnion(*box, pixel) : pixel;
            }
        }
        return box;
    }
    // The brightest pixel of a window rectangle (points), by its green channel.
    RGBA brightest(CGRect rect) const
    {
        RGBA best {};
        for (int y = int(rect.minY() * 2); y < int(rect.maxY() * 2); ++y)
            for (int x = int(rect.minX() * 2); x < int(rect.maxX() * 2); ++x) {
                const RGBA p = tavric::test::pixelAt(*screen, uint32_t(x), uint32_t(y));
                if (p[1] > best[1])
                    best = p;
            }
        return best;
    }

    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UINavigationBar> navigationBar;
    std::shared_ptr<UIToolbar> toolbar;
    std::shared_ptr<UIBarButtonItem> upload;
    std::shared_ptr<UIView> header;
    std::vector<std::shared_ptr<UILabel>> weights;
    std::shared_ptr<UIView> checkmark;
    std::shared_ptr<UISlider> slider;
    std::shared_ptr<UISwitch> toggle;
    std::shared_ptr<UISegmentedControl> segments;
    std::shared_ptr<Image> screen;
};

TEST_F(AppearanceScreenTest, BarsTakeTheThemesColours)
{
    const double background = 0.22 * 255;
    // The navigation bar's own grey, its background image empty.
    const RGBA bar = pixelAtPoint(200, 30);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(bar[c], 0.12 * 255, 1);
    EXPECT_EQ(bar[3], 255);
    // Its shadow image just below it, darkest at the bar's edge.
    auto shadow = UIImage::imageNamed("toolbar_shadow_iPad");
    ASSERT_NE(shadow, nullptr);
    const double shadowAlpha = tavric::test::pixelAt(*shadow->CGImage(), 0, 0)[3] / 255.0;
    const double barBottom = 20 + UINavigationBar::defaultHeight();
    EXPECT_NEAR(pixelAtPoint(200, barBottom + 0.1)[0], background * (1 - shadowAlpha), 2);
    EXPECT_GT(pixelAtPoint(200, barBottom + 2.75)[0], pixelAtPoint(200, barBottom + 0.1)[0]);
    EXPECT_NEAR(pixelAtPoint(200, barBottom + shadow->size().height + 1)[0], background, 1);

    // The toolbar: the dark material's veil, then grey 0.05 at alpha 0.55.
    auto appearance = toolbar->standardAppearance();
    ASSERT_NE(appearance, nullptr);
    const double expected = over(over(background, *appearance->backgroundEffect()->tintColor()), *appearance->backgroundColor());
    const RGBA tool = pixelAtPoint(300, 768 - 25);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(tool[c], expected, 1.5);
}

TEST_F(AppearanceScreenTest, TextIsDrawnInTheThemesColoursWherePangoMeasuresIt)
{
    const RGBA barGrey = pixelAtPoint(200, 30);

    // The title: the larger title font, in the text colour, centred on the bar.
    const auto& title = navigationBar->titleLabel();
    EXPECT_EQ(*title->font(), *QMUIAppearance::largerNavigationBarTitleFont());
    const CGRect titleFrame = title->convertRect_toView(title->bounds(), nullptr);
    const auto titleInk = inkBox(titleFrame, barGrey);
    ASSERT_TRUE(titleInk);
    EXPECT_NEAR(CGRectGetMidX(*titleInk), 512, 2);
    const RGBA titleColour = brightest(titleFrame);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(titleColour[c], 0.84 * 255, 3);

    // The bar button in the tint colour, at the bar's right margin.
    auto uploadView = navigationBar->viewForBarButtonItem(upload.get());
    ASSERT_NE(uploadView, nullptr);
    const CGRect uploadFrame = uploadView->convertRect_toView(uploadView->bounds(), nullptr);
    EXPECT_NEAR(uploadFrame.maxX(), 1024 - 20, 0.01);
    const RGBA tint = brightest(uploadFrame);
    EXPECT_NEAR(tint[0], 110, 4);
    EXPECT_NEAR(tint[1], 225, 4);
    EXPECT_NEAR(tint[2], 255, 4);

    // The three weights: each label is as wide as pango measures its text, its ink inside that,
    // and heavier weights measure and draw wider.
    const RGBA windowGrey = pixelAtPoint(1000, 400);
    double previousWidth = 0, previousInk = 0;
    for (const auto& label : weights) {
        SCOPED_TRACE(label->font()->fontName());
        NSTextAttributes attributes;
        attributes.font = label->font();
        const CGSize measured = NSStringDrawing::sizeWithAttributes(label->text(), attributes);
        EXPECT_NEAR(label->frame().size.width, measured.width, 1);
        const auto ink = inkBox(CGRectInset(label->frame(), -4, -4), windowGrey);
        ASSERT_TRUE(ink);
        EXPECT_GE(ink->minX(), label->frame().minX() - 1);
        EXPECT_LE(ink->maxX(), label->frame().maxX() + 1);
        EXPECT_GE(ink->minY(), label->frame().minY() - 1);
        EXPECT_LE(ink->maxY(), label->frame().maxY() + 1);
        EXPECT_GT(ink->width(), 0.9 * measured.width);
        EXPECT_GT(measured.width, previousWidth);
        EXPECT_GT(ink->width(), previousInk);
        previousWidth = measured.width;
        previousInk = ink->width();
        const RGBA text = brightest(label->frame());
        EXPECT_NEAR(text[1], 0.84 * 255, 3);
    }

    // The section header: its label as wide as its text, in the dimmed colour.
    auto headerLabel = std::dynamic_pointer_cast<UILabel>(header->subviews().at(0));
    const CGRect headerFrame = headerLabel->convertRect_toView(headerLabel->bounds(), nullptr);
    const auto headerInk = inkBox(headerFrame, windowGrey);
    ASSERT_TRUE(headerInk);
    EXPECT_GT(headerInk->width(), 0.85 * headerFrame.width());
    EXPECT_NEAR(brightest(headerFrame)[1], 0.55 * 255, 3);

    // The toolbar's items across its width, in the window's tint.
    const auto& items = toolbar->items();
    auto undo = toolbar->viewForBarButtonItem(items.front().get());
    auto share = toolbar->viewForBarButtonItem(items.back().get());
    ASSERT_TRUE(undo && share);
    EXPECT_NEAR(undo->frame().minX(), 20, 0.01);
    EXPECT_NEAR(share->frame().maxX(), 1024 - 20, 0.01);
    EXPECT_NEAR(brightest(share->convertRect_toView(share->bounds(), nullptr))[1], 225, 4);

    // The controls in the theme's tint: the slider's track left of its thumb, the switch's track
    // when on, the selected segment.
    auto expectTint = [&](CGPoint point, const char* what) {
        const RGBA p = pixelAtPoint(point.x, point.y);
        EXPECT_NEAR(p[0], 110, 3) << what;
        EXPECT_NEAR(p[1], 225, 3) << what;
        EXPECT_NEAR(p[2], 255, 3) << what;
    };
    expectTint(slider->convertPoint_toView(CGPointMake(40, CGRectGetMidY(slider->bounds())), nullptr), "slider");
    expectTint(toggle->convertPoint_toView(CGPointMake(6, CGRectGetMidY(toggle->bounds())), nullptr), "switch");
    expectTint(segments->convertPoint_toView(CGPointMake(12, 6), nullptr), "segment");
    const RGBA unselected = pixelAtPoint(segments->frame().maxX() - 12, segments->frame().minY() + 6);
    EXPECT_LT(unselected[1], 120) << "an unselected segment is not filled";

    // The check mark image, in the theme's tint.
    const RGBA mark = brightest(checkmark->frame());
    EXPECT_NEAR(mark[0], 110, 3);
    EXPECT_NEAR(mark[1], 225, 3);
    EXPECT_NEAR(mark[2], 255, 3);

    const std::filesystem::path png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "AppearanceScreen.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 2)) << png;
}

} // namespace
