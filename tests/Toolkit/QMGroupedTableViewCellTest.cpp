/*
 * Tests a grouped table cell's layout: the image centre and label boundaries that each theme
 * layout function sets, and the frames that layout then gives the labels, image and separator at
 * several screen scales. Cells are built alone with a fixed frame and laid out by force. Text
 * sizes come from the appearance's text measurement, rounded up. Further tests cover resetting a
 * reused cell, the inactive dimming and arrow, the row's position within its table section, and
 * the one run loop turn of layout animation after animated editing.
 */
#include "ToolkitFixture.h"

#include "Image.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "RunLoop.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UITableView.h"

#include <cmath>
#include <functional>

using namespace platform;

namespace {

// Four bytes per pixel, every byte 200, premultiplied alpha.
std::shared_ptr<UIImage> solidImage(uint32_t width, uint32_t height)
{
    return UIImage::imageWithCGImage(Image::imageWithPixels(
        width, height, std::vector<uint8_t>(width * height * 4, 200), ImageAlphaInfo::PremultipliedLast));
}

class QMGroupedTableViewCellTest : public tavric::test::ToolkitTest {
protected:
    static std::shared_ptr<QMGroupedTableViewCell> makeCell(
        UITableViewCellStyle style, CGFloat width = 320, CGFloat height = 52)
    {
        auto cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(style, "MenuCell");
        cell->setFrame(CGRectMake(0, 0, width, height));
        return cell;
    }
    // Marking the view first makes layoutIfNeeded run every time, so repeated calls really lay the
    // view out again.
    static void layOut(UIView& view)
    {
        view.setNeedsLayout();
        view.layoutIfNeeded();
    }
    // Rounded up, as the tests expect label frames to be.
    static CGFloat textHeight(const UILabel& label)
    {
        return std::ceil(float(QMUIAppearance::sizeForText_font(label.text(), label.font()).height));
    }
};

// Without an image labels start at 12; with one they start at 60. An odd width of 31 about centre
// 30 puts the origin at 14.5. That is a whole pixel at scale 2, but not at scales 1 or 3, where
// the expected centre is 30.5.
TEST_F(QMGroupedTableViewCellTest, TheDefaultLayoutPlacesTheImageAndLabels)
{
    struct Case {
        const char* what;
        double scale;
        uint32_t imageWidth; // 0: no image
        CGFloat imageCentreX;
        CGFloat labelX;
    };
    const Case cases[] = {
        { "no image", 2, 0, 0, 12 },
        { "even image", 2, 30, 30, 60 },
        { "odd image at scale 2", 2, 31, 30, 60 },
        { "odd image at scale 1", 1, 31, 30.5, 60 },
        { "odd image at scale 3", 3, 31, 30.5, 60 },
        { "even image at scale 3", 3, 30, 30, 60 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The screen scale is global, so each case sets its own.
        UIScreen::mainScreen().setScale(c.scale);
        auto cell = makeCell(UITableViewCellStyle::Default);
        cell->textLabel()->setText("Albums");
        if (c.imageWidth)
            cell->imageView()->setImage(solidImage(c.imageWidth, 30));
        QMUIAppearance::setDefaultLayoutForCell(*cell);
        layOut(*cell);
        EXPECT_EQ(cell->textLabel()->frame().origin.x, c.labelX);
        // The line under the row starts under its text.
        EXPECT_EQ(cell->separatorViewForTesting()->frame().minX(), c.labelX);
        if (c.imageWidth) {
            EXPECT_DOUBLE_EQ(cell->imageView()->center().x, c.imageCentreX);
            EXPECT_DOUBLE_EQ(cell->imageView()->center().y, 26); // the platform's: centred in the row
        }
    }
}

// With a top boundary of 4, the title sits at 4 and the detail at 26. With a boundary of 0, the
// title is centred in the odd 51-point row and floored: a height of 20 gives 15.5, so 15.
TEST_F(QMGroupedTableViewCellTest, TheTopBoundaryPlacesTitleAndDetailElseTheTitleIsCentred)
{
    auto cell = makeCell(UITableViewCellStyle::Subtitle, 320, 51);
    cell->textLabel()->setText("Saved today");
    cell->detailTextLabel()->setText("10:42");
    QMUIAppearance::setDefaultLayoutForCell(*cell);
    EXPECT_EQ(cell->textLabelTopBoundary(), 4);
    layOut(*cell);
    EXPECT_EQ(cell->textLabel()->frame().origin.y, 4);
    EXPECT_EQ(cell->detailTextLabel()->frame().origin.y, 26);
    EXPECT_EQ(cell->detailTextLabel()->frame().origin.x, 12);

    cell->setTextLabelTopBoundary(0);
    layOut(*cell);
    const CGFloat h = textHeight(*cell->textLabel());
    EXPECT_EQ(cell->textLabel()->frame().size.height, h);
    EXPECT_EQ(cell->textLabel()->frame().origin.y, std::floor((51 - h) / 2));
}

// A short text's label is exactly its measured width, rounded up. Eighty W's are capped at the
// content width.
TEST_F(QMGroupedTableViewCellTest, ALabelShrinksToAShortTextAndKeepsItsWidthForALongOne)
{
    auto cell = makeCell(UITableViewCellStyle::Default);
    cell->textLabel()->setText("Short");
    layOut(*cell);
    const CGFloat textWidth
        = std::ceil(float(QMUIAppearance::sizeForText_font("Short", cell->textLabel()->font()).width));
    EXPECT_EQ(cell->textLabel()->frame().size.width, textWidth);

    cell->textLabel()->setText(std::string(80, 'W'));
    layOut(*cell);
    // The platform's width: the content less the margins on both sides.
    EXPECT_EQ(cell->textLabel()->frame().size.width, 320 - 2 * UITableViewCell::contentMargin);
}

// A cell reused for another row must look as a new one would: no dimming, no image centre or
// label boundaries of the old row, a background one pixel taller than the row however often it
// is laid out.
TEST_F(QMGroupedTableViewCellTest, AReusedCellCarriesNothingOfItsLastRow)
{
    // The reference: a new cell given the text-only layout, against which the reused cell is
    // compared.
    auto fresh = makeCell(UITableViewCellStyle::Subtitle, 320, 72);
    fresh->textLabel()->setText("Title");
    fresh->detailTextLabel()->setText("Detail");
    QMUIAppearance::setTextOnlyLayoutForCell(*fresh);
    layOut(*fresh);

    // Dressed as a session row with a large image and the inactive look, then laid out three
    // times, so that any state layout leaves behind has built up.
    auto reused = makeCell(UITableViewCellStyle::Subtitle, 320, 72);
    reused->imageView()->setImage(solidImage(70, 70));
    reused->textLabel()->setText("Old title that is longer");
    reused->detailTextLabel()->setText("Old");
    QMUIAppearance::setSessionLayoutForCell(*reused);
    reused->setInactiveAppearance(true);
    for (int pass = 0; pass < 3; ++pass)
        layOut(*reused);
    EXPECT_EQ(reused->imageView()->center(), CGPointMake(36, 36));

    // Reset must undo the dimming at once, before any new layout.
    reused->prepareForReuse();
    EXPECT_FALSE(reused->inactiveAppearance());
    EXPECT_EQ(reused->textLabel()->alpha(), 1);
    reused->imageView()->setImage(nullptr);
    reused->textLabel()->setText("Title");
    reused->detailTextLabel()->setText("Detail");
    QMUIAppearance::setTextOnlyLayoutForCell(*reused);
    reused->setImageCenterY(0);
    for (int pass = 0; pass < 3; ++pass)
        layOut(*reused);

    EXPECT_EQ(reused->textLabel()->frame(), fresh->textLabel()->frame());
    EXPECT_EQ(reused->detailTextLabel()->frame(), fresh->detailTextLabel()->frame());
    EXPECT_EQ(reused->imageView()->frame(), fresh->imageView()->frame());
    // 72.5 against a 72-point row, even after three passes, so the extra height is not added again
    // on each layout.
    EXPECT_EQ(reused->backgroundView()->frame(), CGRectMake(0, 0, 320, 72.5));
    EXPECT_TRUE(UIColor::isEqual(reused->backgroundView()->backgroundColor(), QMUIAppearance::tableViewCellColor()));
    EXPECT_TRUE(UIColor::isEqual(reused->backgroundColor(), UIColor::clearColor()));
}

// The disclosure arrow is a custom image view, and its image changes with the inactive look.
TEST_F(QMGroupedTableViewCellTest, TheInactiveLookDimsTheRowAndItsArrow)
{
    auto cell = makeCell(UITableViewCellStyle::Subtitle);
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    auto arrow = std::dynamic_pointer_cast<UIImageView>(cell->accessoryView());
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->image(), UIImage::imageNamed("flat_arrow"));

    cell->setInactiveAppearance(true);
    EXPECT_EQ(cell->textLabel()->alpha(), 0.4);
    EXPECT_EQ(cell->detailTextLabel()->alpha(), 0.4);
    EXPECT_EQ(cell->imageView()->alpha(), 0.3);
    EXPECT_TRUE(UIColor::isEqual(cell->textLabel()->shadowColor(), QMUIAppearance::inactiveTextShadowColor()));
    arrow = std::dynamic_pointer_cast<UIImageView>(cell->accessoryView());
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->image(), UIImage::imageNamed("flat_arrow_disabled"));
    // Guards against the equality above holding only because both named images are missing.
    ASSERT_NE(arrow->image(), nullptr);

    // Other accessories are the platform's own; none has no accessory at all.
    cell->setAccessoryType(UITableViewCellAccessoryType::Checkmark);
    EXPECT_EQ(cell->accessoryView(), nullptr);
    EXPECT_NE(cell->builtInAccessoryViewForTesting(), nullptr);
    cell->setAccessoryType(UITableViewCellAccessoryType::None);
    EXPECT_EQ(cell->accessoryView(), nullptr);
    EXPECT_EQ(cell->builtInAccessoryViewForTesting(), nullptr);
}

TEST_F(QMGroupedTableViewCellTest, TheThemesCellLayoutsSetTheFourValues)
{
    struct Case {
        const char* what;
        std::function<void(QMGroupedTableViewCell&)> layout;
        UITableViewCellStyle style;
        bool image;
        float centreX, centreY, left, top;
    };
    // The default layout depends on the content. An image with a subtitle gives left 60 and top 4,
    // while a plain row without an image gives 0 and 0 but keeps centre x 30.
    const Case cases[] = {
        { "default, subtitle, image", QMUIAppearance::setDefaultLayoutForCell, UITableViewCellStyle::Subtitle, true, 30,
            0, 60, 4 },
        { "default, plain, no image", QMUIAppearance::setDefaultLayoutForCell, UITableViewCellStyle::Default, false, 30,
            0, 0, 0 },
        { "text only", QMUIAppearance::setTextOnlyLayoutForCell, UITableViewCellStyle::Subtitle, true, 0, 0, 0, 4 },
        { "cover", QMUIAppearance::setCoverLayoutForCell, UITableViewCellStyle::Default, true, 27, 26, 60, 0 },
        { "session", QMUIAppearance::setSessionLayoutForCell, UITableViewCellStyle::Subtitle, true, 36, 36, 80, 13 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cell = makeCell(c.style);
        if (c.image)
            cell->imageView()->setImage(solidImage(10, 10));
        c.layout(*cell);
        EXPECT_EQ(cell->imageCenterX(), c.centreX);
        EXPECT_EQ(cell->imageCenterY(), c.centreY);
        EXPECT_EQ(cell->textLabelLeftBoundary(), c.left);
        EXPECT_EQ(cell->textLabelTopBoundary(), c.top);
    }
}

TEST_F(QMGroupedTableViewCellTest, ItKnowsItsPlaceInItsSection)
{
    // Three sections, where section s has s + 1 rows.
    class Sections : public UITableViewDataSource {
    public:
        int64_t numberOfSectionsInTableView(UITableView&) override { return 3; }
        int64_t tableView_numberOfRowsInSection(UITableView&, int64_t section) override { return section + 1; }
        std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView&, NSIndexPath) override
        {
            return QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Default, "C");
        }
    };
    auto source = std::make_shared<Sections>();
    auto table = UITableView::initWithFrame_style(CGRectMake(0, 0, 320, 400), UITableViewStyle::Grouped);
    table->setDataSource(source);
    auto cell = makeCell(UITableViewCellStyle::Default);
    // Index paths are built as row, then section. A lone row is 0, a first row is 1, a last row is
    // 2, and a middle row is 3; for example, row 1 of section 2's three rows is 3.
    const std::pair<NSIndexPath, int32_t> cases[] = {
        { NSIndexPath::indexPathForRow_inSection(0, 0), 0 },
        { NSIndexPath::indexPathForRow_inSection(0, 1), 1 },
        { NSIndexPath::indexPathForRow_inSection(1, 1), 2 },
        { NSIndexPath::indexPathForRow_inSection(1, 2), 3 },
        { NSIndexPath::indexPathForRow_inSection(2, 2), 2 },
    };
    for (const auto& [path, position] : cases) {
        cell->configureGroupPositionAtIndexPath_withTableView(path, *table);
        EXPECT_EQ(cell->cellPosition(), position) << path.section << "." << path.row();
        // Every reconfiguration marks the cell for layout, so the new position is drawn.
        EXPECT_TRUE(cell->needsLayout());
    }
}

// Editing without animation keeps layout animations off. Animated editing turns them on until the
// run loop goes idle, and the global animation switch is left on.
TEST_F(QMGroupedTableViewCellTest, AnimatedEditingLetsTheLayoutAnimateForOneTurn)
{
    auto cell = makeCell(UITableViewCellStyle::Default);
    cell->setEditing_animated(true, false);
    EXPECT_TRUE(cell->animationsDisabledDuringLayout());
    cell->setEditing_animated(false, true);
    EXPECT_FALSE(cell->animationsDisabledDuringLayout());
    loop.runUntilIdle();
    EXPECT_TRUE(cell->animationsDisabledDuringLayout());
    EXPECT_TRUE(UIView::areAnimationsEnabled());
}

} // namespace
