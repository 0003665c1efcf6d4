#pragma once

#include "Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class NSInputStream;
}

// Writes the multipart form of a photo upload to a file of its own in the private temporary
// directory, so the photo is streamed from disk rather than held in memory: the fields, then the
// photo copied from its stream in 64 KiB pieces, then the closing boundary. Any failure (the
// disk full, the photo unreadable) removes the file: a truncated body is never handed on.
class BrellixUploadBodyWriter {
public:
    static constexpr const char* fileNamePrefix = "org.varnoth.Brellix.upload.";
    static constexpr size_t copyChunkSize = 64 * 1024;

    struct Body {
        std::string path;
        uint64_t size = 0;
    };

    // `fields` in order; an empty file name becomes a new UUID. Field names, the file name and the
    // MIME type go into part headers, so a CR, LF, NUL or double quote in them is refused.
    static std::optional<Body> writeBody(const std::vector<std::pair<std::string, std::string>>& fields,
                                         std::string_view boundary, platform::NSInputStream& image,
                                         std::string_view suggestedFilename, std::string_view MIMEType,
                                         platform::Error* error = nullptr);
};
