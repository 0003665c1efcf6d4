#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Tokens and secrets that services hand out are short runs of letters, digits and a few marks.
// A value with a blank, a line break or any other control or non-ASCII byte cannot go into an
// Authorization header (the HTTP client leaves such a field out, and every call would then go
// unsigned), so a sign-in that brings one is refused rather than kept.
inline constexpr size_t maximumCredentialLength = 4096;
// Non-empty, at most maximumCredentialLength bytes, each visible ASCII ('!' to '~').
bool isUsableCredential(std::string_view value);

} // namespace platform
