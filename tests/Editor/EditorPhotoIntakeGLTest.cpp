#include "EditorTestSupport.h"

#include "AnalyticsCapture.h"

#include "../Network/LocalHTTPServer.h"
#include "../Network/TestCertificateAuthority.h"

#include "DiskCachedImage.h"
#include "ErrorViewController.h"
#include "HTTPClient.h"
#include "HUDManager.h"
#include "ImageAcquisitionManager.h"
#include "JPEGTestSupport.h"
#include "MenuManager.h"
#include "ModalManager.h"
#include "OpenGLUtils.h"
#include "PHAsset.h"
#include "PHPhotoLibrary.h"
#include "ProgressOverlayView.h"
#include "RateAndReviewManager.h"
#include "UIAlertController.h"

#include <csignal>
#include <future>

using namespace platform;
using namespace tavric::test;

namespace {

// A menu that is always up: pages pushed onto it are kept, and closing it finishes at once.
class StandingMenuManager : public MenuManager {
public:
    static std::shared_ptr<StandingMenuManager> make()
    {
        auto menu = std::make_shared<StandingMenuManager>();
        menu->setUpNavigationControllerWithRootBlock([] { return UIViewController::init(); });
        return menu;
    }
    void dismissAnimated_completion(bool, std::function<void()> completion) override
    {
        ++dismissals;
        if (completion)
            completion();
    }
    int dismissals = 0;
};

class EditorPhotoIntakeGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting((folder.path() / "Library").string());
    }
    void TearDown() override
    {
        modalManager()->dismissAllPresented();
        loop.advance(61);
        PHPhotoLibrary::resetAuthorizationStatusForTesting();
        PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
        EditorAppTest::TearDown();
    }

    const std::shared_ptr<ImageAcquisitionManager>& intake() const { return controller->imageAcquisitionManager(); }
    std::shared_ptr<ModalManager> modalManager() const { return AlertManager::sharedAlertManager().modalManager(); }
    std::shared_ptr<UIAlertController> shownAlert() const
    {
        return std::dynamic_pointer_cast<UIAlertController>(modalManager()->topModalViewController());
    }
    std::optional<std::string> hudText() const
    {
        auto overlay = ProgressOverlayView::HUDForView(*controller->hudManager()->displayView());
        return overlay ? std::optional<std::string>(overlay->labelText()) : std::nullopt;
    }
    // Moves the clock in small steps (at most two seconds) until `done` holds: an alert's action
    // runs once the alert has faded.
    template<typename Predicate>
    bool advanceUntil(Predicate done)
    {
        for (int step = 0; step < 400 && !done(); ++step)
            loop.advance(0.005);
        return done();
    }
    std::filesystem::path screenshot(const std::string& name) const
    {
        const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
        delegate->window()->layoutIfNeeded();
        EXPECT_TRUE(delegate->window()->renderToPNG(path.string(), 1)) << path;
        return path;
    }
};

// ---- The unsaved-changes question ----------------------------------------------------------------

TEST_F(EditorPhotoIntakeGLTest, WithoutUnsavedChangesTheBlockRunsAtOnceWithoutAQuestion)
{
    launch();
    loadPhoto();
    controller->editSession()->setHasUnsavedChanges(false);
    int ran = 0;
    intake()->checkForUnsavedAndPerformBlock([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(shownAlert());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
}

TEST_F(EditorPhotoIntakeGLTest, UnsavedChangesAreAskedAboutAndEachAnswerLoadsAfterItsOverlay)
{
    launch();
    loadPhoto();
    for (const std::string answer : { "Don't save", "Save" }) {
        SCOPED_TRACE(answer);
        controller->editSession()->setHasUnsavedChanges(true);
        int ran = 0;
        intake()->checkForUnsavedAndPerformBlock([&] { ++ran; });
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Unsaved changes");
        EXPECT_EQ(alert->message(), "You made changes in your current session that have not been saved.\nDo you want to save your current session first?");
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_EQ(alert->actions()[0]->title(), "Save");
        EXPECT_EQ(alert->actions()[1]->title(), "Don't save");
        ASSERT_TRUE(alert->tapButtonForTesting(answer));
        const std::string first = answer == "Save" ? "Saving" : "Loading";
        ASSERT_TRUE(advanceUntil([&] { return hudText() == first; }));
        EXPECT_EQ(ran, 0);
        loop.advance(0.01);
        if (answer == "Save") {
            EXPECT_EQ(hudText(), "Loading");
            EXPECT_FALSE(controller->editSession()->hasUnsavedChanges()) << "saved first";
            loop.advance(0.01);
        }
        EXPECT_EQ(ran, 1);
        loop.advance(1);
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    }
}

// A "Save" that could not save must not go on to load: the unsaved work would be lost. The save-failure
// alert is shown instead and the photo stays.
TEST_F(EditorPhotoIntakeGLTest, ASaveThatFailsLoadsNothingAndSaysSo)
{
    launch();
    loadPhoto();
    controller->editSession()->setHasUnsavedChanges(true);
    int ran = 0;
    intake()->checkForUnsavedAndPerformBlock([&] { ++ran; });
    auto question = shownAlert();
    ASSERT_TRUE(question);
    ASSERT_TRUE(question->tapButtonForTesting("Save"));
    ASSERT_TRUE(advanceUntil([&] { return hudText() == "Saving"; }));
    // The save is refused (here: GL calls are forbidden at that moment, as while the application
    // leaves the foreground).
    OpenGLUtils::setOpenGLCallsProhibited(true);
    loop.advance(0.01);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    loop.advance(1);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
    EXPECT_TRUE(controller->editSession()->isReadyForDrawing());
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_NE(alert, question);
    EXPECT_EQ(alert->message(), "An error occurred saving the session.\nMost likely this is because your device's storage space is completely full.");
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
}

// The same when the disk refuses the session's files. The store still holds an earlier, smaller
// save, which a copy would take as the saved session while the strokes made since were lost.
TEST_F(EditorPhotoIntakeGLTest, ASaveWhoseFilesCannotBeWrittenLoadsNothing)
{
    launch();
    loadPhoto();
    ASSERT_TRUE(controller->saveSessionNoHUD()) << "an earlier save of a small photo";
    controller->acquisitionManagerDidAcquireImage_withMetadata(makeTestPhoto(1200, 800), Value());
    loop.advance(2);
    controller->editSession()->setHasUnsavedChanges(true);
    const size_t savedBefore = controller->dataStore()->allSavedSessions().size();
    int ran = 0;
    intake()->checkForUnsavedAndPerformBlock([&] { ++ran; });
    auto question = shownAlert();
    ASSERT_TRUE(question);
    ASSERT_TRUE(question->tapButtonForTesting("Save"));
    ASSERT_TRUE(advanceUntil([&] { return hudText() == "Saving"; }));
    {
        // Room for every file of the small photo's session, not for the larger photo's picture.
        FileSizeLimit limit(32 * 1024);
        loop.advance(0.01);
    }
    loop.advance(1);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
    EXPECT_EQ(controller->dataStore()->allSavedSessions().size(), savedBefore) << "no copy of the earlier save";
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_NE(alert, question);
}

// ---- Bytes that are no photo ---------------------------------------------------------------------

// Bytes that are no image are refused before the editor sees them: the photo on screen and its
// strokes stay, and the user is told why.
TEST_F(EditorPhotoIntakeGLTest, BytesThatAreNoImageLeaveThePhotoAndItsEditsInPlace)
{
    launch();
    loadPhoto();
    auto session = controller->editSession();
    session->setHasUnsavedChanges(true);
    const QMSize before = session->fullResolutionOutputSize();
    intake()->processPickedImageFileData_withUTI(bytesOf("<!DOCTYPE html><title>Not found</title>"), std::nullopt);
    loop.advance(0.01);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    loop.advance(0.5);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Failed to load image");
    EXPECT_EQ(alert->message(), "Image file format not supported.");
    loop.advance(2);
    EXPECT_EQ(controller->editSession(), session);
    ASSERT_TRUE(session->isReadyForDrawing());
    EXPECT_EQ(session->fullResolutionOutputSize().width, before.width);
    EXPECT_EQ(session->fullResolutionOutputSize().height, before.height);
    EXPECT_TRUE(session->hasUnsavedChanges());
}

// ---- "Save image" --------------------------------------------------------------------------------

TEST_F(EditorPhotoIntakeGLTest, SaveImageStoresTheFullSizePhotoThenThanksAndClearsTheUnsavedFlag)
{
    launch();
    loadPhoto();
    controller->editSession()->setHasUnsavedChanges(true);
    RateAndReviewManager::resetSharedInstanceForTesting();
    const int64_t actions = RateAndReviewManager::sharedRateAndReviewManager().numberOfSignificantActions();
    auto menu = StandingMenuManager::make();
    // Nobody decided yet: the desktop grants adding photos.
    intake()->saveToAssetLibraryActionBlock()(menu);
    ASSERT_TRUE(runUntil([&] { return menu->dismissals == 1; }));
    EXPECT_EQ(hudText(), "Saving image");
    ASSERT_TRUE(runUntil([&] { return !controller->editSession()->hasUnsavedChanges() || shownAlert(); }));
    ASSERT_FALSE(shownAlert()) << shownAlert()->message();
    // The check mark goes by itself, so it counts as on its way out from the start.
    std::vector<std::string> overlays;
    for (const auto& view : controller->hudManager()->displayView()->subviews())
        if (auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view))
            overlays.push_back(overlay->labelText());
    EXPECT_EQ(overlays, (std::vector<std::string> { "Image saved" }));
    // The save counts towards asking for a review, a second later.
    loop.advance(0.99);
    EXPECT_EQ(RateAndReviewManager::sharedRateAndReviewManager().numberOfSignificantActions(), actions);
    loop.advance(0.01);
    EXPECT_EQ(RateAndReviewManager::sharedRateAndReviewManager().numberOfSignificantActions(), actions + 1);
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*PHPhotoLibrary::sharedPhotoLibrary());
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->pixelWidth(), 300u);
    EXPECT_EQ(assets[0]->pixelHeight(), 200u);
    loop.advance(3);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
}

// A photo whose kept file was cut short after it loaded (a damaged disk, a session file cut in
// half between runs): the restore never decodes it, so only the full-size export meets the end.
// The save still stores the whole picture, grey past the cut, and says so; a save of the intact
// file says nothing but thanks.
TEST_F(EditorPhotoIntakeGLTest, SaveImageOfAPhotoWhoseFileIsCutShortSavesItWholeAndSaysPartIsGray)
{
    launch();
    const std::filesystem::path jpeg = folder.path() / "photo.jpg";
    ASSERT_TRUE(writeTestJPEG(jpeg, 320, 240, smoothTestPicture(320, 240)));
    controller->acquisitionManagerDidAcquireImageData_withImageOrientation_appropriateFileExtension(readFileBytes(jpeg), 0, "jpg");
    loop.advance(2);
    ASSERT_TRUE(controller->editSession()->diskCachedImage());
    const std::filesystem::path kept = controller->editSession()->diskCachedImage()->imageFilePath();
    auto save = [&] {
        controller->editSession()->setHasUnsavedChanges(true);
        auto menu = StandingMenuManager::make();
        intake()->saveToAssetLibraryActionBlock()(menu);
        EXPECT_TRUE(runUntil([&] { return !controller->editSession()->hasUnsavedChanges(); }));
        loop.advance(0.1);
    };
    save();
    EXPECT_FALSE(shownAlert()) << shownAlert()->message();
    loop.advance(3);

    std::vector<uint8_t> bytes = readFileBytes(kept);
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(bytes.size() / 2);
    writeFileBytes(kept, bytes);
    platform::SystemLogCapture log;
    save();
    ASSERT_TRUE(shownAlert()) << "the damage is said";
    EXPECT_EQ(shownAlert()->title(), "Image saved");
    EXPECT_EQ(shownAlert()->message(), ImageAcquisitionManager::damagedOriginalSaveMessage);
    EXPECT_TRUE(log.contains("The original photo's file is damaged"));
    std::vector<std::string> overlays;
    for (const auto& view : controller->hudManager()->displayView()->subviews())
        if (auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view))
            overlays.push_back(overlay->labelText());
    EXPECT_EQ(overlays, (std::vector<std::string> { "Image saved" })) << "the thanks are shown as ever";
    // Said once.
    modalManager()->dismissAllPresented();
    loop.advance(1);
    EXPECT_FALSE(shownAlert());
    const auto assets = PHAsset::fetchAllAssetsInLibrary(*PHPhotoLibrary::sharedPhotoLibrary());
    ASSERT_EQ(assets.size(), 2u);
    for (const auto& asset : assets) {
        EXPECT_EQ(asset->pixelWidth(), 320u);
        EXPECT_EQ(asset->pixelHeight(), 240u);
    }
}

// The application left the foreground between the tap and the save: the save stops without a
// word (it counted the attempt), and nothing reaches the library.
TEST_F(EditorPhotoIntakeGLTest, SaveImageStopsSilentlyWhileGLCallsAreForbidden)
{
    launch();
    loadPhoto();
    AnalyticsCapture analytics(folder.path());
    controller->editSession()->setHasUnsavedChanges(true);
    auto menu = StandingMenuManager::make();
    intake()->saveToAssetLibraryActionBlock()(menu);
    ASSERT_TRUE(runUntil([&] { return menu->dismissals == 1; }));
    EXPECT_EQ(hudText(), "Saving image");
    EXPECT_EQ(analytics.events(), (std::vector<std::string> { "saveImageToCameraRoll" }));
    OpenGLUtils::setOpenGLCallsProhibited(true);
    loop.advance(0.05);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    loop.advance(3);
    EXPECT_FALSE(shownAlert());
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
    EXPECT_TRUE(PHAsset::fetchAllAssetsInLibrary(*PHPhotoLibrary::sharedPhotoLibrary()).empty());
}

// A save the photo library refuses ends in an alert that says so with the library's reason; the
// session keeps its unsaved changes.
TEST_F(EditorPhotoIntakeGLTest, SaveImageThatTheLibraryRefusesSaysWhyInAnAlert)
{
    launch();
    loadPhoto();
    // A file where the library's folder goes: nothing can be added to it.
    std::filesystem::remove_all(folder.path() / "Library");
    writeTextFile(folder.path() / "Library", "not a folder");
    controller->editSession()->setHasUnsavedChanges(true);
    platform::SystemLogCapture log;
    auto menu = StandingMenuManager::make();
    intake()->saveToAssetLibraryActionBlock()(menu);
    ASSERT_TRUE(runUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_TRUE(shownAlert()->message().starts_with("Unable to save photos: ")) << shownAlert()->message();
    EXPECT_GT(shownAlert()->message().size(), std::string("Unable to save photos: ").size()) << "the reason follows";
    EXPECT_TRUE(log.contains("the image could not be saved to the photo library: "));
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
}

TEST_F(EditorPhotoIntakeGLTest, SaveImageWithoutPermissionShowsThePermissionPageInstead)
{
    launch();
    loadPhoto();
    for (const auto status : { PHAuthorizationStatus::Denied, PHAuthorizationStatus::Restricted }) {
        PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel::AddOnly, status);
        auto menu = StandingMenuManager::make();
        intake()->saveToAssetLibraryActionBlock()(menu);
        loop.runUntilIdle();
        EXPECT_EQ(menu->dismissals, 0);
        ASSERT_EQ(menu->viewControllers().size(), 2u);
        EXPECT_TRUE(std::dynamic_pointer_cast<ErrorViewController>(menu->viewControllers().back()));
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    }
    loop.advance(1);
    EXPECT_TRUE(PHAsset::fetchAllAssetsInLibrary(*PHPhotoLibrary::sharedPhotoLibrary()).empty());
}

// ---- A download seen on the screen ---------------------------------------------------------------

// A throttled download from a local server: the ring fills while it runs, then the photo is on
// the screen. Both moments are written as PNGs beside the test program.
TEST_F(EditorPhotoIntakeGLTest, ADownloadShowsTheProgressRingThenThePhoto)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_TRUE(TestCertificateAuthority::shared().ready());
    const HTTPClientSettings previous = HTTPClient::shared().settings();
    HTTPClientSettings settings = previous;
    settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
    HTTPClient::shared().setSettings(settings);

    ASSERT_TRUE(writeTestJPEG(folder / "download.jpg", 600, 400, quadrantTestPicture(600, 400)));
    const std::vector<uint8_t> photo = readFileBytes(folder / "download.jpg");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LocalHTTPServer server(
        [&](const LocalHTTPRequest&) {
            LocalHTTPReply reply;
            reply.headers = { { "Content-Type", "image/jpeg" } };
            reply.body = std::string(photo.begin(), photo.end());
            // A third, then the rest once the test has looked.
            reply.dripBytes = photo.size() / 3 + 1;
            reply.beforeDripPiece = [released](size_t piece) {
                return piece == 0 || released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            };
            return reply;
        },
        TestCertificateAuthority::shared().serverCertificate(), TestCertificateAuthority::shared().serverKey());
    ASSERT_TRUE(server.isRunning());

    launch();
    intake()->selectedPhotoAtURL(server.url("/photo.jpg"));
    auto hud = controller->hudManager();
    ASSERT_TRUE(runUntil([&] { return hud->progressHUD() && hud->progressHUD()->progress() > 0.3f; }));
    EXPECT_EQ(hudText(), "Downloading");
    // The overlay's fade-in ends.
    loop.advance(0.5);
    screenshot("download-in-progress.png");

    release.set_value();
    ASSERT_TRUE(runUntil([&] { return controller->editSession()->isReadyForDrawing() && !hud->isHUDBeingDisplayed(); }));
    EXPECT_EQ(controller->editSession()->fullResolutionOutputSize().width, 600);
    EXPECT_EQ(controller->editSession()->fullResolutionOutputSize().height, 400);
    canvas().drawView();
    screenshot("download-done.png");
    EXPECT_FALSE(shownAlert());
    HTTPClient::shared().setSettings(previous);
}

} // namespace
