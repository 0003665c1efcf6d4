/*
 * Renders a grouped table page built the way the menus build theirs, then checks its pixels and
 * alignment. MenuLikePage serves two titled sections from a fixed row list and configures reused
 * QMGroupedTableViewCells with the theme's layouts. The test places the page in a window, selects
 * one row, draws the window and samples the backing image through table-to-window conversions.
 * Expected values come from compositing the theme colours over each other, so the checks follow
 * the theme rather than fixed numbers. A PNG of the page is also written next to the executable.
 */
#include "ToolkitFixture.h"

#include "PixelTestSupport.h"
#include "QMGroupedTableViewCell.h"
#include "QMTableViewController.h"
#include "QMUIAppearance.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

using namespace platform;
using tavric::test::RGBA;

namespace {

// A menu-like grouped page as the menus build theirs: titled sections of themed rows with icons,
// a second line, the kit's arrow, a dimmed row and a selected one.
class MenuLikePage : public QMTableViewController {
public:
    // The constructor is private, so the page is built with new here, and connectTable runs once
    // the shared_ptr owns it.
    static std::shared_ptr<MenuLikePage> make()
    {
        std::shared_ptr<MenuLikePage> page(new MenuLikePage);
        page->connectTable();
        return page;
    }

    // Rows are filled positionally in sections: title, detail, icon, arrow, inactive.
    struct Row {
        std::string title;
        std::string detail;
        bool icon = false;
        bool arrow = false;
        bool inactive = false;
    };
    // Camera is the dimmed row, and Saved sessions is the only one with a second line. The SHARE
    // rows have no icons, and only Email there has an arrow.
    std::vector<std::pair<std::string, std::vector<Row>>> sections = {
        { "LOAD",
            { { "Photo Library", "", true, true }, { "Camera", "", true, false, true },
                { "Saved sessions", "3 sessions", true, true } } },
        { "SHARE", { { "Save to Photos", "", false, false }, { "Email", "", false, true } } },
    };

    int64_t numberOfSectionsInTableView(UITableView&) override { return int64_t(sections.size()); }
    int64_t tableView_numberOfRowsInSection(UITableView&, int64_t section) override
    {
        return int64_t(sections[size_t(section)].second.size());
    }
    std::shared_ptr<UIView> tableView_viewForHeaderInSection(UITableView&, int64_t section) override
    {
        return QMUIAppearance::headerViewWithText(sections[size_t(section)].first);
    }
    CGFloat tableView_heightForHeaderInSection(UITableView&, int64_t) override
    {
        // Every section uses the header height of a titled section.
        return QMUIAppearance::headerHeightForSectionWithTitle(true);
    }
    std::shared_ptr<UITableViewCell> tableView_cellForRowAtIndexPath(UITableView& table, NSIndexPath path) override
    {
        const Row& row = sections[path.section].second[path.row()];
        // Rows with a detail get their own identifier because a cell's style is fixed when it is
        // created. A Subtitle cell is therefore reused only for Subtitle rows.
        const std::string identifier = row.detail.empty() ? "MenuCell" : "DetailMenuCell";
        auto cell
            = std::static_pointer_cast<QMGroupedTableViewCell>(table.dequeueReusableCellWithIdentifier(identifier));
        if (!cell)
            cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(
                row.detail.empty() ? UITableViewCellStyle::Default : UITableViewCellStyle::Subtitle, identifier);
        if (!row.detail.empty())
            cell->detailTextLabel()->setText(row.detail);
        // Every property is set on each call, down to clearing the image and the inactive look,
        // because a dequeued cell still carries the last row's settings.
        cell->configureGroupPositionAtIndexPath_withTableView(path, table);
        cell->setAccessoryType(
            row.arrow ? UITableViewCellAccessoryType::DisclosureIndicator : UITableViewCellAccessoryType::None);
        cell->textLabel()->setText(row.title);
        if (row.icon) {
            cell->imageView()->setImage(QMUIAppearance::coverImagePlaceholder());
            QMUIAppearance::setDefaultLayoutForCell(*cell);
        } else {
            cell->imageView()->setImage(nullptr);
            QMUIAppearance::setTextOnlyLayoutForCell(*cell);
        }
        cell->setInactiveAppearance(row.inactive);
        return cell;
    }

private:
    MenuLikePage()
        : QMTableViewController(UITableViewStyle::Grouped)
    {
    }
};

class GroupedTablePageScreenTest : public tavric::test::ToolkitTest { };

TEST_F(GroupedTablePageScreenTest, AGroupedMenuPageDrawsThemedRows)
{
    auto window = UIWindow::init();
    const double grey = QMUIAppearance::editorBackgroundGreyValue();
    window->setBackgroundColor(UIColor::colorWithWhite_alpha(grey, 1));
    auto page = MenuLikePage::make();
    page->qmTableView()->setRowHeight(QMUIAppearance::groupCellHeight());
    page->view()->setFrame(CGRectMake(40, 60, QMUIAppearance::menuWidth(), 420));
    page->view()->setBackgroundColor(QMUIAppearance::popoverContentBackgroundColor());
    window->addSubview(page->view());
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    page->qmTableView()->selectRowAtIndexPath_animated_scrollPosition(
        NSIndexPath::indexPathForRow_inSection(1, 1), false, UITableViewScrollPosition::None);
    // displayIfNeeded draws the window so its backing image can be sampled.
    ASSERT_TRUE(window->displayIfNeeded());
    auto screen = window->backingImage();
    ASSERT_NE(screen, nullptr);

    const std::filesystem::path png
        = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "GroupedTablePage.png";
    EXPECT_TRUE(page->view()->renderToPNG(png.string(), 2)) << png;

    // Maps a point in table coordinates to the window and reads the backing image at two pixels
    // per point.
    auto pixel = [&](CGPoint inTable) {
        const CGPoint p = page->qmTableView()->convertPoint_toView(inTable, nullptr);
        return tavric::test::pixelAt(*screen, uint32_t(std::lround(p.x * 2)), uint32_t(std::lround(p.y * 2)));
    };
    // Red channel of a colour drawn over a red value beneath it: r·255·a + under·(1−a). For
    // example, red 1 at alpha 0.5 over 200 gives 127.5 + 100 = 227.5.
    auto over = [](double under, const UIColor& colour) {
        double r, g, b, a;
        colour.getRed_green_blue_alpha(r, g, b, a);
        return r * 255 * a + under * (1 - a);
    };
    // What shows through the table is the popover background over the window grey.
    const double behindTable = over(grey * 255, *QMUIAppearance::popoverContentBackgroundColor());
    auto& table = *page->qmTableView();
    // An empty stretch of a row shows the theme's cell colour; the selected row its selected colour over it.
    const CGRect first = table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
    const CGRect selected = table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(1, 1));
    const double cell = over(behindTable, *QMUIAppearance::tableViewCellColor());
    // x 250 is an empty stretch of the first row. Only the red channel is compared, within 2
    // levels.
    EXPECT_NEAR(pixel({ 250, first.minY() + 4 })[0], cell, 2);
    // The selected row, Email in section 1, shows the selected colour over the cell colour.
    EXPECT_NEAR(pixel({ 250, selected.minY() + 4 })[0], over(cell, *QMUIAppearance::tableViewCellSelectedColor()), 2);
    // The section header leaves the background showing between its text and the rows.
    EXPECT_NEAR(pixel({ 250, first.minY() - 2 })[0], behindTable, 2);
    // The kit's arrow: light ink at the right edge of an arrowed row, none on a row without.
    auto brightest = [&](CGRect row) {
        // Takes the brightest red in the row's last 40 points, skipping 10 points at top and
        // bottom. Half-point steps reach each pixel at scale 2.
        int best = 0;
        for (double x = row.maxX() - 40; x < row.maxX(); x += 0.5) {
            for (double y = row.minY() + 10; y < row.maxY() - 10; y += 0.5)
                best = std::max(best, int(pixel({ x, y })[0]));
        }
        return best;
    };
    // Photo Library has an arrow, so bright ink shows near its right edge.
    EXPECT_GT(brightest(first), 150);

    // In the section of text-only rows, the header's title, the rows' text and the lines between
    // the rows all start at one x, although the table's own separator inset is 60.
    ASSERT_EQ(table.separatorInset().left, 60);
    auto windowX = [](const UIView& view) { return view.convertPoint_toView({ 0, 0 }, nullptr).x; };
    // Save to Photos is a text-only row, so its layout must override the table's separator inset
    // of 60 checked above.
    const auto textRow = table.cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 1));
    ASSERT_NE(textRow, nullptr);
    const CGFloat textX = windowX(*textRow->textLabel());
    // The text starts tableRowTextLeft from the table's left edge, and the row's separator starts
    // at the same window x.
    EXPECT_EQ(textX - windowX(table), QMUIAppearance::tableRowTextLeft());
    EXPECT_EQ(windowX(*textRow->separatorViewForTesting()), textX);
    const auto header = table.headerViewForSection(1);
    ASSERT_NE(header, nullptr);
    // Declared as std::function so the lambda can call itself. It returns the first UILabel found
    // depth-first, which for this header is its title.
    std::function<const UILabel*(const UIView&)> firstLabel = [&](const UIView& view) -> const UILabel* {
        if (auto* label = dynamic_cast<const UILabel*>(&view))
            return label;
        for (const auto& subview : view.subviews()) {
            if (auto* found = firstLabel(*subview))
                return found;
        }
        return nullptr;
    };
    const UILabel* headerLabel = firstLabel(*header);
    ASSERT_NE(headerLabel, nullptr);
    EXPECT_EQ(headerLabel->text(), "SHARE");
    EXPECT_EQ(windowX(*headerLabel), textX);
    // Save to Photos has no arrow, so its right edge stays dark.
    EXPECT_LT(brightest(table.rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 1))), 90);
}

} // namespace
