#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

// Whether the address starts with the scheme and its colon, the scheme compared without case
// ("HTTPS://x" has the scheme "https"), with something after the colon.
inline bool urlHasScheme(std::string_view url, std::string_view scheme)
{
    if (url.size() <= scheme.size() + 1 || url[scheme.size()] != ':')
        return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char wanted, char given) {
        return wanted == std::tolower(static_cast<unsigned char>(given));
    });
}

} // namespace platform
