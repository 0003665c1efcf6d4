#pragma once

#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "PHAsset.h"
#include "PHPhotoLibrary.h"
#include "RunLoop.h"
#include "TestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

// Saving photos without touching the user's settings, library or temporary files: the standard
// user defaults, the shared photo library and the private temporary directory point into a
// folder of the test's own, with adding photos allowed, until the object goes.
class PhotoSaveEnvironment {
public:
    PhotoSaveEnvironment()
    {
        std::filesystem::create_directories(temporaryDirectory());
        platform::NSUserDefaults::setStandardUserDefaultsPathForTesting((m_folder / "Preferences.plist").string());
        platform::PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting((m_folder / "PhotoLibrary").string());
        platform::PHPhotoLibrary::setAuthorizationStatusForTesting(platform::PHAccessLevel::AddOnly,
                                                                   platform::PHAuthorizationStatus::Authorized);
        platform::setTemporaryDirectoryForTesting(temporaryDirectory().string());
    }
    ~PhotoSaveEnvironment()
    {
        platform::setTemporaryDirectoryForTesting("");
        platform::PHPhotoLibrary::resetAuthorizationStatusForTesting();
        platform::PHPhotoLibrary::setSharedPhotoLibraryDirectoryForTesting("");
    }
    PhotoSaveEnvironment(const PhotoSaveEnvironment&) = delete;
    PhotoSaveEnvironment& operator=(const PhotoSaveEnvironment&) = delete;

    std::filesystem::path temporaryDirectory() const { return m_folder / "tmp"; }

    static void setPreserveMetadata(bool preserve)
    {
        platform::NSUserDefaults::standardUserDefaults().setBool_forKey(preserve, "PreserveMetadataKey");
    }

    // The files of the library's photos, oldest first.
    static std::vector<std::filesystem::path> storedPhotoFiles()
    {
        auto library = platform::PHPhotoLibrary::sharedPhotoLibrary();
        std::vector<std::filesystem::path> files;
        for (const auto& asset : platform::PHAsset::fetchAllAssetsInLibrary(*library))
            files.emplace_back(library->filePathOfPrimaryResource(*asset));
        return files;
    }

    // Names in the temporary directory that begin with the prefix.
    std::vector<std::string> temporaryFilesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporaryDirectory()))
            if (entry.path().filename().string().starts_with(prefix))
                names.push_back(entry.path().filename().string());
        return names;
    }

private:
    TemporaryFolder m_folder;
};

// Runs the main run loop until `done` holds: the photo library works on a thread of its own and
// answers through the main queue. Gives up (false) after `limitSeconds` of real waiting, which
// only a hung library reaches.
inline bool runMainLoopUntil(const std::function<bool()>& done, double limitSeconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        platform::RunLoop::main().runOnce(0.05);
    }
    return true;
}

} // namespace tavric::test
