#pragma once

#include "PhotoKitThumbnailFetcher.h"

#include <memory>

namespace platform {
class PicturesLibrary;
}

// What the application's own photo browser shows and where its images come from: the library on
// the user's pictures folder, and the image manager that covers and grid thumbnails are asked
// of. Both are made on first use and live for the process; tests put in their own.
class PhotoKitLibrary {
public:
    PhotoKitLibrary() = delete;

    static std::shared_ptr<platform::PicturesLibrary> sharedLibrary();
    static std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> sharedImageManager();

    // Null puts back the user's library (or the default image manager) at the next use.
    static void setSharedLibraryForTesting(std::shared_ptr<platform::PicturesLibrary> library);
    static void setSharedImageManagerForTesting(std::shared_ptr<PhotoKitThumbnailFetcher::ImageManager> manager);
};
