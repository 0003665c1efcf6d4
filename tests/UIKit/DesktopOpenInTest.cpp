#include "ViewTreeTestSupport.h"

#include "DesktopApplications.h"
#include "FileURL.h"
#include "ImageEncoder.h"
#include "TextLayout.h"
#include "OpenInApplicationListController.h"
#include "TestSupport.h"
#include "UIDocumentInteractionController.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UITableView.h"
#include "UITableViewCell.h"
#include "UIViewController.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace tavric::test {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void writeSquarePNG(const fs::path& path, uint32_t side, uint8_t red)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 4, 255);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
        pixels[i + 1] = 80;
    }
    auto png = ImageEncoder::PNGRepresentation(pixels.data(), side, side, side * 4, EncoderPixelLayout::RGBAPremultipliedLast, 6);
    ASSERT_TRUE(png);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

// A desktop of the test's own: the desktop's program lists are read once per process from the
// XDG folders, so they are set before anything in this program asks and stay for its life. Two
// programs take JPEG files: a recorder (its icon in the hicolor theme) whose command line holds
// shell characters after the file, and one whose icon exists nowhere.
class PrivateDesktop {
public:
    static PrivateDesktop& shared()
    {
        static PrivateDesktop desktop;
        return desktop;
    }

    fs::path root;
    fs::path fifo;
    fs::path shellRan;

private:
    PrivateDesktop()
    {
        char pattern[] = "/tmp/tavric-desktop-XXXXXX";
        root = ::mkdtemp(pattern);
        fifo = root / "launched";
        shellRan = root / "shell-ran";
        ::mkfifo(fifo.c_str(), 0600);
        const fs::path data = root / "data";
        const fs::path recorder = root / "record-arguments.sh";
        writeText(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + fifo.string() + "'\n");
        fs::permissions(recorder, fs::perms::owner_all);
        writeText(data / "applications" / "tavric-test-recorder.desktop",
                  "[Desktop Entry]\nType=Application\nName=Argument Recorder\nIcon=tavric-test-recorder\n"
                  "MimeType=image/jpeg;\nExec="
                      + recorder.string() + " %f ;touch " + shellRan.string() + " $(touch " + shellRan.string() + ") `touch "
                      + shellRan.string() + "`\n");
        writeText(data / "applications" / "tavric-test-iconless.desktop",
                  "[Desktop Entry]\nType=Application\nName=Iconless Viewer\nIcon=tavric-no-such-icon\n"
                  "MimeType=image/jpeg;image/png;\nExec=/bin/true %f\n");
        // The index update-desktop-database keeps beside the entries, which GIO reads.
        writeText(data / "applications" / "mimeinfo.cache",
                  "[MIME Cache]\nimage/jpeg=tavric-test-recorder.desktop;tavric-test-iconless.desktop;\n"
                  "image/png=tavric-test-iconless.desktop;\n");
        writeSquarePNG(data / "icons" / "hicolor" / "48x48" / "apps" / "tavric-test-recorder.png", 48, 200);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "home-data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home-config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    }
    ~PrivateDesktop() { fs::remove_all(root); }
};

// The lines the recorder wrote, once it has run; empty when it did not run within the bound.
std::vector<std::string> recordedArguments(const fs::path& fifo, int boundMilliseconds = 60000)
{
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    pollfd waiting { fd, POLLIN, 0 };
    // The program runs on its own; a reader that waits for it is woken by its first bytes.
    while (::poll(&waiting, 1, boundMilliseconds) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    ::close(fd);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class DesktopOpenInTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        desktop = &PrivateDesktop::shared();
        UIDocumentInteractionController::setApplicationChooser(nullptr);
        base = UIViewController::init();
        window = keyWindowShowing(base);
        photo = folder / "Tavric.jpg";
        writeText(photo, "jpeg bytes");
    }
    void TearDown() override
    {
        window.reset();
        base.reset();
        ViewTreeTest::TearDown();
    }

    PrivateDesktop* desktop = nullptr;
    TemporaryFolder folder;
    fs::path photo;
    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
};

// The programs for a type come from the private desktop, with the themed icon's file where the
// theme has one; an icon name that would be a path is refused.
TEST_F(DesktopOpenInTest, ProgramsForATypeComeWithTheirNamesAndIcons)
{
    auto jpeg = DesktopApplications::applicationsForContentType("image/jpeg");
    ASSERT_EQ(jpeg.size(), 2u);
    std::sort(jpeg.begin(), jpeg.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(jpeg[0].name, "Argument Recorder");
    EXPECT_EQ(jpeg[0].identifier, "tavric-test-recorder.desktop");
    EXPECT_EQ(jpeg[0].iconPath, (desktop->root / "data/icons/hicolor/48x48/apps/tavric-test-recorder.png").string());
    EXPECT_EQ(jpeg[1].name, "Iconless Viewer");
    EXPECT_EQ(jpeg[1].iconPath, "");

    const auto png = DesktopApplications::applicationsForContentType("image/png");
    ASSERT_EQ(png.size(), 1u);
    EXPECT_EQ(png[0].name, "Iconless Viewer");
    EXPECT_TRUE(DesktopApplications::applicationsForContentType("image/x-tavric-nothing-takes-this").empty());

    for (const char* name : { "../48x48/apps/tavric-test-recorder", "/etc/passwd", "..", "" })
        EXPECT_EQ(DesktopApplications::iconPathForName(name), "") << name;
    EXPECT_EQ(DesktopApplications::contentTypeForFileName("Tavric.JPG"), "image/jpeg");
}

// The menu lists both programs; choosing the recorder closes it and starts the recorder with the
// file's path as its one file argument, the shell characters of its command line handed over as
// plain words (no shell ran them).
TEST_F(DesktopOpenInTest, TheChosenProgramStartsWithTheFileAndNoShell)
{
    auto document = UIDocumentInteractionController::interactionControllerWithURL(fileURLWithPath(photo.string()));
    ASSERT_TRUE(document->presentOpenInMenuFromRect_inView_animated(CGRectMake(900, 10, 40, 30), base->view(), false));
    ASSERT_TRUE(document->isMenuVisible());
    auto list = std::dynamic_pointer_cast<OpenInApplicationListController>(document->menuPopover()->contentViewController());
    ASSERT_TRUE(list);
    auto table = list->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);

    size_t recorder = 0;
    while (recorder < document->applications().size() && document->applications()[recorder].name != "Argument Recorder")
        ++recorder;
    ASSERT_LT(recorder, document->applications().size());
    // The row as a user taps it.
    list->tableView_didSelectRowAtIndexPath(*table, NSIndexPath::indexPathForRow_inSection(recorder, 0));
    loop.advance(1);
    EXPECT_FALSE(document->isMenuVisible());

    const auto arguments = recordedArguments(desktop->fifo);
    ASSERT_FALSE(arguments.empty()) << "the recorder did not run";
    EXPECT_EQ(arguments.front(), photo.string());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), ";touch"), arguments.end()) << ::testing::PrintToString(arguments);
    EXPECT_FALSE(fs::exists(desktop->shellRan));
}

// The menu shows while its file is still being written. A program picked meanwhile starts once
// the file is written, with it; when the file could not be written the menu closes and nothing
// starts. The answer says whether the user was still at the menu or waiting for a program.
TEST_F(DesktopOpenInTest, AProgramPickedBeforeTheFileIsWrittenWaitsForIt)
{
    struct Case {
        const char* what;
        bool pick;
        bool written;
        bool started;
    };
    for (const Case& c : { Case { "picked, then written", true, true, true }, Case { "picked, then not written", true, false, false },
                           Case { "still at the menu, not written", false, false, false } }) {
        SCOPED_TRACE(c.what);
        auto document = UIDocumentInteractionController::interactionControllerWithURL(fileURLWithPath(photo.string()));
        document->setFilePending();
        ASSERT_TRUE(document->presentOpenInMenuFromRect_inView_animated(CGRectMake(900, 10, 40, 30), base->view(), false));
        size_t recorder = 0;
        while (recorder < document->applications().size() && document->applications()[recorder].name != "Argument Recorder")
            ++recorder;
        ASSERT_LT(recorder, document->applications().size());
        if (c.pick) {
            EXPECT_TRUE(document->openWithApplicationAtIndex(recorder));
            loop.advance(1);
            EXPECT_FALSE(document->isMenuVisible());
            EXPECT_TRUE(recordedArguments(desktop->fifo, 1000).empty()) << "started before its file was written";
        }
        EXPECT_TRUE(document->fileWritten(c.written));
        EXPECT_FALSE(document->isFilePending());
        EXPECT_FALSE(document->isMenuVisible());
        const auto arguments = recordedArguments(desktop->fifo, c.started ? 60000 : 1000);
        if (c.started) {
            ASSERT_FALSE(arguments.empty()) << "the recorder did not run";
            EXPECT_EQ(arguments.front(), photo.string());
        } else {
            EXPECT_TRUE(arguments.empty());
        }
        loop.advance(1);
    }
    // A menu the user left, with nothing picked, waited for nothing.
    auto document = UIDocumentInteractionController::interactionControllerWithURL(fileURLWithPath(photo.string()));
    document->setFilePending();
    ASSERT_TRUE(document->presentOpenInMenuFromRect_inView_animated(CGRectMake(900, 10, 40, 30), base->view(), false));
    document->dismissMenuAnimated(false);
    EXPECT_FALSE(document->fileWritten(false));
}

// A file nothing takes, or a URL that is no local file: no menu.
TEST_F(DesktopOpenInTest, NoMenuWithoutAProgramOrALocalFile)
{
    const auto other = folder / "notes.x-tavric-nothing";
    writeText(other, "?");
    for (const std::string& url : { fileURLWithPath(other.string()), std::string("https://example.invalid/Tavric.jpg") }) {
        auto document = UIDocumentInteractionController::interactionControllerWithURL(url);
        EXPECT_FALSE(document->presentOpenInMenuFromRect_inView_animated(CGRectMake(0, 0, 10, 10), base->view(), false)) << url;
        EXPECT_FALSE(document->isMenuVisible()) << url;
        EXPECT_FALSE(document->menuPopover()) << url;
    }
}

// Every program's name shows whole: the page widens for a long name, and one longer than the
// widest page wraps onto a second line. A menu given a title shows it in a bar above the list.
TEST_F(DesktopOpenInTest, NamesShowWholeAndATitledMenuHasABar)
{
    const std::vector<DesktopApplication> applications = {
        { "gimp.desktop", "GNU Image Manipulation Program", "" },
        { "viewer.desktop", "Viewer", "" },
        { "long.desktop", "A Photo Organizer With A Name Far Longer Than Any Popover Could Hold On One Line", "" },
    };
    auto list = OpenInApplicationListController::initWithApplications_choiceHandler(applications, nullptr);
    const CGFloat width = list->preferredContentSize().width;
    EXPECT_GT(width, OpenInApplicationListController::listWidth) << "wider than before for the long names";
    EXPECT_LE(width, OpenInApplicationListController::maxListWidth);
    EXPECT_EQ(OpenInApplicationListController::widthForApplications({ applications[1] }), OpenInApplicationListController::listWidth);
    list->loadViewIfNeeded();
    list->view()->setFrame(CGRectMake(0, 0, width, list->preferredContentSize().height));
    list->view()->layoutIfNeeded();
    for (size_t row = 0; row < applications.size(); ++row) {
        auto cell = list->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0));
        ASSERT_TRUE(cell);
        cell->layoutIfNeeded();
        const auto layout = cell->textLabel()->textLayoutInBounds();
        SCOPED_TRACE(applications[row].name);
        EXPECT_FALSE(layout->isTruncated()) << layout->visibleText();
        EXPECT_EQ(layout->numberOfLines(), row == 2 ? 2u : 1u);
        EXPECT_LE(layout->size().height, cell->textLabel()->bounds().height());
    }

    auto document = UIDocumentInteractionController::interactionControllerWithURL(fileURLWithPath(photo.string()));
    document->setMenuTitle("Open image in...");
    ASSERT_TRUE(document->presentOpenInMenuFromRect_inView_animated(CGRectMake(900, 10, 40, 30), base->view(), false));
    window->layoutIfNeeded();
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(document->menuPopover()->contentViewController());
    ASSERT_TRUE(navigation);
    auto titled = std::dynamic_pointer_cast<OpenInApplicationListController>(navigation->topViewController());
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->title(), "Open image in...");
    EXPECT_FALSE(navigation->isNavigationBarHidden());
    EXPECT_EQ(document->menuPopover()->popoverContentSize().height,
              titled->preferredContentSize().height + UINavigationBar::defaultHeight()) << "the bar does not cover a row";
    const fs::path out = fs::read_symlink("/proc/self/exe").parent_path() / "open-in-menu-titled.png";
    EXPECT_TRUE(window->renderToPNG(out.string(), 1));
    document->dismissMenuAnimated(false);
}

// The menu drawn beside the test program for a person to look at: the recorder's icon from the
// theme, the plain square for the one without.
TEST_F(DesktopOpenInTest, TheMenuIsDrawn)
{
    auto document = UIDocumentInteractionController::interactionControllerWithURL(fileURLWithPath(photo.string()));
    ASSERT_TRUE(document->presentOpenInMenuFromRect_inView_animated(CGRectMake(900, 10, 40, 30), base->view(), false));
    window->layoutIfNeeded();
    auto list = std::dynamic_pointer_cast<OpenInApplicationListController>(document->menuPopover()->contentViewController());
    for (size_t row = 0; row < 2; ++row) {
        auto cell = list->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(cell->imageView()->image());
        EXPECT_EQ(cell->imageView()->image()->size(), CGSizeMake(32, 32)) << cell->textLabel()->text();
    }
    const fs::path out = fs::read_symlink("/proc/self/exe").parent_path() / "open-in-menu.png";
    EXPECT_TRUE(window->renderToPNG(out.string(), 1));
    document->dismissMenuAnimated(false);
}

} // namespace
} // namespace tavric::test
