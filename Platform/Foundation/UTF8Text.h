#pragma once

#include <string_view>

namespace platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. What property lists and
// keyed archives may carry as text (NUL aside, which the writers refuse separately).
bool isValidUTF8(std::string_view text);

} // namespace platform
