#pragma once

#include "Value.h"

#include <map>
#include <string>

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
};

} // namespace platform
