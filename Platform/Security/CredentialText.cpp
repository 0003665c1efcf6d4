/*
 * Checks the length first, then scans the bytes, stopping at the first one outside '!' to '~'.
 */
#include "CredentialText.h"

#include <algorithm>

namespace platform {

bool isUsableCredential(std::string_view value)
{
    return !value.empty() && value.size() <= maximumCredentialLength
        && std::all_of(value.begin(), value.end(), [](char c) { return c >= '!' && c <= '~'; });
}

} // namespace platform
