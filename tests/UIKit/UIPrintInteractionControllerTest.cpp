#include "ViewTreeTestSupport.h"

#include "../support/CUPSServerProcess.h"
#include "../support/FakeIPPPrinterProcess.h"
#include "Image.h"
#include "PrintOptionsViewController.h"
#include "UIBarButtonItem.h"
#include "UIPrintInfo.h"
#include "UIPrintInteractionController.h"
#include "UITableView.h"
#include "UIToolbar.h"
#include "UIViewController.h"

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace platform;

namespace tavric::test {
namespace {

namespace fs = std::filesystem;

class RecordingPrintDelegate : public UIPrintInteractionControllerDelegate {
public:
    void printInteractionControllerDidDismissPrinterOptions(UIPrintInteractionController&) override { ++dismissals; }
    int dismissals = 0;
};

struct Outcome {
    bool reported = false;
    bool completed = false;
    Error error;
};

class UIPrintInteractionControllerTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        root = UIViewController::init();
        window = keyWindowShowing(root);
        auto toolbar = UIToolbar::initWithFrame({ 0, 718, 1024, 50 });
        button = UIBarButtonItem::initWithTitle_style_action("Share", UIBarButtonItemStyle::Plain, nullptr);
        toolbar->setItems({ UIBarButtonItem::flexibleSpaceItem(), button });
        root->view()->addSubview(toolbar);
        window->layoutIfNeeded();
        print = UIPrintInteractionController::sharedPrintController();
        print->setDelegate(delegate);
        auto info = UIPrintInfo::printInfo();
        info->setOutputType(UIPrintInfoOutputType::Photo);
        info->setJobName("Tavric image");
        print->setPrintInfo(info);
        print->setPrintingItem(document);
    }
    void TearDown() override
    {
        print->dismissAnimated(false);
        print->setDelegate(nullptr);
        print->setPrintingItem(std::nullopt);
        UIPrintInteractionController::setDestinationLister(nullptr);
        // A watched job ends once its printer has gone; its report is let run here.
        EXPECT_TRUE(runUntil([] { return UIPrintInteractionController::jobsBeingWatched() == 0; }));
        // The page's closing animation ends.
        loop.advance(1.0);
        loop.runUntilIdle();
        window.reset();
        ViewTreeTest::TearDown();
    }

    void offer(const std::vector<UIPrintInteractionController::Destination>& destinations)
    {
        UIPrintInteractionController::setDestinationLister([destinations] { return destinations; });
    }
    bool present()
    {
        return print->presentFromBarButtonItem_animated_completionHandler(button, false,
                                                                           [this](UIPrintInteractionController&, bool completed, const Error& error) {
                                                                               outcome = { true, completed, error };
                                                                           });
    }
    static std::string fileText(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The Copies row's - and + keys: at least 24 points each way, and the enabled one's sign at
    // 4.5:1 or more against the key's own colour, as drawn in the window.
    void expectCopiesButtonsLargeAndLegible(PrintOptionsViewController& page)
    {
        window->layoutIfNeeded();
        auto cell = page.tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, PrintOptionsViewController::Copies));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(cell->accessoryView());
        const auto& keys = cell->accessoryView()->subviews();
        ASSERT_EQ(keys.size(), 2u);
        window->displayIfNeeded();
        const auto image = window->backingImage();
        ASSERT_TRUE(image);
        const double scale = double(image->pixelWidth()) / window->bounds().size.width;
        auto luminance = [](const uint8_t* pixel) {
            auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
            return 0.2126 * linear(pixel[0] / 255.0) + 0.7152 * linear(pixel[1] / 255.0) + 0.0722 * linear(pixel[2] / 255.0);
        };
        for (const auto& key : keys) {
            const CGRect frame = key->convertRect_toView(key->bounds(), nullptr);
            EXPECT_GE(frame.size.width, 24);
            EXPECT_GE(frame.size.height, 24);
            auto* control = dynamic_cast<UIControl*>(key.get());
            ASSERT_TRUE(control);
            if (!control->isEnabled())
                continue;
            // The key's own colour is at its inner edge; its sign is the darkest of it.
            const uint8_t* edge = image->pixel(uint32_t((frame.minX() + 8) * scale), uint32_t((frame.minY() + 3) * scale));
            double darkest = 1;
            for (CGFloat y = frame.minY() + 1; y < frame.maxY() - 1; y += 0.5)
                for (CGFloat x = frame.minX() + 1; x < frame.maxX() - 1; x += 0.5)
                    darkest = std::min(darkest, luminance(image->pixel(uint32_t(x * scale), uint32_t(y * scale))));
            EXPECT_GE((luminance(edge) + 0.05) / (darkest + 0.05), 4.5);
        }
    }

    TemporaryFolder spool;
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIBarButtonItem> button;
    std::shared_ptr<UIPrintInteractionController> print;
    std::shared_ptr<RecordingPrintDelegate> delegate = std::make_shared<RecordingPrintDelegate>();
    const Data document = bytesOf("\xFF\xD8\xFF\xE0 not really a photo \xFF\xD9");
    Outcome outcome;
};

// The page lists the printers, one copy and the chosen printer's paper sizes with its default
// chosen; Print sends the bytes as one JPEG job fitted to the page with the choices made, closes
// the page, and reports completion once the printer has finished the job.
TEST_F(UIPrintInteractionControllerTest, PrintSendsOneFittedJPEGJobAndReportsItsCompletion)
{
    FakeIPPPrinterProcess printer(spool.path().string(), "complete");
    ASSERT_TRUE(printer.isRunning());
    offer({ printer.destination("Test Printer"), printer.destination("Second Printer") });
    ASSERT_TRUE(present());
    EXPECT_FALSE(present()) << "one page at a time";
    auto page = std::dynamic_pointer_cast<PrintOptionsViewController>(print->printOptionsViewController());
    ASSERT_TRUE(page);
    ASSERT_EQ(print->offeredDestinations().size(), 2u);
    EXPECT_EQ(print->selectedDestination(), 0u);
    auto media = print->offeredMediaSizes();
    std::sort(media.begin(), media.end());
    EXPECT_EQ(media, (std::vector<std::string> { "iso_a4_210x297mm", "na_index-4x6_4x6in", "na_letter_8.5x11in" }));
    EXPECT_EQ(print->offeredMediaTitles().size(), 3u);
    EXPECT_NE(std::find(media.begin(), media.end(), print->selectedMediaSize()), media.end()) << "a default is chosen";
    EXPECT_EQ(print->copies(), 1);
    const auto png = fs::read_symlink("/proc/self/exe").parent_path() / "PrintOptionsPage.png";
    EXPECT_TRUE(window->renderToPNG(png.string(), 1)) << png;
    expectCopiesButtonsLargeAndLegible(*page);

    print->setCopies(2);
    print->selectMediaSize("na_letter_8.5x11in");
    print->selectMediaSize("no such paper");
    print->print();
    EXPECT_FALSE(print->isPresented());
    EXPECT_EQ(delegate->dismissals, 1);
    ASSERT_TRUE(runUntil([&] { return outcome.reported; }));
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.error.code, 0) << outcome.error.description;

    EXPECT_EQ(fileText(spool.path() / "job-1.bin"), std::string(document.begin(), document.end()));
    const std::string attributes = fileText(spool.path() / "job-1.json");
    for (const char* expected : { "\"document-format\": [\"image/jpeg\"]", "\"print-scaling\": [\"fit\"]", "\"copies\": [2]",
                                  "\"media\": [\"na_letter_8.5x11in\"]", "\"job-name\": [\"Tavric image\"]", "\"print-quality\": [5]" })
        EXPECT_NE(attributes.find(expected), std::string::npos) << expected << " in " << attributes;
}

// A paper shows by the printer's name for it; where the printer names it only by its size, by the
// paper's common name with the size beside it.
TEST(UIPrintMediaTitleTest, PapersShowByTheirNamesWithTheirSizesBeside)
{
    const struct {
        const char* media;
        const char* printers;
        const char* title;
        const char* details;
    } cases[] = {
        { "iso_a4_210x297mm", "210 x 297 mm", "A4", "210 x 297 mm" },
        { "na_letter_8.5x11in", "8.5 x 11 \"", "Letter", "8.5 x 11 in" },
        { "iso_a5_148x210mm", "A5 (Photo)", "A5 (Photo)", "" },
        { "iso_a5_148x210mm", "", "A5", "" },
        { "om_odd_12x34mm", "12 x 34 mm", "12 x 34 mm", "" },
        { "not a paper", "", "not a paper", "" },
    };
    for (const auto& c : cases) {
        std::string details = "stale";
        EXPECT_EQ(UIPrintInteractionController::mediaTitle(c.media, c.printers, details), c.title) << c.media << " " << c.printers;
        EXPECT_EQ(details, c.details) << c.media << " " << c.printers;
    }
}

// A queue of a CUPS server the test starts, reached by the server's address
// (CUPS_SERVER=127.0.0.1:PORT), by its socket, and named by its own address as a queue of another
// machine's server is: the page lists it with its paper sizes and the queue's own default paper
// (A4, not Letter) chosen, and Print sends one JPEG job with the choices made, which the queue
// completes.
// Return on the page prints, as the bar's Print does; a row the keys have focused takes Return
// first, as in every list, and the next Return prints.
TEST_F(UIPrintInteractionControllerTest, ReturnOnThePagePrintsAndAFocusedRowTakesItFirst)
{
    FakeIPPPrinterProcess printer(spool.path().string(), "complete");
    ASSERT_TRUE(printer.isRunning());
    offer({ printer.destination("Test Printer"), printer.destination("Second Printer") });
    ASSERT_TRUE(present());
    UIApplication& application = UIApplication::sharedApplication();

    // Down focuses the first printer, the next Down the second; Return chooses it.
    EXPECT_TRUE(application.sendKeyInput(UIKeyInputDownArrow, 0));
    EXPECT_TRUE(application.sendKeyInput(UIKeyInputDownArrow, 0));
    EXPECT_TRUE(application.sendKeyInput("\r", 0));
    EXPECT_EQ(print->selectedDestination(), 1u);
    EXPECT_TRUE(print->isPresented()) << "choosing a printer is not printing";

    // The choice made, the next Return prints.
    EXPECT_TRUE(application.sendKeyInput("\r", 0));
    EXPECT_FALSE(print->isPresented());
    EXPECT_EQ(delegate->dismissals, 1);
    ASSERT_TRUE(runUntil([&] { return outcome.reported; }));
    EXPECT_TRUE(outcome.completed) << outcome.error.description;
    EXPECT_EQ(fileText(spool.path() / "job-1.bin"), std::string(document.begin(), document.end()));
}

TEST_F(UIPrintInteractionControllerTest, ACUPSQueueIsReachedByAddressBySocketAndByItsOwnAddress)
{
    TemporaryFolder scheduler;
    CUPSServerProcess cups(scheduler.path());
    ASSERT_TRUE(cups.isRunning());
    struct Case {
        const char* what;
        std::string server;
        bool namedByAddress;
    } cases[] = {
        { "server by address", cups.address(), false },
        { "server by socket", cups.socketPath(), false },
        { "queue by its own address", (scheduler.path() / "no-such-server.sock").string(), true },
    };
    int job = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment environment;
        // The page asks on this thread, whose libcups keeps the server it first read; the job's
        // thread reads the environment.
        environment.set("CUPS_SERVER", c.server);
        cupsSetServer(c.server.c_str());
        if (c.namedByAddress)
            offer({ { CUPSServerProcess::queue, cups.queueURI() } });
        else
            UIPrintInteractionController::setDestinationLister(nullptr);
        outcome = {};
        ASSERT_TRUE(present());
        ASSERT_EQ(print->offeredDestinations().size(), 1u);
        EXPECT_EQ(print->offeredDestinations()[0].name, CUPSServerProcess::queue);
        auto media = print->offeredMediaSizes();
        std::sort(media.begin(), media.end());
        EXPECT_EQ(media, (std::vector<std::string> { "iso_a4_210x297mm", "iso_a5_148x210mm", "na_letter_8.5x11in" }));
        EXPECT_EQ(print->selectedMediaSize(), "iso_a4_210x297mm");
        // The papers by their names, with their sizes beside them.
        std::map<std::string, std::string> titles;
        ASSERT_EQ(print->offeredMediaTitles().size(), 3u);
        ASSERT_EQ(print->offeredMediaDetails().size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            titles[print->offeredMediaTitles()[i]] = print->offeredMediaDetails()[i];
        EXPECT_EQ(titles, (std::map<std::string, std::string> { { "A4", "210 x 297 mm" }, { "A5", "148 x 210 mm" },
                                                                { "Letter", "8.5 x 11 in" } }));
        // Where the job went is told as soon as the printer has it, before its end is.
        std::vector<std::string> told;
        print->setJobSentHandler([&](const std::string& printer) {
            told.push_back("sent to " + printer + (outcome.reported ? " after the end" : ""));
        });
        print->setCopies(2);
        print->print();
        ASSERT_TRUE(runUntil([&] { return outcome.reported; }));
        print->setJobSentHandler(nullptr);
        EXPECT_EQ(told, (std::vector<std::string> { std::string("sent to ") + CUPSServerProcess::queue }));
        EXPECT_TRUE(outcome.completed) << outcome.error.description;
        ++job;
        EXPECT_EQ(fileText(cups.documentOfJob(job)), std::string(document.begin(), document.end()));
        auto attributes = cups.jobAttributes(job);
        EXPECT_EQ(attributes["media"], "iso_a4_210x297mm");
        EXPECT_EQ(attributes["copies"], "2");
        EXPECT_EQ(attributes["job-name"], "Tavric image");
        EXPECT_EQ(attributes["document-format-supplied"], "image/jpeg");
    }
    cupsSetServer(nullptr);
}

// Only a job the printer finished is reported completed; an aborted job, a printer gone between
// the page and Print, and Cancel are reported as not completed (the first two with an error).
TEST_F(UIPrintInteractionControllerTest, JobsThatDoNotFinishAreNotReportedCompleted)
{
    struct Case {
        const char* name;
        const char* outcome;
        bool stopBeforePrint;
        bool cancel;
        int64_t error;
    } cases[] = {
        { "aborted", "abort", false, false, UIPrintInteractionController::JobFailed },
        { "printer gone", "complete", true, false, UIPrintInteractionController::NoDestination },
        { "cancelled page", "complete", false, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FakeIPPPrinterProcess printer(folder.path().string(), c.outcome);
        ASSERT_TRUE(printer.isRunning());
        offer({ printer.destination() });
        outcome = {};
        delegate->dismissals = 0;
        ASSERT_TRUE(present());
        if (c.stopBeforePrint)
            printer.stop();
        if (c.cancel)
            print->cancel();
        else
            print->print();
        EXPECT_FALSE(print->isPresented());
        EXPECT_EQ(delegate->dismissals, 1);
        ASSERT_TRUE(runUntil([&] { return outcome.reported; }));
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.error.code, c.error) << outcome.error.description;
    }
}

// A printer that takes the job and never finishes it: the page has closed and nothing is reported
// while the job is processing; the watch ends, not completed, when the printer goes away.
TEST_F(UIPrintInteractionControllerTest, AJobThatNeverFinishesReportsNothingUntilThePrinterGoes)
{
    FakeIPPPrinterProcess printer(spool.path().string(), "never");
    ASSERT_TRUE(printer.isRunning());
    offer({ printer.destination() });
    ASSERT_TRUE(present());
    print->print();
    EXPECT_FALSE(print->isPresented());
    ASSERT_TRUE(runUntil([&] { return fs::exists(spool.path() / "job-1.json"); }));
    // Several polls of the processing job.
    for (int i = 0; i < 3 && UIPrintInteractionController::jobsBeingWatched() > 0; ++i)
        loop.runOnce(UIPrintInteractionController::jobPollInterval * 2);
    EXPECT_FALSE(outcome.reported);
    EXPECT_EQ(UIPrintInteractionController::jobsBeingWatched(), 1);
    printer.stop();
    ASSERT_TRUE(runUntil([&] { return outcome.reported; }));
    EXPECT_FALSE(outcome.completed);
    EXPECT_NE(outcome.error.code, 0);
}

} // namespace
} // namespace tavric::test
