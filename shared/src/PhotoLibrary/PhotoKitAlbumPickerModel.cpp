/*
 * Builds the tree of album rows for the photo library pages. photoLibraryRootModel fetches the
 * library's collections and lays them out as sections of rows, with section titles keyed by
 * section index. Rows that open further lists carry selection blocks that fetch and build their
 * page only when chosen. Folders and albums are kept apart and each sorted with compareTitles,
 * which folds case and compares digit runs by value. The root model keeps photoLibraryRootModel as
 * its remake block, so it can be built again from fresh fetches.
 */
#include "PhotoKitAlbumPickerModel.h"

#include "NSBundle.h"
#include "PHCollection.h"
#include "PHFetchOptions.h"
#include "PhotoKitAlbumPickerCollectionItem.h"
#include "PhotoKitAlbumPickerVC.h"
#include "PhotoKitAllMomentVC.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "UIImage.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

using namespace platform;

namespace {

// The subtypes the tree looks for, numbered as the library numbers them.
constexpr int smartAlbumUserLibrary = 209;
constexpr int smartAlbumRecentlyAdded = 206;
constexpr int smartAlbumFavorites = 203;
constexpr int albumSyncedAlbum = 5;
constexpr int albumSyncedEvent = 3;
constexpr int albumSyncedFaces = 4;
constexpr int albumMyPhotoStream = 100;
constexpr int albumCloudShared = 101;

// The user library's titles under which the row is shown: where the library calls it otherwise
// (as later systems do), the same photos are under "All Photos" already.
constexpr const char* userLibraryTitles[] = { "Camera Roll", "Pellicule", "カメラロール" };

// Fetches with no options. Callers take firstObject() for a single collection or walk the result
// for a group.
PHFetchResult<PHAssetCollection> collectionsOf(PHAssetCollectionType type, int subtype)
{
    return sharedPicturesLibrary()->fetchAssetCollectionsWithType_subtype_options(type, PHAssetCollectionSubtype(subtype), nullptr);
}

// A null icon name leaves the row without an icon, so the row shows the album's cover instead.
std::shared_ptr<PhotoKitAlbumPickerCollectionItem> collectionRow(std::shared_ptr<PHAssetCollection> collection, const char* icon,
                                                                 bool fromBottom)
{
    auto item = PhotoKitAlbumPickerCollectionItem::initWithCollection(std::move(collection));
    if (icon)
        item->setIcon(UIImage::imageNamed(icon));
    item->setStartDisplayFromBottom(fromBottom);
    return item;
}

std::string upperCased(const std::string& text)
{
    std::string upper;
    // Upper-cases by full Unicode rules in the default locale; the byte length may change.
    icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(upper);
    return upper;
}

void sortByTitle(PhotoKitAlbumPickerModel::Section& rows)
{
    if (rows.size() < 2)
        return;
    // Each title is asked for once and kept beside its row, so the comparator does not call
    // title() on every comparison. The stable sort keeps rows with equal titles in their fetched
    // order.
    std::vector<std::pair<std::string, std::shared_ptr<PhotoKitAlbumPickerItem>>> titled;
    titled.reserve(rows.size());
    for (auto& row : rows)
        titled.emplace_back(row->title(), std::move(row));
    std::stable_sort(titled.begin(), titled.end(),
                     [](const auto& a, const auto& b) { return PhotoKitAlbumPickerModel::compareTitles(a.first, b.first) < 0; });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = std::move(titled[i].second);
}


} // namespace

std::shared_ptr<PhotoKitAlbumPickerModel> PhotoKitAlbumPickerModel::photoLibraryRootModel()
{
    auto model = init();
    std::vector<Section> sections;
    std::map<int64_t, std::string> titles;
    // Empty sections are dropped, and a title is stored under the index its section is about to
    // take, so titles stay aligned with the sections that are kept. With only the library section
    // before it, "FOLDERS" lands at index 1.
    auto addSection = [&](Section rows, std::optional<std::string> title) {
        if (rows.empty())
            return;
        if (title)
            titles[int64_t(sections.size())] = std::move(*title);
        sections.push_back(std::move(rows));
    };

    // This section always holds "All Photos", so it is always section 0, without a title.
    Section library;
    const std::string allPhotos = NSLocalizedString("All Photos");
    library.push_back(PhotoKitAlbumPickerGenericItem::initWithTitle_icon_selectionVCBlock(
        allPhotos, UIImage::imageNamed("flat_icon_album"),
        [allPhotos](const std::shared_ptr<ImageAcquisitionManager>& manager) -> std::shared_ptr<UIViewController> {
            auto page = PhotoKitAllMomentVC::initWithImageAcquirer(manager);
            page->setTitle(allPhotos);
            page->setMenuTitle(allPhotos);
            page->setStartAtBottom(true);
            return page;
        }));
    if (auto userLibrary = collectionsOf(PHAssetCollectionType::SmartAlbum, smartAlbumUserLibrary).firstObject()) {
        const std::string title = userLibrary->localizedTitle().value_or(std::string());
        // The user library row appears only when its localized title is exactly one of the listed
        // names and the library could hold photos.
        const bool known = std::any_of(std::begin(userLibraryTitles), std::end(userLibraryTitles),
                                       [&](const char* name) { return title == name; });
        if (known && couldCollectionHavePhotos(*userLibrary))
            library.push_back(collectionRow(userLibrary, "flat_icon_cameraroll", true));
    }
    // Recently added opens at its last photo and favourites at its first; each is kept only when
    // it could hold photos.
    if (auto recent = collectionsOf(PHAssetCollectionType::SmartAlbum, smartAlbumRecentlyAdded).firstObject();
        recent && couldCollectionHavePhotos(*recent))
        library.push_back(collectionRow(recent, "flat_icon_clock", true));
    if (auto favourites = collectionsOf(PHAssetCollectionType::SmartAlbum, smartAlbumFavorites).firstObject();
        favourites && couldCollectionHavePhotos(*favourites))
        library.push_back(collectionRow(favourites, "flat_icon_heart", false));
    addSection(std::move(library), std::nullopt);

    Section synced;
    const struct {
        int subtype;
        const char* title;
        const char* icon;
    } syncedGroups[] = { { albumSyncedAlbum, "Albums", "flat_icon_folder" },
                         { albumSyncedEvent, "Events", "flat_icon_event" },
                         { albumSyncedFaces, "Faces", "flat_icon_faces" } };
    // Each synced subtype becomes one row listing its albums. A subtype with no albums gives no
    // row, and the whole section is dropped when none has any.
    for (const auto& group : syncedGroups) {
        auto albums = collectionsOf(PHAssetCollectionType::Album, group.subtype);
        if (albums.count() == 0)
            continue;
        const std::string title = NSLocalizedString(group.title);
        synced.push_back(PhotoKitAlbumPickerGenericItem::initWithTitle_icon_selectionVCBlock(
            title, UIImage::imageNamed(group.icon), selectionVCBlockForAlbumsInFetchResult_withTitle(albums, title)));
    }
    addSection(std::move(synced), NSLocalizedString("SYNCED FROM MY MAC"));

    // The own photo stream is shown only beside shared streams; when there is no shared stream,
    // neither appears.
    auto myPhotoStream = collectionsOf(PHAssetCollectionType::Album, albumMyPhotoStream).firstObject();
    auto sharedStreams = collectionsOf(PHAssetCollectionType::Album, albumCloudShared);
    const std::string sharedTitle = NSLocalizedString("Shared Photo Streams");
    if (sharedStreams.count() > 0) {
        Section streams;
        if (myPhotoStream)
            streams.push_back(collectionRow(myPhotoStream, "flat_icon_cloud", true));
        // Up to three shared streams are listed directly, skipping those without photos. With
        // more, a single row opens them all; its icon is a folder when the own stream row sits
        // above it, and a cloud otherwise.
        if (sharedStreams.count() <= 3) {
            for (size_t i = 0; i < sharedStreams.count(); ++i) {
                auto stream = sharedStreams.objectAtIndex(i);
                if (stream && couldCollectionHavePhotos(*stream))
                    streams.push_back(collectionRow(stream, "flat_icon_cloud", false));
            }
            // The upper-cased title is used only when no own stream row leads the section. If
            // every stream was skipped and there is no own stream, the empty section is dropped.
            addSection(std::move(streams), myPhotoStream ? std::nullopt : std::optional<std::string>(upperCased(sharedTitle)));
        } else {
            streams.push_back(PhotoKitAlbumPickerGenericItem::initWithTitle_icon_selectionVCBlock(
                sharedTitle, UIImage::imageNamed(myPhotoStream ? "flat_icon_folder" : "flat_icon_cloud"),
                selectionVCBlockForAlbumsInFetchResult_withTitle(sharedStreams, sharedTitle)));
            addSection(std::move(streams), std::nullopt);
        }
    }

    // A key missing from the result becomes an empty section through operator[], which addSection
    // then drops.
    auto topLevel = foldersAndAlbumsItemsFromCollectionList(sharedPicturesLibrary()->fetchTopLevelUserCollectionsWithOptions(nullptr));
    addSection(std::move(topLevel[foldersKey]), NSLocalizedString("FOLDERS"));
    addSection(std::move(topLevel[albumsKey]), NSLocalizedString("ALBUMS"));

    model->setSections(std::move(sections));
    model->setSectionTitles(std::move(titles));
    model->setRemakeBlock(&photoLibraryRootModel);
    return model;
}

std::map<std::string, PhotoKitAlbumPickerModel::Section> PhotoKitAlbumPickerModel::foldersAndAlbumsItemsFromCollectionList(
    const PHFetchResult<PHCollection>& collections)
{
    Section folders;
    Section albums;
    for (size_t i = 0; i < collections.count(); ++i) {
        auto collection = collections.objectAtIndex(i);
        if (!collection)
            continue;
        // Albums with an estimated count of zero are left out. Folders are always listed, and
        // collections of any other kind are ignored.
        if (auto album = std::dynamic_pointer_cast<PHAssetCollection>(collection)) {
            if (album->estimatedAssetCount() == 0)
                continue;
            auto item = PhotoKitAlbumPickerCollectionItem::initWithCollection(album);
            item->setShowImageCount(true);
            albums.push_back(std::move(item));
        } else if (auto folder = std::dynamic_pointer_cast<PHCollectionList>(collection)) {
            auto item = PhotoKitAlbumPickerGenericItem::initWithTitle_icon_selectionVCBlock(
                folder->localizedTitle().value_or(std::string()), UIImage::imageNamed("flat_icon_folder"),
                selectionVCBlockForCollectionList(folder));
            item->setTitleIsData(true);
            folders.push_back(std::move(item));
        }
    }
    sortByTitle(folders);
    sortByTitle(albums);
    // A key is set only for a non-empty section, so callers can tell from the keys which kinds
    // were found.
    std::map<std::string, Section> result;
    if (!folders.empty())
        result[foldersKey] = std::move(folders);
    if (!albums.empty())
        result[albumsKey] = std::move(albums);
    return result;
}

PhotoKitAlbumPickerModel::SelectionVCBlock PhotoKitAlbumPickerModel::selectionVCBlockForAlbumsInFetchResult_withTitle(
    const PHFetchResult<PHAssetCollection>& albums, std::string title)
{
    // The fetch result is captured when the row is built, but the rows and the model are made each
    // time the row is chosen. Every album is listed, empty or not, with its count.
    return [albums, title](const std::shared_ptr<ImageAcquisitionManager>& manager) -> std::shared_ptr<UIViewController> {
        Section rows;
        for (size_t i = 0; i < albums.count(); ++i) {
            if (auto album = albums.objectAtIndex(i)) {
                auto item = PhotoKitAlbumPickerCollectionItem::initWithCollection(album);
                item->setShowImageCount(true);
                rows.push_back(std::move(item));
            }
        }
        auto model = init();
        // With no albums, the model is given no sections at all.
        if (!rows.empty())
            model->setSections({ std::move(rows) });
        auto page = PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(manager, model);
        page->setTitle(title);
        return page;
    };
}

PhotoKitAlbumPickerModel::SelectionVCBlock PhotoKitAlbumPickerModel::selectionVCBlockForCollectionList(
    const std::shared_ptr<PHCollectionList>& folder)
{
    return [folder](const std::shared_ptr<ImageAcquisitionManager>& manager) -> std::shared_ptr<UIViewController> {
        // The folder's contents are fetched only when it is chosen.
        auto inside = foldersAndAlbumsItemsFromCollectionList(sharedPicturesLibrary()->fetchCollectionsInCollectionList_options(*folder, nullptr));
        // Folders come before albums. Section titles are set only when both kinds exist, so a
        // folder holding only albums shows one untitled section.
        const bool both = inside.contains(foldersKey) && inside.contains(albumsKey);
        std::vector<Section> sections;
        for (const char* key : { foldersKey, albumsKey }) {
            if (auto found = inside.find(key); found != inside.end())
                sections.push_back(std::move(found->second));
        }
        auto model = init();
        model->setSections(std::move(sections));
        if (both)
            model->setSectionTitles({ { 0, NSLocalizedString("FOLDERS") }, { 1, NSLocalizedString("ALBUMS") } });
        auto page = PhotoKitAlbumPickerVC::initWithImageAcquisitionManager_albumsModel(manager, model);
        page->setTitle(folder->localizedTitle().value_or(std::string()));
        return page;
    };
}

bool PhotoKitAlbumPickerModel::couldCollectionHavePhotos(const PHAssetCollection& collection)
{
    // A nonzero estimate is accepted without fetching. Only a zero estimate leads to the image
    // fetch, which can still find photos.
    return collection.estimatedAssetCount() != 0 || doesAssetCollectionContainAnyPhotos(collection);
}

bool PhotoKitAlbumPickerModel::doesAssetCollectionContainAnyPhotos(const PHAssetCollection& collection)
{
    PHFetchOptions images;
    images.setPredicate("mediaType == %d", int(PHAssetMediaType::Image));
    return sharedPicturesLibrary()->fetchAssetsInAssetCollection_options(collection, &images).count() > 0;
}

// Returns negative, zero or positive, as strcmp does: digit runs compare by value, ASCII letters
// without case, and other UTF-8 by full case folding. For example, "Trip 9" sorts before "Trip
// 10", and "b" equals "B".
int PhotoKitAlbumPickerModel::compareTitles(std::string_view first, std::string_view second)
{
    const auto* a = reinterpret_cast<const uint8_t*>(first.data());
    const auto* b = reinterpret_cast<const uint8_t*>(second.data());
    // Capped so that the lengths fit ICU's int32 indices.
    const auto aLength = int32_t(std::min<size_t>(first.size(), INT32_MAX));
    const auto bLength = int32_t(std::min<size_t>(second.size(), INT32_MAX));
    int32_t i = 0, j = 0;
    auto isDigit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    while (i < aLength && j < bLength) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Numbers compare by value: without their leading zeros, the longer is the larger,
            // and runs of one length compare digit by digit.
            while (i < aLength && a[i] == '0')
                ++i;
            while (j < bLength && b[j] == '0')
                ++j;
            int32_t aEnd = i, bEnd = j;
            while (aEnd < aLength && isDigit(a[aEnd]))
                ++aEnd;
            while (bEnd < bLength && isDigit(b[bEnd]))
                ++bEnd;
            // "010" against "9": without zeros they are "10" and "9", of lengths 2 and 1, so the
            // first is larger. Runs of equal value, such as "007" and "7", pass as equal.
            if (aEnd - i != bEnd - j)
                return aEnd - i < bEnd - j ? -1 : 1;
            for (; i < aEnd; ++i, ++j) {
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        if (a[i] < 0x80 && b[j] < 0x80) {
            // ASCII folds to lower case alone; a list of a thousand folders sorts by this path.
            auto fold = [](uint8_t letter) { return letter >= 'A' && letter <= 'Z' ? letter + ('a' - 'A') : int(letter); };
            const int c = fold(a[i++]), d = fold(b[j++]);
            if (c != d)
                return c < d ? -1 : 1;
            continue;
        }
        UChar32 c, d;
        // U8_NEXT decodes one code point and moves the index past the bytes it read; an ill-formed
        // sequence gives a negative value.
        U8_NEXT(a, i, aLength, c);
        U8_NEXT(b, j, bLength, d);
        // Bytes that are no UTF-8 compare after every character, as themselves.
        c = c < 0 ? 0x110000 + a[i - 1] : UChar32(u_foldCase(c, U_FOLD_CASE_DEFAULT));
        d = d < 0 ? 0x110000 + b[j - 1] : UChar32(u_foldCase(d, U_FOLD_CASE_DEFAULT));
        if (c != d)
            return c < d ? -1 : 1;
    }
    // When one string runs out first, the other sorts after it; strings that run out together
    // compare equal.
    if (i < aLength)
        return 1;
    return j < bLength ? -1 : 0;
}
