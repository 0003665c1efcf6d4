/*
 * Tests the photo library's album picker: how titles sort and counts are worded, how the root
 * model is built from a library (smart rows, folders, albums, synced and shared sections), how
 * rows fill table cells with counts and covers fetched on queues, and how the page controller
 * shows a model in a grouped table. Each test writes photos or a JSON list of collections, opens
 * the library, builds a model and reads it back through outline() and the small helpers below.
 * Asynchronous counts and covers are driven with holdQueues, releaseQueues and drainQueues, and
 * image requests are answered by hand through images->taken().
 */
#include "AlbumTreeTestSupport.h"

#include "PHCollection.h"
#include "PhotoKitAssetFetchResultVC.h"
#include "PhotoKitAlbumPickerModel.h"
#include "PhotoKitAlbumPickerVC.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UTF8Text.h"
#include "UIWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace platform;
using tavric::test::AlbumTreeTest;

namespace {

using Section = PhotoKitAlbumPickerModel::Section;

// Collects the titles of one section's rows in order, so a section can be compared against a plain
// list of strings.
std::vector<std::string> titlesOf(const Section& rows)
{
    std::vector<std::string> titles;
    for (const auto& row : rows)
        titles.push_back(row->title());
    return titles;
}

// "title" per section, with the section's header in brackets when it has one.
std::vector<std::string> outline(const PhotoKitAlbumPickerModel& model)
{
    // Builds one line per section: first the header in brackets, when sectionTitles has an entry
    // keyed by that section's index, then each row's title followed by "; ". A root whose folders
    // are Archive and Family under FOLDERS gives "[FOLDERS] Archive; Family; ". A section with no
    // entry gets no bracket, so the expected strings show which sections are untitled.
    std::vector<std::string> lines;
    for (size_t s = 0; s < model.sections().size(); ++s) {
        std::string line;
        if (auto title = model.sectionTitles().find(int64_t(s)); title != model.sectionTitles().end())
            line = "[" + title->second + "] ";
        for (const auto& row : model.sections()[s])
            line += row->title() + "; ";
        lines.push_back(line);
    }
    return lines;
}

// The JSON of collections of the kinds a folder never makes: `albums` of (subtype, title, number of
// photos, number of videos), each photo and video an asset of its own.
std::string collectionsJSON(const std::vector<std::tuple<int, std::string, int, int>>& albums)
{
    // One asset counter runs across all albums, so ids never restart: for
    // {{5,"Mixed",2,1},{5,"Only videos",0,2}}, Mixed gets photos A1 and A2 and video A3, and Only
    // videos gets A4 and A5.
    std::ostringstream assets, collections;
    int asset = 0;
    for (size_t a = 0; a < albums.size(); ++a) {
        const auto& [subtype, title, photos, videos] = albums[a];
        std::string members;
        // Within an album the first `photos` members get mediaType 1 and the rest mediaType 2, so
        // photos always come before videos. Each creationDate is 1600000000 plus the asset's
        // number, which keeps the dates distinct and rising.
        for (int i = 0; i < photos + videos; ++i) {
            const std::string id = "A" + std::to_string(++asset) + "/L0/001";
            // The comma goes before every asset except the first in the whole document, because
            // the counter is shared by all albums. Collections use their own index `a` in the same
            // way.
            assets << (asset > 1 ? "," : "") << R"({ "id": ")" << id << R"(", "mediaType": )" << (i < photos ? 1 : 2)
                   << R"(, "width": 40, "height": 30, "creationDate": )" << 1600000000 + asset << " }";
            members += (members.empty() ? "\"" : ", \"") + id + "\"";
        }
        // Collections are named C0, C1 and so on by position, and every one has type 1. The
        // subtype is written exactly as given; the tests change only the subtype to put albums in
        // different rows.
        collections << (a ? "," : "") << R"({ "id": "C)" << a << R"(/L0/001", "title": ")" << title << R"(", "type": 1, "subtype": )"
                    << subtype << R"(, "assets": [)" << members << "] }";
    }
    return R"({ "assets": [)" + assets.str() + R"(], "collections": [)" + collections.str() + "] }";
}

// Calls a row's selection block with a null argument and casts whatever it builds. The result is
// null when the block makes some other kind of page, such as the moments page that All Photos
// opens.
std::shared_ptr<PhotoKitAlbumPickerVC> pageOf(const PhotoKitAlbumPickerModel::SelectionVCBlock& block)
{
    return std::dynamic_pointer_cast<PhotoKitAlbumPickerVC>(block(nullptr));
}

std::shared_ptr<PhotoKitAlbumPickerGenericItem> genericRow(const Section& rows, const std::string& title)
{
    // Returns the first row with exactly this title as a generic item. It returns null when no row
    // has the title, or when the first match is another kind of row. Folders and gathered rows are
    // looked up this way.
    for (const auto& row : rows) {
        if (row->title() == title)
            return std::dynamic_pointer_cast<PhotoKitAlbumPickerGenericItem>(row);
    }
    return nullptr;
}

std::shared_ptr<QMGroupedTableViewCell> newCell()
{
    // A Subtitle cell with the "AlbumCell" reuse identifier that the page also uses. It is framed
    // at the menu's width and the grouped cell height, so its labels lay out at the size the page
    // would give them.
    auto cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Subtitle, std::string("AlbumCell"));
    cell->setFrame(CGRectMake(0, 0, QMUIAppearance::menuWidth(), QMUIAppearance::groupCellHeight()));
    return cell;
}

TEST(PhotoKitAlbumPickerTitles, TitlesSortWithoutRegardToCaseAndWithNumbersByValue)
{
    // Each case gives the expected sign of compareTitles(first, second): -1 when first sorts
    // before second, 0 when they tie, and 1 when first sorts after.
    const struct {
        const char* first;
        const char* second;
        int order;
    } cases[] = {
        { "Album 2", "album 10", -1 },
        { "album 10", "Album 2", 1 },
        { "Holiday", "holiday", 0 },
        { "[draft]", "Album", -1 }, // '[' sits between the upper and the lower case letters
        { "Zebra", "\xc3\xa9mile", -1 },
        { "Ärger", "ärger", 0 },
        { "2019", "2019-06", -1 },
        { "img007", "IMG7", 0 },
        { "Trip 99999999999999999999", "Trip 100000000000000000000", -1 },
        { "b", "a\xff", 1 },
        { "", "a", -1 },
    };
    // "Album 2" sorts before "album 10" only if case is ignored and 2 < 10 is compared by value.
    // "img007" ties with "IMG7", so leading zeros do not count. The two Trip titles hold 20- and
    // 21-digit numbers, larger than the 64-bit limit of about 1.8e19.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        const int order = PhotoKitAlbumPickerModel::compareTitles(c.first, c.second);
        // The result is reduced to its sign, so the test accepts any magnitude: a raw 17 becomes 1
        // and a raw -3 becomes -1.
        EXPECT_EQ((order > 0) - (order < 0), c.order);
    }
}

TEST(PhotoKitAlbumPickerTitles, PhotoCountsAndCoverKeys)
{
    // Zero reads "no photos" and one is singular. Every larger count, up to 100000 here, takes the
    // plural, with the number written in digits.
    EXPECT_EQ(PhotoKitAlbumPickerCollectionItem::stringForPhotoCount(0), "no photos");
    EXPECT_EQ(PhotoKitAlbumPickerCollectionItem::stringForPhotoCount(1), "1 photo");
    EXPECT_EQ(PhotoKitAlbumPickerCollectionItem::stringForPhotoCount(2), "2 photos");
    EXPECT_EQ(PhotoKitAlbumPickerCollectionItem::stringForPhotoCount(100000), "100000 photos");
    const PHCollectionList folder("0A1B/L0/001", "Trips");
    // The cover key is the collection's identifier with each slash turned into an underscore, so
    // "0A1B/L0/001" becomes "0A1B_L0_001".
    EXPECT_EQ(PhotoKitAlbumPickerCollectionItem::coverCacheKeyForCollection(folder), "0A1B_L0_001");
}

class PhotoKitAlbumPickerModelTest : public AlbumTreeTest { };

TEST_F(PhotoKitAlbumPickerModelTest, TheRootListsAllPhotosTheSmartAlbumsFoldersAndAlbums)
{
    // Trip holds two photos and a video; album 10 and Album 2 hold one photo each; Videos holds
    // only videos. Family has its own photo plus subfolders 2023 and 2024. The true passed for
    // a.jpg goes with Favorites appearing in this root; later roots that pass no true list no
    // Favorites.
    photo("Trip/a.jpg", true);
    photo("Trip/b.jpg");
    video("Trip/clip.mp4");
    photo("album 10/x.jpg");
    photo("Album 2/y.jpg");
    video("Videos/one.mp4");
    video("Videos/two.mp4");
    photo("Family/f.jpg");
    photo("Family/2023/g.jpg");
    photo("Family/2024/h.jpg");
    photo("Archive/Old/o.jpg");
    // Old holds its own photo and also the folder Empty, whose only photo sits one level further
    // down in Nested. The Old page below therefore lists Empty as a folder and Old itself as an
    // album.
    std::filesystem::create_directories(root / "Archive" / "Old" / "Empty" / "Nested");
    photo("Archive/Old/Empty/Nested/n.jpg");
    openLibrary();

    // The root is built from the library as it stands when this is called. It is built again after
    // the rescan below, not updated in place.
    auto model = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    // The library's own title for every image is not one the user-library row is shown under.
    EXPECT_EQ(outline(*model), std::vector<std::string>({ "All Photos; Recently Added; Favorites; ", "[FOLDERS] Archive; Family; ",
                                                          "[ALBUMS] Album 2; album 10; Trip; Videos; " }));
    // Row 0 of section 0 is the generic All Photos row, which opens a moments page rather than an
    // album page.
    auto allPhotos = std::dynamic_pointer_cast<PhotoKitAlbumPickerGenericItem>(model->sections()[0][0]);
    ASSERT_TRUE(allPhotos);
    EXPECT_EQ(allPhotos->icon(), UIImage::imageNamed("flat_icon_album"));
    // Recently Added and Favorites are collection rows. Only Recently Added starts from its
    // bottom, and it shows no count.
    auto recent = std::dynamic_pointer_cast<PhotoKitAlbumPickerCollectionItem>(model->sections()[0][1]);
    auto favourites = std::dynamic_pointer_cast<PhotoKitAlbumPickerCollectionItem>(model->sections()[0][2]);
    ASSERT_TRUE(recent && favourites);
    EXPECT_TRUE(recent->startDisplayFromBottom());
    EXPECT_FALSE(favourites->startDisplayFromBottom());
    EXPECT_EQ(favourites->icon(), UIImage::imageNamed("flat_icon_heart"));
    EXPECT_FALSE(recent->showImageCount());
    // Every row under ALBUMS is a collection row with a count shown, no icon because a cover is
    // drawn instead, and a start at the top. This includes Videos, which holds no photo.
    for (const auto& row : model->sections()[2]) {
        auto album = std::dynamic_pointer_cast<PhotoKitAlbumPickerCollectionItem>(row);
        ASSERT_TRUE(album);
        EXPECT_TRUE(album->showImageCount());
        EXPECT_FALSE(album->icon()) << "albums show their covers";
        EXPECT_FALSE(album->startDisplayFromBottom());
    }

    // All Photos opens the days at their end; an album its grid of photos, at the end when the row says so.
    auto days = std::dynamic_pointer_cast<PhotoKitAllMomentVC>(allPhotos->selectionVCBlock()(nullptr));
    ASSERT_TRUE(days);
    EXPECT_EQ(days->title(), "All Photos");
    EXPECT_EQ(days->menuTitle(), "All Photos");
    EXPECT_TRUE(days->startAtBottom());
    // Row 2 of ALBUMS is Trip, because titles sort ignoring case and with numbers by value: Album
    // 2, album 10, Trip, Videos. Its page counts 2 of Trip's three assets and leaves the video
    // out.
    auto trip = std::dynamic_pointer_cast<PhotoKitAssetFetchResultVC>(
        std::static_pointer_cast<PhotoKitAlbumPickerCollectionItem>(model->sections()[2][2])->albumPageForAcquisitionManager(nullptr));
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->menuTitle(), "Trip");
    EXPECT_FALSE(trip->startAtBottom());
    EXPECT_EQ(trip->assetsFetchResult().count(), 2u) << "photos only";
    // The Recently Added page starts at its bottom, as its row says, and keeps the row's title.
    auto recentPage = std::dynamic_pointer_cast<PhotoKitAssetFetchResultVC>(recent->albumPageForAcquisitionManager(nullptr));
    ASSERT_TRUE(recentPage);
    EXPECT_TRUE(recentPage->startAtBottom());
    EXPECT_EQ(recentPage->title(), "Recently Added");

    // A folder of folders and albums has both titled; one of albums only, one untitled section.
    auto family = pageOf(genericRow(model->sections()[1], "Family")->selectionVCBlock());
    ASSERT_TRUE(family);
    EXPECT_EQ(family->title(), "Family");
    // 2023 and 2024 hold only photos, so they count as albums next to Family's own photos. A page
    // of albums only gets one untitled section.
    EXPECT_EQ(outline(*family->model()), std::vector<std::string>({ "2023; 2024; Family; " }));
    auto archive = pageOf(genericRow(model->sections()[1], "Archive")->selectionVCBlock());
    EXPECT_EQ(outline(*archive->model()), std::vector<std::string>({ "Old; " }));
    auto old = pageOf(genericRow(archive->model()->sections()[0], "Old")->selectionVCBlock());
    // Old contains the folder Empty, so its page has both a FOLDERS and an ALBUMS header, with
    // Old's own photos in the album named Old.
    EXPECT_EQ(outline(*old->model()), std::vector<std::string>({ "[FOLDERS] Empty; ", "[ALBUMS] Old; " }));

    // Named as the library names it, the user library is shown, and only when it has photos.
    library->setAllImagesTitle("Camera Roll");
    // Once the library's every-image collection is titled "Camera Roll", that title differs from
    // "All Photos", and the row is listed right after All Photos. This takes a rescan and a
    // freshly built root model.
    library->rescan();
    library->waitUntilScanned();
    model = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    EXPECT_EQ(titlesOf(model->sections()[0]), std::vector<std::string>({ "All Photos", "Camera Roll", "Recently Added", "Favorites" }));
}

TEST_F(PhotoKitAlbumPickerModelTest, AnEmptyLibraryShowsAllPhotosAlone)
{
    // With no photos at all, every optional row and section is left out and no section is titled,
    // so All Photos is the only row.
    openLibrary();
    auto model = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    EXPECT_EQ(outline(*model), std::vector<std::string>({ "All Photos; " }));
    EXPECT_TRUE(model->sectionTitles().empty());
}

TEST_F(PhotoKitAlbumPickerModelTest, AlbumsOfVideosAreListedAsHoldingNoPhotosWhileEmptyAlbumsAreLeftOutAndFoldersKept)
{
    // Builds a regular album with a fixed asset count, so the model can be checked without a
    // library. The count is the only difference between Empty and Videos.
    auto album = [](const std::string& id, const std::string& title, size_t count) {
        return std::make_shared<PHAssetCollection>(id, title, PHAssetCollectionType::Album, PHAssetCollectionSubtype::AlbumRegular, std::nullopt,
                                                   std::nullopt, count);
    };
    std::map<std::string, std::shared_ptr<PHCollection>> objects = {
        { "e", album("e", "Empty", 0) },
        { "v", album("v", "Videos", 2) },
        { "f1", std::make_shared<PHCollectionList>("f1", "Same") },
        { "f2", std::make_shared<PHCollectionList>("f2", "Same") },
    };
    // The fetch result holds only ids and resolves each object through the lambda, here from the
    // map, in the listed order e, v, f1, f2.
    PHFetchResult<PHCollection> fetched({ "e", "v", "f1", "f2" }, [&](const std::string& id) { return objects[id]; }, "test");
    auto items = PhotoKitAlbumPickerModel::foldersAndAlbumsItemsFromCollectionList(fetched);
    // Empty, with count 0, is dropped; Videos, with count 2, is kept even though its assets are
    // videos. Both folders titled Same are kept, so titles are not merged.
    EXPECT_EQ(titlesOf(items[PhotoKitAlbumPickerModel::albumsKey]), std::vector<std::string>({ "Videos" }));
    EXPECT_EQ(titlesOf(items[PhotoKitAlbumPickerModel::foldersKey]), std::vector<std::string>({ "Same", "Same" }));

    PHFetchResult<PHCollection> onlyEmpty({ "e" }, [&](const std::string& id) { return objects[id]; }, "test");
    // When no collection survives, the result has no key at all rather than an empty albums list.
    EXPECT_TRUE(PhotoKitAlbumPickerModel::foldersAndAlbumsItemsFromCollectionList(onlyEmpty).empty());
}

TEST_F(PhotoKitAlbumPickerModelTest, TwoFoldersOfOneNameEachOpenTheirOwnAlbums)
{
    // These photos make two folders named Same at different depths, Same itself and Other/Same.
    // Each row must open its own folder's children, because the two rows cannot be told apart by
    // title.
    photo("Same/x/1.jpg");
    photo("Same/x/2.jpg");
    std::filesystem::create_directories(root / "Other");
    photo("Other/Same/y/3.jpg");
    photo("Other/Same/z/4.jpg");
    openLibrary();
    auto other = pageOf(genericRow(PhotoKitAlbumPickerModel::photoLibraryRootModel()->sections()[1], "Other")->selectionVCBlock());
    ASSERT_TRUE(other);
    // `first` is the top-level Same on the root page; `second` is the one listed on Other's page.
    const auto first = genericRow(PhotoKitAlbumPickerModel::photoLibraryRootModel()->sections()[1], "Same");
    const auto second = genericRow(other->model()->sections()[0], "Same");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(outline(*pageOf(first->selectionVCBlock())->model()), std::vector<std::string>({ "x; " }));
    EXPECT_EQ(outline(*pageOf(second->selectionVCBlock())->model()), std::vector<std::string>({ "y; z; " }));
}

TEST_F(PhotoKitAlbumPickerModelTest, SyncedAlbumsAreGatheredByKind)
{
    // The root then has exactly two sections. The second is a synced section holding an Albums row
    // and an Events row. The album of subtype 2 adds nothing to the outline.
    openLibrary(collectionsJSON({ { 5, "Holiday", 2, 0 }, { 5, "Garden", 0, 0 }, { 3, "Wedding", 1, 0 }, { 2, "Not synced", 1, 0 } }));
    auto model = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    ASSERT_EQ(model->sections().size(), 2u);
    EXPECT_EQ(outline(*model)[1], "[SYNCED FROM MY MAC] Albums; Events; ");
    EXPECT_EQ(genericRow(model->sections()[1], "Events")->icon(), UIImage::imageNamed("flat_icon_event"));
    // The list shows every album of the kind in the library's order, empty ones too, with counts.
    auto albums = pageOf(genericRow(model->sections()[1], "Albums")->selectionVCBlock());
    ASSERT_TRUE(albums);
    EXPECT_EQ(albums->title(), "Albums");
    // The Albums page keeps library order, Holiday before Garden, instead of sorting. It also
    // lists Garden even though Garden holds no photo.
    EXPECT_EQ(outline(*albums->model()), std::vector<std::string>({ "Holiday; Garden; " }));
    EXPECT_TRUE(std::dynamic_pointer_cast<PhotoKitAlbumPickerCollectionItem>(albums->model()->sections()[0][0])->showImageCount());
}

TEST_F(PhotoKitAlbumPickerModelTest, SharedStreamsAreListedOneByOneUpToThreeAndGatheredFromFour)
{
    // Each case gives the number of shared streams, whether My Photo Stream exists, the expected
    // root outline, and the icon expected on the gathered row. The icon is null when the streams
    // are listed one by one.
    const struct {
        int shared;
        bool myStream;
        std::vector<std::string> outline;
        const char* gatheredIcon;
    } cases[] = {
        { 0, true, { "All Photos; " }, nullptr },
        { 1, false, { "All Photos; ", "[SHARED PHOTO STREAMS] Shared 1; " }, nullptr },
        { 1, true, { "All Photos; ", "My Photo Stream; Shared 1; " }, nullptr },
        { 3, true, { "All Photos; ", "My Photo Stream; Shared 1; Shared 2; Shared 3; " }, nullptr },
        { 4, true, { "All Photos; ", "My Photo Stream; Shared Photo Streams; " }, "flat_icon_folder" },
        { 4, false, { "All Photos; ", "Shared Photo Streams; " }, "flat_icon_cloud" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shared) + (c.myStream ? " with my photo stream" : ""));
        // With one to three shared streams, each stream is its own row, and the section has a
        // header only when My Photo Stream is absent. At four, the streams collapse into one
        // Shared Photo Streams row, whose icon depends on whether My Photo Stream is present.
        std::vector<std::tuple<int, std::string, int, int>> albums;
        if (c.myStream)
            albums.emplace_back(100, "My Photo Stream", 1, 0);
        for (int i = 1; i <= c.shared; ++i)
            albums.emplace_back(101, "Shared " + std::to_string(i), 1, 0);
        // A shared stream that cannot have photos is left out of a short list.
        if (c.shared == 1)
            albums.emplace_back(101, "Empty shared", 0, 0);
        // Each case opens a library from its own JSON, so the outline reflects only that case's
        // streams.
        openLibrary(collectionsJSON(albums));
        auto model = PhotoKitAlbumPickerModel::photoLibraryRootModel();
        EXPECT_EQ(outline(*model), c.outline);
        if (!c.gatheredIcon)
            continue;
        auto gathered = genericRow(model->sections()[1], "Shared Photo Streams");
        ASSERT_TRUE(gathered);
        EXPECT_EQ(gathered->icon(), UIImage::imageNamed(c.gatheredIcon));
        auto list = pageOf(gathered->selectionVCBlock());
        EXPECT_EQ(list->title(), "Shared Photo Streams");
        // The gathered page lists exactly the shared streams, so My Photo Stream stays on the
        // root.
        EXPECT_EQ(list->model()->sections()[0].size(), size_t(c.shared));
    }
}

class PhotoKitAlbumPickerRowTest : public AlbumTreeTest {
protected:
    // Finds an album of any subtype by its localized title and wraps it in a new row with counts
    // turned on. Each call makes a fresh row, so a count remembered on an earlier row does not
    // carry over. A missing title gives null.
    std::shared_ptr<PhotoKitAlbumPickerCollectionItem> albumRow(const std::string& title)
    {
        auto albums = library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Album, PHAssetCollectionSubtype::Any, nullptr);
        for (size_t i = 0; i < albums.count(); ++i) {
            if (albums.objectAtIndex(i)->localizedTitle() == title) {
                auto row = PhotoKitAlbumPickerCollectionItem::initWithCollection(albums.objectAtIndex(i));
                row->setShowImageCount(true);
                return row;
            }
        }
        return nullptr;
    }
};

TEST_F(PhotoKitAlbumPickerRowTest, CountsAreShownWhenTheyArriveAndRememberedOnTheRow)
{
    photo("Trip/a.jpg");
    photo("Trip/b.jpg");
    video("Trip/c.mp4");
    video("Videos/v.mp4");
    openLibrary();
    auto trip = albumRow("Trip");
    auto videos = albumRow("Videos");
    ASSERT_TRUE(trip && videos);
    // Before the queued count arrives, the detail label shows "...". Draining the queues fills the
    // label and stores 2 on the row, with the video left out.
    auto cell = newCell();
    trip->configureCell(cell);
    EXPECT_EQ(cell->detailTextLabel()->text(), "...");
    EXPECT_EQ(cell->textLabel()->text(), "Trip");
    EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(cell->style(), int64_t(UITableViewCellStyle::Subtitle));
    drainQueues();
    EXPECT_EQ(cell->detailTextLabel()->text(), "2 photos");
    EXPECT_EQ(trip->cachedPhotoCount(), 2);

    // The cell goes to another row before that row's count comes: the old row's late count is
    // remembered on its row but never shown in the cell.
    trip->configureCell(cell);
    EXPECT_EQ(cell->detailTextLabel()->text(), "2 photos") << "the remembered count at once";
    // A row that already has a count shows it at once. With the queues held, the cell is handed to
    // Videos, and Trip is configured into a second cell. When the jobs run, the first cell must
    // show Videos' "no photos", not Trip's count.
    holdQueues();
    videos->configureCell(cell);
    auto other = newCell();
    trip->configureCell(other);
    releaseQueues();
    drainQueues();
    EXPECT_EQ(cell->detailTextLabel()->text(), "no photos");
    EXPECT_EQ(videos->cachedPhotoCount(), 0);
    EXPECT_EQ(other->detailTextLabel()->text(), "2 photos");
}

// The names of the user's folders and albums are data, drawn as they are spelt (no contextual
// alternates); the program's own rows keep the font's ordinary shaping, even in a cell that
// showed a folder before.
TEST_F(PhotoKitAlbumPickerRowTest, FolderAndAlbumNamesAreDataTextAndTheProgramsRowsAreNot)
{
    // Passing true for Trip's photo also brings Favorites into the root. That puts program rows in
    // section 0 and user-named folders and albums in the sections after it.
    photo("Trip/a.jpg", true);
    photo("Family/f.jpg");
    photo("Family/2023/g.jpg");
    openLibrary();
    auto model = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    ASSERT_EQ(outline(*model), std::vector<std::string>({ "All Photos; Recently Added; Favorites; ", "[FOLDERS] Family; ",
                                                          "[ALBUMS] Trip; " }));
    auto cell = newCell();
    // Two passes over the same cell check that the data-text flag is set both ways on every
    // configure. A program row drawn after a folder row must not keep the data-text setting.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t section = 0; section < model->sections().size(); ++section) {
            for (const auto& row : model->sections()[section]) {
                row->configureCell(cell);
                EXPECT_EQ(cell->textLabel()->showsDataText(), section > 0) << row->title() << " in section " << section;
            }
        }
    }
    drainQueues();
}

TEST_F(PhotoKitAlbumPickerRowTest, ALateCoverForAReusedCellIsNeitherShownNorKept)
{
    photo("Trip/a.jpg");
    photo("Home/h.jpg");
    openLibrary();
    auto trip = albumRow("Trip");
    auto home = albumRow("Home");
    auto cell = newCell();
    // The placeholder shows at once with its centre at x 26. Draining then issues one image
    // request whose target width is 50 times the display's point-to-pixel scale.
    trip->configureCell(cell);
    EXPECT_EQ(cell->imageView()->image(), QMUIAppearance::coverImagePlaceholder());
    EXPECT_EQ(cell->imageCenterX(), 26);
    drainQueues();
    auto asked = images->taken();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].targetSize.width, 50 * UIDevice::displayPointToPixelScale());

    // Home takes the cell before Trip's cover arrives. Answering Trip's request afterwards leaves
    // the placeholder in place and stores nothing under Trip's key.
    home->configureCell(cell);
    drainQueues();
    auto homeAsked = images->taken();
    ASSERT_EQ(homeAsked.size(), 1u);
    asked[0].handler(imageOfSize({ 50, 50 }, 200), Value());
    drainQueues();
    EXPECT_EQ(cell->imageView()->image(), QMUIAppearance::coverImagePlaceholder());
    cache->waitUntilAllWritesFinished();
    EXPECT_FALSE(cache->hasImageForKey(PhotoKitAlbumPickerCollectionItem::coverCacheKeyForCollection(*trip->collection())));

    // The cell's own cover, larger than a cover, is cropped to one, shown and kept.
    homeAsked[0].handler(imageOfSize({ 80, 60 }, 90), Value());
    // Once the queues are drained, Home's 80 by 60 image has been cut to coverImageSize, shown,
    // and queued for the cache under Home's key. Waiting for the writes lets the cache check see
    // it.
    drainQueues();
    auto shown = cell->imageView()->image();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), QMUIAppearance::coverImageSize());
    cache->waitUntilAllWritesFinished();
    EXPECT_TRUE(cache->hasImageForKey(PhotoKitAlbumPickerCollectionItem::coverCacheKeyForCollection(*home->collection())));

    // A cell whose table has gone ends its jobs without a request.
    holdQueues();
    // With the queues held, the cell is configured and then released, so its jobs run after it is
    // gone and images->taken() stays empty.
    auto gone = newCell();
    trip->configureCell(gone);
    gone.reset();
    releaseQueues();
    drainQueues();
    EXPECT_TRUE(images->taken().empty());
}

TEST_F(PhotoKitAlbumPickerRowTest, ACoverCachedAtAnotherSizeIsNotShownButReplacedByTheRefresh)
{
    photo("Trip/a.jpg");
    openLibrary();
    auto trip = albumRow("Trip");
    const std::string key = PhotoKitAlbumPickerCollectionItem::coverCacheKeyForCollection(*trip->collection());
    // A 30 by 30 image is stored under Trip's key before any configure. Because it is not
    // coverImageSize, the cell shows the placeholder and a request still goes out.
    cache->queueImage_withKey(imageOfSize({ 30, 30 }, 40), key);
    cache->waitUntilAllWritesFinished();
    auto cell = newCell();
    trip->configureCell(cell);
    EXPECT_EQ(cell->imageView()->image(), QMUIAppearance::coverImagePlaceholder());
    drainQueues();
    auto asked = images->taken();
    ASSERT_EQ(asked.size(), 1u) << "the refresh asks again";
    // Answering with a 50 by 50 image replaces the cached entry with one of coverImageSize. A
    // fresh cell then shows that cover straight from the configure call, before any queue runs.
    asked[0].handler(imageOfSize({ 50, 50 }, 210), Value());
    drainQueues();
    cache->waitUntilAllWritesFinished();
    EXPECT_EQ(cache->imageForKey(key)->size(), QMUIAppearance::coverImageSize());
    // A cover of the right size is shown in the pass that configures the cell.
    auto again = newCell();
    trip->configureCell(again);
    ASSERT_NE(again->imageView()->image(), QMUIAppearance::coverImagePlaceholder());
    EXPECT_EQ(again->imageView()->image()->size(), QMUIAppearance::coverImageSize());
    drainQueues();
    images->taken();
}

// A cover folder that cannot be made (the cache directory is a file) is said once; the rows share
// the one cache, whose writes fail, and still show the covers they fetch.
TEST_F(PhotoKitAlbumPickerRowTest, ACoverFolderThatCannotBeMadeIsLoggedOnceAndTheRowsGoOnWithoutIt)
{
    photo("Trip/a.jpg");
    photo("Home/h.jpg");
    openLibrary();
    // A plain file sits where the cache directory would be made, and XDG_CACHE_HOME points at it.
    // The shared cover cache is then cleared, so the next row makes a new cache under that path.
    tavric::test::writeTextFile(folder / "not-a-folder", "a file where the cache directory would be");
    environment.set("XDG_CACHE_HOME", (folder / "not-a-folder").string());
    PhotoKitAlbumPickerCollectionItem::setThumbnailImageCacheForTesting(nullptr);
    platform::SystemLogCapture log;
    std::vector<std::shared_ptr<QMGroupedTableViewCell>> cells;
    // Two passes over Trip and Home configure four rows into four cells. All of them share the one
    // cache, and the directory failure must be logged once among them.
    for (int pass = 0; pass < 2; ++pass)
        for (const char* title : { "Trip", "Home" }) {
            cells.push_back(newCell());
            albumRow(title)->configureCell(cells.back());
        }
    drainQueues();
    EXPECT_EQ(log.count("error creating cache directory PhotoKitAlbumThumbs"), 1u);
    const auto covers = PhotoKitAlbumPickerCollectionItem::thumbnailImageCache();
    ASSERT_TRUE(covers);
    EXPECT_EQ(PhotoKitAlbumPickerCollectionItem::thumbnailImageCache(), covers) << "made once, not per row";
    // Every pending request is answered with a 50 by 50 image. Each cell still shows a cover of
    // coverImageSize, but the cache cannot keep it, as the missing key for Trip shows.
    for (auto& request : images->taken())
        request.handler(imageOfSize({ 50, 50 }, 120), Value());
    drainQueues();
    covers->waitUntilAllWritesFinished();
    for (const auto& cell : cells)
        EXPECT_EQ(cell->imageView()->image()->size(), QMUIAppearance::coverImageSize());
    EXPECT_FALSE(covers->hasImageForKey(PhotoKitAlbumPickerCollectionItem::coverCacheKeyForCollection(*albumRow("Trip")->collection())));
    // Counting the shorter message prefix as well shows that no other cache-directory error was
    // logged.
    EXPECT_EQ(log.count("error creating cache directory"), 1u);
}

TEST_F(PhotoKitAlbumPickerRowTest, TheFirstKeyPhotoIsTheCoverAndVideosNever)
{
    // Mixed holds photos A1 and A2 and video A3. Only videos holds A4 and A5, so it has no photo
    // to use as a cover.
    openLibrary(collectionsJSON({ { 5, "Mixed", 2, 1 }, { 5, "Only videos", 0, 2 } }));
    auto list = pageOf(PhotoKitAlbumPickerModel::selectionVCBlockForAlbumsInFetchResult_withTitle(
        library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Album, PHAssetCollectionSubtype(5), nullptr), "Albums"));
    auto cell = newCell();
    // With the queues held, every row is configured into the same cell. Only the last row, Only
    // videos, still owns the cell when the jobs run, so no request is made.
    holdQueues();
    for (const auto& row : list->model()->sections()[0])
        row->configureCell(cell);
    releaseQueues();
    drainQueues();
    auto asked = images->taken();
    EXPECT_TRUE(asked.empty()) << "the cell shows the last row, whose album holds no photo";
    // Configuring Mixed again asks for A1, its first photo. The count shown is 2 because the video
    // is left out.
    list->model()->sections()[0][0]->configureCell(cell);
    drainQueues();
    asked = images->taken();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].identifier, "A1/L0/001");
    EXPECT_EQ(cell->detailTextLabel()->text(), "2 photos");
}

TEST_F(PhotoKitAlbumPickerRowTest, LongRightToLeftEmojiAndBrokenTitlesAreShownOnOneLineCutWithAnEllipsis)
{
    // 1000 copies of "Holiday " make 8000 bytes, and "12" brings it to 8002. The first title then
    // appends the first 1998 bytes again, for exactly 10000 bytes.
    std::string longTitle;
    for (int i = 0; i < 1000; ++i)
        longTitle += "Holiday ";
    longTitle += "12";
    ASSERT_GT(longTitle.size(), 8000u);
    const std::string titles[] = { longTitle + longTitle.substr(0, 10000 - longTitle.size()),
                                   "\xd7\x97\xd7\x95\xd7\xa4\xd7\xa9\xd7\x94 \xd7\x91\xd7\x99\xd7\x9d \xd7\x94\xd7\x9e\xd7\x9c\xd7\x97 "
                                   "\xd7\x95\xd7\x91\xd7\x94\xd7\xa8\xd7\x99\xd7\x9d \xd7\xa2\xd7\x9d \xd7\x94\xd7\x9e\xd7\xa9\xd7\xa4\xd7\x97\xd7\x94",
                                   "\xf0\x9f\x8c\x8b\xf0\x9f\x8f\x96\xef\xb8\x8f\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 "
                                   "volcanoes, beaches and the whole family on one long long trip" };
    // The three titles become collections T0 to T2 with no assets, all of subtype 5, so they
    // appear together on one Albums page.
    std::string json = R"({ "assets": [], "collections": [)";
    for (size_t i = 0; i < std::size(titles); ++i)
        json += (i ? "," : "") + std::string(R"({ "id": "T)") + std::to_string(i) + R"(/L0/001", "title": ")" + titles[i] + R"(", "subtype": 5 })";
    // A folder whose name is not UTF-8 at all.
    photo("Caf\xe9 \xff\xfe on the corner of the square where we always stopped for breakfast/p.jpg");
    // The folder name below contains bytes that are not UTF-8. Its album's title must still come
    // out as valid UTF-8.
    openLibrary(json + "] }");
    auto list = pageOf(PhotoKitAlbumPickerModel::selectionVCBlockForAlbumsInFetchResult_withTitle(
        library->fetchAssetCollectionsWithType_subtype_options(PHAssetCollectionType::Album, PHAssetCollectionSubtype(5), nullptr), "Albums"));
    Section rows = list->model()->sections()[0];
    ASSERT_EQ(rows.size(), std::size(titles));
    // That folder's album is the first row of the root's last section, the ALBUMS one. It is added
    // to the three synced rows so all four are checked the same way.
    auto root = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    ASSERT_EQ(outline(*root).back().substr(0, 9), "[ALBUMS] ");
    rows.push_back(root->sections().back().at(0));
    EXPECT_TRUE(isValidUTF8(rows.back()->title()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row->title().substr(0, 40));
        auto cell = newCell();
        // After configuring and layout, each title must fit on one truncated line no wider than
        // the label, with half a unit allowed for rounding. The ellipsis may sit at either end,
        // because the cut falls at the end of the reading order.
        row->configureCell(cell);
        cell->layoutIfNeeded();
        auto layout = cell->textLabel()->textLayoutInBounds();
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->numberOfLines(), 1u);
        EXPECT_TRUE(layout->isTruncated());
        // At the end of the reading order: the right for these, the left for the Hebrew one.
        const std::string shown = layout->visibleText();
        EXPECT_TRUE(shown.ends_with("\xe2\x80\xa6") || shown.starts_with("\xe2\x80\xa6")) << shown;
        EXPECT_LE(layout->size().width, cell->textLabel()->bounds().size.width + 0.5);
    }
    drainQueues();
    images->taken();
}

} // namespace

namespace {

// A row that records what it was asked.
class RecordingRow : public PhotoKitAlbumPickerItem {
public:
    // Counts configure and select calls and draws only its title, so the page can be tested
    // without any library rows.
    explicit RecordingRow(std::string title) : m_title(std::move(title)) { }
    void configureCell(const std::shared_ptr<QMGroupedTableViewCell>& cell) override
    {
        ++configured;
        prepareCell(*cell, m_title, false);
    }
    void itemSelectedWithMenuManager_imageAcquisitionManager(const std::shared_ptr<MenuManager>&,
                                                             const std::shared_ptr<ImageAcquisitionManager>&) override
    {
        ++selected;
    }
    std::string title() const override { return m_title; }
    int configured = 0;
    int selected = 0;

private:
    std::string m_title;
};

class PhotoKitAlbumPickerVCTest : public AlbumTreeTest {
protected:
    void show(const std::shared_ptr<PhotoKitAlbumPickerVC>& page)
    {
        // Puts the page's view, menuWidth wide and 600 high, in a new key window, then calls
        // viewWillAppear and lays out. The table then makes cells for the rows that fit in that
        // height.
        window = UIWindow::init();
        page->view()->setFrame(CGRectMake(0, 0, QMUIAppearance::menuWidth(), 600));
        window->addSubview(page->view());
        window->makeKeyAndVisible();
        page->viewWillAppear(false);
        window->layoutIfNeeded();
    }
    void TearDown() override
    {
        // The window is released first, taking the shown page's views with it, before the base
        // fixture's teardown runs.
        window.reset();
        AlbumTreeTest::TearDown();
    }
    std::shared_ptr<UIWindow> window;
};

TEST_F(PhotoKitAlbumPickerVCTest, APageShowsItsSectionsAndHandsAChosenRowTheMenuThenDeselectsItTwoSecondsLater)
{
    auto first = std::make_shared<RecordingRow>("First");
    auto second = std::make_shared<RecordingRow>("Second");
    auto model = PhotoKitAlbumPickerModel::init();
    // Two one-row sections, with a title only for section 1, so their header heights and header
    // views can be compared.
    model->setSections({ { first }, { second } });
    model->setSectionTitles({ { 1, "ALBUMS" } });
    auto page = PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(nullptr, model);
    EXPECT_EQ(page->title(), "Photo Library");
    show(page);
    auto& table = *page->qmTableView();
    EXPECT_EQ(table.style(), UITableViewStyle::Grouped);
    EXPECT_EQ(table.numberOfSections(), 2);
    // An untitled section gets a 30-high header with no view; a titled one gets a 47-high header
    // with a view.
    EXPECT_EQ(page->tableView_heightForHeaderInSection(table, 0), 30);
    EXPECT_EQ(page->tableView_heightForHeaderInSection(table, 1), 47);
    EXPECT_FALSE(page->tableView_viewForHeaderInSection(table, 0));
    EXPECT_TRUE(page->tableView_viewForHeaderInSection(table, 1));
    const auto path = NSIndexPath::indexPathForRow_inSection(0, 1);
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(table.cellForRowAtIndexPath(path));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "AlbumCell");
    EXPECT_EQ(cell->textLabel()->text(), "Second");
    EXPECT_EQ(table.rectForRowAtIndexPath(path).size.height, QMUIAppearance::groupCellHeight());

    // Selecting the row in the table and then telling the page mirrors a tap. Second counts one
    // selection, and the row stays selected until two seconds pass, checked at 1.9 and 2.1.
    table.selectRowAtIndexPath_animated_scrollPosition(path, false, UITableViewScrollPosition::None);
    page->tableView_didSelectRowAtIndexPath(table, path);
    EXPECT_EQ(second->selected, 1);
    loop.advance(1.9);
    EXPECT_TRUE(table.indexPathForSelectedRow());
    loop.advance(0.2);
    EXPECT_FALSE(table.indexPathForSelectedRow());
    // A page that is gone before the two seconds are up is simply not deselected.
    page->tableView_didSelectRowAtIndexPath(table, path);
    // The second selection schedules another deselect, but the page and its window are released
    // before it is due. Advancing three seconds lets that late deselect fire with the page gone.
    window.reset();
    page.reset();
    loop.advance(3);
}

// The menu may open before the library's scan has found the folders: the root page takes them in
// when the library tells of them, one remake for the changes of a burst, and lets a page it has
// gone from go.
TEST_F(PhotoKitAlbumPickerVCTest, TheRootPageTakesInWhatTheLibraryFindsAfterItOpened)
{
    openLibrary();
    auto model = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    // The root model comes with a remake block. It is swapped for one that counts its calls and
    // builds a fresh root the same way.
    ASSERT_TRUE(model->remakeBlock());
    int remakes = 0;
    model->setRemakeBlock([&remakes] {
        ++remakes;
        return PhotoKitAlbumPickerModel::photoLibraryRootModel();
    });
    auto page = PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(nullptr, model);
    show(page);
    auto& table = *page->qmTableView();
    EXPECT_EQ(outline(*page->model()), std::vector<std::string>({ "All Photos; " }));

    photo("Family/2023/a.jpg");
    photo("Family/2024/b.jpg");
    photo("Trip/c.jpg");
    // Three rescans run, with Zoo added after the second. The page's model stays unchanged until
    // the main loop runs.
    for (int scan = 0; scan < 3; ++scan) {
        library->rescan();
        library->waitUntilScanned();
        if (scan == 1)
            photo("Zoo/d.jpg");
    }
    EXPECT_EQ(outline(*page->model()), std::vector<std::string>({ "All Photos; " })) << "remade on the main thread only";
    // Running the main loop applies the whole burst as one remake, and that remake includes Zoo.
    // The table then has three sections, and the ALBUMS section holds Trip and Zoo.
    loop.runUntilIdle();
    const std::vector<std::string> found({ "All Photos; Recently Added; ", "[FOLDERS] Family; ", "[ALBUMS] Trip; Zoo; " });
    EXPECT_EQ(outline(*page->model()), found);
    EXPECT_EQ(remakes, 1);
    window->layoutIfNeeded();
    ASSERT_EQ(table.numberOfSections(), 3);
    EXPECT_EQ(table.numberOfRowsInSection(2), 2);
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(table.cellForRowAtIndexPath(NSIndexPath::indexPathForRow_inSection(0, 1)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "Family");

    // Pages of fixed rows never follow the library, and a page that is gone is not kept for a change.
    auto folder = pageOf(genericRow(page->model()->sections()[1], "Family")->selectionVCBlock());
    // The Family page is kept while the root page and window are dropped. Removing Family/2024 and
    // rescanning must then neither remake the gone root nor change the Family page, which still
    // lists 2023 and 2024.
    std::weak_ptr<PhotoKitAlbumPickerVC> gone = page;
    window.reset();
    page.reset();
    std::filesystem::remove_all(root / "Family" / "2024");
    library->rescan();
    library->waitUntilScanned();
    loop.runUntilIdle();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(remakes, 1);
    EXPECT_EQ(outline(*folder->model()), std::vector<std::string>({ "2023; 2024; " }));
    drainQueues();
    images->taken();
}

TEST_F(PhotoKitAlbumPickerVCTest, TenThousandAlbumsConfigureOnlyTheRowsOnScreen)
{
    // Album i gets i % 3 photos, so every third album has none. All 10000 stay in the model in
    // library order.
    std::vector<std::tuple<int, std::string, int, int>> albums;
    for (int i = 1; i <= 10000; ++i)
        albums.emplace_back(5, "Album " + std::to_string(i), i % 3, 0);
    openLibrary(collectionsJSON(albums));
    auto root = PhotoKitAlbumPickerModel::photoLibraryRootModel();
    auto page = pageOf(genericRow(root->sections()[1], "Albums")->selectionVCBlock());
    ASSERT_EQ(page->model()->sections()[0].size(), 10000u);
    show(page);
    drainQueues();
    int counted = 0;
    // A cachedPhotoCount other than -1 marks a row whose count job ran. The total must land
    // between 6 and 29 for the 600-high table, far below the 10000 rows.
    for (const auto& row : page->model()->sections()[0])
        counted += std::static_pointer_cast<PhotoKitAlbumPickerCollectionItem>(row)->cachedPhotoCount() != -1;
    EXPECT_GT(counted, 5);
    EXPECT_LT(counted, 30) << "counts are fetched for the cells shown, not for every album";
    images->taken();
}

} // namespace

