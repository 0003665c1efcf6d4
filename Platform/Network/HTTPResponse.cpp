/*
 * Parses the header block of an HTTP response into a map keyed by lower-case field names, and
 * reads the Content-Type field back as a media type and a charset. readHeaderLine fills headers
 * one line at a time. Each status line empties the map, so after a redirect chain only the last
 * response's fields remain. MIMEType and textEncodingName both start from the stored content-type
 * value and split it at semicolons.
 */
#include "HTTPResponse.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Strips whitespace at both ends, then lowers every byte. The casts to unsigned char keep isspace
// and tolower defined for bytes above 127. An all-space input gives an empty string, because begin
// reaches end.
std::string trimmedLowercase(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string result(text.substr(begin, end - begin));
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string contentType(const HTTPResponse& response)
{
    auto it = response.headers.find("content-type");
    return it == response.headers.end() ? std::string() : it->second;
}

} // namespace

std::string HTTPResponse::MIMEType() const
{
    std::string type = contentType(*this);
    // Takes everything before the first ';', or the whole value when there is none: " Text/HTML;
    // charset=UTF-8" gives "text/html".
    return trimmedLowercase(std::string_view(type).substr(0, type.find(';')));
}

std::string HTTPResponse::textEncodingName() const
{
    std::string type = contentType(*this);
    size_t position = type.find(';');
    while (position != std::string::npos) {
        size_t next = type.find(';', position + 1);
        // The parameter is the text between this ';' and the next one, or up to the end for the
        // last parameter.
        std::string_view parameter = std::string_view(type).substr(position + 1, next == std::string::npos ? std::string::npos : next - position - 1);
        size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && trimmedLowercase(parameter.substr(0, equals)) == "charset") {
            std::string value = trimmedLowercase(parameter.substr(equals + 1));
            // Quotes come off after trimming, so charset="utf-8" and charset=utf-8 give the same
            // value. A value that is a single quote character is kept as it is.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        position = next;
    }
    return {};
}

void HTTPResponse::readHeaderLine(std::string_view line)
{
    // Both "\r\n" and "\n" endings are removed, so a status line or a field reads the same either
    // way.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        headers.clear();
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    // operator[] creates an empty entry for a new name, so the first value goes in without a
    // separator: "Accept: a" followed by "Accept: b" gives "a, b".
    std::string& stored = headers[name];
    if (!stored.empty())
        stored.append(", ");
    stored.append(value);
}

} // namespace platform
