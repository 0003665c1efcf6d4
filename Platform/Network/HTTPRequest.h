#pragma once

#include <map>
#include <string>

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

// One HTTP GET, as the program's URL requests are. The time-out is an inactivity time-out:
// the request fails when the connection cannot be made, or no byte arrives, for that long.
struct HTTPRequest {
    std::string url;
    double timeoutInterval = 60;
    NSURLRequestCachePolicy cachePolicy = NSURLRequestCachePolicy::UseProtocolCachePolicy;
    // The client has no cookie store, so no cookie is ever sent or kept; the flag is recorded for
    // callers that state it.
    bool httpShouldHandleCookies = true;
    // HTTP/1.1 pipelining is gone from libcurl; connections are reused and HTTP/2 multiplexes.
    bool httpShouldUsePipelining = false;
    // Extra header fields, sent as given; a field whose name or value holds a line break or NUL
    // (or whose name holds ":") is left out.
    std::map<std::string, std::string> headers;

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
