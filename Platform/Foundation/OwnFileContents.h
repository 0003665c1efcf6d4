#pragma once

#include "Error.h"
#include "Value.h"

#include <optional>
#include <string>

namespace platform {

// NSFileManager::contentsAtPath for a file of a folder whose files are its own (a saved
// session's): a symbolic link at `path` is not followed and reads as nothing (ELOOP), whatever
// it points at.
std::optional<platform::Data> contentsOfOwnFileAtPath(const std::string& path, Error* error = nullptr);

} // namespace platform
