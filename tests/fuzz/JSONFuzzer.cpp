// JSON arrives from servers (remote parameters, typed requests of the HTTP client): whatever the
// bytes, the reader must fail cleanly or hand back a value, never crash or recurse without bound.
// The input's first line is also read as a Content-Type field, which the client parses too.
#include "HTTPResponse.h"
#include "NSJSONSerialization.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    platform::HTTPResponse response;
    response.headers["content-type"] = text.substr(0, text.find('\n'));
    (void)response.MIMEType();
    (void)response.textEncodingName();

    platform::Error error;
    auto value = platform::NSJSONSerialization::JSONObjectWithData(std::span<const uint8_t>(data, size), &error);
    if (value)
        (void)value->description();
    return 0;
}
