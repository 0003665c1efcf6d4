#pragma once

#include "Value.h"

#include <map>
#include <string>
#include <string_view>

namespace platform {

// What a server answered: the final address (after redirects), the status, the header fields of
// the last response (names in lower case) and the body, at most the client's size limit.
struct HTTPResponse {
    std::string url;
    long statusCode = 0;
    std::map<std::string, std::string> headers;
    platform::Data body;

    // The media type of Content-Type in lower case, without parameters; empty when absent.
    std::string MIMEType() const;
    // The charset parameter of Content-Type in lower case; empty when absent.
    std::string textEncodingName() const;

    // Takes one line of a header block as the server sent it, its line break included or not: a
    // status line ("HTTP/...") starts another response of a redirect chain, whose fields replace
    // those kept; a field is kept under its name in lower case, a repeated one joined with ", ".
    // A line that is neither is skipped.
    void readHeaderLine(std::string_view line);
};

} // namespace platform
