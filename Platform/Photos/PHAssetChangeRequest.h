#pragma once

#include "PhotoLibraryChange.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

class Image;

// A request, made inside a photo-library change block, to create a new photo. The request only
// records what the photo is made from; the library reads, encodes and stores it when it applies
// the change, on its own queue after the block. Made outside a change block, a request is logged
// and belongs to no change: nothing is stored for it.
class PHAssetChangeRequest {
public:
    virtual ~PHAssetChangeRequest() = default;

    // A photo that is the file at the path, copied byte for byte. The change fails if the file
    // cannot be read or is not an image the library reads.
    static std::shared_ptr<PHAssetChangeRequest> creationRequestForAssetFromImageAtFileURL(const std::string& path);
    // A photo made from the image: encoded as JPEG at quality 0.9, its orientation applied to the
    // pixels (so the stored photo is upright and has no orientation of its own), transparent
    // pixels composited on black. The change fails without an image.
    static std::shared_ptr<PHAssetChangeRequest> creationRequestForAssetFromImage(std::shared_ptr<Image> image);

    // The local identifier the new asset will have, known at once: a UUID and "/L0/001".
    const std::string& placeholderForCreatedAsset() const { return m_localIdentifier; }

protected:
    PHAssetChangeRequest();

    // Adds the request to the change whose block runs on this thread, or logs that it is made
    // outside any (naming the operation) and leaves it out.
    static void joinCurrentChange(const std::shared_ptr<PHAssetChangeRequest>& request, const char* operation);

    // The asset to store, read or encoded now; nothing, with the reason, when it cannot be made.
    // Called by the library on its queue while it applies the change.
    virtual std::optional<PhotoLibraryNewAsset> newAsset(std::string* failure) const;

private:
    friend class PHPhotoLibrary;

    const std::string m_localIdentifier;
    std::string m_filePath;
    std::shared_ptr<Image> m_image;
    bool m_fromImage = false;
};

} // namespace platform
