#pragma once

#include "PHFetchResult.h"
#include "PhotoKitAlbumPickerGenericItem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class PHAssetCollection;
class PHCollection;
class PHCollectionList;
} // namespace platform

// The rows of an album page, section by section, with the titles of the sections that have one;
// and the class operations that build the pages of the photo library's album tree: the root
// ("Photo Library"), a folder's page and a list of albums. Main thread only.
class PhotoKitAlbumPickerModel {
public:
    using Section = std::vector<std::shared_ptr<PhotoKitAlbumPickerItem>>;
    using SelectionVCBlock = PhotoKitAlbumPickerGenericItem::SelectionVCBlock;
    using RemakeBlock = std::function<std::shared_ptr<PhotoKitAlbumPickerModel>()>;
    static constexpr const char* foldersKey = "folders";
    static constexpr const char* albumsKey = "albums";

    static std::shared_ptr<PhotoKitAlbumPickerModel> init() { return std::make_shared<PhotoKitAlbumPickerModel>(); }

    const std::vector<Section>& sections() const { return m_sections; }
    void setSections(std::vector<Section> sections) { m_sections = std::move(sections); }
    // Section number to title; a section without an entry has no title.
    const std::map<int64_t, std::string>& sectionTitles() const { return m_sectionTitles; }
    void setSectionTitles(std::map<int64_t, std::string> titles) { m_sectionTitles = std::move(titles); }
    // How to make the model again from the library as it is now; a page on a model that has one
    // follows the library's changes. Empty for models of fixed rows.
    const RemakeBlock& remakeBlock() const { return m_remakeBlock; }
    void setRemakeBlock(RemakeBlock block) { m_remakeBlock = std::move(block); }

    // All Photos and the smart albums; albums synced from a computer; the photo streams; the
    // user's folders; the user's albums. It remakes itself the same way.
    static std::shared_ptr<PhotoKitAlbumPickerModel> photoLibraryRootModel();
    // Rows for the folders (generic, opening the folder's page) and for the albums that may hold
    // something (with their counts), each list sorted by title; a key only for a list with rows.
    static std::map<std::string, Section> foldersAndAlbumsItemsFromCollectionList(const platform::PHFetchResult<platform::PHCollection>& collections);
    // A page of one untitled section listing every album of the result, in its order.
    static SelectionVCBlock selectionVCBlockForAlbumsInFetchResult_withTitle(const platform::PHFetchResult<platform::PHAssetCollection>& albums,
                                                                             std::string title);
    // The folder's page: its folders, then its albums, titled "FOLDERS" and "ALBUMS" when it has both.
    static SelectionVCBlock selectionVCBlockForCollectionList(const std::shared_ptr<platform::PHCollectionList>& folder);
    // Not when the album is known to be empty; when nothing can be told from its estimate, whether
    // it holds a photo.
    static bool couldCollectionHavePhotos(const platform::PHAssetCollection& collection);
    static bool doesAssetCollectionContainAnyPhotos(const platform::PHAssetCollection& collection);

    // The order of row titles: letters without regard to case, runs of digits as numbers, so that
    // "Album 2" comes before "album 10". Negative, zero or positive.
    static int compareTitles(std::string_view first, std::string_view second);

private:
    std::vector<Section> m_sections;
    std::map<int64_t, std::string> m_sectionTitles;
    RemakeBlock m_remakeBlock;
};
