#pragma once

// The photo files the export and load benchmarks share, made once per run (CameraStylePhoto.h)
// into a folder of the benchmark's private temporary directory, so that the fresh processes of a
// benchmark all read the same file.

#include "CameraStylePhoto.h"
#include "ExternalTools.h"
#include "ImageEncoder.h"
#include "NSFileManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench_photos {

enum class Kind {
    // 6000 x 4000, quality 92, EXIF orientation 6, no profile: about 9 MB, as a camera writes it.
    Camera24MP = 0,
    // The same with the sRGB profile embedded.
    Camera24MPWithSRGBProfile = 1,
    // The same scene as an 8-bit RGB PNG.
    Camera24MPPNG = 2,
    // 16320 x 12240 (199.8 MP, just inside the loader's 200-megapixel cap), as the first.
    Camera200MP = 3,
    // 6000 x 4000 at quality 88 of a calmer scene: about 4 MB, small enough that encoded size
    // plus decoded pixels fit this machine's save allocation (the road of a photo decoded whole
    // before its mask counted too; the reduced road since, as for the 9 MB file).
    Camera24MPSmallFile = 4,
    // The PNG's picture as an uncompressed 8-bit RGB TIFF (libvips): 72 MB, read by strips.
    Camera24MPTIFF = 5,
    // The PNG's picture at 16 bits a sample (libvips), as a raw converter writes it.
    Camera24MP16BitPNG = 6,
};

struct Photo {
    std::string path;
    std::string extension;
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline std::string folder() { return platform::NSTemporaryDirectory() + "bench-photos/"; }

inline const Photo* photo(Kind kind)
{
    static std::map<Kind, std::unique_ptr<Photo>> made;
    if (auto found = made.find(kind); found != made.end())
        return found->second.get();
    camera_style::PhotoOptions options;
    options.detail = 1.75f;
    options.exifOrientation = 6;
    std::string name = "camera24.jpg", description;
    std::optional<platform::Data> bytes;
    switch (kind) {
    case Kind::Camera24MP:
        description = "24 MP camera JPEG, no profile, EXIF 6";
        break;
    case Kind::Camera24MPWithSRGBProfile:
        options.sRGBProfile = true;
        name = "camera24-srgb.jpg";
        description = "24 MP camera JPEG with the sRGB profile, EXIF 6";
        break;
    case Kind::Camera24MPPNG: {
        name = "camera24.png";
        description = "24 MP PNG of the same scene";
        const auto pixels = camera_style::scenePixels(options.width, options.height, options.detail);
        bytes = platform::ImageEncoder::PNGRepresentation(pixels.data(), options.width, options.height, uint64_t(options.width) * 4,
                                                          platform::EncoderPixelLayout::RGBXSkipLast, 3);
        break;
    }
    case Kind::Camera200MP:
        options.width = 16320;
        options.height = 12240;
        name = "camera200.jpg";
        description = "200 MP camera JPEG, no profile, EXIF 6";
        break;
    case Kind::Camera24MPTIFF:
    case Kind::Camera24MP16BitPNG: {
        // Converted from the 8-bit PNG by libvips, which writes both formats as cameras' tools do.
        const Photo* png = photo(Kind::Camera24MPPNG);
        if (!png)
            return nullptr;
        const bool tiff = kind == Kind::Camera24MPTIFF;
        auto converted = std::make_unique<Photo>(*png);
        converted->path = folder() + (tiff ? "camera24.tif" : "camera24-16bit.png");
        converted->extension = tiff ? "tif" : "png";
        const bool written = tiff ? runTool({ "vips", "copy", png->path, converted->path }).ok
                                  : runTool({ "vips", "colourspace", png->path, converted->path, "rgb16" }).ok;
        if (!written)
            return nullptr;
        const auto size = platform::NSFileManager::defaultManager().contentsAtPath(converted->path);
        converted->description = std::string(tiff ? "24 MP 8-bit TIFF" : "24 MP 16-bit PNG") + " of the same scene ("
            + std::to_string((size ? size->size() : 0) * 10 / 1000000 / 10.0).substr(0, 4) + " MB)";
        return (made[kind] = std::move(converted)).get();
    }
    case Kind::Camera24MPSmallFile:
        options.quality = 88;
        options.detail = 0.8f;
        name = "camera24-small.jpg";
        description = "24 MP camera JPEG of 4 MB, no profile, EXIF 6";
        break;
    }
    if (!bytes)
        bytes = camera_style::photoJPEG(options);
    auto& files = platform::NSFileManager::defaultManager();
    files.createDirectoryAtPath(folder(), true);
    auto photo = std::make_unique<Photo>();
    photo->path = folder() + name;
    photo->extension = name.substr(name.rfind('.') + 1);
    photo->width = options.width;
    photo->height = options.height;
    if (!bytes || !files.writeDataAtomically(*bytes, photo->path))
        return nullptr;
    photo->description = description + " (" + std::to_string(bytes->size() * 10 / 1000000 / 10.0).substr(0, 4) + " MB)";
    return (made[kind] = std::move(photo)).get();
}

// A one-band vips file of the photo's stored size holding the mask, for the libvips reference;
// empty when vips cannot make it.
inline std::string fullSizeVipsMask(const Photo& photo, const std::function<std::vector<uint8_t>(uint64_t, uint64_t)>& maskBytes)
{
    const std::string raw = folder() + "mask-" + std::to_string(photo.width) + ".raw";
    const std::string vips = folder() + "mask-" + std::to_string(photo.width) + ".v";
    if (platform::NSFileManager::defaultManager().fileExistsAtPath(vips))
        return vips;
    const std::vector<uint8_t> bytes = maskBytes(photo.width, photo.height);
    if (!platform::NSFileManager::defaultManager().writeDataAtomically(platform::Data(bytes.begin(), bytes.end()), raw))
        return {};
    const bool made = runTool({ "vips", "rawload", raw, vips, std::to_string(photo.width), std::to_string(photo.height), "1" }).ok;
    platform::NSFileManager::defaultManager().removeItemAtPath(raw);
    return made ? vips : std::string();
}

inline void removeAll() { platform::NSFileManager::defaultManager().removeItemAtPath(folder()); }

} // namespace bench_photos
