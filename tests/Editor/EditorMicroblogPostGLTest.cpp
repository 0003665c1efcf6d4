/*
 * Drives the editor's "Post to Twitter" row under GL and checks what the user would see. The
 * fixture swaps the controller's microblog sheet maker for a lambda that records the text, image
 * and finish callback it is handed. A tap goes through the real Save/Share menu, and the test
 * loop's clock is advanced in measured steps to pin down each delay. The tests cover the sheet's
 * delay and flag handling, the size limit on the posted image, the GL-forbidden path, and the
 * client's own sheet while it is unconfigured.
 */
#include "EditorAnalyticsTestSupport.h"

#include "HUDManager.h"
#include "Image.h"
#include "Keychain.h"
#include "MenuItem.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "MicroblogClient.h"
#include "MicroblogComposeViewController.h"
#include "ModalManager.h"
#include "OpenGLUtils.h"
#include "PopoverMenuManager.h"
#include "ProgressOverlayView.h"
#include "SystemLog.h"
#include "TavricEditSession.h"
#include "UIButton.h"
#include "UILabel.h"
#include "UITextView.h"

#include <gtest/gtest.h>

using namespace platform;

namespace tavric::test {
namespace {

// What the injected sheet was made with, and its way to report.
struct SheetRecord {
    // Counts calls to the injected maker; tests compare it before and after a tap to prove exactly
    // one sheet was made.
    int made = 0;
    std::string text;
    std::shared_ptr<Image> image;
    // Kept so a test can check which controller presented the sheet and dismiss it before the next
    // tap.
    std::shared_ptr<UIViewController> sheet;
    // Calling it with Cancelled or Done stands in for the user finishing the sheet.
    std::function<void(int32_t)> finished;
};

class EditorMicroblogPostGLTest : public EditorAnalyticsGLTest {
protected:
    void SetUp() override
    {
        EditorAnalyticsGLTest::SetUp();
        // Runs after the base SetUp so that `controller` exists for injectSheet and every test.
        launch();
    }
    void TearDown() override
    {
        // The client is a shared instance, so a session saved by one test would otherwise carry
        // into later ones.
        MicroblogClient::sharedInstance()->sessionStore().logOut();
        EditorAnalyticsGLTest::TearDown();
    }

    void injectSheet()
    {
        // Each call overwrites the record's fields, so only the latest sheet's text, image and
        // callback remain.
        controller->setMicroblogSheetMaker([this](const std::string& text, std::shared_ptr<Image> image,
                                                  std::function<void(int32_t)> finished) {
            ++record.made;
            record.text = text;
            record.image = std::move(image);
            record.finished = std::move(finished);
            record.sheet = UIViewController::init();
            return record.sheet;
        });
    }
    void loadPhotoOfSize(uint32_t width, uint32_t height)
    {
        controller->acquisitionManagerDidAcquireImage_withMetadata(makeTestPhoto(width, height), Value());
        // Two seconds of loop time lets the acquisition finish. ASSERT_TRUE here returns only from
        // this helper; the calling test carries on.
        loop.advance(2);
        ASSERT_TRUE(controller->editSession()->isReadyForDrawing());
    }
    // Opens the Save/Share menu and taps the row, as the user does.
    std::shared_ptr<PopoverMenuManager> tapPostRow()
    {
        controller->saveShareButtonTapped();
        auto menu = controller->saveShareMenuManager();
        // Every section is scanned for the titled row, and its action block runs with the menu,
        // the same call a tap makes. If no row matches, nothing runs and no sheet appears.
        auto page = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front());
        for (const auto& section : page->menuArray()) {
            for (const auto& item : section->menuItems()) {
                if (item->title() == "Post to Twitter")
                    item->actionBlock()(menu);
            }
        }
        return menu;
    }
    // Also an overlay on its way out (a success overlay is from its start).
    bool overlayShows(const std::string& text) const
    {
        // Looks through the display view's subviews rather than isHUDBeingDisplayed, so an overlay
        // that is fading out still counts.
        for (const auto& view : controller->hudManager()->displayView()->subviews())
            if (auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view); overlay && overlay->labelText() == text)
                return true;
        return false;
    }
    size_t recordedTwitterUploads() const
    {
        size_t count = 0;
        for (const std::string& line : recordedLines())
            count += line.find("\"webServiceUpload\"") != std::string::npos && line.find("\"twitter\"") != std::string::npos;
        return count;
    }

    // Filled by the lambda from injectSheet, which captures `this` and so needs the fixture to
    // outlive it.
    SheetRecord record;
};

// The tap closes the menu, renders, shows the sheet a tenth of a second later from the top controller; a post clears the flag, logs the upload and shows "Image shared"
// 0.3 s later. A cancelled sheet changes nothing.
TEST_F(EditorMicroblogPostGLTest, ThePostShowsTheSheetAfterATenthAndOnlyAPostClearsTheFlag)
{
    injectSheet();
    loadPhotoOfSize(300, 200);
    controller->editSession()->setHasUnsavedChanges(true);
    auto menu = tapPostRow();
    EXPECT_FALSE(menu->isPopoverVisible()) << "closed without animation";
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed()) << "the render's overlay is gone before the sheet";

    // Steps of 0.09 s and then 0.01 s bracket the delay: no sheet at 0.09 s, one at 0.10 s.
    loop.advance(0.09);
    EXPECT_EQ(record.made, 0);
    loop.advance(0.01);
    ASSERT_EQ(record.made, 1);
    EXPECT_EQ(record.text, "Created with #Tavric");
    ASSERT_TRUE(record.image);
    EXPECT_EQ(record.image->pixelWidth(), 300u);
    EXPECT_EQ(record.image->pixelHeight(), 200u);
    EXPECT_EQ(record.sheet->presentingViewController(), controller) << "from the top controller (nothing else shows)";

    // A full second passes after Cancelled to show that no late upload or overlay follows.
    record.finished(MicroblogComposeViewController::Cancelled);
    loop.advance(1);
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
    EXPECT_FALSE(overlayShows("Image shared"));
    EXPECT_EQ(recordedTwitterUploads(), 0u);

    record.sheet->dismissViewControllerAnimated_completion(false, nullptr);
    tapPostRow();
    loop.advance(0.1);
    ASSERT_EQ(record.made, 2);
    record.finished(MicroblogComposeViewController::Done);
    // The flag and the upload record change as soon as Done is reported; the overlay comes only
    // after 0.3 s, bracketed by 0.29 s and 0.01 s.
    EXPECT_FALSE(controller->editSession()->hasUnsavedChanges());
    EXPECT_EQ(recordedTwitterUploads(), 1u);
    loop.advance(0.29);
    EXPECT_FALSE(overlayShows("Image shared"));
    loop.advance(0.01);
    EXPECT_TRUE(overlayShows("Image shared"));
    // Lets the success overlay run its course before TearDown.
    loop.advance(3);
}

// The posted image fits in 1600 x 1600 with its aspect, and a smaller one keeps its size.
TEST_F(EditorMicroblogPostGLTest, TheImageFitsIn1600AndIsNeverEnlarged)
{
    injectSheet();
    struct Case {
        uint32_t width, height, postedWidth, postedHeight;
    };
    // Worked numbers: 1601x1000 scales by 1600/1601, so the height 999.375 becomes 999. 3200x2400
    // halves to 1600x1200. 900x2000 scales by 0.8 to 720x1600. 1599x900 and 1600x1000 already fit
    // and stay as they are.
    for (const Case& c : { Case { 1599, 900, 1599, 900 }, Case { 1600, 1000, 1600, 1000 }, Case { 1601, 1000, 1600, 999 },
                           Case { 3200, 2400, 1600, 1200 }, Case { 900, 2000, 720, 1600 } }) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        loadPhotoOfSize(c.width, c.height);
        const int before = record.made;
        tapPostRow();
        loop.advance(0.1);
        ASSERT_EQ(record.made, before + 1);
        ASSERT_TRUE(record.image);
        EXPECT_EQ(record.image->pixelWidth(), c.postedWidth);
        EXPECT_EQ(record.image->pixelHeight(), c.postedHeight);
        record.sheet->dismissViewControllerAnimated_completion(false, nullptr);
        // Half a second clears the dismissal so the next case starts with nothing presented.
        loop.advance(0.5);
    }
}

TEST_F(EditorMicroblogPostGLTest, WithGLCallsForbiddenTheMenuClosesAndNothingElseHappens)
{
    injectSheet();
    loadPhoto();
    // Prohibition is lifted at the end so that later tests can render.
    OpenGLUtils::setOpenGLCallsProhibited(true);
    auto menu = tapPostRow();
    EXPECT_FALSE(menu->isPopoverVisible());
    EXPECT_FALSE(overlayShows("Preparing image"));
    loop.advance(1);
    EXPECT_EQ(record.made, 0);
    OpenGLUtils::setOpenGLCallsProhibited(false);
}

// The client's own sheet, while its settings are empty: the row is not signed in (a session in
// the keychain notwithstanding), the sheet says posting is not set up and cannot post; Cancel
// closes it and changes nothing. A callback address reaches the client, which refuses it.
TEST_F(EditorMicroblogPostGLTest, UnconfiguredTheSheetSaysSoAndTheRowIsNotSignedIn)
{
    auto client = MicroblogClient::sharedInstance();
    ASSERT_FALSE(client->isConfigured());
    // A session is stored, yet isSignedIn must stay false while the client has no consumer key.
    ASSERT_TRUE(client->sessionStore().saveSession({ "token", "secret", "someone" }));
    EXPECT_FALSE(controller->exportSeam(ExportActionSeam::Twitter)->isSignedIn());

    loadPhoto();
    controller->editSession()->setHasUnsavedChanges(true);
    tapPostRow();
    loop.advance(0.1);
    // No maker is injected here, so this is the client's own compose sheet, presented by the
    // controller.
    auto sheet = std::dynamic_pointer_cast<MicroblogComposeViewController>(controller->presentedViewController());
    ASSERT_TRUE(sheet);
    loop.advance(1);
    EXPECT_EQ(sheet->textView()->text(), "Created with #Tavric");
    EXPECT_EQ(sheet->statusLabel()->text(), "Posting is not set up.");
    EXPECT_FALSE(sheet->postButton()->isEnabled());
    // Posting from the disabled sheet must not start any work, so isBusy stays false.
    sheet->post();
    EXPECT_FALSE(sheet->isBusy());

    // The screenshot is written beside the test program, whose path is read through
    // /proc/self/exe.
    const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "microblog-compose-sheet.png";
    delegate->window()->layoutIfNeeded();
    EXPECT_TRUE(delegate->window()->renderToPNG(path.string(), 1)) << path;

    {
        // The log is captured only within this block.
        SystemLogCapture log;
        // The controller accepts the URL and returns true; the refusal shows only in the client's
        // log line.
        EXPECT_TRUE(controller->handleActivationURL_withOptions(
            "twitterkit-abc://callback?oauth_token=stolen&oauth_verifier=1", Value()));
        EXPECT_TRUE(log.contains("no sign-in waits for")) << ::testing::PrintToString(log.lines());
    }

    sheet->cancel();
    loop.advance(1);
    EXPECT_FALSE(controller->presentedViewController());
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
    EXPECT_EQ(recordedTwitterUploads(), 0u);

    // Configured, the stored session counts: the row goes first.
    client->startWithConsumerKey_consumerSecret("key", "secret");
    // A loopback address keeps any request on the machine.
    client->setAPIBaseURL("https://127.0.0.1:9/");
    EXPECT_TRUE(controller->exportSeam(ExportActionSeam::Twitter)->isSignedIn());
    // Resets the shared client's key and base URL for the tests that follow.
    client->startWithConsumerKey_consumerSecret("", "");
    client->setAPIBaseURL("");
}

} // namespace
} // namespace tavric::test
