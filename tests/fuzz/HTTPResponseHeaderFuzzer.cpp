// A server's header block and status decide what the HTTP client hands on: whatever the lines
// hold, reading them must keep fields by their lower-case names, and the typed request's checks of
// status, content type and charset must refuse cleanly or accept. The input's first two bytes are
// the status (little-endian, read as a signed 16-bit number), the third the kind of request (Data
// or Text, which read no further parser), then the header block, up to an empty line, then the
// body.
#include "HTTPRequestOperation.h"
#include "HTTPResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "HTTPResponseHeaderFuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    platform::HTTPResponse response;
    response.statusCode = int16_t(uint16_t(data[0] | data[1] << 8));
    const auto kind = data[2] & 1 ? platform::HTTPResponseKind::Text : platform::HTTPResponseKind::Data;
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        end = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end);
        if (line == "\r\n" || line == "\n")
            break;
        response.readHeaderLine(line);
    }
    response.body.assign(rest.begin(), rest.end());
    for (const auto& [name, value] : response.headers) {
        require(!name.empty() && name.find(':') == std::string::npos, "a field without a name was kept");
        for (const char c : name)
            require(!(c >= 'A' && c <= 'Z'), "a field name was kept with capitals");
    }
    (void)response.MIMEType();
    (void)response.textEncodingName();

    static const auto operation = platform::HTTPRequestOperation::operationWithRequest({}, platform::HTTPResponseKind::Data);
    static const auto textOperation = platform::HTTPRequestOperation::operationWithRequest({}, platform::HTTPResponseKind::Text);
    platform::HTTPResponseObject result;
    const long status = response.statusCode;
    const auto error = (kind == platform::HTTPResponseKind::Text ? textOperation : operation)->readResponse(response, result);
    require(error || (status >= 200 && status <= 299), "a response with a status other than 2xx was accepted");
    return 0;
}
