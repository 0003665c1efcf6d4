#pragma once

#include "Error.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "HTTPTask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct HTTPClientSettings {
    // A PEM file of the certificate authorities to trust instead of the system's; empty: the
    // system's trust store. Certificates and host names are always checked.
    std::string certificateAuthorityFile;
    // The largest body kept, after content decoding; a longer one fails the transfer with
    // NSURLErrorDataLengthExceedsMaximum. The largest thing fetched is a photo, so 64 MiB leaves
    // room while bounding what a hostile server can make the process hold.
    uint64_t maximumResponseBytes = 64ull << 20;
    long maximumRedirects = 5;
    // The floor on a transfer's average rate: one that moves fewer than lowSpeedBytes in any
    // lowSpeedSeconds fails with NSURLErrorTimedOut, so that a server dripping bytes cannot keep
    // it alive for ever (the request's time-out only counts time without any byte). 0 seconds:
    // no floor.
    uint64_t lowSpeedBytes = 1024;
    long lowSpeedSeconds = 30;
    std::string userAgent = "Tavric";
};

// The platform's URL loading over libcurl: GET requests for http and https addresses, with
// certificate checks always on, redirects only to https, proxies from the environment
// (http_proxy, https_proxy, no_proxy) and a cap on the size of a body.
//
// Transfers run on a worker thread of the client's own, which drives one curl multi handle, so no
// caller blocks. dataTaskWithRequest hands its result to the main run loop; startTransfer hands it
// over on the worker thread, for callers that go on with the result on a queue of their own.
class HTTPClient {
public:
    using Completion = std::function<void(HTTPResponse response, std::optional<Error> error)>;

    static HTTPClient& shared();

    explicit HTTPClient(HTTPClientSettings settings = {});
    // Ends what is running and waits for the worker to end: startTransfer's completions of those
    // transfers run (with NSURLErrorCancelled) before it returns, dataTaskWithRequest's never.
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Applies to transfers started afterwards. Any thread.
    void setSettings(HTTPClientSettings settings);
    HTTPClientSettings settings() const;

    // The completion runs on the main run loop, once, unless the task is cancelled first.
    std::shared_ptr<HTTPTask> dataTaskWithRequest(const HTTPRequest& request, Completion completion);
    // The completion runs on the worker thread, once, also after cancel() (with NSURLErrorCancelled).
    // It must return quickly: every transfer waits for it.
    std::shared_ptr<HTTPTask> startTransfer(const HTTPRequest& request, Completion completion);

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace platform
