/*
 * Exercises the iPad Dropbox upload page inside the popover menu, using a scripted uploader, a
 * fixed header, a test picture and folder listings that the test answers by hand. Listing requests
 * queue in arrival order; answerListing completes the oldest one and settles the loop, so each
 * test chooses when answers arrive and in what order. Tests type into the caption field and tap
 * the page's rows and buttons. They then read back the proposed name, the known filenames, the
 * field colour, any alert shown, the HUD text and the uploads the uploader recorded. The folder
 * selector pages pushed from the upload page are driven the same way.
 */
#include "../Toolkit/MenuFixture.h"

#include "AlertManager.h"
#include "DBFolderListing.h"
#include "DBFolderSelectorController.h"
#include "DBUploadViewController_ipad.h"
#include "DBUploader.h"
#include "HUDManager.h"
#include "Image.h"
#include "LoginHeaderDataSource.h"
#include "LoginHeaderView.h"
#include "MenuTableController.h"
#include "OnlineServicesTestSupport.h"
#include "OpenGLUtils.h"
#include "ProgressOverlayView.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "UIAlertController.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "UIViewRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

using namespace platform;
using namespace tavric::test;

namespace {

// The account side as the test scripts it: a folder, the uploads asked for, whether they start,
// and the names uploaded during this run.
class ScriptedUploader final : public DBUploader {
public:
    std::string uploadFolderPath() const override { return folder; }
    // The change is announced around the assignment so that observers of uploadFolderPath react;
    // the tests see a new listing request after each call.
    void setUploadFolderPath(const std::string& path) override
    {
        willChangeValueForKey("uploadFolderPath");
        folder = path;
        didChangeValueForKey("uploadFolderPath");
    }
    std::string uploadFileExtension() const override { return extension; }
    void setUploadFileExtension(const std::string& value) override { extension = value; }
    bool answersUploadImage() const override { return true; }
    // Records every request with its overwrite flag and whether an image came with it, and returns
    // starts so a test can make an upload fail to start.
    bool uploadImage_destination_overwrite(const std::shared_ptr<Image>& image, const std::string& destination, bool overwrite) override
    {
        uploads.push_back({ destination, overwrite, image != nullptr });
        return starts;
    }
    bool answersRecentFilenames() const override { return true; }
    std::vector<std::string> recentFilenamesForUploadFolderPath() override { return recent; }

    struct Upload {
        std::string destination;
        bool overwrite;
        bool withImage;
    };
    // The default folder and extension that the proposal and destination cases below are built on.
    std::string folder = "/Photos/Tavric";
    std::string extension = "jpg";
    bool starts = true;
    std::vector<std::string> recent;
    std::vector<Upload> uploads;
};

class NamedHeaderSource final : public LoginHeaderDataSource {
public:
    void fetchUserData() override { }
    bool usesProfilePic() override { return false; }
    std::string userName() const override { return "Jane Tester"; }
    std::shared_ptr<UIImage> userThumbnail() const override { return nullptr; }
};

// Writes a PNG only when TAVRIC_SCREENSHOT_DIR is set; otherwise it does nothing.
void screenshot(UIView& view, const std::string& name)
{
    if (const char* folder = std::getenv("TAVRIC_SCREENSHOT_DIR"))
        UIViewRenderer::renderToPNG(view, std::string(folder) + "/" + name + ".png", 2);
}

class DBUploadScreenTest : public MenuTest {
protected:
    // Alerts go through the fixture's modal manager, so a shown alert becomes its top modal
    // controller. The lister only queues each path and completion, and a test answers them later.
    void SetUp() override
    {
        MenuTest::SetUp();
        hud = HUDManager::initWithMainViewController(base);
        AlertManager::sharedAlertManager().setModalManager(modal);
        DBFolderListing::setListerForTesting([this](const std::string& path, DBFolderListing::Completion completion) {
            listings.push_back({ path, std::move(completion) });
        });
    }
    // The lister is cleared first so nothing more is queued, and the OpenGL prohibition is lifted
    // because one test sets it. The alert manager is detached before the presented controllers are
    // dismissed.
    void TearDown() override
    {
        DBFolderListing::setListerForTesting(nullptr);
        listings.clear();
        page.reset();
        OpenGLUtils::setOpenGLCallsProhibited(false);
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        modal->dismissAllPresented();
        MenuTest::TearDown();
    }

    // The menu's root page with one row that pushes the upload page.
    void showUploadPage()
    {
        // The menu's root is built only when the menu is presented; its single row pushes the
        // upload page.
        manager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
            loadButton, modal, [this]() -> std::shared_ptr<UIViewController> {
                auto root = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
                root->setMenuArray({ MenuSection::menuSectionWithItems({ MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock(
                    "Upload to Dropbox", true, [this](const std::shared_ptr<MenuManager>& by) {
                        by->pushUsingBlock([this]() -> std::shared_ptr<UIViewController> {
                            // The upload page is created when the row is tapped and stored in
                            // page, which is how the tests reach it.
                            page = DBUploadViewController_ipad::initWithLoginHeader_hudManager_uploader(
                                LoginHeaderView::initWithDataSource_logoutButtonCallback(header, nullptr), hud, uploader);
                            page->setImageCompositor(picture);
                            page->setTitle("Upload to Dropbox");
                            return page;
                        });
                    }) }) });
                return root;
            });
        ASSERT_NE(manager, nullptr);
        manager->presentManagedNavigationControllerWithCompletion(nullptr);
        settle();
        tapRow(*topPage(), 0, 0);
        settle();
        ASSERT_TRUE(page);
    }

    // Answers the oldest pending listing; nothing: it failed.
    std::string answerListing(std::optional<DBFolderListing::Contents> contents)
    {
        EXPECT_FALSE(listings.empty());
        if (listings.empty())
            return {};
        // The request is moved out and popped before its completion runs, so a listing requested
        // from inside the completion queues behind the others.
        auto [path, completion] = std::move(listings.front());
        listings.pop_front();
        completion(std::move(contents));
        settle();
        return path;
    }
    // Builds the listing contents from file names first, then folder paths.
    static DBFolderListing::Contents files(std::vector<std::string> names, std::vector<std::string> folders = {})
    {
        return DBFolderListing::Contents { std::move(names), std::move(folders) };
    }

    UITextView& field() { return *page->captionTextView(); }
    // Clears the field one deleteBackward at a time and then inserts the text, as a keyboard
    // would, so the page sees each edit.
    void typeName(const std::string& text)
    {
        ASSERT_TRUE(field().becomeFirstResponder());
        while (!field().text().empty())
            field().deleteBackward();
        field().insertText(text);
    }
    // The field off screen (a page above it, or the menu closed): its text and the change as
    // typing reports it.
    void enterName(const std::string& text)
    {
        field().setText(text);
        // The field is not being typed into, so the change is reported to the page by hand.
        page->textViewDidChange(field());
    }
    bool fieldIsRed() { return UIColor::isEqual(field().textColor(), UIColor::redColor()); }
    std::shared_ptr<UIAlertController> shownAlert()
    {
        // Half a second lets a pending alert finish presenting before the top modal controller is
        // read.
        loop.advance(0.5);
        return std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController());
    }
    void dismissAlert()
    {
        modal->dismissAllPresented();
        loop.advance(1);
    }
    std::optional<std::string> hudText() const
    {
        // Returns std::nullopt when no progress overlay is on the HUD's view, otherwise its label.
        auto overlay = ProgressOverlayView::HUDForView(*hud->displayView());
        return overlay ? std::optional<std::string>(overlay->labelText()) : std::nullopt;
    }
    std::shared_ptr<UIViewController> top() const { return manager->navigationController()->topViewController(); }
    std::string folderRowText()
    {
        // Gives "(no row)" when the folder row has no cell.
        auto cell = page->buttonTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0));
        return cell ? cell->textLabel()->text() : std::string("(no row)");
    }

    std::shared_ptr<HUDManager> hud;
    std::shared_ptr<ScriptedUploader> uploader = std::make_shared<ScriptedUploader>();
    std::shared_ptr<NamedHeaderSource> header = std::make_shared<NamedHeaderSource>();
    std::shared_ptr<UploadedPictureSource> picture = std::make_shared<UploadedPictureSource>();
    std::shared_ptr<DBUploadViewController_ipad> page;
    std::deque<std::pair<std::string, DBFolderListing::Completion>> listings;
};

} // namespace

TEST_F(DBUploadScreenTest, TheProposalSkipsTakenNamesAndAnExistingTypedNameAsksBeforeOverwriting)
{
    // A recent upload counts as taken even though the listing does not contain it.
    uploader->recent = { "Tavric003.jpg" };
    showUploadPage();
    // Before any listing arrives, the proposal is the base name with no number.
    EXPECT_EQ(page->proposedFilename(), "Tavric.jpg");
    EXPECT_EQ(page->nibHeight() - 44, page->popoverHeight());
    // The known names keep only files ending in ".jpg" exactly, plus recent uploads: notes.txt and
    // Tavric004.JPG are dropped, Tavric003.jpg comes from recent, and the first free number, 004,
    // goes into the field.
    EXPECT_EQ(answerListing(files({ "Tavric001.jpg", "notes.txt", "Tavric002.jpg", "Tavric004.JPG" }, { "/Photos/Tavric/Old" })),
              "/Photos/Tavric");
    EXPECT_EQ(page->filenames(), (std::vector<std::string> { "Tavric001.jpg", "Tavric002.jpg", "Tavric003.jpg" }));
    EXPECT_EQ(field().text(), "Tavric004.jpg");
    EXPECT_FALSE(fieldIsRed());
    window->layoutIfNeeded();
    screenshot(*manager->navigationController()->view(), "dropbox-upload-proposal");

    // Tapping in forgets the proposal; leaving the field empty brings it back.
    ASSERT_TRUE(field().becomeFirstResponder());
    EXPECT_EQ(field().text(), "");
    EXPECT_EQ(page->proposedFilename(), std::nullopt);
    field().resignFirstResponder();
    EXPECT_EQ(field().text(), "Tavric004.jpg");

    struct Case {
        const char* typed;
        bool red;
    };
    // The field turns red for a taken name, typed with or without the extension, and for a refused
    // name; "Tavric001.JPG" stays black because case counts.
    const Case cases[] = { { "Tavric002", true }, { "Tavric002.jpg", true }, { "Tavric003", true }, { "Tavric004", false },
                           { "Tavric001.JPG", false }, { "../Tavric001", true }, { "..", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        typeName(c.typed);
        EXPECT_EQ(fieldIsRed(), c.red);
    }
    typeName("Tavric002");
    window->layoutIfNeeded();
    screenshot(*manager->navigationController()->view(), "dropbox-upload-existing-name");

    // A listing that comes later does not replace the typed name.
    uploader->setUploadFolderPath("/Photos/Tavric");
    answerListing(files({ "Tavric001.jpg", "Tavric002.jpg" }));
    EXPECT_EQ(field().text(), "Tavric002");

    // The typed name is taken, so the upload asks first, and Cancel uploads nothing.
    page->uploadButtonTapped();
    settle();
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "File Exists");
    EXPECT_EQ(alert->message(), "A file with this name already exists. Are you sure you want to overwrite?");
    ASSERT_TRUE(alert->tapButtonForTesting("Cancel"));
    loop.advance(1);
    EXPECT_TRUE(uploader->uploads.empty());

    // The menu has closed and the page is gone from it; the alert still uploads through it.
    page->uploadImage();
    alert = shownAlert();
    ASSERT_TRUE(alert);
    std::weak_ptr<DBUploadViewController_ipad> weakPage = page;
    page.reset();
    ASSERT_TRUE(alert->tapButtonForTesting("Overwrite"));
    loop.advance(1);
    ASSERT_EQ(uploader->uploads.size(), 1u);
    EXPECT_EQ(uploader->uploads[0].destination, "/Photos/Tavric/Tavric002.jpg");
    EXPECT_TRUE(uploader->uploads[0].overwrite);
    EXPECT_TRUE(uploader->uploads[0].withImage);
    EXPECT_EQ(hudText(), "Uploading");
}

TEST_F(DBUploadScreenTest, AnUploadShowsItsProgressOnlyWhenItStartedAndARefusedNameUploadsNothing)
{
    struct Case {
        const char* name;
        std::string typed;
        bool starts;
        bool glAllowed;
        std::optional<std::string> destination;
        std::optional<std::string> overlay;
        std::string alertTitle;
    };
    const std::string syncFailed = "We couldn't sync the file with your Dropbox folder. This could be your internet connection or a "
                                   "problem with your Dropbox account. Please try again later.";
    // After a failed listing there are no known names, so the proposal is Tavric001.jpg. An upload
    // that does not start shows an Error alert and no HUD. With OpenGL calls forbidden, nothing is
    // uploaded and no alert appears. A refused name shows Invalid File Name.
    const Case cases[] = {
        { "the proposal", "", true, true, "/Photos/Tavric/Tavric001.jpg", "Uploading", "" },
        { "a typed name", "Boats", true, true, "/Photos/Tavric/Boats.jpg", "Uploading", "" },
        { "a typed jpeg name", "Boats.jpeg", true, true, "/Photos/Tavric/Boats.jpeg.jpg", "Uploading", "" },
        { "an upload that does not start", "Boats", false, true, "/Photos/Tavric/Boats.jpg", std::nullopt, "Error" },
        { "GL calls forbidden", "Boats", true, false, std::nullopt, std::nullopt, "" },
        { "a parent folder", "../Boats", true, true, std::nullopt, std::nullopt, "Invalid File Name" },
        { "a subfolder", "a/b.jpg", true, true, std::nullopt, std::nullopt, "Invalid File Name" },
        { "a backslash", "a\\b", true, true, std::nullopt, std::nullopt, "Invalid File Name" },
        { "a control character", "a\x01", true, true, std::nullopt, std::nullopt, "Invalid File Name" },
        { "the parent", "..", true, true, std::nullopt, std::nullopt, "Invalid File Name" },
        { "too long", std::string(300, 'x'), true, true, std::nullopt, std::nullopt, "Invalid File Name" },
    };
    showUploadPage();
    // A failed listing leaves an empty list of names rather than std::nullopt.
    answerListing(std::nullopt);
    EXPECT_EQ(page->filenames(), std::vector<std::string> {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uploader->uploads.clear();
        uploader->starts = c.starts;
        OpenGLUtils::setOpenGLCallsProhibited(!c.glAllowed);
        // The first upload closes the menu: the name is set as typing would leave it.
        enterName(c.typed);
        page->uploadImage();
        if (c.destination) {
            ASSERT_EQ(uploader->uploads.size(), 1u);
            EXPECT_EQ(uploader->uploads[0].destination, *c.destination);
            EXPECT_FALSE(uploader->uploads[0].overwrite);
        } else {
            EXPECT_TRUE(uploader->uploads.empty());
        }
        EXPECT_EQ(hudText(), c.overlay);
        auto alert = shownAlert();
        EXPECT_EQ(alert ? alert->title() : std::string(), c.alertTitle);
        if (alert && c.alertTitle == "Error") {
            EXPECT_EQ(alert->message(), syncFailed);
        }
        if (alert && c.alertTitle == "Invalid File Name") {
            EXPECT_FALSE(alert->message().empty());
        }
        // Each case dismisses its alert and HUD so the next case starts with neither.
        dismissAlert();
        hud->dismissHUD();
        loop.advance(1);
    }
}

TEST_F(DBUploadScreenTest, ReturnEndsEditingWithoutALineBreak)
{
    showUploadPage();
    answerListing(files({}));
    typeName("Boats");
    ASSERT_TRUE(field().isFirstResponder());
    // Return ends editing instead of adding a line break, and the typed name still counts as
    // entered.
    field().insertText("\n");
    EXPECT_EQ(field().text(), "Boats");
    EXPECT_FALSE(field().isFirstResponder());
    EXPECT_TRUE(page->userHasEnteredText());
}

TEST_F(DBUploadScreenTest, TheFolderSelectorShowsCheckedSubfoldersAndChoosingOneListsItForTheUploadPage)
{
    showUploadPage();
    answerListing(files({ "Tavric001.jpg" }));
    // The folder row shows the uploader's folder without its leading slash.
    EXPECT_EQ(folderRowText(), "Photos/Tavric");

    // The row pushes the selector at the root, which asks for a listing of the empty path.
    page->tableView_didSelectRowAtIndexPath(*page->buttonTableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    settle();
    auto root = std::dynamic_pointer_cast<DBFolderSelectorController>(top());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->title(), "Dropbox root");
    EXPECT_EQ(root->infoLabel()->text(), "Loading");
    // Only acceptable subfolder paths are shown, sorted ignoring case; "/apples/" is dropped for
    // its trailing slash.
    EXPECT_EQ(answerListing(files({ "a.jpg" }, { "/zebra", "relative", "/x//y", "/b/../c", "/Archive", "/.", "/apples/" })), "");
    EXPECT_EQ(root->subdirectories(), (std::vector<std::string> { "/Archive", "/zebra" }));
    EXPECT_TRUE(root->infoLabel()->isHidden());
    window->layoutIfNeeded();
    screenshot(*manager->navigationController()->view(), "dropbox-folder-selector");

    // Row 0 is "/Archive", whose page is pushed; the root page's back button reads "Root".
    root->tableView_didSelectRowAtIndexPath(*root->qmTableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    settle();
    auto archive = std::dynamic_pointer_cast<DBFolderSelectorController>(top());
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->title(), "Archive");
    EXPECT_EQ(root->navigationItem()->backBarButtonItem()->title(), "Root");
    // A failed listing of the subfolder shows "No subfolders".
    EXPECT_EQ(answerListing(std::nullopt), "/Archive");
    EXPECT_EQ(archive->infoLabel()->text(), "No subfolders");
    EXPECT_FALSE(archive->infoLabel()->isHidden());
    window->layoutIfNeeded();
    screenshot(*manager->navigationController()->view(), "dropbox-folder-selector-empty");

    // A typed name is kept through a folder change; the new folder's names count for it.
    enterName("Tavric001");
    // Choosing a folder sets it on the uploader and pops back to the upload page. Its names are
    // unknown until the new listing answers, and the row shows the last component.
    archive->chooseButtonTapped();
    settle();
    EXPECT_EQ(uploader->folder, "/Archive");
    EXPECT_EQ(top(), page);
    EXPECT_EQ(page->filenames(), std::nullopt);
    EXPECT_EQ(folderRowText(), "Archive");
    // The typed name stays even though it is now taken in the new folder.
    EXPECT_EQ(answerListing(files({ "Tavric001.jpg" })), "/Archive");
    EXPECT_EQ(field().text(), "Tavric001");

    // The root is "/" for the uploader and named on the row.
    page->tableView_didSelectRowAtIndexPath(*page->buttonTableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    settle();
    root = std::dynamic_pointer_cast<DBFolderSelectorController>(top());
    ASSERT_TRUE(root);
    root->chooseButtonTapped();
    settle();
    // Choosing the root stores "/" on the uploader but shows "Dropbox root folder" on the row.
    EXPECT_EQ(uploader->folder, "/");
    EXPECT_EQ(folderRowText(), "Dropbox root folder");
    // The root is listed as "" both by the selector and by the upload page.
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings.front().first, "");
    EXPECT_EQ(listings.back().first, "");
}

TEST_F(DBUploadScreenTest, OnlyTheNewestListingFillsInTheNames)
{
    showUploadPage();
    // A second folder request while the first is still pending leaves two listings queued.
    uploader->setUploadFolderPath("/Other");
    ASSERT_EQ(listings.size(), 2u);
    // The first folder's answer comes last but one: it is dropped.
    answerListing(files({ "Tavric001.jpg" }));
    EXPECT_EQ(page->filenames(), std::nullopt);
    answerListing(files({ "Tavric002.jpg" }));
    EXPECT_EQ(page->filenames(), std::vector<std::string> { "Tavric002.jpg" });
    // From the newest names the first free number is 001, so the field is filled with it.
    EXPECT_EQ(field().text(), "Tavric001.jpg");
}
