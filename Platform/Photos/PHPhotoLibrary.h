#pragma once

#include "Error.h"
#include "LeftoverFileStore.h"
#include "PhotosTypes.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue;
class PHAsset;
class PhotoLibraryStore;

// The photo library: a folder holding the user's photos and an index of them (PhotoLibraryStore),
// with the platform's per-access-level authorisation. Photos are added by change blocks that make
// change requests (PHAssetChangeRequest, PHAssetCreationRequest); the library runs each block on
// its own serial queue and applies what it asked for atomically. Any thread.
// "<XDG_DATA_HOME or ~/.local/share>/Tavric/PhotoLibrary", the folder of the library's index; a
// relative XDG_DATA_HOME is ignored, as the base-directory convention asks. Empty without a home.
std::string userPhotoLibraryDirectory();

class PHPhotoLibrary : public std::enable_shared_from_this<PHPhotoLibrary>, public LeftoverFileStore {
public:
    // The user's library, "<XDG_DATA_HOME or ~/.local/share>/Tavric/PhotoLibrary", saving new
    // photos into "<pictures folder>/Tavric" (SavedPhotoFiles.h; without a pictures folder, into the
    // library folder); or the folders set for testing.
    static std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary();
    // Points the shared library at another folder (tests: a temporary folder), with new photos
    // saved into `savedPhotosFolder` or, when that is empty, kept in the library folder; drops the
    // shared object made so far. An empty directory goes back to the user's folders.
    static void setSharedPhotoLibraryDirectoryForTesting(std::string directory, std::string savedPhotosFolder = {});
    // A library on the folder, made when first needed. Several objects may share a folder. New
    // photos are saved into `savedPhotosFolder`, or kept in the library folder when it is empty.
    static std::shared_ptr<PHPhotoLibrary> initWithDirectory(std::string directory, std::string savedPhotosFolder = {});

    // Authorisation is process-wide. Read-write access is reading the user's pictures folder
    // (sharedPicturesLibrary): the folder's own status, Denied when it cannot be read and
    // Authorized otherwise, so it is never NotDetermined unless a test says so. Add-only is
    // decided on its own; a read-write grant decided for testing allows adding as well, so
    // add-only then reports Authorized.
    static PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel level);
    // On the desktop nobody is asked: a level not yet determined becomes Authorized, and one the
    // user (or a test) decided stays as it is. The handler gets the status on the main queue.
    static void requestAuthorizationForAccessLevel_handler(PHAccessLevel level,
                                                           std::function<void(PHAuthorizationStatus)> handler);
    static void setAuthorizationStatusForTesting(PHAccessLevel level, PHAuthorizationStatus status);
    // Both levels back to what nobody decided: add-only NotDetermined, read-write the pictures
    // folder's.
    static void resetAuthorizationStatusForTesting();

    // Runs `changes` on the library's serial queue; the requests it makes on that thread form the
    // change, which is then stored all or nothing, and `completion` is posted to the main queue
    // with the outcome. Without authorisation to add (NotDetermined counts as none) the block is
    // not run and the error is PHPhotosErrorAccessUserDenied; a request that cannot be read, decoded
    // or written, or a block that throws, fails the whole change with PHPhotosErrorInvalid
    // naming the cause. A change without requests succeeds.
    void performChanges_completionHandler(std::function<void()> changes,
                                          std::function<void(bool success, Error error)> completion);

    // The files that changes cut short by a crash or a kill left in the folder, removed at
    // start-up (through LeftoverFileCleaner) when no change is in flight in any process; see
    // PhotoLibraryStore::removeFilesUnknownToIndex.
    LeftoverRemoval removeFilesUnknownToIndex() override;

    // Where the asset's primary photo is stored; empty when the asset has none this library can name.
    std::string filePathOfPrimaryResource(const PHAsset& asset) const;
    const std::string& directory() const;

    ~PHPhotoLibrary() override;

private:
    friend class PHAsset;
    PHPhotoLibrary(std::string directory, std::string savedPhotosFolder);
    struct Outcome;
    Outcome applyChanges(const std::function<void()>& changes);

    std::unique_ptr<PhotoLibraryStore> m_store;
    std::shared_ptr<DispatchQueue> m_queue;
};

} // namespace platform
