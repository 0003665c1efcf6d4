/*
 * Percent-decodes strings byte by byte and splits a URL's query into a sorted key-to-value map,
 * which queryParameterForKey searches. A decoding failure comes back as an empty optional and
 * drops that pair.
 */
#include "NSURLQueryAdditions.h"

#include "UTF8Text.h"

namespace {

// The value of a hexadecimal digit in either case, or -1 for any other character.
int hexDigit(char c)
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

std::optional<std::string> NSURLQueryAdditions::stringByRemovingPercentEncoding(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Each "%" needs two characters after it. Example: in "a%4", of size 3, the "%" at index 1
        // has i+2 = 3, which is not below 3, so the result is null.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexDigit(text[i + 1]);
        int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Each escape adds one byte; "%C3%A9" adds two bytes that are checked together as UTF-8 at
        // the end.
        decoded.push_back(char(high * 16 + low));
        i += 2;
    }
    // The whole decoded string is checked at once, so a single bad byte from any escape rejects
    // all of it.
    if (!platform::isValidUTF8(decoded))
        return std::nullopt;
    return decoded;
}

std::map<std::string, std::string> NSURLQueryAdditions::queryParameters(const std::string& url)
{
    std::map<std::string, std::string> parameters;
    size_t start = url.find('?');
    if (start == std::string::npos)
        return parameters;
    size_t end = url.find('#', start);
    // The query runs from after the first "?" up to the first "#" after it, or to the end of the
    // URL.
    std::string query = url.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    size_t position = 0;
    while (position <= query.size()) {
        size_t next = query.find('&', position);
        std::string pair = query.substr(position, next == std::string::npos ? std::string::npos : next - position);
        // When no "&" is left, position moves past the end so the loop stops after this pair.
        position = next == std::string::npos ? query.size() + 1 : next + 1;
        if (pair.empty())
            continue;
        size_t equals = pair.find('=');
        // Keys are not percent-decoded; only values are.
        std::string key = pair.substr(0, equals);
        if (equals == std::string::npos) {
            parameters[key] = "";
            continue;
        }
        // A value that fails to decode changes nothing, so an earlier value under the same key
        // stays.
        if (auto value = stringByRemovingPercentEncoding(pair.substr(equals + 1)))
            parameters[key] = *value;
    }
    return parameters;
}

std::optional<std::string> NSURLQueryAdditions::queryParameterForKey(const std::string& url, const std::string& key)
{
    auto parameters = queryParameters(url);
    auto it = parameters.find(key);
    if (it == parameters.end())
        return std::nullopt;
    return it->second;
}
