#pragma once

#include "PhotosTypes.h"
#include "Value.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class PHAssetChangeRequest;

// One resource of an asset that a change creates: its type and the bytes to store.
struct PhotoLibraryNewResource {
    PHAssetResourceType type = PHAssetResourceType::Photo;
    Data bytes;
    std::string originalFilename;
};

// An asset that a change creates, as its request hands it over when the change is applied.
struct PhotoLibraryNewAsset {
    std::string localIdentifier;
    std::vector<PhotoLibraryNewResource> resources;
};

// The change requests made by one change block. While the library runs a block on its queue, a
// Scope makes the block's change the one that requests made on that thread join; a request made
// on any other thread, or outside every block, joins none. Used by PHPhotoLibrary and the
// request classes only.
class PhotoLibraryChange {
public:
    class Scope {
    public:
        explicit Scope(PhotoLibraryChange& change);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PhotoLibraryChange* m_previous;
    };

    // The change whose block runs on this thread, or null.
    static PhotoLibraryChange* current();

    void addRequest(std::shared_ptr<PHAssetChangeRequest> request) { m_requests.push_back(std::move(request)); }
    const std::vector<std::shared_ptr<PHAssetChangeRequest>>& requests() const { return m_requests; }

private:
    std::vector<std::shared_ptr<PHAssetChangeRequest>> m_requests;
};

} // namespace platform
