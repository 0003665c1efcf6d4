#pragma once

#include <string>

namespace platform {

// A directory only this user can enter: not a symbolic link, owned by the user, mode 0700.
bool isPrivateDirectory(const std::string& path);

} // namespace platform
