#include "EditorTestSupport.h"

#include "FileURL.h"
#include "HUDManager.h"
#include "ImageDecoder.h"
#include "MenuItem.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "ModalManager.h"
#include "PopoverMenuManager.h"
#include "UIAlertController.h"
#include "UIDocumentInteractionController.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace tavric::test {
namespace {

namespace fs = std::filesystem;

class EditorOpenInGLTest : public EditorAppTest {
protected:
    void SetUp() override
    {
        EditorAppTest::SetUp();
        // The real private temporary folder, made by the program inside the test's folder.
        setTemporaryDirectoryForTesting("");
        setTemporaryDirectoryRootForTesting((folder.path() / "tmp-root").string());
        UIDocumentInteractionController::setApplicationChooser([this](const std::string& url) {
            offeredURLs.push_back(url);
            return someProgram;
        });
        launch();
        controller->dismissPopovers();
    }
    void TearDown() override
    {
        UIDocumentInteractionController::setApplicationChooser(nullptr);
        EditorAppTest::TearDown();
    }

    // Taps "Open image in..." in a freshly opened Save/Share menu.
    std::shared_ptr<PopoverMenuManager> tapOpenIn()
    {
        controller->saveShareButtonTapped();
        auto menu = controller->saveShareMenuManager();
        auto root = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front());
        for (const auto& section : root->menuArray()) {
            for (const auto& item : section->menuItems()) {
                if (item->title() == "Open image in...") {
                    EXPECT_FALSE(item->disabled());
                    item->actionBlock()(menu);
                    return menu;
                }
            }
        }
        ADD_FAILURE() << "no Open-in row";
        return menu;
    }
    fs::path exportPath() const { return fs::path(NSTemporaryDirectory()) / "Tavric.jpg"; }
    std::shared_ptr<UIAlertController> shownAlert() const
    {
        return std::dynamic_pointer_cast<UIAlertController>(controller->modalManager()->topModalViewController());
    }

    bool someProgram = true;
    std::vector<std::string> offeredURLs;
};

// The overlay shows and the menu closes first; 0.05 s after the popover starts closing the
// full-resolution picture is written as a JPEG into the private (0700) temporary folder, replacing
// an earlier export atomically, and the Open-in menu opens on it. The unsaved flag stays set, and
// the start-up clean-up leaves the file.
TEST_F(EditorOpenInGLTest, TheExportIsWrittenPrivatelyAfterTheMenuClosesAndOffered)
{
    loadPhoto();
    controller->editSession()->setHasUnsavedChanges(true);
    const fs::path path = exportPath();
    const std::string earlier = "an earlier export";
    ASSERT_TRUE(NSFileManager::defaultManager().writeDataAtomically(Data(earlier.begin(), earlier.end()), path.string()));

    auto menu = tapOpenIn();
    EXPECT_TRUE(controller->hudManager()->isHUDBeingDisplayed());
    loop.advance(0.04);
    EXPECT_TRUE(offeredURLs.empty()) << "nothing before the menu's completion";
    EXPECT_EQ(fs::file_size(path), earlier.size());
    loop.advance(0.5);
    EXPECT_FALSE(menu->isPopoverVisible());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());

    ASSERT_EQ(offeredURLs, std::vector<std::string> { fileURLWithPath(path.string()) });
    ASSERT_TRUE(controller->documentController());
    EXPECT_EQ(controller->documentController(), controller->modalManager()->docController());
    EXPECT_TRUE(controller->documentController()->isMenuVisible());
    EXPECT_EQ(controller->documentController()->menuTitle(), "Open image in...") << "titled as the other menus are";
    // The file is written while the menu shows.
    ASSERT_TRUE(runUntil([&] { return !controller->documentController()->isFilePending(); }));
    EXPECT_TRUE(controller->documentController()->isMenuVisible());
    EXPECT_FALSE(shownAlert());
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());

    auto decoded = ImageDecoder::imageWithContentsOfFile(path.string());
    ASSERT_TRUE(decoded);
    const QMSize full = controller->editSession()->fullResolutionOutputSize();
    EXPECT_EQ(decoded->pixelWidth(), full.width);
    EXPECT_EQ(decoded->pixelHeight(), full.height);

    struct stat file {}, parent {};
    ASSERT_EQ(::lstat(path.c_str(), &file), 0);
    ASSERT_EQ(::lstat(path.parent_path().c_str(), &parent), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 077, 0u) << "only the user reads it";
    EXPECT_TRUE(S_ISDIR(parent.st_mode));
    EXPECT_EQ(parent.st_mode & 0777, 0700u);
    EXPECT_EQ(parent.st_uid, ::geteuid());
    EXPECT_NE(path.parent_path(), fs::path("/tmp"));
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        EXPECT_FALSE(entry.path().filename() != "Tavric.jpg" && entry.path().filename().string().find("Tavric.jpg") != std::string::npos)
            << "a temporary file left behind: " << entry.path();

    std::ofstream(path.parent_path() / "tiledComposite.jpg") << "left over";
    controller->cleanupTmpDir();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.parent_path() / "tiledComposite.jpg")) << "the clean-up did run";

    // The next export replaces the kept document.
    const auto first = controller->documentController();
    tapOpenIn();
    loop.advance(0.5);
    EXPECT_NE(controller->documentController(), first);
    EXPECT_EQ(offeredURLs.size(), 2u);
    ASSERT_TRUE(runUntil([&] { return !controller->documentController()->isFilePending(); }));
}

// No program takes the file: the alert, no menu; the file stays.
TEST_F(EditorOpenInGLTest, NoProgramShowsTheAlertAndKeepsTheFile)
{
    loadPhoto();
    someProgram = false;
    tapOpenIn();
    loop.advance(0.5);
    ASSERT_EQ(offeredURLs.size(), 1u);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "None of your installed apps can receive images directly from another app.");
    EXPECT_FALSE(controller->documentController()->isMenuVisible());
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    ASSERT_TRUE(runUntil([&] { return !controller->documentController()->isFilePending(); }));
    EXPECT_TRUE(fs::exists(exportPath()));
    EXPECT_EQ(shownAlert(), alert) << "no second alert for the file no program was offered";
}

// When the picture cannot be made, the error alert shows and no menu opens. The menu opens while
// the file is written; when the file cannot be written, the menu closes and the alert shows. No
// program is handed a file that is missing or an earlier export's (DesktopOpenInTest holds back
// a program picked meanwhile).
TEST_F(EditorOpenInGLTest, AFailedRenderOrWriteShowsTheErrorAndNoMenu)
{
    struct Case {
        const char* what;
        bool photo;
        bool folderInTheWay;
    };
    for (const Case& c : { Case { "no picture to render", false, false }, Case { "a folder in the file's place", true, true } }) {
        SCOPED_TRACE(c.what);
        offeredURLs.clear();
        if (c.photo)
            loadPhoto();
        if (c.folderInTheWay) {
            fs::create_directories(exportPath() / "inside");
        }
        controller->openImageInWithMenuManager(nullptr);
        loop.advance(0.5);
        ASSERT_TRUE(runUntil([&] { return shownAlert() != nullptr; }));
        EXPECT_EQ(offeredURLs.size(), c.folderInTheWay ? 1u : 0u);
        EXPECT_EQ(controller->documentController() != nullptr, c.folderInTheWay);
        if (const auto& document = controller->documentController()) {
            EXPECT_FALSE(document->isMenuVisible());
            EXPECT_FALSE(document->isFilePending());
        }
        EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
        EXPECT_EQ(shownAlert()->message(), "Unable to prepare the image for another app.");
        controller->modalManager()->dismissAllPresented();
        loop.advance(0.5);
    }
}

// The application resigns active while "Preparing image" shows: the overlay goes and nothing is
// exported.
TEST_F(EditorOpenInGLTest, GLCallsForbiddenWhilePreparingExportNothing)
{
    loadPhoto();
    tapOpenIn();
    OpenGLUtils::setOpenGLCallsProhibited(true);
    loop.advance(0.5);
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_FALSE(controller->hudManager()->isHUDBeingDisplayed());
    EXPECT_TRUE(offeredURLs.empty());
    EXPECT_FALSE(fs::exists(exportPath()));
    EXPECT_FALSE(shownAlert());
}

} // namespace
} // namespace tavric::test
