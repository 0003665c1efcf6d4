#pragma once

#include <optional>
#include <string>

namespace platform {

// "file://" URLs of local paths. Every byte outside the unreserved characters and "/" is
// percent-encoded, so names that are not UTF-8 survive the trip. An absolute path only.
std::string fileURLWithPath(const std::string& absolutePath);
// The path of a local file URL (empty host or "localhost"), percent-decoded, without query or
// fragment; nothing for any other URL, a relative one or one that decodes to a NUL byte.
std::optional<std::string> pathOfFileURL(const std::string& url);

} // namespace platform
