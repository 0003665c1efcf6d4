#pragma once

#include "PHAssetChangeRequest.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A request to create a photo from resources given as bytes, stored byte for byte in the order
// they were added. Resources of the photo types (photo, alternate, full size, adjustment base,
// proxy) must be images the library reads; the first photo resource is the asset's primary one,
// whose size the asset reports. A change with a request that has no photo resource fails.
class PHAssetCreationRequest final : public PHAssetChangeRequest {
public:
    static std::shared_ptr<PHAssetCreationRequest> creationRequestForAsset();

    // Adds a resource; call it inside the change block that made the request. Of the options (the
    // platform's resource creation options, a dictionary) only "originalFilename" is used.
    void addResourceWithType_data_options(PHAssetResourceType type, const platform::Data& data,
                                          const platform::Value& options);

private:
    PHAssetCreationRequest() = default;
    std::optional<PhotoLibraryNewAsset> newAsset(std::string* failure) const override;

    std::vector<PhotoLibraryNewResource> m_resources;
};

} // namespace platform
