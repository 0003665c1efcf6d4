/*
 * Creation requests built from caller-supplied resources: each added resource is kept in order and
 * handed over unchanged, under the placeholder identifier, when the change is applied.
 */
#include "PHAssetCreationRequest.h"

namespace platform {

std::shared_ptr<PHAssetCreationRequest> PHAssetCreationRequest::creationRequestForAsset()
{
    auto request = std::shared_ptr<PHAssetCreationRequest>(new PHAssetCreationRequest);
    joinCurrentChange(request, "creationRequestForAsset");
    return request;
}

void PHAssetCreationRequest::addResourceWithType_data_options(PHAssetResourceType type, const Data& data, const Value& options)
{
    // Options that are not a dictionary, or a filename that is not a string, leave the name empty
    // instead of failing.
    const Value& originalFilename = options.isDictionary() ? options["originalFilename"] : Value();
    m_resources.push_back({ type, data, originalFilename.isString() ? originalFilename.stringValue() : std::string() });
}

std::optional<PhotoLibraryNewAsset> PHAssetCreationRequest::newAsset(std::string* failure) const
{
    if (m_resources.empty()) {
        *failure = "the new asset has no resources";
        return std::nullopt;
    }
    return PhotoLibraryNewAsset { placeholderForCreatedAsset(), m_resources };
}

} // namespace platform
