#pragma once

#include "LeftoverFileStore.h"
#include "PhotoLibraryChange.h"
#include "PhotosTypes.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace platform {

// One resource of an asset as the index holds it, in the asset's order.
struct PhotoLibraryResourceRecord {
    PHAssetResourceType type = PHAssetResourceType::Photo;
    std::string uniformTypeIdentifier; // from the bytes when they were stored
    std::string originalFilename; // the name the creator gave, as text only; empty when none
    std::string fileName;
    // Where the file is: in the store's folder, or a saved photo's file in the pictures folder;
    // empty when the index names no file the store would read.
    std::string path;
};

// One asset as the index holds it.
struct PhotoLibraryAssetRecord {
    std::string localIdentifier;
    PHAssetMediaType mediaType = PHAssetMediaType::Image;
    Date creationDate;
    uint64_t pixelWidth = 0;
    uint64_t pixelHeight = 0;
    bool favorite = false;
    std::string primaryResourceFileName; // empty when the asset has no resource
    PHAssetSourceType sourceType = PHAssetSourceType::UserLibrary; // every stored asset is the user's own
    std::vector<PhotoLibraryResourceRecord> resources;
};

// The library folder: the index "Library.sqlite" (assets, and their resources in order with type,
// uniform type identifier, file name and original file name) and the resource files "Resources/<first two characters>/
// <UUID>.<extension>", named by the store alone. With a folder for saved photos, a new asset's
// primary photo goes there instead, as "Tavric-<date>-<time>[-n].<extension>" (SavedPhotoFiles.h),
// and the index keeps its path; the files stored before stay where they are. New assets are stored all or none: their files
// are written (each to a temporary name, flushed, renamed), then the index takes them in one
// transaction; if anything fails, the files written are removed and the transaction rolled back.
// A change holds "Library.lock" with a shared flock from its first file to its commit, so that the
// start-up sweep of files the index does not know runs only while no change is in flight.
// The index is opened on first use. Any thread; calls are serialised by the store's own lock.
class PhotoLibraryStore {
public:
    // An empty `savedPhotosFolder` keeps every file in the library folder.
    explicit PhotoLibraryStore(std::string directory, std::string savedPhotosFolder = {});
    ~PhotoLibraryStore();
    PhotoLibraryStore(const PhotoLibraryStore&) = delete;
    PhotoLibraryStore& operator=(const PhotoLibraryStore&) = delete;

    // Stores the assets with the creation date; false, with the reason and nothing stored, when a
    // resource of a photo type is not an image the library reads, an asset has no photo resource,
    // or a file or the index cannot be written.
    bool addAssets(const std::vector<PhotoLibraryNewAsset>& assets, Date creationDate, std::string* failure);

    // Every asset, in the order they were created; empty when the index cannot be read.
    std::vector<PhotoLibraryAssetRecord> allAssets();

    // The path of a resource file, or empty when the name is not one the store gives its files.
    std::string pathOfResourceFile(const std::string& fileName) const;

    // Removes what changes cut short by a crash or a kill left in Resources/: resource files the
    // index does not name and temporary files of their writes. Every change holds the folder's
    // change lock (shared) from its first file to its commit; this takes it exclusively without
    // waiting, so it looks only when no change is in flight in any process, and removes nothing
    // when one is, when the index cannot be read, or when the index names no file at all while
    // photos are there (a lost or replaced index, whose photos are not leftovers: they are kept).
    LeftoverRemoval removeFilesUnknownToIndex();

    const std::string& directory() const { return m_directory; }
    const std::string& savedPhotosFolder() const { return m_savedPhotosFolder; }

    // Tests: called with "photo written" between a saved photo's flushed write and its rename,
    // and with "files written" before the index takes the new assets; a crash there is what a
    // throwing call stands for.
    void setInterruptionForTesting(std::function<void(const std::string& stage)> interruption)
    {
        m_interruption = std::move(interruption);
    }

private:
    bool openLocked(std::string* failure);

    const std::string m_directory;
    const std::string m_savedPhotosFolder;
    std::function<void(const std::string&)> m_interruption;
    std::mutex m_mutex;
    sqlite3* m_database = nullptr;
};

} // namespace platform
