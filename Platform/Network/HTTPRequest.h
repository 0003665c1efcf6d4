#pragma once

#include "Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// How a request may be answered from cached data. The client keeps no cache of its own, so every
// policy loads from the network; ReloadIgnoringLocalAndRemoteCacheData also asks proxies and
// servers not to answer from theirs.
enum class NSURLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
    ReturnCacheDataElseLoad = 2,
};

// What a request sends as its body: bytes held in memory, a file read from its start, or a reader
// called on the client's worker. A file or reader body of unknown length goes out chunked,
// without Content-Length. Memory and file bodies are sent again from their start when a 307 or
// 308 redirect asks for it; a reader's cannot be, and such a redirect fails the transfer.
struct HTTPRequestBody {
    static constexpr uint64_t unknownLength = UINT64_MAX;

    std::shared_ptr<const platform::Data> data;
    std::string filePath;
    // Fills the buffer: the count, 0 at the end, -1 on a failure.
    std::function<ssize_t(uint8_t* buffer, size_t size)> reader;
    // Of a file or reader body; at most this much of a file is sent.
    uint64_t length = unknownLength;
};

// One HTTP exchange; a GET unless another method is named. The time-out is an inactivity time-out:
// the request fails when the connection cannot be made, or no byte arrives, for that long.
struct HTTPRequest {
    std::string url;
    // "GET", "POST", "HEAD" or another method name of letters.
    std::string method = "GET";
    std::optional<HTTPRequestBody> body;
    double timeoutInterval = 60;
    NSURLRequestCachePolicy cachePolicy = NSURLRequestCachePolicy::UseProtocolCachePolicy;
    // The client has no cookie store, so no cookie is ever sent or kept; the flag is recorded for
    // callers that state it.
    bool httpShouldHandleCookies = true;
    // HTTP/1.1 pipelining is gone from libcurl; connections are reused and HTTP/2 multiplexes.
    bool httpShouldUsePipelining = false;
    // The largest body kept for this transfer, in place of the client's maximumResponseBytes
    // (larger or smaller); unset: the client's. A body passing it fails the transfer with
    // NSURLErrorDataLengthExceedsMaximum as soon as it does, whether or not its length was announced.
    std::optional<uint64_t> maximumResponseBytes;
    // Extra header fields, sent as given; a field whose name or value holds a line break or NUL
    // (or whose name holds ":") is left out.
    std::map<std::string, std::string> headers;
    // HTTP basic authentication for this request's own host (libcurl sends it to no other host).
    // The password is never logged and never put in the address. A user name holding ":", or
    // either part holding a NUL, fails the transfer with NSURLErrorUserAuthenticationRequired.
    struct BasicCredentials {
        std::string user;
        std::string password;
    };
    std::optional<BasicCredentials> basicCredentials;
    // False: a 3xx reply is the answer, not followed, so that what the request carries (its
    // credentials above all) never goes on to another address.
    bool followsRedirects = true;

    static HTTPRequest requestWithURL_cachePolicy_timeoutInterval(std::string url, NSURLRequestCachePolicy policy,
                                                                  double timeout)
    {
        HTTPRequest request;
        request.url = std::move(url);
        request.cachePolicy = policy;
        request.timeoutInterval = timeout;
        return request;
    }
};

} // namespace platform
