/*
 * Turns an asset's stored resource records into PHAssetResource objects, copying each record's
 * type, type identifier, name and path and tagging each with the owning asset's identifier.
 */
#include "PHAssetResource.h"

#include "PHAsset.h"

namespace platform {

PHAssetResource::PHAssetResource(const std::string& assetLocalIdentifier, const PhotoLibraryResourceRecord& record)
    : m_type(record.type)
    , m_uniformTypeIdentifier(record.uniformTypeIdentifier)
    , m_originalFilename(record.originalFilename)
    , m_assetLocalIdentifier(assetLocalIdentifier)
    , m_path(record.path)
{
}

std::vector<std::shared_ptr<PHAssetResource>> PHAssetResource::assetResourcesForAsset(const PHAsset& asset)
{
    std::vector<std::shared_ptr<PHAssetResource>> resources;
    // Reads the asset's private record through friendship: one object per record, in record order.
    for (const PhotoLibraryResourceRecord& record : asset.m_record.resources)
        resources.push_back(std::shared_ptr<PHAssetResource>(new PHAssetResource(asset.localIdentifier(), record)));
    return resources;
}

} // namespace platform
