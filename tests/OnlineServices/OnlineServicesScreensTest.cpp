/*
 * Screen tests for the online-service menus: the permission page that starts a login, the header
 * that shows who is signed in, the Flickr upload page and its visibility choice. The fixture
 * extends the menu fixture. It moves user defaults and the cache into a test folder and installs
 * an in-memory shared keychain. Each test builds a one-row menu with showMenuWithAction, taps that
 * row, settles, and inspects whichever controller is on top of the navigation stack.
 * FakeHeaderSource and RecordingUploader let the header and upload pages run without a service.
 * Screenshots are written only when the TAVRIC_SCREENSHOT_DIR environment variable is set.
 */
#include "../Toolkit/MenuFixture.h"

#include "DropboxManager.h"
#include "FlickrManager.h"
#include "FlickrPrivacySetting.h"
#include "FlickrPrivacySettingsController.h"
#include "FlickrSelectionController.h"
#include "FlickrUploadViewController_ipad.h"
#include "Keychain.h"
#include "LoginConfirmationViewController.h"
#include "LoginHeaderDataSource.h"
#include "LoginHeaderView.h"
#include "MenuTableController.h"
#include "NSLocale.h"
#include "NSUserDefaults.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "ScriptedDropboxClient.h"
#include "TestSupport.h"
#include "UIButton.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UITableView.h"
#include "UIViewRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;
using namespace tavric::test;

namespace {

// A data source whose name and picture the test sets.
class FakeHeaderSource final : public LoginHeaderDataSource {
public:
    // The constructor argument decides what usesProfilePic answers. The other fields are public,
    // so a test can set them directly; set that way, they notify nobody.
    explicit FakeHeaderSource(bool profilePic) : m_profilePic(profilePic) { }
    void fetchUserData() override { ++fetches; }
    bool usesProfilePic() override { return m_profilePic; }
    bool answersSuppressLogoutButton() const override { return answersSuppress; }
    bool suppressLogoutButton() override { return suppress; }
    std::string userName() const override { return name; }
    std::shared_ptr<UIImage> userThumbnail() const override { return thumbnail; }
    // The will/did change pair lets an observing header update at once. Assigning name directly,
    // as ALongLogoutShrinksOutsideEnglish does, sends no notification.
    void setName(std::string value)
    {
        willChangeValueForKey("userName");
        name = std::move(value);
        didChangeValueForKey("userName");
    }
    void setThumbnail(std::shared_ptr<UIImage> value)
    {
        willChangeValueForKey("userThumbnail");
        thumbnail = std::move(value);
        didChangeValueForKey("userThumbnail");
    }

    bool m_profilePic;
    bool answersSuppress = false;
    bool suppress = false;
    int fetches = 0;
    std::string name;
    std::shared_ptr<UIImage> thumbnail;
};

// Records the uploads the page asks for.
class RecordingUploader final : public FlickrUploader {
public:
    // Stores each requested upload as a title and visibility pair; with no privacy setting the
    // visibility is recorded as -1.
    void uploadImageTitled_privacy(const std::string& title, const std::shared_ptr<FlickrPrivacySetting>& privacy) override
    {
        uploads.emplace_back(title, privacy ? privacy->imageVisibility() : -1);
    }
    std::vector<std::pair<std::string, int32_t>> uploads;
};

// Renders at scale 2 into "<dir>/<name>.png". With the variable unset this does nothing.
void screenshot(UIView& view, const std::string& name)
{
    if (const char* folder = std::getenv("TAVRIC_SCREENSHOT_DIR"))
        UIViewRenderer::renderToPNG(view, std::string(folder) + "/" + name + ".png", 2);
}

class OnlineServicesScreensTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // Defaults and cache both live in the test folder, so nothing a test writes reaches the
        // next one.
        NSUserDefaults::setStandardUserDefaultsPathForTesting((folder / "defaults.plist").string());
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        keychain = std::make_shared<InMemoryKeychain>();
        // Every keychain read in these tests goes to this in-memory store; TearDown clears it
        // again.
        Keychain::setShared(keychain);
    }
    void TearDown() override
    {
        // The Flickr manager is released before the base fixture tears down and before the shared
        // keychain is cleared.
        flickr.reset();
        MenuTest::TearDown();
        Keychain::setShared(nullptr);
        unsetenv("XDG_CACHE_HOME");
    }

    // A menu whose root page is one row running the action.
    void showMenuWithAction(MenuItem::ActionBlock action)
    {
        manager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
            loadButton, modal, [action]() -> std::shared_ptr<UIViewController> {
                auto page = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
                page->setMenuArray({ MenuSection::menuSectionWithItems(
                    { MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock("Flickr", true, action) }) });
                return page;
            });
        ASSERT_NE(manager, nullptr);
        manager->presentManagedNavigationControllerWithCompletion(nullptr);
        settle();
    }
    // Only valid after showMenuWithAction has set manager.
    std::shared_ptr<UIViewController> top() const { return manager->navigationController()->topViewController(); }
    // Only the modal manager is supplied; every other collaborator is null.
    void makeFlickr()
    {
        flickr = FlickrManager::initWithHUDManager_editSession_fullsizeFetcher_modalManager_logoutCompletion(
            nullptr, nullptr, nullptr, nullptr, modal, nullptr);
    }
    // Seeds a token, secret and user name, so a manager made afterwards treats the user as signed
    // in; the header later shows "jane tester".
    void signInStored()
    {
        keychain->setStringForKey("token", FlickrManager::authTokenKey);
        keychain->setStringForKey("secret", FlickrManager::authTokenSecretKey);
        keychain->setStringForKey("jane tester", FlickrManager::userNameKey);
    }
    // Looks up the cell in section 0. The result is null when the table has no cell there or the
    // cell is of another type.
    std::shared_ptr<QMGroupedTableViewCell> cellOf(UITableView& table, uint64_t row) const
    {
        return std::dynamic_pointer_cast<QMGroupedTableViewCell>(table.cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0)));
    }

    TemporaryFolder folder;
    std::shared_ptr<InMemoryKeychain> keychain;
    std::shared_ptr<FlickrManager> flickr;
};

TEST_F(OnlineServicesScreensTest, ThePermissionRowCentresItsLogoAndTextTogether)
{
    // One ordinary button label, one very short label and one long German label, so the centring
    // is checked over several text widths.
    const std::string texts[] = { "Connect to Flickr", "OK", "Verbindung zu diesem Dienst herstellen" };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto page = LoginConfirmationViewController::initWithStyle(UITableViewStyle::Grouped);
        page->setButtonText(text);
        page->setLogoImage(UIImage::imageNamed("flickr_logo"));
        page->view()->setFrame(CGRectMake(0, 0, QMUIAppearance::menuWidth(), 300));
        page->qmTableView()->reloadData();
        page->view()->layoutIfNeeded();
        auto cell = cellOf(*page->qmTableView(), 0);
        ASSERT_TRUE(cell);
        // The distance from the logo's centre to the start of the text must be 38 for every label.
        EXPECT_EQ(cell->textLabelLeftBoundary() - cell->imageCenterX(), 38);
        const double width = QMUIAppearance::sizeForText_font(text, QMUIAppearance::loginConfirmationButtonFont()).width;
        // The left margin is measured from the logo centre less 22, and the right margin from the
        // end of the text to the menu's width.
        const double left = cell->imageCenterX() - 22;
        const double right = QMUIAppearance::menuWidth() - (cell->textLabelLeftBoundary() + width);
        // Centring is only asserted when the text plus 60 fits within the menu width; wider labels
        // are only checked for the fixed gap above.
        if (width + 60 <= QMUIAppearance::menuWidth()) {
            EXPECT_NEAR(left, right, 2.0) << "the pair stands in the middle, to the whole point";
        }
    }
}

TEST_F(OnlineServicesScreensTest, SignedOutTheRowsPushThePermissionPageWhoseButtonStartsTheLogin)
{
    makeFlickr();
    // Browse and upload each get a fresh menu, and both must lead to the same permission page with
    // different header text.
    for (bool upload : { false, true }) {
        SCOPED_TRACE(upload ? "upload" : "browse");
        showMenuWithAction(upload ? flickr->uploadMenuActionBlock() : flickr->browseMenuActionBlock());
        tapRow(*topPage(), 0, 0);
        settle();
        auto page = std::dynamic_pointer_cast<LoginConfirmationViewController>(top());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->headerText(), upload ? "Tavric requires permission\nto upload to your Flickr account."
                                             : "Tavric requires permission\nto access your Flickr photos.");
        EXPECT_EQ(page->footerText(), "You will be taken out of the app for this\nbut will automatically return afterwards.");
        EXPECT_EQ(page->buttonText(), "Connect to Flickr");
        screenshot(*manager->navigationController()->view(), upload ? "permission-upload" : "permission-browse");
        ASSERT_TRUE(page->callback());
        // The button closes the menu and waits for the browser; with no service set up the login
        // cannot start and says so at once.
        page->callback()();
        settle();
        EXPECT_FALSE(manager->menuIsBeingPresented());
        // The menu is dropped and the loop moved on before the next pass builds a new one.
        manager.reset();
        loop.advance(11);
    }
}

// The file-hosting permission page shows its service's mark beside "Grant permission", the pair
// in the middle of the row as on the photo-sharing page.
TEST_F(OnlineServicesScreensTest, TheFileHostingPermissionPageShowsItsLogoWithTheButtonCentred)
{
    auto client = std::make_shared<ScriptedDropboxClient>();
    // An unauthorized client makes the browse row lead to the permission page instead of the file
    // list.
    client->authorized = false;
    auto dropbox = DropboxManager::
        initWithHUDManager_editSession_linkFromViewController_imageAcquisitionManager_modalManager_logoutCompletion(
            nullptr, nullptr, nullptr, nullptr, nullptr, modal, nullptr, client);
    settle();
    showMenuWithAction(dropbox->browseMenuActionBlock());
    tapRow(*topPage(), 0, 0);
    settle();
    auto page = std::dynamic_pointer_cast<LoginConfirmationViewController>(top());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->buttonText(), "Grant permission");
    ASSERT_TRUE(page->logoImage()) << "the bundle holds \"dropbox-logo\"";
    // The logo is 30 × 30, and its frame's horizontal centre must match the centre the cell
    // reports.
    EXPECT_EQ(page->logoImage()->size().width, 30);
    EXPECT_EQ(page->logoImage()->size().height, 30);
    page->view()->layoutIfNeeded();
    auto cell = cellOf(*page->qmTableView(), 0);
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    ASSERT_EQ(cell->imageView()->image(), page->logoImage());
    const CGRect logo = cell->imageView()->frame();
    EXPECT_EQ(logo.origin.x + logo.size.width / 2, cell->imageCenterX());
    const double width = QMUIAppearance::sizeForText_font("Grant permission", QMUIAppearance::loginConfirmationButtonFont()).width;
    const double left = cell->imageCenterX() - 22;
    const double right = QMUIAppearance::menuWidth() - (cell->textLabelLeftBoundary() + width);
    EXPECT_NEAR(left, right, 2.0);
    screenshot(*manager->navigationController()->view(), "permission-file-hosting");
    manager.reset();
    settle();
}

TEST_F(OnlineServicesScreensTest, SignedInTheRowsShowWhoIsSignedInAndTheUploadPage)
{
    // The keychain is filled before the manager is made, so both rows open signed-in pages rather
    // than the permission page.
    signInStored();
    makeFlickr();
    showMenuWithAction(flickr->browseMenuActionBlock());
    tapRow(*topPage(), 0, 0);
    settle();
    EXPECT_EQ(top()->title(), "Flickr");
    auto root = std::dynamic_pointer_cast<FlickrSelectionController>(top());
    ASSERT_TRUE(root) << "the browse root page";
    auto header = std::dynamic_pointer_cast<LoginHeaderView>(root->qmTableView()->tableHeaderView());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->userNameLabel()->text(), "jane tester");
    EXPECT_EQ(header->logoutButton()->titleForState(UIControlStateNormal), "Logout");
    screenshot(*header, "signed-in-header");

    // The browse menu is closed before the upload menu is opened on the same manager field.
    manager.reset();
    loop.advance(2);
    showMenuWithAction(flickr->uploadMenuActionBlock());
    tapRow(*topPage(), 0, 0);
    settle();
    auto upload = std::dynamic_pointer_cast<FlickrUploadViewController_ipad>(top());
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->title(), "Upload to Flickr");
    // Inside the popover the upload page is 44 shorter than
    // UploadViewController_ipad::loadedHeight.
    EXPECT_EQ(upload->heightInPopover(), UploadViewController_ipad::loadedHeight - 44);
    screenshot(*manager->navigationController()->view(), "upload-idle");

    // Logging out from the header leaves the user signed out.
    upload->loginHeaderView()->logoutButtonPressed();
    // After logout the manager no longer counts the user as authorized for activity 1, and the
    // header's name is cleared.
    EXPECT_FALSE(flickr->isAuthorizedForActivity(1));
    EXPECT_EQ(upload->loginHeaderView()->userNameLabel()->text(), "");
}

TEST_F(OnlineServicesScreensTest, AfterSigningInTheReopenedUploadPageShowsItsHeaderBelowTheBar)
{
    // Signing in reopens the menu with the upload page built and pushed before the menu is on
    // screen, as the login's return does, rather than by a tap.
    signInStored();
    makeFlickr();
    showMenuWithAction(flickr->uploadMenuActionBlock());
    // Copies the current stack of page-building blocks and appends the upload page. Presenting the
    // whole stack rebuilds every page before the menu is on screen.
    auto stack = manager->blockStackCopy();
    // The block holds the manager weakly, so a menu kept by the manager does not keep the manager
    // alive; once the manager is gone, the block yields null.
    std::weak_ptr<FlickrManager> weak = flickr;
    stack.push_back([weak]() -> std::shared_ptr<UIViewController> {
        auto self = weak.lock();
        return self ? self->uploadPage() : nullptr;
    });
    manager->presentWithVCBlocks_completion(stack, nullptr);
    settle();
    auto upload = std::dynamic_pointer_cast<FlickrUploadViewController_ipad>(top());
    ASSERT_TRUE(upload);
    const CGFloat bar = manager->navigationController()->navigationBar()->frame().size.height;
    EXPECT_GT(bar, 0);
    // The header's top must be at or below the bar's height, not hidden under the bar.
    EXPECT_GE(upload->loginHeaderView()->frame().origin.y, bar) << "the header sits under the navigation bar";
}

TEST_F(OnlineServicesScreensTest, TheHeaderFollowsItsDataSourceUnlessItShowsAFixedImage)
{
    auto first = UIImage::imageNamed("user_default_50x50");
    auto second = UIImage::imageNamed("flickr_logo");
    // With a profile picture the header may show a processed copy of the thumbnail; with a fixed
    // image it must show the image object itself.
    for (bool profilePic : { true, false }) {
        SCOPED_TRACE(profilePic ? "profile picture" : "fixed image");
        auto source = std::make_shared<FakeHeaderSource>(profilePic);
        source->thumbnail = first;
        int logouts = 0;
        // Making the header fetches the source's data once. The logout callback captures logouts
        // by reference.
        auto header = LoginHeaderView::initWithDataSource_logoutButtonCallback(source, [&] { ++logouts; });
        EXPECT_EQ(source->fetches, 1);
        EXPECT_EQ(header->userNameLabel()->text(), "") << "no name until fetched";
        source->setName("jane");
        EXPECT_EQ(header->userNameLabel()->text(), "jane");
        const auto shown = header->profilePicView()->image();
        if (!profilePic) {
            EXPECT_EQ(shown, first) << "shown as it is";
        }
        source->setThumbnail(second);
        // For a profile picture the test only checks that the shown image changed, since the shown
        // image need not be the thumbnail object.
        if (profilePic)
            EXPECT_NE(header->profilePicView()->image(), shown);
        else
            EXPECT_EQ(header->profilePicView()->image(), first);
        header->logoutButtonPressed();
        EXPECT_EQ(logouts, 1);

        // A source that answers the suppress question, and answers yes, turns the logout button
        // into a no-op.
        source->answersSuppress = true;
        source->suppress = true;
        header->logoutButtonPressed();
        EXPECT_EQ(logouts, 1) << "a suppressed button does nothing";
        // Changing the name after the header is destroyed must not reach the destroyed header.
        header.reset();
        source->setName("after the header went");
    }
}

TEST_F(OnlineServicesScreensTest, ALongLogoutShrinksOutsideEnglish)
{
    auto source = std::make_shared<FakeHeaderSource>(true);
    source->name = "jane tester";
    auto english = LoginHeaderView::initWithDataSource_logoutButtonCallback(source, nullptr);
    EXPECT_FALSE(english->logoutButton()->titleLabel()->adjustsFontSizeToFitWidth());
    // The shrink setting is fixed when the header is built. The language list is therefore set
    // only for the German header and reset right after.
    NSLocale::setPreferredLanguagesForTesting({ "de" });
    auto german = LoginHeaderView::initWithDataSource_logoutButtonCallback(source, nullptr);
    NSLocale::setPreferredLanguagesForTesting({});
    EXPECT_TRUE(german->logoutButton()->titleLabel()->adjustsFontSizeToFitWidth());
    german->logoutButton()->setTitle_forState("Vom Konto abmelden", UIControlStateNormal);
    german->layoutIfNeeded();
    german->logoutButton()->layoutIfNeeded();
    // A long German title, once laid out, must fit inside the button rather than spill past it.
    EXPECT_LE(german->logoutButton()->titleLabel()->frame().size.width, german->logoutButton()->frame().size.width);
    screenshot(*german, "logout-shrunk");
}

TEST_F(OnlineServicesScreensTest, TheTitleShowsItsPlaceholderUntilTypedAndIsSentAsTyped)
{
    auto uploader = std::make_shared<RecordingUploader>();
    auto source = std::make_shared<FakeHeaderSource>(true);
    source->name = "jane tester";
    std::shared_ptr<FlickrUploadViewController_ipad> page;
    // The action pushes a page built with the fake header and the recording uploader, and keeps it
    // in page so the test can reach it.
    showMenuWithAction([&](const std::shared_ptr<MenuManager>& by) {
        by->pushUsingBlock([&]() -> std::shared_ptr<UIViewController> {
            page = FlickrUploadViewController_ipad::initWithLoginHeader_uploader(
                LoginHeaderView::initWithDataSource_logoutButtonCallback(source, nullptr), uploader);
            return page;
        });
    });
    tapRow(*topPage(), 0, 0);
    settle();
    ASSERT_TRUE(page);
    auto caption = page->captionTextView();
    EXPECT_TRUE(page->usingPlaceholderText());
    EXPECT_EQ(caption->text(), "Give this image a title?");
    // While the placeholder is showing, the page reports no caption at all.
    EXPECT_EQ(page->captionText(), std::nullopt);

    struct Case {
        const char* name;
        std::string typed;
        std::string sent;
        bool placeholderAfter;
    };
    // Typing nothing brings the placeholder back and sends an empty title. Typing the
    // placeholder's own words counts as a real title and is sent.
    const Case cases[] = {
        { "nothing typed", "", "", true },
        { "the placeholder typed", "Give this image a title?", "Give this image a title?", false },
        { "a title", "Boats", "Boats", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(caption->becomeFirstResponder());
        // Focusing a caption that shows the placeholder empties it. Text typed earlier is deleted
        // one character at a time, so every case starts from empty.
        if (!page->usingPlaceholderText())
            while (!caption->text().empty())
                caption->deleteBackward();
        EXPECT_EQ(caption->text(), "");
        if (!c.typed.empty())
            caption->insertText(c.typed);
        if (c.name == std::string("a title")) {
            window->layoutIfNeeded();
            screenshot(*manager->navigationController()->view(), "upload-editing");
        }
        caption->resignFirstResponder();
        EXPECT_EQ(page->usingPlaceholderText(), c.placeholderAfter);
        // Every case uploads, and only the newest recorded upload is compared.
        page->uploadImage();
        ASSERT_FALSE(uploader->uploads.empty());
        EXPECT_EQ(uploader->uploads.back().first, c.sent);
    }
}

TEST_F(OnlineServicesScreensTest, ASecondTapOnUploadWhileTheMenuClosesUploadsOnce)
{
    auto uploader = std::make_shared<RecordingUploader>();
    auto source = std::make_shared<FakeHeaderSource>(true);
    std::shared_ptr<FlickrUploadViewController_ipad> page;
    showMenuWithAction([&](const std::shared_ptr<MenuManager>& by) {
        by->pushUsingBlock([&]() -> std::shared_ptr<UIViewController> {
            page = FlickrUploadViewController_ipad::initWithLoginHeader_uploader(
                LoginHeaderView::initWithDataSource_logoutButtonCallback(source, nullptr), uploader);
            return page;
        });
    });
    tapRow(*topPage(), 0, 0);
    settle();
    ASSERT_TRUE(page);
    // The second tap arrives while the menu is closing. The button is already disabled, keeps its
    // title, and only one upload reaches the uploader.
    page->uploadButtonTapped();
    page->uploadButtonTapped();
    EXPECT_FALSE(page->uploadButton()->isEnabled());
    EXPECT_EQ(page->uploadButton()->titleForState(UIControlStateDisabled), "Upload image");
    settle();
    EXPECT_EQ(uploader->uploads.size(), 1u);
}

TEST_F(OnlineServicesScreensTest, TheVisibilityChosenOnItsPageShowsOnTheUploadRowAndIsSent)
{
    auto uploader = std::make_shared<RecordingUploader>();
    auto source = std::make_shared<FakeHeaderSource>(true);
    std::shared_ptr<FlickrUploadViewController_ipad> page;
    showMenuWithAction([&](const std::shared_ptr<MenuManager>& by) {
        by->pushUsingBlock([&]() -> std::shared_ptr<UIViewController> {
            page = FlickrUploadViewController_ipad::initWithLoginHeader_uploader(
                LoginHeaderView::initWithDataSource_logoutButtonCallback(source, nullptr), uploader);
            return page;
        });
    });
    tapRow(*topPage(), 0, 0);
    settle();
    ASSERT_TRUE(page);
    // Before any choice, the visibility row reads "Visible to everyone".
    EXPECT_EQ(cellOf(*page->buttonTableView(), 0)->textLabel()->text(), "Visible to everyone");
    page->tableView_didSelectRowAtIndexPath(*page->buttonTableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    settle();
    auto choice = std::dynamic_pointer_cast<FlickrPrivacySettingsController>(top());
    ASSERT_TRUE(choice);
    // The choice page edits the very setting object the upload page holds, which is how a choice
    // shows up on the upload row after the pop.
    EXPECT_EQ(choice->privacySetting(), page->privacySetting());
    auto& table = *choice->qmTableView();
    // Selecting row 3 leaves an accessory view on that row alone out of the five.
    choice->tableView_willSelectRowAtIndexPath(table, NSIndexPath::indexPathForRow_inSection(3, 0));
    settle();
    for (uint64_t row = 0; row < 5; ++row)
        EXPECT_EQ(cellOf(table, row)->accessoryView() != nullptr, row == 3) << row;
    screenshot(*manager->navigationController()->view(), "visibility-family");
    manager->pop();
    settle();
    EXPECT_EQ(cellOf(*page->buttonTableView(), 0)->textLabel()->text(), "Visible to family");
    page->uploadImage();
    ASSERT_EQ(uploader->uploads.size(), 1u);
    // The upload sends visibility 3, the value chosen on row 3.
    EXPECT_EQ(uploader->uploads[0].second, 3);
}

} // namespace
