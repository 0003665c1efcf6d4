#pragma once

#include <algorithm>
#include <cctype>
#include <string>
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

// The address's scheme, lower-cased ("tavricipad" of "TavricIPad://auth?..."): a letter, then
// letters, digits, "+", "-" or ".", before the first colon. Empty when the address has none (a
// relative reference, or ":x").
inline std::string urlScheme(std::string_view url)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return {};
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.')
            return {};
        c = char(std::tolower(byte));
    }
    return scheme;
}

// The address's scheme and path alone, as a log line may show it: "db-x://1/connect" of
// "DB-X://me:pw@1/connect?code=...#f". The user information, the query and the fragment, where
// sign-ins carry their codes and tokens, are left out; the host stays, as custom schemes name
// their first step there ("tavricipad://auth").
inline std::string urlSchemeAndPath(std::string_view url)
{
    const std::string scheme = urlScheme(url);
    std::string_view rest = scheme.empty() ? url : url.substr(scheme.size() + 1);
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    std::string out = scheme.empty() ? std::string() : scheme + ":";
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, std::min(rest.find('/'), rest.size()));
        rest.remove_prefix(authority.size());
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        out.append("//").append(authority);
    }
    return out.append(rest);
}

} // namespace platform
