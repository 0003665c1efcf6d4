#pragma once

#include "PhotoLibraryStore.h"
#include "PhotosTypes.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PHPhotoLibrary;

// A photo in the library, as the index held it when it was fetched: an immutable snapshot.
class PHAsset {
public:
    // Every asset of the library, in the order they were created.
    static std::vector<std::shared_ptr<PHAsset>> fetchAllAssetsInLibrary(const PHPhotoLibrary& library);

    const std::string& localIdentifier() const { return m_record.localIdentifier; }
    // Assets are the same photo when their identifiers are.
    bool operator==(const PHAsset& other) const { return localIdentifier() == other.localIdentifier(); }
    PHAssetMediaType mediaType() const { return m_record.mediaType; }
    // When the library stored it, by the clock.
    Date creationDate() const { return m_record.creationDate; }
    // The size of its primary photo, upright.
    uint64_t pixelWidth() const { return m_record.pixelWidth; }
    uint64_t pixelHeight() const { return m_record.pixelHeight; }
    bool isFavorite() const { return m_record.favorite; }
    // Where the asset comes from; every asset the library stores is the user's own.
    PHAssetSourceType sourceType() const { return m_record.sourceType; }

    // An asset as a test describes it (another source type, resources of its choosing).
    static std::shared_ptr<PHAsset> assetWithRecordForTesting(PhotoLibraryAssetRecord record);

private:
    friend class PHPhotoLibrary;
    friend class PHAssetResource;
    friend class PicturesLibrary;
    explicit PHAsset(PhotoLibraryAssetRecord record) : m_record(std::move(record)) { }

    const PhotoLibraryAssetRecord m_record;
};

} // namespace platform

// Assets hash as they compare: by identifier.
template<>
struct std::hash<platform::PHAsset> {
    size_t operator()(const platform::PHAsset& asset) const { return std::hash<std::string>()(asset.localIdentifier()); }
};
