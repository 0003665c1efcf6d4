/*
 * Turns absolute paths into file URLs by percent-encoding every byte but unreserved ASCII and "/",
 * and turns local file URLs back into paths by decoding them.
 */
#include "FileURL.h"

#include <string_view>

namespace platform {

namespace {

constexpr std::string_view fileScheme = "file://";

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string fileURLWithPath(const std::string& absolutePath)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url(fileScheme);
    for (const char c : absolutePath) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII alone, whatever the locale: a letter of another script is bytes to encode.
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 15];
        }
    }
    return url;
}

std::optional<std::string> pathOfFileURL(const std::string& url)
{
    if (url.compare(0, fileScheme.size(), fileScheme) != 0)
        return std::nullopt;
    std::string_view rest = std::string_view(url).substr(fileScheme.size());
    // Drops the nine characters of "localhost", keeping the slash that the check below needs.
    if (rest.starts_with("localhost/"))
        rest.remove_prefix(9);
    if (!rest.starts_with('/'))
        return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // Only a literal "?" or "#" ends the path: "/a%3Fb?x" gives "/a?b".
        if (c == '?' || c == '#')
            break;
        // A "%" without two hex digits after it, as in "%zz" or a "%4" at the end, is kept as it
        // stands.
        if (c == '%' && i + 2 < rest.size() && hexDigitValue(rest[i + 1]) >= 0 && hexDigitValue(rest[i + 2]) >= 0) {
            const char decoded = char(hexDigitValue(rest[i + 1]) * 16 + hexDigitValue(rest[i + 2]));
            if (decoded == '\0')
                return std::nullopt;
            path += decoded;
            i += 2;
        } else {
            path += c;
        }
    }
    return path;
}

} // namespace platform
