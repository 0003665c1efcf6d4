#include "PhotosSystem.h"

#include "PicturesLibrary.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<PhotosSystemGeneration> currentGeneration { PhotosSystemGeneration::FromVersion14 };

struct SharedLibrary {
    std::mutex mutex;
    std::shared_ptr<PicturesLibrary> library;
};

SharedLibrary& sharedLibrary()
{
    // Never destroyed: pages and background walks may still ask while the process ends.
    static auto* shared = new SharedLibrary;
    return *shared;
}

} // namespace

PhotosSystemGeneration photosSystemGeneration()
{
    return currentGeneration.load();
}

void setPhotosSystemGeneration(PhotosSystemGeneration generation)
{
    currentGeneration.store(generation);
}

std::shared_ptr<PicturesLibrary> sharedPicturesLibrary()
{
    SharedLibrary& shared = sharedLibrary();
    std::lock_guard lock(shared.mutex);
    if (!shared.library)
        shared.library = PicturesLibrary::userLibrary();
    return shared.library;
}

void setSharedPicturesLibraryForTesting(std::shared_ptr<PicturesLibrary> library)
{
    SharedLibrary& shared = sharedLibrary();
    std::shared_ptr<PicturesLibrary> previous;
    {
        std::lock_guard lock(shared.mutex);
        previous = std::exchange(shared.library, std::move(library));
    }
    // The previous library may end here, joining its threads, outside the lock.
}

} // namespace platform
