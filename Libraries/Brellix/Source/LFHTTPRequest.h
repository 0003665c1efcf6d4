#pragma once

#include "BrellixErrors.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "Value.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class HTTPClient;
class HTTPStreamTask;
class NSInputStream;
class NSTimer;
}

class LFHTTPRequest;

// What a delegate of LFHTTPRequest answers: it declares the operations it takes in
// answeredOperations(), and the request calls only those.
enum LFHTTPRequestDelegateOperation : unsigned {
    LFHTTPRequestDidReceiveStatusCode = 1u << 0,
    LFHTTPRequestWriteReceivedBytes = 1u << 1,
    LFHTTPRequestReceivedBytes = 1u << 2,
    LFHTTPRequestSentBytes = 1u << 3,
    LFHTTPRequestDidComplete = 1u << 4,
    LFHTTPRequestDidFail = 1u << 5,
    LFHTTPRequestDidCancel = 1u << 6,
};

// The receiver of a request's progress and outcome, on the main thread. The request holds it
// weakly, and keeps itself alive across every call, so a delegate may drop the request inside any
// of them.
class LFHTTPRequestDelegate {
public:
    virtual ~LFHTTPRequestDelegate() = default;

    // The LFHTTPRequestDelegateOperation flags of the operations this delegate takes.
    virtual unsigned answeredOperations() const = 0;

    // The response begins: its status (0 without a header), the final address after redirects
    // and its header (names in lower case; the body is empty).
    virtual void httpRequest_didReceiveStatusCode_URL_responseHeader(LFHTTPRequest& request, int64_t statusCode,
                                                                     const std::string& url,
                                                                     const platform::HTTPResponse& responseHeader)
    {
        (void)request, (void)statusCode, (void)url, (void)responseHeader;
    }
    // Every piece of the body, when the delegate takes the bytes itself (they are then not
    // collected in receivedData). expectedTotal is expectedDataLength.
    virtual void httpRequest_writeReceivedBytes_size_expectedTotal(LFHTTPRequest& request, const uint8_t* bytes,
                                                                   size_t size, uint64_t expectedTotal)
    {
        (void)request, (void)bytes, (void)size, (void)expectedTotal;
    }
    // Every piece of the body otherwise, after it was added to receivedData.
    virtual void httpRequest_receivedBytes_expectedTotal(LFHTTPRequest& request, uint64_t receivedBytes,
                                                         uint64_t expectedTotal)
    {
        (void)request, (void)receivedBytes, (void)expectedTotal;
    }
    // Upload progress; total is all bits set when the body's length was not given.
    virtual void httpRequest_sentBytes_total(LFHTTPRequest& request, uint64_t sentBytes, uint64_t total)
    {
        (void)request, (void)sentBytes, (void)total;
    }
    virtual void httpRequestDidComplete(LFHTTPRequest& request) { (void)request; }
    // A failure text: LFHTTPRequest::connectionLostError, timeoutError or responseTooLargeError.
    virtual void httpRequest_didFailWithError(LFHTTPRequest& request, const std::string& error)
    {
        (void)request, (void)error;
    }
    virtual void httpRequestDidCancel(LFHTTPRequest& request) { (void)request; }
};

// One HTTP/1.1 exchange at a time, on the HTTP client's worker, with every event, both
// watchdogs and every delegate call on the main run loop. The body comes from memory or is
// streamed from an input stream or a file; the response body is collected in receivedData (up to
// maximumReceivedDataLength) unless the delegate takes the bytes itself. HTTP error statuses are
// no failures. A finished request can be started again. Main thread only.
class LFHTTPRequest : public std::enable_shared_from_this<LFHTTPRequest> {
    struct Passkey { };

public:
    static constexpr const char* GETMethod = "GET";
    static constexpr const char* POSTMethod = "POST";
    static constexpr const char* HEADMethod = "HEAD";
    static constexpr const char* WWWFormURLEncodedContentType = "application/x-www-form-urlencoded";
    static constexpr const char* connectionLostError = BrellixTransportConnectionLost;
    static constexpr const char* timeoutError = BrellixTransportTimeout;
    static constexpr const char* responseTooLargeError = "HTTP response too large";

    // A length or count not known.
    static constexpr uint64_t unknownLength = UINT64_MAX;
    static constexpr double defaultTimeoutInterval = 15.0;
    static constexpr size_t defaultReadBufferSize = 16384;
    static constexpr size_t minimumReadBufferSize = 1024;
    static constexpr size_t maximumReadBufferSize = 1 << 20;
    static constexpr uint64_t defaultMaximumReceivedDataLength = 64ull << 20;

    // On the shared HTTP client.
    static std::shared_ptr<LFHTTPRequest> init();
    // On the given client, which must outlive the request (tests give one that trusts their
    // certificate authority).
    static std::shared_ptr<LFHTTPRequest> initWithHTTPClient(platform::HTTPClient& client);

    LFHTTPRequest(Passkey, platform::HTTPClient& client);
    // Ends a running exchange without telling the delegate.
    ~LFHTTPRequest();
    LFHTTPRequest(const LFHTTPRequest&) = delete;
    LFHTTPRequest& operator=(const LFHTTPRequest&) = delete;

    // Starts the exchange with the data as body (none: no body). False, with no delegate call,
    // when the request runs already, the address or method is unusable, or userAgent,
    // contentType or requestHeader hold a line break or NUL.
    bool performMethod_onURL_withData(const std::string& method, const std::string& url,
                                      std::optional<platform::Data> data);
    // Starts the exchange with the body read from the stream on the client's worker (the stream
    // must not be used elsewhere until the request has ended). A size of 0 or unknownLength sends
    // the body chunked, without Content-Length. Such a body cannot be sent again, so a 307 or 308
    // ends the exchange as a lost connection.
    bool performMethod_onURL_withInputStream_knownContentSize(const std::string& method, const std::string& url,
                                                              std::shared_ptr<platform::NSInputStream> stream,
                                                              uint64_t size);
    // As above with the body read from the file at the path, which the worker reads from its
    // start; a 307 or 308 sends it again from its start.
    bool performMethod_onURL_withFileAtPath_knownContentSize(const std::string& method, const std::string& url,
                                                             const std::string& path, uint64_t size);

    // Ends the exchange, then httpRequestDidCancel.
    void cancel();
    // Ends the exchange without telling the delegate.
    void cancelWithoutDelegateMessage();
    bool isRunning() const;

    // Hands over the collected body, leaves the request an empty one and clears
    // receivedContentType.
    platform::Data getReceivedDataAndDetachFromRequest();

    std::weak_ptr<LFHTTPRequestDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<LFHTTPRequestDelegate> delegate) { m_delegate = std::move(delegate); }
    double timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(double seconds);
    const std::string& userAgent() const { return m_userAgent; }
    void setUserAgent(std::string userAgent) { m_userAgent = std::move(userAgent); }
    const std::string& contentType() const { return m_contentType; }
    void setContentType(std::string contentType) { m_contentType = std::move(contentType); }
    // Further header fields; an entry wins over the field made from userAgent, contentType or the
    // body's length (names compared without case).
    const std::map<std::string, std::string>& requestHeader() const { return m_requestHeader; }
    void setRequestHeader(std::map<std::string, std::string> header) { m_requestHeader = std::move(header); }
    // The caller's tag; the request never reads it.
    const platform::Value& sessionInfo() const { return m_sessionInfo; }
    void setSessionInfo(platform::Value info) { m_sessionInfo = std::move(info); }
    const platform::Data& receivedData() const { return m_receivedData; }
    // The response's Content-Length when it was a plain decimal, else unknownLength.
    uint64_t expectedDataLength() const { return m_expectedDataLength; }
    const std::string& receivedContentType() const { return m_receivedContentType; }
    void setReceivedContentType(std::string type) { m_receivedContentType = std::move(type); }
    // The most bytes handed over at once; clamped to minimumReadBufferSize..maximumReadBufferSize.
    size_t readBufferSize() const { return m_readBufferSize; }
    void setReadBufferSize(size_t size);
    // The most bytes receivedData collects; a longer body fails with responseTooLargeError.
    uint64_t maximumReceivedDataLength() const { return m_maximumReceivedDataLength; }
    void setMaximumReceivedDataLength(uint64_t length) { m_maximumReceivedDataLength = length; }
    // When set, a successful start returns only after the exchange has ended, running the main
    // loop nested meanwhile.
    bool shouldWaitUntilDone() const { return m_shouldWaitUntilDone; }
    void setShouldWaitUntilDone(bool wait) { m_shouldWaitUntilDone = wait; }

private:
    bool start(const std::string& method, const std::string& url, platform::HTTPRequestBody body, uint64_t bodySize);
    bool isCurrent(uint64_t generation) const { return m_task && generation == m_generation; }
    void handleHead(uint64_t generation, platform::HTTPResponse head);
    void handleBytes(uint64_t generation, const uint8_t* bytes, size_t size);
    void handleEnd(uint64_t generation, std::optional<platform::Error> error);
    // The status call and what comes before it; false when the delegate stopped or restarted the
    // request in that call.
    bool sendResponseBegins();
    void startRequestMessageBodyTracker();
    void handleRequestMessageBodyTrackerTick(platform::NSTimer& timer);
    void handleReceivedDataTrackerTick(platform::NSTimer& timer);
    void handleTimeout();
    void fail(const char* text);
    void cleanUp();
    std::shared_ptr<LFHTTPRequestDelegate> delegateFor(unsigned operation) const;

    platform::HTTPClient& m_client;
    std::weak_ptr<LFHTTPRequestDelegate> m_delegate;
    double m_timeoutInterval = defaultTimeoutInterval;
    std::string m_userAgent;
    std::string m_contentType;
    std::map<std::string, std::string> m_requestHeader;
    platform::Data m_receivedData;
    std::string m_receivedContentType;
    std::shared_ptr<platform::HTTPStreamTask> m_task; // present exactly while the request runs
    std::shared_ptr<platform::NSTimer> m_receivedDataTracker;
    double m_lastReceivedDataUpdateTime = 0;
    std::shared_ptr<platform::NSTimer> m_requestMessageBodyTracker;
    double m_lastSentDataUpdateTime = 0;
    uint64_t m_requestMessageBodySize = 0;
    uint64_t m_expectedDataLength = unknownLength;
    uint64_t m_lastReceivedBytes = 0;
    uint64_t m_lastSentBytes = 0;
    size_t m_readBufferSize = defaultReadBufferSize;
    uint64_t m_maximumReceivedDataLength = defaultMaximumReceivedDataLength;
    platform::Value m_sessionInfo;
    bool m_shouldWaitUntilDone = false;
    // The final response's head, from the worker, until the response begins for the delegate.
    std::optional<platform::HTTPResponse> m_responseHead;
    bool m_statusSent = false;
    // Counts starts and clean-ups, so that events of an earlier exchange are told apart.
    uint64_t m_generation = 0;
};

// The pairs of a dictionary as "key=value" joined by "&", keys and values escaped for a form
// (RFC 3986 unreserved characters kept), as UTF-8 bytes. Entries in key order.
platform::Data dataAsWWWURLEncodedFormFromDictionary(const std::map<std::string, std::string>& dictionary);
