#pragma once

#include <map>
#include <optional>
#include <string>

// The query of an address as a dictionary, an operation the kit adds to the platform's URLs.
class NSURLQueryAdditions {
public:
    // The query (after the first "?", before any "#") split at "&" into pairs. A pair's key is
    // what comes before its first "="; its value what comes after, with percent escapes decoded
    // as UTF-8 ("+" stays "+"). A pair without "=" has the empty value; a value whose escapes do
    // not decode to UTF-8 leaves its pair out; empty pairs are skipped; of a key given twice the
    // last value counts.
    static std::map<std::string, std::string> queryParameters(const std::string& url);
    static std::optional<std::string> queryParameterForKey(const std::string& url, const std::string& key);
    // Percent escapes decoded; null when an escape is malformed or the result is not UTF-8.
    static std::optional<std::string> stringByRemovingPercentEncoding(const std::string& text);
};
