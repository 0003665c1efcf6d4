/*
 * Builds PHAsset snapshots from store records: one per record the library's store lists, in that
 * order, or one from a record a test supplies.
 */
#include "PHAsset.h"

#include "PHPhotoLibrary.h"

namespace platform {

std::vector<std::shared_ptr<PHAsset>> PHAsset::fetchAllAssetsInLibrary(const PHPhotoLibrary& library)
{
    std::vector<std::shared_ptr<PHAsset>> assets;
    for (PhotoLibraryAssetRecord& record : library.m_store->allAssets())
        assets.push_back(std::shared_ptr<PHAsset>(new PHAsset(std::move(record))));
    return assets;
}

std::shared_ptr<PHAsset> PHAsset::assetWithRecordForTesting(PhotoLibraryAssetRecord record)
{
    return std::shared_ptr<PHAsset>(new PHAsset(std::move(record)));
}

} // namespace platform
