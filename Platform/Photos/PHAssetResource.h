#pragma once

#include "PhotosTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class PHAsset;
struct PhotoLibraryResourceRecord;

// One stored file of an asset (its photo, a full-size rendition, adjustment data, ...), as the
// index held it when the asset was fetched. Its bytes are read through PHAssetResourceManager.
class PHAssetResource {
public:
    // The asset's resources in the order the library stored them.
    static std::vector<std::shared_ptr<PHAssetResource>> assetResourcesForAsset(const PHAsset& asset);

    PHAssetResourceType type() const { return m_type; }
    // The type of the stored bytes, read from them when they were stored.
    const std::string& uniformTypeIdentifier() const { return m_uniformTypeIdentifier; }
    // The name the photo had when it came in; text only, never a path. Empty when unknown.
    const std::string& originalFilename() const { return m_originalFilename; }
    const std::string& assetLocalIdentifier() const { return m_assetLocalIdentifier; }

private:
    friend class PHAssetResourceManager;
    friend class PHImageManager;
    friend class PHImageThumbnailRequests;
    PHAssetResource(const std::string& assetLocalIdentifier, const PhotoLibraryResourceRecord& record);

    PHAssetResourceType m_type;
    std::string m_uniformTypeIdentifier;
    std::string m_originalFilename;
    std::string m_assetLocalIdentifier;
    std::string m_path; // empty when the index named no file of the store's
};

} // namespace platform
