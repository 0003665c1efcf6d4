#pragma once

#include "Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Reads a file a user pointed at: only a regular, non-empty file of at most `maximumSize` bytes
// is read, so a pipe, a device or a directory is refused without waiting on it. Nothing, with the
// reason in `refusal` ("is not a regular file", "is empty", ...), otherwise. A file that shrinks
// while it is read is taken as far as it goes; one that grows, as it was. Any thread.
std::optional<Data> readRegularFileDescriptor(int fd, uint64_t maximumSize, std::string* refusal);
// The same for a path, opened without blocking and closed again.
std::optional<Data> readRegularFileAtPath(const std::string& path, uint64_t maximumSize, std::string* refusal);

} // namespace platform
