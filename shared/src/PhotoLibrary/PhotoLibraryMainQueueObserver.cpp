/*
 * Connects a Relay, registered with the library as its change observer, to a handler that runs on
 * the main run loop; the owning observer registers the Relay at creation and unregisters it on
 * destruction.
 */
#include "PhotoLibraryMainQueueObserver.h"

#include "PicturesLibrary.h"
#include "RunLoop.h"

using platform::PHChange;
using platform::RunLoop;

// The object the library holds (weakly). It outlives nothing of the owner's: the handler is
// reached through a weak pointer on the main thread only.
class PhotoLibraryMainQueueObserver::Relay : public platform::PHPhotoLibraryChangeObserver,
                                             public std::enable_shared_from_this<Relay> {
public:
    explicit Relay(Handler handler) : m_handler(std::move(handler)) { }

    void photoLibraryDidChange(const PHChange& change) override
    {
        // Copied into a shared pointer so the posted task owns the change after this callback
        // returns.
        auto posted = std::make_shared<const PHChange>(change);
        // A weak pointer, so a change posted after the Relay is gone reaches nobody.
        RunLoop::main().post([weakSelf = weak_from_this(), posted] {
            if (auto self = weakSelf.lock(); self && self->m_handler)
                self->m_handler(*posted);
        });
    }

private:
    Handler m_handler;
};

std::shared_ptr<PhotoLibraryMainQueueObserver> PhotoLibraryMainQueueObserver::observe(
    const std::shared_ptr<platform::PicturesLibrary>& library, Handler handler)
{
    // Uses plain new because the constructor is private and make_shared cannot call it.
    std::shared_ptr<PhotoLibraryMainQueueObserver> observer(new PhotoLibraryMainQueueObserver);
    observer->m_library = library;
    observer->m_relay = std::make_shared<Relay>(std::move(handler));
    // With a null library, the observer is still returned but never hears a change.
    if (library)
        library->registerChangeObserver(observer->m_relay);
    return observer;
}

PhotoLibraryMainQueueObserver::~PhotoLibraryMainQueueObserver()
{
    // If the library is already gone, there is nothing to unregister.
    if (auto library = m_library.lock())
        library->unregisterChangeObserver(m_relay.get());
}
