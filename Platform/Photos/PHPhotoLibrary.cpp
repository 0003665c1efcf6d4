/*
 * Implements the shared library object, the process-wide authorisation state and the running of
 * change blocks. The shared library is made lazily under a mutex, from the folders set for testing
 * or else from the user's data and pictures folders. Both authorisation levels live in one static
 * struct guarded by its own mutex, and the pictures folder is asked for its status before that
 * mutex is taken. A change block runs on the library's serial queue inside a PhotoLibraryChange
 * scope. Its requests become new assets, the store adds them in one call, and the outcome is
 * posted to the main queue.
 */
#include "PHPhotoLibrary.h"

#include "Clock.h"
#include "DispatchQueue.h"
#include "NSFileManager.h"
#include "PHAsset.h"
#include "PHAssetChangeRequest.h"
#include "PhotoLibraryChange.h"
#include "PhotoLibraryStore.h"
#include "PhotosErrors.h"
#include "PhotosSystem.h"
#include "PicturesLibrary.h"
#include "SavedPhotoFiles.h"
#include "SystemLog.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// applyChanges returns this before the block runs when adding is not authorised.
Error unauthorisedError()
{
    return Error::make(PHPhotosErrorDomain, PHPhotosErrorAccessUserDenied,
                       "The operation couldn't be completed. (PHPhotosErrorDomain error 3311.)");
}

// A thrown block, an unreadable request and a store that could not write all end up as this one
// PHPhotosErrorInvalid message, which names the cause.
Error failedChangeError(const std::string& cause)
{
    return Error::make(PHPhotosErrorDomain, PHPhotosErrorInvalid, "The photo library could not save the change: " + cause + ".");
}

} // namespace

std::string userPhotoLibraryDirectory()
{
    const std::string dataHome = userBaseDirectory("XDG_DATA_HOME", ".local/share");
    if (dataHome.empty()) {
        SystemLog::error("photos", "PHPhotoLibrary: no home folder for the photo library");
        // sharedPhotoLibrary treats this empty path as "no user folder" and then passes an empty
        // saved-photos folder too.
        return {};
    }
    return dataHome + "/Tavric/PhotoLibrary";
}

namespace {

// Where the user's library saves new photos: "Tavric" in the pictures folder; without one, the
// library folder keeps them as it keeps everything else.
std::string userSavedPhotosFolder(const std::string& libraryDirectory)
{
    // An empty folder is only logged and returned as it is, so the library folder keeps the saved
    // photos.
    std::string folder = savedPhotosDirectory();
    if (folder.empty())
        SystemLog::notice("photos", "PHPhotoLibrary: no pictures folder; saved photos are kept in " + libraryDirectory
                                        + "/Resources");
    return folder;
}

// sharedPhotoLibrary's state, all guarded by `mutex`. A non-empty directoryForTesting wins over
// the user's folders the next time a library is made.
struct SharedLibrary {
    std::mutex mutex;
    std::string directoryForTesting;
    std::string savedPhotosFolderForTesting;
    std::shared_ptr<PHPhotoLibrary> library;
};

SharedLibrary& sharedLibrary()
{
    static SharedLibrary shared;
    return shared;
}

// What the pictures folder allows: reading it is what the read-write level stands for here.
PHAuthorizationStatus picturesFolderStatus()
{
    const std::shared_ptr<PicturesLibrary> library = sharedPicturesLibrary();
    // Without a pictures library object nothing refuses reading, so read-write reports Authorized.
    return library ? library->authorizationStatus() : PHAuthorizationStatus::Authorized;
}

struct Authorization {
    std::mutex mutex;
    PHAuthorizationStatus addOnly = PHAuthorizationStatus::NotDetermined;
    // Decided for testing; otherwise the pictures folder answers.
    std::optional<PHAuthorizationStatus> readWrite;

    // `folder` is the pictures folder's status, asked for outside the lock.
    PHAuthorizationStatus reportedLocked(PHAccessLevel level, PHAuthorizationStatus folder)
    {
        // Example: with readWrite unset and the folder Denied, this returns Denied. After
        // setAuthorizationStatusForTesting(ReadWrite, Limited) it returns Limited, whatever the
        // folder says.
        if (level == PHAccessLevel::ReadWrite)
            return readWrite.value_or(folder);
        // Add-only never looks at the folder, so with readWrite unset and addOnly NotDetermined
        // the answer is NotDetermined.
        return allowsReadWrite() ? PHAuthorizationStatus::Authorized : addOnly;
    }
    // A decided read-write grant allows adding as well. A readable pictures folder does not: it
    // says nothing of whether new photos may be written.
    bool allowsReadWrite() const
    {
        return readWrite == PHAuthorizationStatus::Authorized || readWrite == PHAuthorizationStatus::Limited;
    }
    bool allowsAddingLocked()
    {
        // The folder argument is ignored for add-only, so NotDetermined is passed and the pictures
        // folder is never asked under the lock.
        const PHAuthorizationStatus status = reportedLocked(PHAccessLevel::AddOnly, PHAuthorizationStatus::NotDetermined);
        return status == PHAuthorizationStatus::Authorized || status == PHAuthorizationStatus::Limited;
    }
};

Authorization& authorization()
{
    static Authorization state;
    return state;
}

// The folder is asked only for the level it answers, and never under the lock.
PHAuthorizationStatus folderStatusFor(PHAccessLevel level)
{
    return level == PHAccessLevel::ReadWrite ? picturesFolderStatus() : PHAuthorizationStatus::NotDetermined;
}

} // namespace

struct PHPhotoLibrary::Outcome {
    bool success = false;
    Error error;
};

PHPhotoLibrary::PHPhotoLibrary(std::string directory, std::string savedPhotosFolder)
    : m_store(std::make_unique<PhotoLibraryStore>(std::move(directory), std::move(savedPhotosFolder)))
    , m_queue(DispatchQueue::makeSerial("com.tavric.photolibrary.changes"))
{
}

PHPhotoLibrary::~PHPhotoLibrary() = default;

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::initWithDirectory(std::string directory, std::string savedPhotosFolder)
{
    return std::shared_ptr<PHPhotoLibrary>(new PHPhotoLibrary(std::move(directory), std::move(savedPhotosFolder)));
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary()
{
    SharedLibrary& shared = sharedLibrary();
    std::lock_guard lock(shared.mutex);
    if (!shared.library) {
        // Only the first call after a reset decides the folders. Later calls return the same
        // object until setSharedPhotoLibraryDirectoryForTesting drops it.
        if (!shared.directoryForTesting.empty()) {
            shared.library = initWithDirectory(shared.directoryForTesting, shared.savedPhotosFolderForTesting);
        } else {
            std::string directory = userPhotoLibraryDirectory();
            std::string savedPhotos = directory.empty() ? std::string() : userSavedPhotosFolder(directory);
            shared.library = initWithDirectory(std::move(directory), std::move(savedPhotos));
        }
    }
    return shared.library;
}

void PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting(std::string directory, std::string savedPhotosFolder)
{
    SharedLibrary& shared = sharedLibrary();
    std::shared_ptr<PHPhotoLibrary> previous;
    {
        std::lock_guard lock(shared.mutex);
        shared.directoryForTesting = std::move(directory);
        shared.savedPhotosFolderForTesting = std::move(savedPhotosFolder);
        // Moving out leaves shared.library empty, so the next sharedPhotoLibrary call builds a
        // library from the folders just set.
        previous = std::move(shared.library);
    }
    // Released outside the lock: the last reference waits for the library's queue to finish.
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel level)
{
    const PHAuthorizationStatus folder = folderStatusFor(level);
    Authorization& state = authorization();
    std::lock_guard lock(state.mutex);
    return state.reportedLocked(level, folder);
}

void PHPhotoLibrary::requestAuthorizationForAccessLevel_handler(PHAccessLevel level,
                                                                std::function<void(PHAuthorizationStatus)> handler)
{
    const PHAuthorizationStatus folder = folderStatusFor(level);
    PHAuthorizationStatus status;
    {
        Authorization& state = authorization();
        std::lock_guard lock(state.mutex);
        // Only an undecided level is granted, and a decided one is left as it is. For read-write
        // this happens only when the folder reports NotDetermined. Once readWrite is set, the
        // folder is no longer consulted.
        if (state.reportedLocked(level, folder) == PHAuthorizationStatus::NotDetermined) {
            if (level == PHAccessLevel::ReadWrite)
                state.readWrite = PHAuthorizationStatus::Authorized;
            else
                state.addOnly = PHAuthorizationStatus::Authorized;
        }
        // Read again after the possible grant, so the handler gets the stored result rather than
        // asking again later.
        status = state.reportedLocked(level, folder);
    }
    if (handler)
        dispatchAsyncMain([handler = std::move(handler), status] { handler(status); });
}

void PHPhotoLibrary::setAuthorizationStatusForTesting(PHAccessLevel level, PHAuthorizationStatus status)
{
    Authorization& state = authorization();
    std::lock_guard lock(state.mutex);
    if (level == PHAccessLevel::ReadWrite)
        state.readWrite = status;
    else
        state.addOnly = status;
}

void PHPhotoLibrary::resetAuthorizationStatusForTesting()
{
    Authorization& state = authorization();
    std::lock_guard lock(state.mutex);
    state.addOnly = PHAuthorizationStatus::NotDetermined;
    state.readWrite.reset();
}

void PHPhotoLibrary::performChanges_completionHandler(std::function<void()> changes,
                                                      std::function<void(bool success, Error error)> completion)
{
    // Capturing shared_from_this keeps the library alive until its block has run. That is why the
    // object must be owned by a shared_ptr, which initWithDirectory ensures.
    m_queue->async([self = shared_from_this(), changes = std::move(changes), completion = std::move(completion)]() mutable {
        Outcome outcome = self->applyChanges(changes);
        // Without a completion the change is still applied; only the report is skipped.
        if (!completion)
            return;
        dispatchAsyncMain([completion = std::move(completion), outcome = std::move(outcome)] {
            completion(outcome.success, outcome.error);
        });
    });
}

PHPhotoLibrary::Outcome PHPhotoLibrary::applyChanges(const std::function<void()>& changes)
{
    {
        Authorization& state = authorization();
        std::lock_guard lock(state.mutex);
        // Checked before the block runs, so an unauthorised block never makes requests.
        if (!state.allowsAddingLocked())
            return { false, unauthorisedError() };
    }
    PhotoLibraryChange change;
    try {
        // The scope makes `change` current on this thread while the block runs, and restores the
        // previous change on every exit, including a throw.
        PhotoLibraryChange::Scope scope(change);
        if (changes)
            changes();
    } catch (const std::exception& exception) {
        return { false, failedChangeError(std::string("the change block failed: ") + exception.what()) };
    } catch (...) {
        return { false, failedChangeError("the change block failed") };
    }
    // A change with no requests succeeds without touching the store.
    if (change.requests().empty())
        return { true, {} };

    std::string failure;
    try {
        std::vector<PhotoLibraryNewAsset> assets;
        for (const std::shared_ptr<PHAssetChangeRequest>& request : change.requests()) {
            // The first request that fails returns here, before the store is called, so no part of
            // the change is written.
            std::optional<PhotoLibraryNewAsset> asset = request->newAsset(&failure);
            if (!asset)
                return { false, failedChangeError(failure) };
            assets.push_back(std::move(*asset));
        }
        // Every asset of the change gets the same timestamp.
        const Date now { Clock::current()->now() };
        if (!m_store->addAssets(assets, now, &failure))
            return { false, failedChangeError(failure) };
    } catch (const std::bad_alloc&) {
        return { false, failedChangeError("out of memory") };
    }
    return { true, {} };
}

std::string PHPhotoLibrary::filePathOfPrimaryResource(const PHAsset& asset) const
{
    const PhotoLibraryAssetRecord& record = asset.m_record;
    if (record.primaryResourceFileName.empty())
        return {};
    // A path recorded with the asset's resources wins; otherwise the store is asked for the path
    // of the primary file name.
    for (const PhotoLibraryResourceRecord& resource : record.resources) {
        if (resource.fileName == record.primaryResourceFileName)
            return resource.path;
    }
    return m_store->pathOfResourceFile(record.primaryResourceFileName);
}

LeftoverRemoval PHPhotoLibrary::removeFilesUnknownToIndex() { return m_store->removeFilesUnknownToIndex(); }

const std::string& PHPhotoLibrary::directory() const { return m_store->directory(); }

} // namespace platform
