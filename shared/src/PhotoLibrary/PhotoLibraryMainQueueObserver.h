#pragma once

#include <functional>
#include <memory>

namespace platform {
class PHChange;
class PicturesLibrary;
} // namespace platform

// Hears a photo library's changes for an owner that works on the main thread: each change comes
// on the library's queue and is posted to the main queue, where the handler gets it. The
// library never holds the owner, so the owner is never kept alive, nor destroyed, on the
// library's queue; the handler should hold the owner weakly. The owner keeps the observer and
// drops it to stop: that unregisters it, waiting for a delivery in progress, and a change
// already posted then reaches nobody.
class PhotoLibraryMainQueueObserver {
public:
    using Handler = std::function<void(const platform::PHChange& change)>;

    static std::shared_ptr<PhotoLibraryMainQueueObserver> observe(const std::shared_ptr<platform::PicturesLibrary>& library,
                                                                  Handler handler);
    ~PhotoLibraryMainQueueObserver();
    PhotoLibraryMainQueueObserver(const PhotoLibraryMainQueueObserver&) = delete;
    PhotoLibraryMainQueueObserver& operator=(const PhotoLibraryMainQueueObserver&) = delete;

private:
    class Relay;
    PhotoLibraryMainQueueObserver() = default;

    std::weak_ptr<platform::PicturesLibrary> m_library;
    std::shared_ptr<Relay> m_relay;
};
