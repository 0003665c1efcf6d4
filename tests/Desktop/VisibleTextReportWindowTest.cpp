/*
 * Checks the report a window writes after a frame when TAVRIC_VIEW_REPORT_FILE names a path. The
 * report has one tab-separated line per shown text: x, y, width and height in window pixels, a
 * kind, enabled or disabled, the opacity to two decimals, then the text. The test builds clipped
 * scroll rows, hidden and faded views, a disabled button, a view that takes no touches, a
 * placeholder field and a text view. It then reads the file back, picking lines by their last
 * field. TearDown unsets the variable and deletes the folder.
 */
#include "WindowHostTestSupport.h"

#include "NSFileManager.h"
#include "UIButton.h"
#include "UILabel.h"
#include "UIScrollView.h"
#include "UITextField.h"
#include "UITextView.h"
#include "VisibleTextReport.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace platform;
using namespace tavric::test;

namespace {

class VisibleTextReportWindowTest : public WindowHostTest {
protected:
    void TearDown() override
    {
        ::unsetenv("TAVRIC_VIEW_REPORT_FILE");
        // Unset first, so later tests' frames write no report into the folder about to be removed.
        // The error code keeps a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        WindowHostTest::TearDown();
    }
    std::shared_ptr<UILabel> addLabel(UIView& parent, CGRect frame, const std::string& text)
    {
        auto label = UILabel::initWithFrame(frame);
        label->setText(text);
        parent.addSubview(label);
        return label;
    }
    // The report's lines that name `text`, as the file has them.
    std::vector<std::string> linesNaming(const std::string& report, const std::string& text) const
    {
        // A line matches only when the text is its whole last field, right after a tab. A line
        // ending in "\tSub Title" does not name "Title", because a space comes before it.
        std::vector<std::string> lines;
        std::istringstream in(report);
        for (std::string line; std::getline(in, line);) {
            if (line.size() > text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0
                && line[line.size() - text.size() - 1] == '\t')
                lines.push_back(line);
        }
        return lines;
    }

    std::string folder = [] {
        // mkdtemp replaces the Xs in place, so the template must be a writable array and not a
        // literal.
        char name[] = "/tmp/visible-text-report.XXXXXX";
        return std::string(::mkdtemp(name));
    }();
};

} // namespace

// A script finds what to click by the text it shows: each shown text once, at the place of the
// part that shows, in window units (two a point here), with whether a touch would reach it. A
// hidden or faded-out view, and rows scrolled out of their clipping view, are not there; a row
// half scrolled out is there by its half that shows.
TEST_F(VisibleTextReportWindowTest, TheWindowReportsEachShownTextWhereItShowsAfterAFrame)
{
    const std::string path = folder + "/report.txt";
    ::setenv("TAVRIC_VIEW_REPORT_FILE", path.c_str(), 1);

    // The list sits at (10, 40), 200 by 100 points, clipping 20 rows of 50 points each inside 1000
    // points of content.
    auto list = UIScrollView::initWithFrame(CGRectMake(10, 40, 200, 100));
    list->setClipsToBounds(true);
    list->setContentSize({ 200, 1000 });
    for (int row = 0; row < 20; ++row)
        addLabel(*list, CGRectMake(0, row * 50, 200, 50), "Row " + std::to_string(row));
    // Scrolled by 125, content from 125 to 225 shows. Row 2 (100 to 150) shows its last 25 points
    // at window y 40, which is 80 by 50 in pixels. Row 3 is whole at y 65, which is 130 by 100.
    // Row 4 shows its first 25 points at y 115, which is 230 by 50. x = 10 becomes 20, and width
    // 200 becomes 400.
    list->setContentOffset({ 0, 125 });
    window->addSubview(list);

    addLabel(*window, CGRectMake(250, 40, 100, 20), "Hidden")->setHidden(true);
    auto faded = UIView::initWithFrame(CGRectMake(250, 70, 100, 60));
    // The children are reported with this opacity, 0.40: the label at (250, 70) comes out at 500,
    // 140, size 200 by 40.
    faded->setAlpha(0.4);
    addLabel(*faded, CGRectMake(0, 0, 100, 20), "Greyed row");
    // This child's own 0.01 on top of its parent's 0.4 leaves it out of the report.
    addLabel(*faded, CGRectMake(0, 30, 100, 20), "Gone")->setAlpha(0.01);
    window->addSubview(faded);

    auto button = UIButton::buttonWithType(UIButtonType::System);
    button->setFrame(CGRectMake(250, 150, 100, 40));
    button->setTitle_forState("Upload", UIControlStateNormal);
    // Only the disabled button's kind and state are checked, not where its title sits.
    button->setEnabled(false);
    window->addSubview(button);
    auto locked = UIView::initWithFrame(CGRectMake(250, 200, 100, 30));
    // Touches off on the parent make its label report as disabled: (250, 200) becomes 500, 400,
    // size 200 by 60.
    locked->setUserInteractionEnabled(false);
    addLabel(*locked, CGRectMake(0, 0, 100, 30), "Locked");
    window->addSubview(locked);
    auto field = UITextField::initWithFrame(CGRectMake(10, 200, 200, 30));
    // An empty field reports its placeholder as a field: (10, 200) becomes 20, 400, size 400 by
    // 60.
    field->setPlaceholder("Title");
    window->addSubview(field);
    auto caption = UITextView::initWithFrame(CGRectMake(10, 240, 200, 40));
    caption->setText("Give it a title");
    window->addSubview(caption);

    window->layoutIfNeeded();
    // The report is written when the frame is displayed, so layout must run first to give the rows
    // their places.
    host->displayFrameIfNeeded();
    auto data = NSFileManager::defaultManager().contentsAtPath(path);
    ASSERT_TRUE(data) << "no report at " << path;
    const std::string report(data->begin(), data->end());

    // Rows 2 to 4 show, 2 and 4 in part: 125 points scrolled, the list at (10, 40).
    EXPECT_TRUE(linesNaming(report, "Row 1").empty()) << report;
    EXPECT_TRUE(linesNaming(report, "Row 5").empty()) << report;
    EXPECT_EQ(linesNaming(report, "Row 2"), (std::vector<std::string> { "20\t80\t400\t50\tlabel\tenabled\t1.00\tRow 2" }));
    EXPECT_EQ(linesNaming(report, "Row 3"), (std::vector<std::string> { "20\t130\t400\t100\tlabel\tenabled\t1.00\tRow 3" }));
    EXPECT_EQ(linesNaming(report, "Row 4"), (std::vector<std::string> { "20\t230\t400\t50\tlabel\tenabled\t1.00\tRow 4" }));

    EXPECT_TRUE(linesNaming(report, "Hidden").empty()) << report;
    EXPECT_TRUE(linesNaming(report, "Gone").empty()) << report;
    EXPECT_EQ(linesNaming(report, "Greyed row"),
              (std::vector<std::string> { "500\t140\t200\t40\tlabel\tenabled\t0.40\tGreyed row" }));

    const auto upload = linesNaming(report, "Upload");
    ASSERT_EQ(upload.size(), 1u) << report;
    EXPECT_NE(upload[0].find("\tlabel\tdisabled\t"), std::string::npos) << upload[0];
    EXPECT_EQ(linesNaming(report, "Locked"), (std::vector<std::string> { "500\t400\t200\t60\tlabel\tdisabled\t1.00\tLocked" }));
    EXPECT_EQ(linesNaming(report, "Title"), (std::vector<std::string> { "20\t400\t400\t60\tfield\tenabled\t1.00\tTitle" }));
    EXPECT_EQ(linesNaming(report, "Give it a title"),
              (std::vector<std::string> { "20\t480\t400\t80\ttext\tenabled\t1.00\tGive it a title" }));

    // The next frame that redraws the tree writes the report anew.
    list->setContentOffset({ 0, 0 });
    host->displayFrameIfNeeded();
    data = NSFileManager::defaultManager().contentsAtPath(path);
    ASSERT_TRUE(data);
    const std::string next(data->begin(), data->end());
    EXPECT_EQ(linesNaming(next, "Row 0"), (std::vector<std::string> { "20\t80\t400\t100\tlabel\tenabled\t1.00\tRow 0" }));
    EXPECT_TRUE(linesNaming(next, "Row 2").empty()) << next;
}
