#pragma once

#include <string>
#include <string_view>

namespace platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. What property lists and
// keyed archives may carry as text (NUL aside, which the writers refuse separately).
bool isValidUTF8(std::string_view text);
// The text with every byte that does not begin a well-formed sequence replaced by U+FFFD, the
// replacement character: what text from outside becomes before it is shown.
std::string makeValidUTF8(std::string_view text);

} // namespace platform
