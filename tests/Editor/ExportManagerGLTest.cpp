#include "EditorAnalyticsTestSupport.h"

#include "AlertManager.h"
#include "DiskCachedImage.h"
#include "ExportActionSeam.h"
#include "ExportManager.h"
#include "FakeIPPPrinterProcess.h"
#include "HUDManager.h"
#include "ImageDecoder.h"
#include "JPEGTestSupport.h"
#include "MenuTableController.h"
#include "ModalManager.h"
#include "OffscreenRenderer.h"
#include "OpenGLUtils.h"
#include "PasteboardSource.h"
#include "PopoverMenuManager.h"
#include "PrintOptionsViewController.h"
#include "ProgressOverlayView.h"
#include "TavricEditSession.h"
#include "UIAlertController.h"
#include "UIPopoverController.h"
#include "UIPrintInfo.h"
#include "UIPrintInteractionController.h"

#include <gtest/gtest.h>

using namespace platform;

namespace tavric::test {
namespace {

class ExportManagerGLTest : public EditorAnalyticsGLTest {
protected:
    void SetUp() override
    {
        EditorAnalyticsGLTest::SetUp();
        previousBoard = PasteboardSource::general();
        board = std::make_shared<InMemoryPasteboardSource>();
        PasteboardSource::setGeneral(board);
        // A printer that refuses connections: the page opens at once, without media sizes.
        UIPrintInteractionController::setDestinationLister([] {
            return std::vector<UIPrintInteractionController::Destination> { { "Office", "ipp://127.0.0.1:9/ipp/print" } };
        });
        launch();
        controller->dismissPopovers();
    }
    void TearDown() override
    {
        UIPrintInteractionController::sharedPrintController()->dismissAnimated(false);
        UIPrintInteractionController::setDestinationLister(nullptr);
        PasteboardSource::setGeneral(previousBoard);
        EditorAnalyticsGLTest::TearDown();
    }

    // The success overlay leaves by itself, so it is looked for among the views.
    bool overlayShows(const std::string& text) const
    {
        for (const auto& view : controller->hudManager()->displayView()->subviews()) {
            auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view);
            if (overlay && overlay->labelText() == text && !overlay->isHidden() && overlay->alpha() > 0)
                return true;
        }
        return false;
    }
    // The Save/Share menu opened and the row's action run as a tap does.
    std::shared_ptr<PopoverMenuManager> tapSaveShareRow(ExportActionSeam::Family family)
    {
        controller->saveShareButtonTapped();
        auto menu = controller->saveShareMenuManager();
        controller->exportSeam(family)->actionBlock()(menu);
        return menu;
    }
    std::optional<Data> exportedJPEG() const
    {
        return OffscreenRenderer::initWithCompositedImageSource(controller->editSession())->fullSizeJPEGImageData();
    }
    std::optional<Data> clipboardBytes() const
    {
        std::optional<Data> bytes;
        board->requestDataForType("image/jpeg", [&](std::optional<std::vector<uint8_t>> data) { bytes = std::move(data); });
        loop.runUntilIdle();
        return bytes;
    }
    void paintStroke(double offset)
    {
        auto& session = *controller->editSession();
        session.setDrawingErasesAlpha(true);
        session.addBrushStrokeSegmentFrom_To_withViewTransform({ 10 + offset, 10 }, { 200 + offset, 150 }, CGAffineTransformIdentity);
        session.finishBrushStroke();
        loop.runUntilIdle();
    }

    std::shared_ptr<PasteboardSource> previousBoard;
    std::shared_ptr<InMemoryPasteboardSource> board;
};

// Copy to Clipboard closes the menu and puts the export's JPEG on the pasteboard at once, without
// "Preparing image"; "Image copied" shows for 1.5 s each time; the unsaved flag stays, since the
// picture has not left the machine. A second copy after more painting replaces the first.
TEST_F(ExportManagerGLTest, CopyPutsTheExportOnThePasteboardAndLeavesTheUnsavedFlag)
{
    loadPhoto();
    paintStroke(0);
    controller->editSession()->setHasUnsavedChanges(true);
    const auto first = exportedJPEG();
    ASSERT_TRUE(first && !first->empty());

    auto menu = tapSaveShareRow(ExportActionSeam::Clipboard);
    EXPECT_FALSE(overlayShows("Preparing image"));
    EXPECT_EQ(board->availableTypes(), std::vector<std::string> { "image/jpeg" });
    EXPECT_EQ(clipboardBytes(), first);
    EXPECT_TRUE(overlayShows("Image copied"));
    loop.advance(1.4);
    EXPECT_TRUE(overlayShows("Image copied"));
    EXPECT_FALSE(menu->isPopoverVisible());
    loop.advance(1.0);
    EXPECT_FALSE(overlayShows("Image copied"));
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());

    paintStroke(40);
    const auto second = exportedJPEG();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    tapSaveShareRow(ExportActionSeam::Clipboard);
    EXPECT_EQ(clipboardBytes(), second);
    EXPECT_TRUE(overlayShows("Image copied"));
    loop.advance(2);
    const auto events = recordedEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "copyImageToClipboard"), 2);
}

// A photo whose kept file was cut short after it loaded: the copy is the whole picture, grey past
// the cut, and says so once beside its usual thanks.
TEST_F(ExportManagerGLTest, CopyOfAPhotoWhoseFileIsCutShortIsWholeAndSaysPartIsGray)
{
    const std::filesystem::path jpeg = folder.path() / "photo.jpg";
    ASSERT_TRUE(writeTestJPEG(jpeg, 320, 240, smoothTestPicture(320, 240)));
    controller->acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(readFileBytes(jpeg), 0, "jpg");
    loop.advance(2);
    ASSERT_TRUE(controller->editSession()->diskCachedImage());
    const std::filesystem::path kept = controller->editSession()->diskCachedImage()->imageFilePath();
    std::vector<uint8_t> bytes = readFileBytes(kept);
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(bytes.size() / 2);
    writeFileBytes(kept, bytes);

    tapSaveShareRow(ExportActionSeam::Clipboard);
    EXPECT_TRUE(overlayShows("Image copied"));
    auto modal = AlertManager::sharedAlertManager().modalManager();
    auto alert = modal ? std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController()) : nullptr;
    ASSERT_TRUE(alert) << "the damage is said";
    EXPECT_EQ(alert->title(), "Image copied");
    EXPECT_EQ(alert->message(), ExportManager::damagedOriginalCopyMessage);
    modal->dismissAllPresented();
    loop.advance(2);
    const auto copied = clipboardBytes();
    ASSERT_TRUE(copied);
    const auto picture = ImageDecoder::imageWithData(*copied);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth(), 320u);
    EXPECT_EQ(picture->pixelHeight(), 240u);
}

// When GL calls are forbidden (the program is leaving the foreground) or there is no picture,
// neither export does anything the user could see, and nothing is logged.
TEST_F(ExportManagerGLTest, ForbiddenGLOrNoPictureExportsNothing)
{
    struct Case {
        const char* name;
        ExportActionSeam::Family family;
        bool photo;
    } cases[] = {
        { "print, no photo", ExportActionSeam::Print, false },
        { "clipboard, no photo", ExportActionSeam::Clipboard, false },
        { "print, GL forbidden", ExportActionSeam::Print, true },
        { "clipboard, GL forbidden", ExportActionSeam::Clipboard, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.photo && !controller->editSession()->isReadyForDrawing())
            loadPhoto();
        if (!c.photo) {
            ASSERT_FALSE(controller->editSession()->isReadyForDrawing());
        }
        OpenGLUtils::setOpenGLCallsProhibited(c.photo);
        controller->exportSeam(c.family)->actionBlock()(nullptr);
        loop.advance(0.5);
        OpenGLUtils::setOpenGLCallsProhibited(false);
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
        EXPECT_FALSE(overlayShows("Image copied"));
        EXPECT_TRUE(board->availableTypes().empty());
        EXPECT_FALSE(UIPrintInteractionController::sharedPrintController()->isPresented());
        EXPECT_FALSE(controller->exportManager()->printController());
    }
    const auto events = recordedEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "copyImageToClipboard"), 0);
}

// Print: "Preparing image" while the menu closes (without animation), then the options page opens
// from the Save/Share button with a photo job named after the application holding the export's JPEG.
// Cancelling the page lets go of the controller and leaves the unsaved flag.
TEST_F(ExportManagerGLTest, PrintOpensTheOptionsFromTheSaveShareButtonAndCancelKeepsTheFlag)
{
    loadPhoto();
    paintStroke(0);
    controller->editSession()->setHasUnsavedChanges(true);
    const auto expected = exportedJPEG();

    auto menu = tapSaveShareRow(ExportActionSeam::Print);
    EXPECT_TRUE(overlayShows("Preparing image"));
    loop.advance(0.1);
    EXPECT_FALSE(menu->isPopoverVisible());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());

    auto print = UIPrintInteractionController::sharedPrintController();
    ASSERT_TRUE(print->isPresented());
    EXPECT_EQ(controller->exportManager()->printController(), print);
    EXPECT_EQ(print->delegate().get(), static_cast<UIPrintInteractionControllerDelegate*>(controller->exportManager().get()));
    ASSERT_TRUE(print->printInfo());
    EXPECT_EQ(print->printInfo()->outputType(), UIPrintInfoOutputType::Photo);
    EXPECT_EQ(print->printInfo()->jobName(), "Tavric image");
    EXPECT_EQ(print->printingItem(), expected);
    ASSERT_EQ(print->offeredDestinations().size(), 1u);
    EXPECT_EQ(print->offeredDestinations()[0].name, "Office");

    EXPECT_TRUE(print->printOptionsViewController());

    print->cancel();
    loop.advance(0.5);
    EXPECT_FALSE(print->isPresented());
    EXPECT_FALSE(controller->exportManager()->printController());
    EXPECT_FALSE(print->delegate());
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
}

// Only a job the printer completed clears the unsaved flag; an aborted one leaves it, as does a
// printer that went away before Print. A job that did not complete says why in an alert.
TEST_F(ExportManagerGLTest, OnlyACompletedPrintJobClearsTheUnsavedFlag)
{
    struct Case {
        const char* outcome;
        bool printerGone;
        bool cleared;
        std::optional<std::string> alert;
    } cases[] = {
        { "complete", false, true, std::nullopt },
        { "abort", false, false, "Unable to print image.\n\nthe printer aborted the job" },
        { "complete", true, false, "Unable to print image.\n\nthe printer \"Test Printer\" " },
    };
    loadPhoto();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + (c.printerGone ? ", printer gone" : ""));
        TemporaryFolder spool;
        FakeIPPPrinterProcess printer(spool.path().string(), c.outcome);
        ASSERT_TRUE(printer.isRunning());
        UIPrintInteractionController::setDestinationLister([destination = printer.destination()] {
            return std::vector<UIPrintInteractionController::Destination> { destination };
        });
        paintStroke(0);
        controller->editSession()->setHasUnsavedChanges(true);
        tapSaveShareRow(ExportActionSeam::Print);
        loop.advance(0.1);
        auto print = UIPrintInteractionController::sharedPrintController();
        ASSERT_TRUE(print->isPresented());
        if (c.printerGone)
            printer.stop();
        print->print();
        ASSERT_TRUE(runUntil([] { return UIPrintInteractionController::jobsBeingWatched() == 0; }));
        loop.runUntilIdle();
        EXPECT_EQ(controller->editSession()->hasUnsavedChanges(), !c.cleared);
        EXPECT_FALSE(controller->exportManager()->printController());
        auto modal = AlertManager::sharedAlertManager().modalManager();
        auto alert = modal ? std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController()) : nullptr;
        // The reason starts as given; how libcups words a printer that went away varies.
        ASSERT_EQ(bool(alert), bool(c.alert));
        if (alert) {
            EXPECT_TRUE(alert->message().starts_with(*c.alert)) << alert->message();
        }
        if (modal)
            modal->dismissAllPresented();
        loop.advance(1);
    }
}

} // namespace
} // namespace tavric::test
