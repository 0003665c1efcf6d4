#include "../Toolkit/MenuFixture.h"

#include "AllocationProbe.h"
#include "Clock.h"
#include "DataStore.h"
#include "IPadSessionSelectionController.h"
#include "ImageDecoder.h"
#include "ImageEncoder.h"
#include "MenuItem.h"
#include "MenuSection.h"
#include "MenuTableController.h"
#include "NSLocale.h"
#include "NSPropertyListSerialization.h"
#include "PixelTestSupport.h"
#include "SessionSelectorDataModel.h"
#include "SystemLog.h"
#include "TavricSavedSession.h"
#include "TestSupport.h"
#include "OwnFileContents.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UITableView.h"
#include "QMGroupedTableViewCell.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

using namespace platform;

namespace tavric::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pngOf(uint32_t w, uint32_t h, RGBA colour)
{
    auto image = solidImage(w, h, colour);
    auto png = ImageEncoder::PNGRepresentation(image->pixels().data(), w, h, image->bytesPerRow(),
                                               EncoderPixelLayout::RGBAPremultipliedLast, 6);
    return png ? std::vector<uint8_t>(png->begin(), png->end()) : std::vector<uint8_t>();
}

// A small PNG whose header claims the size given: the reader must refuse it before it allocates.
std::vector<uint8_t> pngClaiming(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> png = pngOf(2, 2, { 9, 9, 9, 255 });
    // The IHDR chunk's data starts at 16: width, height big-endian, then its CRC at 29.
    auto put = [&png](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    put(29, uint32_t(crc32(0, png.data() + 12, 17)));
    return png;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One saved-session folder as the store writes it, with the parts a case asks for.
struct FolderSpec {
    FolderSpec(std::string name, Value creationDate, std::optional<RGBA> thumbnail = std::nullopt,
               std::optional<RGBA> preview = std::nullopt, std::vector<uint8_t> rawThumbnail = {},
               std::vector<uint8_t> rawPreview = {})
        : name(std::move(name))
        , creationDate(std::move(creationDate))
        , thumbnail(thumbnail)
        , preview(preview)
        , rawThumbnail(std::move(rawThumbnail))
        , rawPreview(std::move(rawPreview))
    {
    }
    std::string name;
    Value creationDate; // null: none
    std::optional<RGBA> thumbnail; // a 160 x 160 picture of one colour
    std::optional<RGBA> preview; // a 400 x 300 picture of one colour
    std::vector<uint8_t> rawThumbnail; // bytes in place of the thumbnail picture
    std::vector<uint8_t> rawPreview;
};

class SessionSelectionListTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        NSLocale::setPreferredLanguagesForTesting({ "en-US" });
        store = DataStore::initWithSessionClass(DataStore::sessionClass<TavricSavedSession>(), documents.path().string());
        ASSERT_TRUE(store);
    }
    void TearDown() override
    {
        if (page && page->thumbnailPrefetcher())
            page->thumbnailPrefetcher()->waitUntilPrefetchesFinished();
        page.reset();
        NSLocale::setPreferredLanguagesForTesting({});
        MenuTest::TearDown();
        store.reset();
    }

    fs::path savedDir() const { return store->savedSessionsDir(); }
    double now() const { return Clock::current()->now(); }
    // Days are counted in the machine's zone, so the sessions' dates are made from its calendar:
    // the virtual clock's hour is a different day in some zones.
    static double localDate(int year, int month, int day, int hour)
    {
        std::tm local {};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_isdst = -1;
        return Date::fromUnixTime(double(std::mktime(&local))).secondsSinceReferenceDate;
    }
    // The first second of the clock's day.
    double startOfToday() const
    {
        const auto seconds = std::time_t(Date { now() }.unixTime());
        std::tm local {};
        ::localtime_r(&seconds, &local);
        return localDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0);
    }

    void makeFolder(const FolderSpec& spec)
    {
        const fs::path dir = savedDir() / spec.name;
        fs::create_directories(dir);
        for (const char* part : { "bottomTexture", "alphaTexture", "imageManipSettings" })
            writeFile(dir / part, { 1, 2, 3 });
        Value properties = Value::dictionary();
        if (!spec.creationDate.isNull())
            properties.set("creationDate", spec.creationDate);
        auto plist = NSPropertyListSerialization::dataWithPropertyList(properties, NSPropertyListSerialization::PropertyListFormat::XML);
        ASSERT_TRUE(plist);
        writeFile(dir / "sessionProperties", std::vector<uint8_t>(plist->begin(), plist->end()));
        if (spec.thumbnail)
            writeFile(dir / "thumbnail", pngOf(160, 160, *spec.thumbnail));
        if (!spec.rawThumbnail.empty())
            writeFile(dir / "thumbnail", spec.rawThumbnail);
        if (spec.preview)
            writeFile(dir / "preview", pngOf(400, 300, *spec.preview));
        if (!spec.rawPreview.empty())
            writeFile(dir / "preview", spec.rawPreview);
    }

    // The menu's root page with its "Load saved session" row, which pushes the list.
    void showListOf(const std::vector<FolderSpec>& folders)
    {
        for (const auto& folder : folders)
            makeFolder(folder);
        store->detectSavedSessions();
        manager = PopoverMenuManager::initWithBarButtonPresenter_modalManager_rootVCBlock(
            loadButton, modal, [this]() -> std::shared_ptr<UIViewController> {
                auto root = MenuTableController::initWithStyle(UITableViewStyle::Grouped);
                root->setMenuTitle("Load");
                auto row = MenuItem::menuItemWithTitle_disclosureIndicator_actionBlock(
                    "Load saved session", true, [this](const std::shared_ptr<MenuManager>& by) {
                        by->pushUsingBlock([this]() -> std::shared_ptr<UIViewController> {
                            page = IPadSessionSelectionController::initWithDataStore_sessionSelectionCallback(
                                store, [this](const std::shared_ptr<SavedSession>& session) { chosen.push_back(session); });
                            return page;
                        });
                    });
                root->setMenuArray({ MenuSection::menuSectionWithItems({ row }) });
                return root;
            });
        manager->presentManagedNavigationControllerWithCompletion(nullptr);
        settle();
        tapRow(*topPage(), 0, 0);
        settle();
        ASSERT_TRUE(page);
        ASSERT_EQ(manager->navigationController()->topViewController(), page);
        page->thumbnailPrefetcher()->waitUntilPrefetchesFinished();
        page->qmTableView()->reloadData();
        window->layoutIfNeeded();
    }

    std::shared_ptr<QMGroupedTableViewCell> cell(uint64_t row)
    {
        window->layoutIfNeeded();
        return std::dynamic_pointer_cast<QMGroupedTableViewCell>(
            page->qmTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(row, 0)));
    }
    std::string text(uint64_t row) { return cell(row)->textLabel()->text(); }
    std::string detail(uint64_t row) { return cell(row)->detailTextLabel()->text(); }
    // The colour in the middle of the row's picture.
    RGBA centreOf(uint64_t row)
    {
        auto image = cell(row)->imageView()->image();
        if (!image || !image->CGImage())
            return {};
        const auto& pixels = *image->CGImage();
        return pixelAt(pixels, pixels.pixelWidth() / 2, pixels.pixelHeight() / 2);
    }
    bool showsPlaceholder(uint64_t row)
    {
        return cell(row)->imageView()->image() == IPadSessionSelectionController::placeholderThumbnail();
    }
    void deleteRow(uint64_t row)
    {
        page->tableView_commitEditingStyle_forRowAtIndexPath(*page->qmTableView(), UITableViewCellEditingStyle::Delete,
                                                            NSIndexPath::indexPathForRow_inSection(row, 0));
    }
    std::vector<std::string> listedFolders() const
    {
        std::vector<std::string> names;
        for (const auto& session : store->allSavedSessions())
            names.push_back(fs::path(session->saveDir()).filename().string());
        return names;
    }

    TemporaryFolder documents;
    std::shared_ptr<DataStore> store;
    std::shared_ptr<IPadSessionSelectionController> page;
    std::vector<std::shared_ptr<SavedSession>> chosen;
};

constexpr RGBA red { 255, 0, 0, 255 }, green { 0, 255, 0, 255 }, blue { 0, 0, 255, 255 };

// Newest first; "Saved" and the relative day in US English, the time in the device's locale; a
// stored thumbnail as it is, a preview cropped and stored as the thumbnail, neither: the placeholder.
TEST_F(SessionSelectionListTest, RowsShowTheDayTheTimeAndThePicture)
{
    // An hour ago unless the day began later; a second before the day began.
    showListOf({ { "a", Value(Date { localDate(2020, 6, 5, 12) }), std::nullopt, std::nullopt },
        { "b", Value(Date { std::max(now() - 3600, startOfToday()) }), red, std::nullopt },
        { "c", Value(Date { startOfToday() - 1 }), std::nullopt, green } });
    EXPECT_EQ(page->title(), "Sessions");
    EXPECT_TRUE(page->navigationItem()->rightBarButtonItem());
    EXPECT_TRUE(page->qmTableView()->allowsSelectionDuringEditing());
    ASSERT_EQ(page->qmTableView()->numberOfRowsInSection(0), 3);

    EXPECT_EQ(text(0), "Saved Today");
    EXPECT_EQ(text(1), "Saved Yesterday");
    EXPECT_EQ(text(2), "Saved Jun 5, 2020");
    EXPECT_TRUE(detail(0).ends_with("PM") || detail(0).ends_with("AM")) << detail(0);
    EXPECT_EQ(centreOf(0), red);
    EXPECT_EQ(centreOf(1), green);
    EXPECT_TRUE(showsPlaceholder(2));
    EXPECT_EQ(cell(0)->imageView()->image()->size(), CGSizeMake(70, 70));
    EXPECT_EQ(page->qmTableView()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 0)).size.height, 72);
    // The preview's crop was stored as the session's thumbnail.
    auto stored = ImageDecoder::imageWithData(*contentsOfOwnFileAtPath((savedDir() / "c" / "thumbnail").string()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(pixelAt(*stored, 10, 10), green);

    // A German device: the day stays US English, the time is German.
    NSLocale::setPreferredLanguagesForTesting({ "de-DE" });
    page.reset();
    manager->pop();
    settle();
    tapRow(*topPage(), 0, 0);
    settle();
    EXPECT_EQ(text(2), "Saved Jun 5, 2020");
    EXPECT_EQ(text(0), "Saved Today");
    EXPECT_FALSE(detail(0).ends_with("PM") || detail(0).ends_with("AM")) << detail(0);
    EXPECT_NE(detail(0).find(':'), std::string::npos) << detail(0);
}

// Broken folders never break the list: each row shows what can be shown.
TEST_F(SessionSelectionListTest, BrokenFoldersShowAPlaceholderOrNoDate)
{
    SystemLogCapture log;
    std::optional<AllocationProbe> probe;
    probe.emplace();
    showListOf({ { "undecodable", Value(Date { now() - 10 }), std::nullopt, std::nullopt, {}, { 'n', 'o', 'p', 'e' } },
        { "huge", Value(Date { now() - 20 }), std::nullopt, std::nullopt, pngClaiming(60000, 60000) },
        { "wrongDate", Value("yesterday"), blue, std::nullopt } });
    const auto listed = listedFolders();
    ASSERT_EQ(listed.size(), 3u);
    for (uint64_t row = 0; row < 3; ++row) {
        const std::string name = listed[row];
        SCOPED_TRACE(name);
        if (name == "wrongDate") {
            EXPECT_EQ(text(row), "Saved");
            EXPECT_EQ(detail(row), "");
            EXPECT_EQ(centreOf(row), blue);
        } else {
            EXPECT_TRUE(showsPlaceholder(row));
            EXPECT_NE(text(row), "Saved");
        }
    }
    if (AllocationProbe::available()) {
        EXPECT_LT(probe->largestAllocation(), size_t(64) << 20) << "the claimed 60 000 x 60 000 pixels were never allocated";
    }
    EXPECT_FALSE(fs::exists(savedDir() / "undecodable" / "thumbnail"));
}

// A thumbnail that cannot be stored: the row still shows the crop, the failure is logged once,
// and asking again (after a memory warning emptied the cache) does not write again.
TEST_F(SessionSelectionListTest, AThumbnailThatCannotBeStoredIsShownAndLoggedOnce)
{
    SystemLogCapture log;
    makeFolder({ "full", Value(Date { now() - 10 }), std::nullopt, red });
    // A folder in the thumbnail's place: no write can land there (the tests may run as root).
    fs::create_directories(savedDir() / "full" / "thumbnail");
    showListOf({});
    ASSERT_EQ(page->qmTableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(centreOf(0), red);
    EXPECT_EQ(log.count("Could not write session picture"), 1u);
    page->thumbnailPrefetcher()->receivedMemoryWarning();
    page->qmTableView()->reloadData();
    EXPECT_EQ(centreOf(0), red);
    EXPECT_EQ(log.count("Could not write session picture"), 1u);
}

// Deleting a row in the middle: 0.1 s after the animation the store deletes it, and the rows
// below keep their own pictures (the rescanned list has new session objects).
TEST_F(SessionSelectionListTest, DeletingInTheMiddleKeepsEachRowsPicture)
{
    showListOf({ { "new", Value(Date { now() - 10 }), red }, { "mid", Value(Date { now() - 20 }), green },
        { "old", Value(Date { now() - 30 }), blue } });
    deleteRow(1);
    EXPECT_TRUE(page->isDeleting());
    EXPECT_EQ(page->qmTableView()->numberOfRowsInSection(0), 2);
    loop.advance(UITableView::rowAnimationDuration);
    EXPECT_TRUE(fs::exists(savedDir() / "mid")) << "not before the animation and 0.1 s";
    loop.advance(0.05);
    EXPECT_TRUE(fs::exists(savedDir() / "mid"));
    loop.advance(0.1);
    EXPECT_FALSE(fs::exists(savedDir() / "mid"));
    EXPECT_FALSE(page->isDeleting());
    EXPECT_EQ(listedFolders(), (std::vector<std::string> { "new", "old" }));
    page->qmTableView()->reloadData();
    EXPECT_EQ(centreOf(0), red);
    EXPECT_EQ(centreOf(1), blue);
    EXPECT_EQ(manager->navigationController()->topViewController(), page) << "sessions are left: the page stays";
}

// One deletion at a time: a second commit before the first has finished is ignored and its row stays.
TEST_F(SessionSelectionListTest, ASecondDeleteWhileOneIsUnderWayIsIgnored)
{
    showListOf({ { "one", Value(Date { now() - 10 }), red }, { "two", Value(Date { now() - 20 }), green } });
    deleteRow(0);
    deleteRow(0);
    EXPECT_EQ(page->qmTableView()->numberOfRowsInSection(0), 1);
    loop.advance(1);
    EXPECT_EQ(listedFolders(), (std::vector<std::string> { "two" }));
    EXPECT_EQ(text(0).substr(0, 5), "Saved");
    EXPECT_EQ(centreOf(0), green);
}

// The last session gone: the page pops, and the menu's row is disabled without a rebuild.
TEST_F(SessionSelectionListTest, DeletingTheLastSessionPopsAndDisablesTheMenuRow)
{
    showListOf({ { "only", Value(Date { now() - 10 }), red } });
    auto root = std::dynamic_pointer_cast<MenuTableController>(manager->viewControllers().front());
    deleteRow(0);
    loop.advance(UITableView::rowAnimationDuration + 0.1 + 0.001);
    settle();
    EXPECT_FALSE(fs::exists(savedDir() / "only"));
    ASSERT_EQ(manager->viewControllers().size(), 1u);
    EXPECT_EQ(manager->viewControllers().front(), root) << "the same root page, not rebuilt";
    EXPECT_TRUE(root->menuArray().front()->menuItems().front()->disabled());
}

// A tap chooses the row's session, in editing mode too; a folder gone since the listing still
// goes to the load, whose failure path tells the user.
TEST_F(SessionSelectionListTest, ATapChoosesTheSessionAlsoWhileEditing)
{
    showListOf({ { "one", Value(Date { now() - 10 }), red }, { "two", Value(Date { now() - 20 }), green } });
    page->setEditing_animated(true, false);
    page->tableView_didSelectRowAtIndexPath(*page->qmTableView(), NSIndexPath::indexPathForRow_inSection(1, 0));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(fs::path(chosen[0]->saveDir()).filename(), "two");

    fs::remove_all(savedDir() / "one");
    page->tableView_didSelectRowAtIndexPath(*page->qmTableView(), NSIndexPath::indexPathForRow_inSection(0, 0));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(fs::path(chosen[1]->saveDir()).filename(), "one");
}

// A link in place of a session folder is not listed, and nothing outside the store is touched.
TEST_F(SessionSelectionListTest, ALinkInPlaceOfAFolderIsNeverFollowed)
{
    TemporaryFolder outside;
    const fs::path target = outside.path() / "elsewhere";
    fs::create_directories(target);
    for (const char* part : { "bottomTexture", "alphaTexture", "imageManipSettings" })
        writeFile(target / part, { 1 });
    writeFile(target / "thumbnail", pngOf(160, 160, red));
    fs::create_directories(savedDir());
    fs::create_directory_symlink(target, savedDir() / "linked");
    showListOf({ { "real", Value(Date { now() - 10 }), green } });
    EXPECT_EQ(listedFolders(), (std::vector<std::string> { "real" }));
    EXPECT_EQ(page->qmTableView()->numberOfRowsInSection(0), 1);
    deleteRow(0);
    loop.advance(1);
    EXPECT_TRUE(fs::exists(target / "thumbnail"));
}

TEST(SessionSelectorDataModelTest, MarkedItemsLeaveTheShownListAndAreDeletedInMarkingOrder)
{
    std::vector<std::shared_ptr<SavedSession>> items;
    for (const char* name : { "/a", "/b", "/c", "/d" })
        items.push_back(SavedSession::initWithSaveDir(name));
    auto model = SessionSelectorDataModel::initWithAvailableItems(items);
    std::vector<std::string> deleted;
    model->setDeletionCallback([&](const std::shared_ptr<SavedSession>& item) { deleted.push_back(item->saveDir()); });
    model->selectIndexForDeletion(2); // c
    model->selectIndexForDeletion(0); // a
    model->selectIndexForDeletion(5); // past the end: nothing
    EXPECT_EQ(model->notSelectedForDeletion(), (std::vector<std::shared_ptr<SavedSession>> { items[1], items[3] }));
    EXPECT_EQ(model->availableItems(), items) << "until the deletion";
    EXPECT_TRUE(deleted.empty());
    model->deleteSelected();
    EXPECT_EQ(deleted, (std::vector<std::string> { "/c", "/a" }));
    EXPECT_TRUE(model->selectedForDeletion().empty());
    EXPECT_EQ(model->availableItems(), model->notSelectedForDeletion());
}

} // namespace
} // namespace tavric::test
