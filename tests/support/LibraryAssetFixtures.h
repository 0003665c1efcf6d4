#pragma once

// Small photos of the kinds a library holds (a JPEG with an EXIF orientation, a HEIC, a camera raw
// file in DNG form), made by the libraries' own encoders, and a way to store them as one asset
// of the shared library.

#include "DNGTestSupport.h"
#include "ImageDecoderTestEncoders.h"
#include "JPEGTestSupport.h"
#include "PHAsset.h"
#include "PHAssetCreationRequest.h"
#include "PHPhotoLibrary.h"
#include "RunLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavric::test {

// The quadrant picture as a JPEG whose EXIF orientation is the value given (0: none).
inline Bytes libraryJPEG(const TemporaryFolder& folder, uint32_t width, uint32_t height, int exifOrientation)
{
    const auto path = folder / ("photo-" + std::to_string(exifOrientation) + ".jpg");
    if (!writeQuadrantJPEGWithOrientation(path, width, height, exifOrientation))
        return {};
    return readFileBytes(path);
}

inline Bytes libraryHEIC(uint32_t width, uint32_t height) { return encodeHEIC(blocksPicture(width, height)); }

// A DNG of one flat colour (a linear sRGB value) with the TIFF orientation given (0: none).
inline Bytes libraryDNG(const TemporaryFolder& folder, uint32_t width, uint32_t height, int orientation = 0)
{
    const auto path = folder / "photo.dng";
    if (!writeTestDNG(path, width, height, solidLinearRGB(width, height, 50000, 8000, 8000), orientation))
        return {};
    return readFileBytes(path);
}

struct LibraryResource {
    platform::PHAssetResourceType type;
    Bytes bytes;
    std::string originalFilename;
};

// Stores one asset with the resources, in order, in the shared library, running the main loop
// (in real time, bounded) until the library has answered. The new asset, or null on failure.
inline std::shared_ptr<platform::PHAsset> addLibraryAsset(const std::vector<LibraryResource>& resources)
{
    auto library = platform::PHPhotoLibrary::sharedPhotoLibrary();
    std::optional<bool> done;
    std::string identifier;
    platform::Error failure;
    library->performChanges_completionHandler(
        [&] {
            auto request = platform::PHAssetCreationRequest::creationRequestForAsset();
            for (const LibraryResource& resource : resources) {
                platform::Value options = resource.originalFilename.empty()
                    ? platform::Value()
                    : platform::Value::dictionary({ { "originalFilename", resource.originalFilename } });
                request->addResourceWithType_data_options(resource.type, resource.bytes, options);
            }
            identifier = request->placeholderForCreatedAsset();
        },
        [&](bool success, platform::Error error) {
            done = success;
            failure = std::move(error);
        });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < giveUp)
        platform::RunLoop::main().runOnce(0.5);
    if (!done || !*done) {
        ADD_FAILURE() << "the asset was not stored: " << failure.description;
        return nullptr;
    }
    for (auto& asset : platform::PHAsset::fetchAllAssetsInLibrary(*library)) {
        if (asset->localIdentifier() == identifier)
            return asset;
    }
    return nullptr;
}

} // namespace tavric::test
