/*
 * Runs one HTTP request at a time over a streaming task of a platform HTTPClient and reports
 * progress to a weakly held delegate, filtered by the operations that delegate answers. start
 * checks the method, address and header text, builds the request with the caller's fields taking
 * precedence, and wires the head, body and end handlers through weak pointers tagged with a
 * generation number. cleanUp advances that number, so callbacks from a cancelled or finished task
 * are ignored. A repeating one-second timer watches upload progress until the reply begins, then a
 * second one watches download progress. Either timer fails the request once nothing has moved for
 * the timeout interval.
 */
#include "LFHTTPRequest.h"

#include "BrellixUtilities.h"
#include "Clock.h"
#include "HTTPClient.h"
#include "NSInputStream.h"
#include "NSTimer.h"
#include "NetworkErrors.h"
#include "RunLoop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

double now()
{
    // Seconds of uptime, used only for differences between progress times.
    return platform::Clock::current()->uptime();
}

// A line break or NUL would end the field and start another (or the body) of the caller's making.
bool isSafeFieldText(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool isHTTPAddress(const std::string& url)
{
    // A NUL would cut c_str() short, so curl would check a different address than the one stored.
    if (url.empty() || url.find('\0') != std::string::npos)
        return false;
    CURLU* handle = curl_url();
    if (!handle)
        return false;
    char* scheme = nullptr;
    // curl parses the whole address, so a malformed one fails at set. Only the schemes http and
    // https pass, in any letter case.
    bool usable = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
    // curl_free accepts null, so this call runs whether or not the get succeeded.
    curl_free(scheme);
    curl_url_cleanup(handle);
    return usable;
}

// The length a Content-Length value announces when it is a plain decimal; anything else (a sign,
// letters, a list, a number past 64 bits) leaves the length unknown.
uint64_t announcedLength(const platform::HTTPResponse& head)
{
    auto field = head.headers.find("content-length");
    if (field == head.headers.end())
        return LFHTTPRequest::unknownLength;
    std::string_view value = field->second;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    // Up to 19 digits always fit in 64 bits, so the loop cannot overflow; a 20-digit value is
    // treated as unknown. For example, " 1024\r" gives 1024, while "1,024" or "+5" is unknown.
    if (value.empty() || value.size() > 19)
        return LFHTTPRequest::unknownLength;
    uint64_t length = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return LFHTTPRequest::unknownLength;
        length = length * 10 + uint64_t(c - '0');
    }
    return length;
}

} // namespace

std::shared_ptr<LFHTTPRequest> LFHTTPRequest::init()
{
    return initWithHTTPClient(platform::HTTPClient::shared());
}

std::shared_ptr<LFHTTPRequest> LFHTTPRequest::initWithHTTPClient(platform::HTTPClient& client)
{
    // The passkey keeps construction inside these factories, and make_shared provides the shared
    // ownership that weak_from_this and shared_from_this need.
    return std::make_shared<LFHTTPRequest>(Passkey {}, client);
}

LFHTTPRequest::LFHTTPRequest(Passkey, platform::HTTPClient& client)
    : m_client(client)
{
}

LFHTTPRequest::~LFHTTPRequest()
{
    // Cancels any running task and stops both timers, without sending a delegate message.
    cleanUp();
}

bool LFHTTPRequest::performMethod_onURL_withData(const std::string& method, const std::string& url,
                                                 std::optional<platform::Data> data)
{
    // No data means no body and a size of zero.
    if (!data)
        return start(method, url, {}, 0);
    platform::HTTPRequestBody body;
    // The size is read before the data is moved away.
    const uint64_t size = data->size();
    body.data = std::make_shared<const platform::Data>(std::move(*data));
    body.length = size;
    return start(method, url, std::move(body), size);
}

bool LFHTTPRequest::performMethod_onURL_withInputStream_knownContentSize(const std::string& method,
                                                                         const std::string& url,
                                                                         std::shared_ptr<platform::NSInputStream> stream,
                                                                         uint64_t size)
{
    // This refuses a second request before the stream is touched; start repeats the check.
    if (!stream || m_task)
        return false;
    // An unopened stream is opened here. A stream already at its end is accepted too.
    if (stream->streamStatus() == platform::NSInputStream::Status::notOpen)
        stream->open();
    if (stream->streamStatus() != platform::NSInputStream::Status::open
        && stream->streamStatus() != platform::NSInputStream::Status::atEnd)
        return false;
    platform::HTTPRequestBody body;
    // The reader holds the shared stream, which keeps the stream alive for as long as the reader
    // exists.
    body.reader = [stream](uint8_t* buffer, size_t length) { return stream->read(buffer, length); };
    // A size of zero is passed on as unknownLength rather than as a zero length.
    body.length = size == 0 ? unknownLength : size;
    const uint64_t length = body.length;
    return start(method, url, std::move(body), length);
}

bool LFHTTPRequest::performMethod_onURL_withFileAtPath_knownContentSize(const std::string& method,
                                                                        const std::string& url,
                                                                        const std::string& path, uint64_t size)
{
    // Only readability is checked here; the body takes the path, not the file's contents.
    if (path.empty() || access(path.c_str(), R_OK) != 0)
        return false;
    platform::HTTPRequestBody body;
    body.filePath = path;
    body.length = size == 0 ? unknownLength : size;
    const uint64_t length = body.length;
    return start(method, url, std::move(body), length);
}

bool LFHTTPRequest::start(const std::string& method, const std::string& url, platform::HTTPRequestBody body,
                          uint64_t bodySize)
{
    // Refused cases are a running task, a non-HTTP(S) address, an empty method, or a method with
    // any character that is not an upper-case letter, such as "get" or "M-SEARCH".
    if (m_task || !isHTTPAddress(url) || method.empty()
        || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return std::isupper(c); }))
        return false;
    if (!isSafeFieldText(m_userAgent) || !isSafeFieldText(m_contentType))
        return false;
    for (const auto& [name, value] : m_requestHeader) {
        // A ':' in a name would split it into another name and value.
        if (name.empty() || name.find(':') != std::string::npos || !isSafeFieldText(name) || !isSafeFieldText(value))
            return false;
    }

    platform::HTTPRequest request;
    request.url = url;
    request.method = method;
    // The caller's entries win over the fields made here, whatever the case of their names.
    auto setField = [&request](const std::string& name, const std::string& value) {
        // Every case variant of the name is erased first, so one entry remains per name; for
        // example, a caller's "user-agent" replaces the "User-Agent" set above.
        for (auto it = request.headers.begin(); it != request.headers.end();) {
            if (strcasecmp(it->first.c_str(), name.c_str()) == 0)
                it = request.headers.erase(it);
            else
                ++it;
        }
        request.headers[name] = value;
    };
    if (!m_userAgent.empty())
        setField("User-Agent", m_userAgent);
    if (!m_contentType.empty())
        setField("Content-Type", m_contentType);
    for (const auto& [name, value] : m_requestHeader)
        setField(name, value);
    // An empty HTTPRequestBody is not attached, so the request carries no body.
    const bool hasBody = body.data || body.reader || !body.filePath.empty();
    if (hasBody)
        request.body = std::move(body);
    // The length field itself comes from the client, from the body's length.
    m_requestMessageBodySize = bodySize;

    // Data from an earlier request that was never detached is discarded.
    if (!m_receivedData.empty())
        m_receivedData = {};
    m_expectedDataLength = unknownLength;
    m_responseHead.reset();
    m_statusSent = false;
    // Each start gets a new generation. The handlers compare it with the current one, which
    // cleanUp also advances.
    const uint64_t generation = ++m_generation;
    // The handlers hold only weak pointers, so a task kept by the client does not keep this
    // request alive.
    std::weak_ptr<LFHTTPRequest> weak = weak_from_this();
    platform::HTTPStreamHandlers handlers;
    handlers.head = [weak, generation](platform::HTTPResponse head) {
        if (auto self = weak.lock())
            self->handleHead(generation, std::move(head));
    };
    handlers.body = [weak, generation](const uint8_t* bytes, size_t size) {
        if (auto self = weak.lock())
            self->handleBytes(generation, bytes, size);
    };
    handlers.end = [weak, generation](std::optional<platform::Error> error) {
        if (auto self = weak.lock())
            self->handleEnd(generation, std::move(error));
    };
    m_task = m_client.streamTaskWithRequest(request, std::move(handlers));
    if (!m_task)
        return false;

    // Send progress counts from zero at this moment.
    m_lastSentBytes = 0;
    m_lastSentDataUpdateTime = now();
    // The timer ticks once immediately rather than a second later.
    startRequestMessageBodyTracker();

    // The main run loop runs in 0.1 s slices until the task ends. self keeps the request alive if
    // its last owner drops it inside a callback.
    if (m_shouldWaitUntilDone) {
        auto self = shared_from_this();
        while (isRunning())
            platform::RunLoop::main().runOnce(0.1);
    }
    return true;
}

void LFHTTPRequest::startRequestMessageBodyTracker()
{
    std::weak_ptr<LFHTTPRequest> weak = weak_from_this();
    m_requestMessageBodyTracker = platform::RunLoop::main().scheduledTimerWithTimeInterval(
        1.0, true, [weak](platform::NSTimer& timer) {
            if (auto self = weak.lock())
                self->handleRequestMessageBodyTrackerTick(timer);
        });
    handleRequestMessageBodyTrackerTick(*m_requestMessageBodyTracker);
}

void LFHTTPRequest::handleRequestMessageBodyTrackerTick(platform::NSTimer& timer)
{
    // Ticks from a replaced timer, or ticks after the task has ended, do nothing.
    if (&timer != m_requestMessageBodyTracker.get() || !m_task)
        return;
    // A delegate may drop its last reference, so self keeps this object alive to the end of the
    // tick.
    auto self = shared_from_this();
    const uint64_t written = m_task->bytesWritten();
    // Any growth in bytesWritten resets the idle clock, and only a stall of m_timeoutInterval
    // seconds times out. For example, with 60 s, writes that stall at 10 s fail on the first tick
    // at or after 70 s.
    if (written > m_lastSentBytes) {
        m_lastSentBytes = written;
        m_lastSentDataUpdateTime = now();
        if (auto delegate = delegateFor(LFHTTPRequestSentBytes))
            delegate->httpRequest_sentBytes_total(*this, written, m_requestMessageBodySize);
    } else if (now() - m_lastSentDataUpdateTime >= m_timeoutInterval) {
        timer.invalidate();
        handleTimeout();
    }
}

void LFHTTPRequest::handleReceivedDataTrackerTick(platform::NSTimer& timer)
{
    if (&timer != m_receivedDataTracker.get() || !m_task)
        return;
    // The download side uses the same idle rule, with its clock moved by each received piece in
    // handleBytes.
    if (now() - m_lastReceivedDataUpdateTime >= m_timeoutInterval) {
        auto self = shared_from_this();
        timer.invalidate();
        handleTimeout();
    }
}

void LFHTTPRequest::handleHead(uint64_t generation, platform::HTTPResponse head)
{
    // The head is only stored. The delegate hears of it with the first body bytes or at the end.
    if (isCurrent(generation))
        m_responseHead = std::move(head);
}

bool LFHTTPRequest::sendResponseBegins()
{
    // The generation is captured before any delegate call, since such a call may cancel or restart
    // the request.
    const uint64_t generation = m_generation;
    m_statusSent = true;
    // What went out before the reply: the whole body, as far as the connection took it.
    m_lastSentBytes = std::max(m_lastSentBytes, m_task->bytesWritten());
    // The sent total is reported as both count and total, so the delegate sees the upload as
    // complete.
    if (auto delegate = delegateFor(LFHTTPRequestSentBytes))
        delegate->httpRequest_sentBytes_total(*this, m_lastSentBytes, m_lastSentBytes);
    // If the delegate cancelled during that call, nothing more is reported.
    if (!isCurrent(generation))
        return false;
    if (m_requestMessageBodyTracker) {
        m_requestMessageBodyTracker->invalidate();
        m_requestMessageBodyTracker.reset();
    }
    // With no head received, a default-constructed response is used, which has no fields and so an
    // unknown length.
    platform::HTTPResponse head = m_responseHead.value_or(platform::HTTPResponse {});
    m_expectedDataLength = announcedLength(head);
    m_receivedContentType.clear();
    if (auto type = head.headers.find("content-type"); type != head.headers.end())
        m_receivedContentType = type->second;
    if (auto delegate = delegateFor(LFHTTPRequestDidReceiveStatusCode))
        delegate->httpRequest_didReceiveStatusCode_URL_responseHeader(*this, head.statusCode, head.url, head);
    // Returns false if the delegate cancelled during the status call.
    return isCurrent(generation);
}

void LFHTTPRequest::handleBytes(uint64_t generation, const uint8_t* bytes, size_t size)
{
    if (!isCurrent(generation))
        return;
    auto self = shared_from_this();
    // The first bytes trigger the status report and start the download idle timer.
    if (!m_statusSent) {
        if (!sendResponseBegins())
            return;
        m_lastReceivedBytes = 0;
        m_lastReceivedDataUpdateTime = now();
        std::weak_ptr<LFHTTPRequest> weak = weak_from_this();
        m_receivedDataTracker = platform::RunLoop::main().scheduledTimerWithTimeInterval(
            1.0, true, [weak](platform::NSTimer& timer) {
                if (auto self = weak.lock())
                    self->handleReceivedDataTrackerTick(timer);
            });
        handleReceivedDataTrackerTick(*m_receivedDataTracker);
    }
    // Bytes are passed on in pieces of at most m_readBufferSize, and the loop stops if a delegate
    // cancels between pieces. For example, 10,000 bytes with a 4,096-byte buffer go as 4,096,
    // 4,096 and 1,808.
    for (size_t offset = 0; offset < size && isCurrent(generation);) {
        const size_t count = std::min(size - offset, m_readBufferSize);
        const uint8_t* piece = bytes + offset;
        offset += count;
        // A delegate that writes received bytes takes them itself, so nothing is buffered and the
        // cap does not apply.
        if (auto delegate = delegateFor(LFHTTPRequestWriteReceivedBytes)) {
            m_lastReceivedBytes += count;
            m_lastReceivedDataUpdateTime = now();
            delegate->httpRequest_writeReceivedBytes_size_expectedTotal(*this, piece, count, m_expectedDataLength);
            continue;
        }
        // A server can send without end; past the cap the body is refused rather than held.
        if (m_receivedData.size() + count > m_maximumReceivedDataLength) {
            fail(responseTooLargeError);
            return;
        }
        // Reserves once for an announced length within the cap, so a large body does not grow
        // piece by piece. An announced length above the cap is not reserved.
        if (m_receivedData.empty() && m_expectedDataLength != unknownLength
            && m_expectedDataLength <= m_maximumReceivedDataLength)
            m_receivedData.reserve(size_t(m_expectedDataLength));
        m_receivedData.insert(m_receivedData.end(), piece, piece + count);
        // The received count equals the buffer size, since every byte lands in the buffer.
        m_lastReceivedBytes = m_receivedData.size();
        m_lastReceivedDataUpdateTime = now();
        if (auto delegate = delegateFor(LFHTTPRequestReceivedBytes))
            delegate->httpRequest_receivedBytes_expectedTotal(*this, m_lastReceivedBytes, m_expectedDataLength);
    }
}

void LFHTTPRequest::handleEnd(uint64_t generation, std::optional<platform::Error> error)
{
    if (!isCurrent(generation))
        return;
    auto self = shared_from_this();
    if (error) {
        // A client error for an over-long response maps to the same text as the local cap. Any
        // other error is reported as a lost connection.
        const bool tooLarge = error->domain == platform::NSURLErrorDomain
            && error->code == platform::NSURLErrorDataLengthExceedsMaximum;
        fail(tooLarge ? responseTooLargeError : connectionLostError);
        return;
    }
    // A response without a body brought no bytes, so its status goes out now; a delegate that
    // cancels in that call has cancelled, and hears nothing more.
    if (!m_statusSent && !sendResponseBegins())
        return;
    // cleanUp runs before the delegate call, so isRunning is false and a new request can start
    // from inside that call.
    cleanUp();
    if (auto delegate = delegateFor(LFHTTPRequestDidComplete))
        delegate->httpRequestDidComplete(*this);
}

void LFHTTPRequest::handleTimeout()
{
    fail(timeoutError);
}

void LFHTTPRequest::fail(const char* text)
{
    // As on completion, cleanUp runs before the delegate call, and self keeps this object alive if
    // the delegate drops it.
    auto self = shared_from_this();
    cleanUp();
    if (auto delegate = delegateFor(LFHTTPRequestDidFail))
        delegate->httpRequest_didFailWithError(*this, text);
}

void LFHTTPRequest::cleanUp()
{
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    // Advancing the generation turns every handler of the ended task into a no-op, even if the
    // client still calls it.
    ++m_generation;
    if (m_receivedDataTracker) {
        m_receivedDataTracker->invalidate();
        m_receivedDataTracker.reset();
    }
    if (m_requestMessageBodyTracker) {
        m_requestMessageBodyTracker->invalidate();
        m_requestMessageBodyTracker.reset();
    }
    // Received data, content type and m_statusSent are left alone; only task, timer and progress
    // state resets.
    m_requestMessageBodySize = 0;
    m_expectedDataLength = unknownLength;
    m_lastReceivedDataUpdateTime = 0;
    m_lastSentDataUpdateTime = 0;
    m_lastReceivedBytes = 0;
    m_lastSentBytes = 0;
    m_responseHead.reset();
}

void LFHTTPRequest::cancel()
{
    auto self = shared_from_this();
    // Cleanup happens first, then the delegate gets the cancel message.
    cancelWithoutDelegateMessage();
    if (auto delegate = delegateFor(LFHTTPRequestDidCancel))
        delegate->httpRequestDidCancel(*this);
}

void LFHTTPRequest::cancelWithoutDelegateMessage()
{
    cleanUp();
}

bool LFHTTPRequest::isRunning() const
{
    return m_task != nullptr;
}

std::shared_ptr<LFHTTPRequestDelegate> LFHTTPRequest::delegateFor(unsigned operation) const
{
    auto delegate = m_delegate.lock();
    // answeredOperations is a bitmask, and a delegate gets only the messages whose bit it sets. A
    // released delegate gets none.
    if (delegate && (delegate->answeredOperations() & operation))
        return delegate;
    return nullptr;
}

platform::Data LFHTTPRequest::getReceivedDataAndDetachFromRequest()
{
    // Assigning an empty value after the move leaves the request with a known empty buffer.
    platform::Data data = std::move(m_receivedData);
    m_receivedData = {};
    m_receivedContentType.clear();
    return data;
}

void LFHTTPRequest::setTimeoutInterval(double seconds)
{
    m_timeoutInterval = seconds;
}

void LFHTTPRequest::setReadBufferSize(size_t size)
{
    // A size outside the limits is clamped; for example, 0 becomes minimumReadBufferSize.
    m_readBufferSize = std::clamp(size, minimumReadBufferSize, maximumReadBufferSize);
}

// Pairs come in key order, as the map holds them, with both sides escaped by oauth_escape. For
// example, "a b" with "c&d" becomes "a%20b=c%26d".
platform::Data dataAsWWWURLEncodedFormFromDictionary(const std::map<std::string, std::string>& dictionary)
{
    std::string form;
    for (const auto& [key, value] : dictionary) {
        if (!form.empty())
            form.push_back('&');
        form.append(oauth_escape(key));
        form.push_back('=');
        form.append(oauth_escape(value));
    }
    return platform::Data(form.begin(), form.end());
}
