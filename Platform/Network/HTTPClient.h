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
#include <vector>

namespace platform {

struct HTTPClientSettings {
    // A PEM file of the certificate authorities to trust instead of the system's; empty: the
    // system's trust store. Certificates and host names are always checked.
    std::string certificateAuthorityFile;
    // The largest body kept, after content decoding; a longer one fails the transfer with
    // NSURLErrorDataLengthExceedsMaximum. 64 MiB leaves room for anything but a photo download,
    // which names its own limit on its request, while bounding what a hostile server can make the
    // process hold.
    uint64_t maximumResponseBytes = 64ull << 20;
    long maximumRedirects = 5;
    // The floor on a transfer's average rate: one that moves fewer than lowSpeedBytes in any
    // lowSpeedSeconds fails with NSURLErrorTimedOut, so that a server dripping bytes cannot keep
    // it alive for ever (the request's time-out only counts time without any byte). 0 seconds:
    // no floor.
    uint64_t lowSpeedBytes = 1024;
    long lowSpeedSeconds = 30;
    std::string userAgent = "Tavric";
    // For tests only: libcurl "connect to" entries (HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT),
    // which send connections for the named host and port elsewhere while the request keeps its
    // host name, so that a test server answers for a real-looking host under its certificate.
    std::vector<std::string> connectToForTesting;
};

// A streaming transfer the HTTP client is running (HTTPClient::streamTaskWithRequest). Besides
// cancel(), the main loop reads how many body bytes went out, and the worker pauses the transfer
// while the main loop has more than pauseThreshold bytes of it still to take.
class HTTPStreamTask : public HTTPTask {
public:
    static constexpr uint64_t pauseThreshold = 1 << 20;

    explicit HTTPStreamTask(std::function<void()> wake)
        : HTTPTask(wake)
        , m_wakeWorker(std::move(wake))
    {
    }

    // Request body bytes handed to the connection so far; 0 before it opens.
    uint64_t bytesWritten() const { return m_bytesWritten.load(); }

private:
    friend class HTTPClient;
    friend struct HTTPStreamTransferAccess;

    const std::function<void()> m_wakeWorker;
    std::atomic<uint64_t> m_bytesWritten { 0 };
    std::atomic<uint64_t> m_pendingBytes { 0 };
    std::atomic<bool> m_paused { false };
};

// What a streaming transfer reports, in this order, on the main run loop: the head of the final
// response (after redirects and interim 1xx responses; its body empty), the body in the pieces it
// arrives in, and the end (an error, or none after the whole body). Nothing is reported after
// cancel(). The body is neither decoded nor capped; the head is capped as for every transfer.
struct HTTPStreamHandlers {
    std::function<void(HTTPResponse head)> head;
    std::function<void(const uint8_t* bytes, size_t size)> body;
    std::function<void(std::optional<Error> error)> end;
};

// The platform's URL loading over libcurl: requests for http and https addresses, with
// certificate checks always on, redirects only to https, proxies from the environment
// (http_proxy, https_proxy, no_proxy) and a cap on the size of a body.
//
// Transfers run on a worker thread of the client's own, which drives one curl multi handle, so no
// caller blocks. dataTaskWithRequest hands its result to the main run loop; startTransfer hands it
// over on the worker thread, for callers that go on with the result on a queue of their own.
class HTTPClient {
public:
    using Completion = std::function<void(HTTPResponse response, std::optional<Error> error)>;
    // The body bytes kept so far and the length the final response announced: -1 when it
    // announced none or its body is content-coded (the count is then of decoded bytes).
    using Progress = std::function<void(uint64_t bytesRead, int64_t totalBytesExpected)>;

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
    // The progress runs there too, each time body bytes of the final response arrive, and never
    // after the completion. Both must return quickly: every transfer waits for them.
    std::shared_ptr<HTTPTask> startTransfer(const HTTPRequest& request, Completion completion, Progress progress = {});
    // A transfer whose events go to the handlers on the main run loop as they happen (see
    // HTTPStreamHandlers). It sends no "Expect: 100-continue", asks for no content coding and
    // sets no time-out or rate floor: the caller keeps its own watchdogs.
    std::shared_ptr<HTTPStreamTask> streamTaskWithRequest(const HTTPRequest& request, HTTPStreamHandlers handlers);

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace platform
