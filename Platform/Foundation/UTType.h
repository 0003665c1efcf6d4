#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The uniform type identifiers the application meets: the photo formats it reads (JPEG, PNG,
// HEIC, TIFF, WebP) and the cameras' raw formats, which conform to "public.camera-raw-image".
// Each known type gives its preferred file-name extension and MIME type. Identifiers are compared
// without regard to case, as the platform compares them. What a file is comes from its content
// (see ImageTypeSniffer), never from its name, so an extension taken from here can always become
// part of a path. Any thread.
class UTType {
public:
    static constexpr const char* jpeg = "public.jpeg";
    static constexpr const char* png = "public.png";
    static constexpr const char* heic = "public.heic";
    static constexpr const char* tiff = "public.tiff";
    static constexpr const char* webP = "org.webmproject.webp";
    static constexpr const char* image = "public.image";
    static constexpr const char* cameraRawImage = "public.camera-raw-image";
    static constexpr const char* data = "public.data";

    // Whether the registry knows the type.
    static bool isKnown(const std::string& type);
    // Whether `type` is `parent` or one of its descendants ("public.data" is every known type's
    // ancestor, "public.image" every image's). An unknown type conforms only to itself.
    static bool conformsTo(const std::string& type, const std::string& parent);
    // "jpeg" for "public.jpeg", "heic", "dng", ...; nothing for an unknown type or one without.
    static std::optional<std::string> preferredFilenameExtension(const std::string& type);
    // "image/jpeg", ...; nothing for an unknown type or one without.
    static std::optional<std::string> preferredMIMEType(const std::string& type);
    // The type whose MIME type this is (parameters and case ignored); nothing when none is.
    static std::optional<std::string> typeWithMIMEType(const std::string& mimeType);
    // Every known type that conforms to "public.camera-raw-image", the parent first.
    static std::vector<std::string> rawImageTypes();
};

} // namespace platform
