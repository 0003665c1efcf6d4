#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. What property lists and
// keyed archives may carry as text (NUL aside, which the writers refuse separately).
bool isValidUTF8(std::string_view text);
// The text with every byte that does not begin a well-formed sequence replaced by U+FFFD, the
// replacement character: what text from outside becomes before it is shown.
std::string makeValidUTF8(std::string_view text);

// The most characters a name handed to us by a service (an account's display name, a user name,
// a set's title) is kept with: a name is shown on one line and stored with the settings, where a
// megabyte-long one would be read back at every launch.
inline constexpr size_t maximumNameCharacters = 256;
// The text cut after `maximumCharacters` characters, never inside a character's bytes (a byte
// that begins no well-formed sequence counts as one character); shorter text as it is.
std::string boundedUTF8(std::string_view text, size_t maximumCharacters = maximumNameCharacters);

} // namespace platform
