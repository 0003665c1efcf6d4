/*
 * Tests the editor's Load and Save/Share menus: which sections and rows they hold, in what order,
 * and when a row is disabled. It also covers where the Load popover sits as its pages change, and
 * what rows do when tapped. Each test starts from a launched editor with no popover open, builds
 * menus through the controller, and moves the test loop forward so animations and deferred work
 * finish. Rows are found and compared by their titles through two helpers. Mail, message and
 * printing availability are overridden per test, and the first two are reset on tear-down.
 */
#include "EditorTestSupport.h"

#include "BrellixFlickrAPIContext.h"
#include "DropboxManager.h"
#include "ScriptedDropboxClient.h"
#include "ExportActionSeam.h"
#include "FlickrManager.h"
#include "IPadSessionSelectionController.h"
#include "MFMailComposeViewController.h"
#include "MFMessageComposeViewController.h"
#include "MenuItem.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "PasteboardSource.h"
#include "PopoverMenuManager.h"
#include "SavedSession.h"
#include "ImageEncoder.h"
#include "SystemLog.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UIPrintInteractionController.h"
#include "UIToolbar.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

namespace tavric::test {
namespace {

using Titles = std::vector<std::vector<std::string>>;

// Turns sections into one list of titles per section, so comparing two Titles checks the number of
// sections and the order of rows in each.
Titles titlesOf(const std::vector<std::shared_ptr<MenuSection>>& sections)
{
    Titles titles;
    for (const auto& section : sections) {
        // The inner list is added before the rows are read, so a section without rows still shows
        // up as an empty list.
        titles.emplace_back();
        for (const auto& item : section->menuItems())
            titles.back().push_back(item->title());
    }
    return titles;
}

// Scans the sections in order and returns the first row with this exact title, or nullptr when
// none matches; tests use the null result to show that a row is absent.
std::shared_ptr<MenuItem> rowTitled(const std::vector<std::shared_ptr<MenuSection>>& sections, const std::string& title)
{
    for (const auto& section : sections) {
        for (const auto& item : section->menuItems()) {
            if (item->title() == title)
                return item;
        }
    }
    return nullptr;
}

class EditorMenusGLTest : public EditorAppTest {
protected:
    // Launching and then closing any popover gives every test the same starting state, with no
    // menu built or shown.
    void SetUp() override
    {
        EditorAppTest::SetUp();
        launch();
        controller->dismissPopovers();
    }
    void TearDown() override
    {
        // Tests override mail and message availability, so both are cleared here before the base
        // tear-down; otherwise the overrides would carry into later tests.
        MFMailComposeViewController::setCanSendMailProvider(nullptr);
        MFMessageComposeViewController::setAvailabilityForTesting(std::nullopt);
        EditorAppTest::TearDown();
    }
    void configureFlickr()
    {
        // The same local dummy URL goes under every Flickr key, which is enough to make the Flickr
        // rows appear, as the service-order test expects.
        auto& defaults = NSUserDefaults::standardUserDefaults();
        for (const char* key : { FlickrManager::APIKeyDefaultsKey, FlickrManager::sharedSecretDefaultsKey,
                 BrellixFlickrAPIContext::RESTRootDefaultsKey, BrellixFlickrAPIContext::uploadRootDefaultsKey,
                 BrellixFlickrAPIContext::webRootDefaultsKey, BrellixFlickrAPIContext::staticPhotosRootDefaultsKey })
            defaults.setObject_forKey(Value("https://127.0.0.1/dummy"), key);
    }
    void setPrinting(bool available)
    {
        // Sets the answer and then waits for the background query to finish, so that the next menu
        // build already sees it; a build never waits on its own.
        UIPrintInteractionController::setPrintingAvailabilityQuery([available] { return available; });
        UIPrintInteractionController::refreshPrintingAvailability();
        UIPrintInteractionController::waitForPendingQuery();
    }
    // The file-hosting service configured, over a scripted client that is linked or not.
    std::shared_ptr<ScriptedDropboxClient> dropboxClient(bool linked)
    {
        // The client is returned so that a test can later flip its authorized flag and change the
        // linked state of a menu it has not built yet.
        auto client = std::make_shared<ScriptedDropboxClient>();
        client->authorized = linked;
        controller->dropboxManager()->setClientForTesting(client);
        return client;
    }
    std::shared_ptr<MenuTableController> loadRoot() const
    {
        // The root page is the first controller in the Load menu's navigation stack; the cast
        // yields null if that page is not a menu table.
        return std::dynamic_pointer_cast<MenuTableController>(controller->imagesMenuManager()->viewControllers().front());
    }
};

// A deeper page of the Load menu taller than the room under the toolbar (a long list of tags)
// keeps the popover under the toolbar, shorter than the page, which scrolls in it; going back to
// the first page puts the popover back where it was.
TEST_F(EditorMenusGLTest, ADeeperPageTallerThanTheRoomKeepsTheLoadMenuUnderTheToolbar)
{
    loadPhoto();
    controller->presentLoadMenuPopover();
    loop.advance(0.5);
    const auto manager = controller->imagesMenuManager();
    ASSERT_TRUE(manager && manager->isPopoverVisible());
    const auto popover = manager->popoverController();
    const auto bar = controller->toolBar();
    // Passing nullptr converts the toolbar bounds into window coordinates, the same space the
    // popover frame is measured in.
    const CGFloat barBottom = bar->convertRect_toView(bar->bounds(), nullptr).maxY();
    const CGFloat windowBottom = delegate->window()->bounds().maxY();
    // The first page's frame is kept so the test can check that going back restores it exactly.
    const CGRect first = popover->popoverFrameInWindow();
    EXPECT_GE(first.minY(), barBottom);

    std::shared_ptr<UIViewController> tags;
    manager->pushUsingBlock([&tags] {
        tags = UIViewController::init();
        // 2000 points is far taller than the window, which forces the popover to limit its height
        // and let the page scroll.
        tags->setPreferredContentSize({ 320, 2000 });
        return tags;
    });
    loop.advance(1);
    ASSERT_TRUE(tags);
    const CGRect deeper = popover->popoverFrameInWindow();
    EXPECT_EQ(popover->popoverArrowDirection(), UIPopoverArrowDirectionUp);
    EXPECT_GE(deeper.minY(), barBottom);
    EXPECT_LE(deeper.maxY(), windowBottom);
    EXPECT_GT(deeper.height(), first.height()) << "as tall as the room allows";
    EXPECT_LT(tags->view()->bounds().height(), 2000) << "the page scrolls in the popover";

    // Popping the deeper page must return the popover to the frame it had before the push, checked
    // with exact equality.
    manager->navigationController()->popViewControllerAnimated(true);
    loop.advance(1);
    EXPECT_EQ(popover->popoverFrameInWindow(), first);
}

// "Load saved session" is always the second section, disabled without saved sessions (a tap does
// nothing), enabled in a menu built after a save; without a clipboard image the browse section is
// the third.
TEST_F(EditorMenusGLTest, TheSavedSessionRowIsDisabledUntilASaveAndTheBrowseSectionFollows)
{
    // Even an unlinked client gives a "Dropbox photos" row; with no clipboard image, that browse
    // section is the third.
    dropboxClient(false);
    EXPECT_EQ(titlesOf(controller->loadMenuItems()), (Titles { { "Load photo" }, { "Load saved session" }, { "Dropbox photos" } }));
    auto row = rowTitled(controller->loadMenuItems(), "Load saved session");
    EXPECT_TRUE(row->disabled());
    EXPECT_TRUE(row->showDisclosureIndicator());
    EXPECT_TRUE(row->icon()) << "flat_icon_load_session";

    controller->presentLoadMenuPopover();
    auto root = loadRoot();
    ASSERT_TRUE(root);
    // Row 0 of section 1 is the saved-session row; refusing the selection is how a disabled row
    // ignores taps.
    EXPECT_FALSE(root->tableView_willSelectRowAtIndexPath(*root->qmTableView(), NSIndexPath::indexPathForRow_inSection(0, 1)))
        << "a disabled row takes no tap";

    loadPhoto();
    ASSERT_TRUE(controller->saveSessionNoHUD());
    controller->finishedSavingSession();
    loop.advance(0.5);
    // Finishing a save drops the Load menu manager, so the next present builds a new menu that
    // sees the saved session.
    EXPECT_FALSE(controller->imagesMenuManager());
    controller->presentLoadMenuPopover();
    root = loadRoot();
    auto enabled = rowTitled(root->menuArray(), "Load saved session");
    ASSERT_TRUE(enabled);
    EXPECT_FALSE(enabled->disabled());

    // The row pushes the list; choosing a session closes the menu.
    enabled->actionBlock()(controller->imagesMenuManager());
    loop.advance(1);
    auto list = std::dynamic_pointer_cast<IPadSessionSelectionController>(
        controller->imagesMenuManager()->navigationController()->topViewController());
    ASSERT_TRUE(list);
    // One row, because exactly one session was saved above.
    EXPECT_EQ(list->qmTableView()->numberOfRowsInSection(0), 1);
    list->tableView_didSelectRowAtIndexPath(*list->qmTableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    loop.advance(0.5);
    EXPECT_FALSE(controller->imagesMenuManager()->isPopoverVisible());
    // Waiting for thumbnail prefetches stops background work from outliving the test.
    list->thumbnailPrefetcher()->waitUntilPrefetchesFinished();
}

// Signed-in services come first in both sections, each group in the fixed order; the rows that need
// the internet are the services' own, the microblogging post is not one of them.
TEST_F(EditorMenusGLTest, ServiceRowsListSignedInServicesFirst)
{
    configureFlickr();
    loadPhoto();
    // Section 1 of the Save/Share menu holds the service rows.
    auto shareTitles = [this] { return titlesOf(controller->saveShareMenuItems()).at(1); };
    EXPECT_EQ(titlesOf(controller->loadMenuItems()).back(), (std::vector<std::string> { "Flickr photos" }));
    EXPECT_EQ(shareTitles(), (std::vector<std::string> { "Post to Twitter", "Upload to Flickr" }));

    // Once Dropbox is linked, it moves ahead of the other services in both menus.
    auto dropbox = dropboxClient(true);
    EXPECT_EQ(titlesOf(controller->loadMenuItems()).back(), (std::vector<std::string> { "Dropbox photos", "Flickr photos" }));
    EXPECT_EQ(shareTitles(), (std::vector<std::string> { "Upload to Dropbox", "Post to Twitter", "Upload to Flickr" }));

    // The shared client is unlinked in place and Twitter reports signed in, so Twitter now leads
    // and Dropbox falls to the end.
    dropbox->authorized = false;
    controller->exportSeam(ExportActionSeam::Twitter)->setSignedInProvider([] { return true; });
    EXPECT_EQ(shareTitles(), (std::vector<std::string> { "Post to Twitter", "Upload to Flickr", "Upload to Dropbox" }));

    const auto share = controller->saveShareMenuItems();
    for (const char* title : { "Upload to Flickr", "Upload to Dropbox" }) {
        EXPECT_TRUE(rowTitled(share, title)->reachableRequired()) << title;
        EXPECT_TRUE(rowTitled(share, title)->showDisclosureIndicator()) << title;
    }
    EXPECT_FALSE(rowTitled(share, "Post to Twitter")->reachableRequired());
    const auto browse = controller->loadMenuItems().back();
    for (const auto& row : browse->menuItems())
        EXPECT_TRUE(row->reachableRequired()) << row->title();
}

// The third and fourth sections follow what the machine can do: mail, messages and printing.
TEST_F(EditorMenusGLTest, MailMessagesAndPrintingDecideTheSendAndOtherSections)
{
    loadPhoto();
    struct Case {
        const char* name;
        bool mail, messages, printing;
        // Only the sections after the first two are listed; when neither mail nor messages is
        // available, the send section is missing and the tail has one section.
        Titles tail; // the sections after the share section
    };
    const std::vector<Case> cases = {
        { "none", false, false, false, { { "Copy to Clipboard", "Open image in..." } } },
        { "printing", false, false, true, { { "Print image", "Copy to Clipboard", "Open image in..." } } },
        { "mail", true, false, true, { { "Email image" }, { "Print image", "Copy to Clipboard", "Open image in..." } } },
        { "messages", false, true, false, { { "Send image via iMessage" }, { "Copy to Clipboard", "Open image in..." } } },
        { "all", true, true, true,
            { { "Email image", "Send image via iMessage" }, { "Print image", "Copy to Clipboard", "Open image in..." } } },
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the case name, because every case runs in one test.
        SCOPED_TRACE(c.name);
        MFMailComposeViewController::setCanSendMailProvider([mail = c.mail] { return mail; });
        MFMessageComposeViewController::setAvailabilityForTesting(c.messages);
        // In the "mail" case, mail and printing are on, so the tail is a send section with "Email
        // image" followed by the other section headed by "Print image".
        setPrinting(c.printing);
        const Titles titles = titlesOf(controller->saveShareMenuItems());
        ASSERT_GE(titles.size(), 2u);
        EXPECT_EQ(titles[0], (std::vector<std::string> { "Save image", "Save session" }));
        // Sections 0 and 1 (save and share) are skipped; only the rest is compared with the case.
        EXPECT_EQ(Titles(titles.begin() + 2, titles.end()), c.tail);
    }
    EXPECT_TRUE(rowTitled(controller->saveShareMenuItems(), "Open image in...")->showDisclosureIndicator());
}

// Printing is asked off the main thread when the editor starts and again at every build of the
// menu; a build uses the answer that has arrived and never waits.
TEST_F(EditorMenusGLTest, PrintingIsAskedInTheBackgroundAndABuildUsesTheLastAnswer)
{
    loadPhoto();
    // The counter is atomic and shared because the query runs off the main thread and the lambda
    // keeps it alive.
    auto asked = std::make_shared<std::atomic<int>>(0);
    UIPrintInteractionController::setPrintingAvailabilityQuery([asked] {
        ++*asked;
        return true;
    });
    // The first build has no answer yet, so it shows no print row and starts a query.
    EXPECT_FALSE(rowTitled(controller->saveShareMenuItems(), "Print image")) << "no answer yet";
    UIPrintInteractionController::waitForPendingQuery();
    EXPECT_EQ(asked->load(), 1) << "asked by the build";
    // This build uses the answer that arrived (true) and starts another query, which brings the
    // count to 2.
    EXPECT_TRUE(rowTitled(controller->saveShareMenuItems(), "Print image"));
    UIPrintInteractionController::waitForPendingQuery();
    EXPECT_EQ(asked->load(), 2);
}

// The rows whose export comes later log one line and do nothing; "Save session" closes the menu
// first.
TEST_F(EditorMenusGLTest, LaterExportRowsLogOnceAndSaveSessionClosesTheMenu)
{
    loadPhoto();
    controller->saveShareButtonTapped();
    auto menu = controller->saveShareMenuManager();
    // The sections are taken once from the built menu and reused, which shows that a row looks up
    // its export when tapped, not when built.
    auto sections = std::dynamic_pointer_cast<MenuTableController>(menu->viewControllers().front())->menuArray();
    // The clipboard export is installed at set-up; taken out, its row falls back to the seam's line.
    controller->exportSeam(ExportActionSeam::Clipboard)->setAction(nullptr);
    {
        // The capture collects log lines only while this block is in scope.
        SystemLogCapture log;
        rowTitled(sections, "Copy to Clipboard")->actionBlock()(menu);
        EXPECT_EQ(log.count("clipboard export"), 1u) << ::testing::PrintToString(log.lines());
    }
    bool installed = false;
    // The flag is captured by reference, so the action that runs must be this later one.
    controller->exportSeam(ExportActionSeam::Clipboard)->setAction([&](const std::shared_ptr<MenuManager>&) { installed = true; });
    rowTitled(sections, "Copy to Clipboard")->actionBlock()(menu);
    EXPECT_TRUE(installed) << "an export installed after the build still runs";

    EXPECT_TRUE(menu->isPopoverVisible());
    rowTitled(sections, "Save session")->actionBlock()(menu);
    loop.advance(0.5);
    EXPECT_FALSE(menu->isPopoverVisible());
    // The save goes on under its overlays ("Session saved", then the review prompt).
    loop.advance(3);
    // Runs all pending work so the save and its overlays are done before tear-down.
    loop.runUntilIdle();
}

// The menus and the saved-session list, drawn beside the test program for a person to look at.
TEST_F(EditorMenusGLTest, TheMenusAndTheSessionListAreDrawn)
{
    // The images are written next to the running test program, found through the Linux
    // /proc/self/exe link.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // Each picture is taken after one second of loop time and a layout pass, so animations have
    // settled.
    auto draw = [&](const std::string& name) {
        loop.advance(1);
        delegate->window()->layoutIfNeeded();
        EXPECT_TRUE(delegate->window()->renderToPNG((folder / name).string(), 1)) << name;
    };
    // An in-memory pasteboard becomes the general one, so the test decides what the clipboard
    // holds; it is cleared again at the end.
    auto board = std::make_shared<InMemoryPasteboardSource>();
    PasteboardSource::setGeneral(board);
    controller->presentLoadMenuPopover();
    draw("menus-load-without-sessions.png");
    controller->saveShareButtonTapped();
    draw("menus-save-share-before-photo.png");
    controller->dismissPopovers();

    loadPhoto();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(controller->saveSessionNoHUD());
        // An hour of loop time passes between saves.
        loop.advance(3600);
    }
    // One of them without its pictures: its row shows the placeholder.
    const auto sessions = controller->dataStore()->allSavedSessions();
    ASSERT_EQ(sessions.size(), 3u);
    std::filesystem::remove(sessions[1]->thumbnailPath());
    std::filesystem::remove(sessions[1]->previewPath());
    // After the thumbnail and preview of the second session are removed, the store scans again so
    // the list sees the session without its pictures.
    controller->dataStore()->detectSavedSessions();
    controller->finishedSavingSession();
    loop.advance(0.5);
    const auto photo = makeTestPhoto(90, 60);
    const auto png = ImageEncoder::PNGRepresentation(photo->pixels().data(), photo->pixelWidth(), photo->pixelHeight(),
                                                     photo->bytesPerRow(), EncoderPixelLayout::RGBAPremultipliedLast, 6);
    ASSERT_TRUE(png);
    // Putting a PNG on the clipboard adds the clipboard section to the next Load menu.
    board->setData({ "image/png" }, *png);
    controller->presentLoadMenuPopover();
    draw("menus-load-with-sessions-and-clipboard.png");
    controller->saveShareButtonTapped();
    draw("menus-save-share-with-photo.png");

    controller->presentLoadMenuPopover();
    rowTitled(loadRoot()->menuArray(), "Load saved session")->actionBlock()(controller->imagesMenuManager());
    auto list = std::dynamic_pointer_cast<IPadSessionSelectionController>(
        controller->imagesMenuManager()->navigationController()->topViewController());
    ASSERT_TRUE(list);
    list->thumbnailPrefetcher()->waitUntilPrefetchesFinished();
    // The reload after prefetching finishes puts the thumbnails into the cells before the list is
    // drawn.
    list->qmTableView()->reloadData();
    draw("menus-session-list.png");

    for (int i = 0; i < 3; ++i) {
        // Row 0 is deleted each time because the list shrinks after every deletion; three
        // deletions empty it.
        list->tableView_commitEditingStyle_forRowAtIndexPath(*list->qmTableView(), UITableViewCellEditingStyle::Delete,
                                                            NSIndexPath::indexPathForRow_inSection(0, 0));
        loop.advance(1);
    }
    EXPECT_TRUE(controller->dataStore()->allSavedSessions().empty());
    // Once the last session is gone, the menu goes back to its root page alone, where the
    // saved-session row is disabled again.
    ASSERT_EQ(controller->imagesMenuManager()->viewControllers().size(), 1u);
    EXPECT_TRUE(rowTitled(loadRoot()->menuArray(), "Load saved session")->disabled());
    draw("menus-load-after-deleting-the-last-session.png");
    // Waits for any remaining prefetches, then closes the menu and removes the test pasteboard, so
    // nothing carries into later tests.
    list->thumbnailPrefetcher()->waitUntilPrefetchesFinished();
    controller->dismissPopovers();
    PasteboardSource::setGeneral(nullptr);
}

} // namespace
} // namespace tavric::test
