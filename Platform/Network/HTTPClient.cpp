#include "HTTPClient.h"

#include "NetworkErrors.h"
#include "RunLoop.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// The worker's side of a streaming task's counters.
struct HTTPStreamTransferAccess {
    static std::atomic<uint64_t>& bytesWritten(HTTPStreamTask& task) { return task.m_bytesWritten; }
    static std::atomic<uint64_t>& pendingBytes(HTTPStreamTask& task) { return task.m_pendingBytes; }
    static std::atomic<bool>& paused(HTTPStreamTask& task) { return task.m_paused; }
    static void wakeWorker(HTTPStreamTask& task)
    {
        if (task.m_wakeWorker)
            task.m_wakeWorker();
    }
};

namespace {

using StreamAccess = HTTPStreamTransferAccess;

// Header fields are small; a server that sends more than this is not one the program talks to, and
// libcurl of this age sets no total limit of its own.
constexpr size_t maximumHeaderBytes = 256 * 1024;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Null when the address is one the client loads (absolute, http or https), else the error.
std::optional<Error> checkAddress(const std::string& url)
{
    CURLU* handle = curl_url();
    if (!handle)
        return Error::make(NSURLErrorDomain, NSURLErrorUnknown, "Out of memory.");
    std::optional<Error> error;
    char* scheme = nullptr;
    if (url.find('\0') != std::string::npos || curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK
        || curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        error = Error::make(NSURLErrorDomain, NSURLErrorBadURL, "The address is not a valid URL.");
    } else {
        std::string name = lowercase(scheme);
        if (name != "http" && name != "https")
            error = Error::make(NSURLErrorDomain, NSURLErrorUnsupportedURL, "Only http and https addresses are loaded.");
    }
    curl_free(scheme);
    curl_url_cleanup(handle);
    return error;
}

// The body grows in steps of at most this much when its length is not known beforehand, so that
// what is reserved beyond the body stays small next to the size cap.
constexpr size_t largestBodyGrowth = 4 << 20;
constexpr size_t smallestBodyGrowth = 64 << 10;

// A body larger than this is sent through an upload buffer of uploadBufferBytes.
constexpr uint64_t largeBodyBytes = 1 << 20;
constexpr size_t uploadBufferBytes = 256 << 10;

// The request's time-out in seconds: its own when it is one, else a minute.
double requestTimeout(const HTTPRequest& request)
{
    return std::isfinite(request.timeoutInterval) && request.timeoutInterval > 0 ? std::min(request.timeoutInterval, 86400.0)
                                                                                 : 60.0;
}

// Where a request body is read from on the worker: memory, a file descriptor or the caller's reader.
struct BodySource {
    std::shared_ptr<const platform::Data> data;
    int fd = -1;
    std::function<ssize_t(uint8_t*, size_t)> reader;
    uint64_t length = HTTPRequestBody::unknownLength;
    uint64_t offset = 0;

    ~BodySource()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct Transfer {
    std::shared_ptr<HTTPTask> task;
    // Set for a streaming transfer, with its handlers; the head is reported once.
    std::shared_ptr<HTTPStreamTask> stream;
    std::shared_ptr<HTTPStreamHandlers> handlers;
    bool headReported = false;
    std::unique_ptr<BodySource> body;
    curl_slist* connectToList = nullptr;
    HTTPRequest request;
    HTTPClient::Completion completion;
    HTTPClient::Progress progress;
    // The announced length the progress reports, read at the first body byte.
    std::optional<int64_t> expectedBodyBytes;
    HTTPClientSettings settings;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HTTPResponse response;
    size_t headerBytes = 0;
    // False from a status line to the blank line that ends its header block.
    bool headerBlockEnded = true;
    bool tooLarge = false;
    // Set when nothing moved for the request's time-out; the transfer is then ended.
    bool inactive = false;
    curl_off_t bytesMoved = 0;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
        curl_slist_free_all(connectToList);
    }
};

size_t readBody(char* buffer, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    BodySource& body = *transfer.body;
    size_t room = size * count;
    if (body.length != HTTPRequestBody::unknownLength)
        room = size_t(std::min<uint64_t>(room, body.length - std::min(body.offset, body.length)));
    size_t produced = 0;
    if (body.data) {
        produced = std::min<size_t>(room, body.data->size() - std::min<size_t>(size_t(body.offset), body.data->size()));
        if (produced > 0)
            std::memcpy(buffer, body.data->data() + body.offset, produced);
    } else if (room > 0) {
        ssize_t count = body.fd >= 0 ? read(body.fd, buffer, room) : body.reader(reinterpret_cast<uint8_t*>(buffer), room);
        while (count < 0 && body.fd >= 0 && errno == EINTR)
            count = read(body.fd, buffer, room);
        if (count < 0)
            return CURL_READFUNC_ABORT;
        produced = size_t(count);
    }
    // A body that ends before its announced length would leave the server waiting for the rest.
    if (produced == 0 && body.length != HTTPRequestBody::unknownLength && body.offset < body.length)
        return CURL_READFUNC_ABORT;
    body.offset += produced;
    if (transfer.stream)
        StreamAccess::bytesWritten(*transfer.stream) += produced;
    return produced;
}

int seekBody(void* context, curl_off_t offset, int origin)
{
    auto& transfer = *static_cast<Transfer*>(context);
    BodySource& body = *transfer.body;
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    if (body.data) {
        if (uint64_t(offset) > body.data->size())
            return CURL_SEEKFUNC_FAIL;
    } else if (body.fd >= 0) {
        if (lseek(body.fd, off_t(offset), SEEK_SET) < 0)
            return CURL_SEEKFUNC_FAIL;
    } else if (uint64_t(offset) != body.offset) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    body.offset = uint64_t(offset);
    return CURL_SEEKFUNC_OK;
}

// The head of the response now being read, as a streaming transfer reports it.
HTTPResponse currentHead(const Transfer& transfer)
{
    HTTPResponse head;
    char* effective = nullptr;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        head.url = effective;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    head.statusCode = status;
    head.headers = transfer.response.headers;
    return head;
}

void reportHead(Transfer& transfer)
{
    if (transfer.headReported)
        return;
    transfer.headReported = true;
    auto handlers = transfer.handlers;
    auto task = transfer.stream;
    auto head = std::make_shared<HTTPResponse>(currentHead(transfer));
    RunLoop::main().post([handlers, task, head] {
        if (!task->isCancelled() && handlers->head)
            handlers->head(std::move(*head));
    });
}

// A streaming transfer's body goes to the main loop as it comes, until the main loop falls a
// megabyte behind; the transfer then waits (libcurl keeps the refused piece) until it catches up.
size_t streamBody(char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    size_t length = size * count;
    HTTPStreamTask& task = *transfer.stream;
    if (StreamAccess::pendingBytes(task).load() > HTTPStreamTask::pauseThreshold) {
        // The flag goes up before the count is read again, so that either the main loop sees it
        // when it catches up and wakes the worker, or the worker sees the count already down.
        StreamAccess::paused(task) = true;
        if (StreamAccess::pendingBytes(task).load() > HTTPStreamTask::pauseThreshold)
            return CURL_WRITEFUNC_PAUSE;
        StreamAccess::paused(task) = false;
    }
    reportHead(transfer);
    StreamAccess::pendingBytes(task) += length;
    auto piece = std::make_shared<platform::Data>(data, data + length);
    auto handlers = transfer.handlers;
    auto strong = transfer.stream;
    RunLoop::main().post([handlers, strong, piece] {
        if (!strong->isCancelled() && handlers->body)
            handlers->body(piece->data(), piece->size());
        if ((StreamAccess::pendingBytes(*strong) -= piece->size()) <= HTTPStreamTask::pauseThreshold
            && StreamAccess::paused(*strong).load())
            StreamAccess::wakeWorker(*strong);
    });
    return length;
}

size_t receiveBody(char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    size_t length = size * count;
    platform::Data& body = transfer.response.body;
    const uint64_t cap = transfer.settings.maximumResponseBytes;
    if (body.size() + length > cap) {
        transfer.tooLarge = true;
        return 0;
    }
    // A vector would double its room, so that a body near the cap would cost up to twice the cap.
    // The announced length is reserved at once; otherwise the room grows in bounded steps and
    // never beyond the cap.
    const size_t needed = body.size() + length;
    if (needed > body.capacity()) {
        size_t room = body.capacity() + std::clamp(body.capacity(), smallestBodyGrowth, largestBodyGrowth);
        curl_off_t announced = -1;
        if (body.empty() && curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
            && announced > 0 && uint64_t(announced) <= cap)
            room = size_t(announced);
        body.reserve(size_t(std::min<uint64_t>(std::max(room, needed), cap)));
    }
    body.insert(body.end(), data, data + length);
    if (transfer.progress) {
        if (!transfer.expectedBodyBytes) {
            // Content-Length of a coded body counts coded bytes, which the count here does not.
            curl_off_t announced = -1;
            auto coding = transfer.response.headers.find("content-encoding");
            const bool coded = coding != transfer.response.headers.end() && !coding->second.empty()
                && lowercase(coding->second) != "identity";
            if (coded || curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
                announced = -1;
            transfer.expectedBodyBytes = announced < 0 ? -1 : int64_t(announced);
        }
        transfer.progress(body.size(), *transfer.expectedBodyBytes);
    }
    return length;
}

// The request's time-out counts time in which no byte moved either way.
int watchActivity(void* context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                  curl_off_t uploaded)
{
    (void)downloadTotal;
    (void)uploadTotal;
    auto& transfer = *static_cast<Transfer*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != transfer.bytesMoved) {
        transfer.bytesMoved = downloaded + uploaded;
        transfer.lastActivity = now;
        return 0;
    }
    if (now - transfer.lastActivity < std::chrono::duration<double>(requestTimeout(transfer.request)))
        return 0;
    transfer.inactive = true;
    return 1;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    size_t length = size * count;
    transfer.headerBytes += length;
    if (transfer.headerBytes > maximumHeaderBytes) {
        transfer.tooLarge = true;
        return 0;
    }
    const std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/")
        transfer.headerBlockEnded = false;
    else if (line == "\r\n" || line == "\n")
        transfer.headerBlockEnded = true;
    // Each response of a redirect chain starts with its status line; only the last one's fields count.
    transfer.response.readHeaderLine(line);
    if (transfer.stream && transfer.headerBlockEnded && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim response, or a redirect that will be followed, is not the final one.
        const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
            && transfer.response.headers.count("location") && transfer.request.followsRedirects;
        if (status >= 200 && !redirect)
            reportHead(transfer);
    }
    return length;
}

Error errorForResult(CURLcode result, const Transfer& transfer)
{
    std::string detail = transfer.errorBuffer[0] ? transfer.errorBuffer : curl_easy_strerror(result);
    auto make = [&detail](int64_t code, const char* text) {
        std::string description(text);
        description.append(" (");
        description.append(detail);
        description.append(")");
        return Error::make(NSURLErrorDomain, code, description);
    };
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return make(NSURLErrorDataLengthExceedsMaximum, "The response is larger than the client accepts.");
    if (transfer.inactive)
        return make(NSURLErrorTimedOut, "The request timed out.");
    // libcurl refuses a header line longer than it takes (CURL_MAX_HTTP_HEADER) as if memory ran
    // out; before the header block has ended that is the server's doing, not the machine's.
    if (result == CURLE_OUT_OF_MEMORY && !transfer.headerBlockEnded)
        return make(NSURLErrorBadServerResponse, "The server's reply could not be read.");
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return make(NSURLErrorTimedOut, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return make(NSURLErrorCannotFindHost, "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
        return make(NSURLErrorCannotConnectToHost, "Could not connect to the server.");
    case CURLE_PEER_FAILED_VERIFICATION:
        return make(NSURLErrorServerCertificateUntrusted, "The certificate for this server is invalid.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return make(NSURLErrorSecureConnectionFailed, "A secure connection to the server could not be made.");
    case CURLE_TOO_MANY_REDIRECTS:
        return make(NSURLErrorHTTPTooManyRedirects, "Too many HTTP redirects.");
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The address itself was checked before the transfer, so this is a redirect elsewhere.
        return make(NSURLErrorAppTransportSecurityRequiresSecureConnection,
                    "A redirect to an address other than https was refused.");
    case CURLE_BAD_CONTENT_ENCODING:
        return make(NSURLErrorCannotDecodeContentData, "The response could not be decoded.");
    case CURLE_WEIRD_SERVER_REPLY:
        return make(NSURLErrorBadServerResponse, "The server's reply could not be read.");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return make(NSURLErrorNetworkConnectionLost, "The network connection was lost.");
    default:
        return make(NSURLErrorUnknown, "The request failed.");
    }
}

Error cancelledError()
{
    return Error::make(NSURLErrorDomain, NSURLErrorCancelled, "The request was cancelled.");
}

} // namespace

// What a task may wake: the multi handle while the worker lives, nothing after.
struct Waker {
    std::mutex mutex;
    CURLM* multi = nullptr;

    void wake()
    {
        std::lock_guard lock(mutex);
        if (multi)
            curl_multi_wakeup(multi);
    }
};

struct HTTPClient::Worker {
    explicit Worker(HTTPClientSettings initial)
        : settings(std::move(initial))
    {
        initialiseCurlOnce();
        waker->multi = curl_multi_init();
        thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        waker->wake();
        thread.join();
        CURLM* multi;
        {
            std::lock_guard lock(waker->mutex);
            multi = waker->multi;
            waker->multi = nullptr;
        }
        curl_multi_cleanup(multi);
    }

    void add(std::unique_ptr<Transfer> transfer)
    {
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(transfer));
        }
        waker->wake();
    }

    void finish(std::unique_ptr<Transfer> transfer, std::optional<Error> error)
    {
        if (transfer->easy) {
            curl_multi_remove_handle(waker->multi, transfer->easy);
            char* effective = nullptr;
            if (curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                transfer->response.url = effective;
            long status = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
            transfer->response.statusCode = status;
        }
        if (transfer->response.url.empty())
            transfer->response.url = transfer->request.url;
        if (transfer->stream) {
            if (!error && transfer->easy)
                reportHead(*transfer);
            auto handlers = transfer->handlers;
            auto task = transfer->stream;
            transfer.reset();
            if (error && error->domain == NSURLErrorDomain && error->code == NSURLErrorCancelled)
                return;
            auto result = std::make_shared<std::optional<Error>>(std::move(error));
            RunLoop::main().post([handlers, task, result] {
                if (!task->isCancelled() && handlers->end)
                    handlers->end(std::move(*result));
            });
            return;
        }
        if (error)
            transfer->response.body.clear();
        auto completion = std::move(transfer->completion);
        HTTPResponse response = std::move(transfer->response);
        transfer.reset();
        completion(std::move(response), std::move(error));
    }

    // Null when the method and body are set on the transfer's handle, else the error it ends with.
    static std::optional<Error> setMethodAndBody(Transfer& transfer)
    {
        CURL* easy = transfer.easy;
        const std::string& method = transfer.request.method;
        if (method.empty() || method.size() > 32
            || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return std::isupper(c); }))
            return Error::make(NSURLErrorDomain, NSURLErrorBadURL, "The request method is not one the client sends.");
        if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            return std::nullopt;
        }
        const std::optional<HTTPRequestBody>& given = transfer.request.body;
        if (!given) {
            if (method != "GET")
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            return std::nullopt;
        }
        auto body = std::make_unique<BodySource>();
        if (given->data) {
            body->data = given->data;
            body->length = given->data->size();
        } else if (!given->filePath.empty()) {
            body->fd = open(given->filePath.c_str(), O_RDONLY | O_CLOEXEC);
            if (body->fd < 0)
                return Error::make(NSURLErrorDomain, NSURLErrorUnknown, "The request body could not be read.");
            body->length = given->length;
        } else if (given->reader) {
            body->reader = given->reader;
            body->length = given->length;
        } else {
            body->data = std::make_shared<const platform::Data>();
            body->length = 0;
        }
        transfer.body = std::move(body);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        const uint64_t length = transfer.body->length;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         length == HTTPRequestBody::unknownLength ? curl_off_t(-1) : curl_off_t(length));
        // Larger pieces than libcurl's 64 KiB halve the calls and system calls of a photo-sized
        // upload, for a quarter megabyte held per upload.
        if (length == HTTPRequestBody::unknownLength || length > largeBodyBytes)
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, long(uploadBufferBytes));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
        return std::nullopt;
    }

    // Null when the request's credentials, if any, are set on the handle, else the error it ends with.
    static std::optional<Error> setCredentials(Transfer& transfer)
    {
        const auto& credentials = transfer.request.basicCredentials;
        if (!credentials)
            return std::nullopt;
        // libcurl splits "user:password" at the first colon and a C string ends at a NUL.
        if (credentials->user.find_first_of(std::string(":\0", 2)) != std::string::npos
            || credentials->password.find('\0') != std::string::npos)
            return Error::make(NSURLErrorDomain, NSURLErrorUserAuthenticationRequired,
                               "The request's credentials cannot be sent.");
        std::string both = credentials->user;
        both.push_back(':');
        both.append(credentials->password);
        curl_easy_setopt(transfer.easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        // libcurl keeps its own copy; this one is wiped rather than left in freed memory.
        curl_easy_setopt(transfer.easy, CURLOPT_USERPWD, both.c_str());
        explicit_bzero(both.data(), both.size());
        return std::nullopt;
    }

    // Null when the transfer was handed to the multi handle, else the error it ends with.
    std::optional<Error> begin(Transfer& transfer)
    {
        if (auto error = checkAddress(transfer.request.url))
            return error;
        CURL* easy = curl_easy_init();
        if (!easy)
            return Error::make(NSURLErrorDomain, NSURLErrorUnknown, "Out of memory.");
        transfer.easy = easy;
        const HTTPClientSettings& settings = transfer.settings;
        curl_easy_setopt(easy, CURLOPT_URL, transfer.request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, transfer.request.followsRedirects ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings.maximumRedirects);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings.certificateAuthorityFile.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, settings.certificateAuthorityFile.c_str());
        curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.userAgent.c_str());
        for (const std::string& entry : settings.connectToForTesting)
            transfer.connectToList = curl_slist_append(transfer.connectToList, entry.c_str());
        if (transfer.connectToList)
            curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer.connectToList);
        if (auto error = setMethodAndBody(transfer))
            return error;
        if (auto error = setCredentials(transfer))
            return error;
        if (transfer.stream) {
            // The caller counts bytes and keeps its own watchdogs, so the transfer is neither
            // decoded, capped nor timed here.
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, streamBody);
        } else {
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody);
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maximumResponseBytes));
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(std::ceil(requestTimeout(transfer.request) * 1000)));
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watchActivity);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
        }
        if (settings.lowSpeedSeconds > 0 && !transfer.stream) {
            // libcurl's floor is a rate held for a time: the bytes of the window spread over it.
            const uint64_t seconds = uint64_t(settings.lowSpeedSeconds);
            const uint64_t rate = std::max<uint64_t>(1, (settings.lowSpeedBytes + seconds - 1) / seconds);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::min<uint64_t>(rate, LONG_MAX)));
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
        }
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        for (const auto& [name, value] : transfer.request.headers) {
            // A line break in a field would start another field (or the body) of the caller's making.
            if (name.empty() || name.find_first_of(std::string("\r\n:\0", 4)) != std::string::npos
                || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
                continue;
            std::string line = name;
            line.append(": ");
            line.append(value);
            transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
        }
        if (transfer.body) {
            // The body goes at once rather than after a second's wait for an interim reply.
            transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
            if (transfer.body->length == HTTPRequestBody::unknownLength && !transfer.body->data)
                transfer.headerList = curl_slist_append(transfer.headerList, "Transfer-Encoding: chunked");
        }
        if (transfer.request.cachePolicy == NSURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData) {
            transfer.headerList = curl_slist_append(transfer.headerList, "Cache-Control: no-cache");
            transfer.headerList = curl_slist_append(transfer.headerList, "Pragma: no-cache");
        }
        if (transfer.headerList)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
        if (curl_multi_add_handle(waker->multi, easy) != CURLM_OK)
            return Error::make(NSURLErrorDomain, NSURLErrorUnknown, "The transfer could not be started.");
        return std::nullopt;
    }

    void run()
    {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> arrived;
            bool stop;
            {
                std::lock_guard lock(mutex);
                arrived.swap(incoming);
                stop = stopping;
            }
            for (auto& transfer : arrived) {
                if (stop || transfer->task->isCancelled()) {
                    finish(std::move(transfer), cancelledError());
                    continue;
                }
                if (auto error = begin(*transfer)) {
                    finish(std::move(transfer), std::move(error));
                    continue;
                }
                CURL* easy = transfer->easy;
                active.emplace(easy, std::move(transfer));
            }
            for (auto it = active.begin(); it != active.end();) {
                if (stop || it->second->task->isCancelled()) {
                    auto transfer = std::move(it->second);
                    it = active.erase(it);
                    finish(std::move(transfer), cancelledError());
                } else {
                    ++it;
                }
            }
            if (stop)
                return;
            for (auto& [easy, transfer] : active) {
                if (transfer->stream && StreamAccess::paused(*transfer->stream).load()
                    && StreamAccess::pendingBytes(*transfer->stream).load() <= HTTPStreamTask::pauseThreshold) {
                    StreamAccess::paused(*transfer->stream) = false;
                    curl_easy_pause(easy, CURLPAUSE_CONT);
                }
            }
            int running = 0;
            curl_multi_perform(waker->multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(waker->multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                auto it = active.find(message->easy_handle);
                if (it == active.end())
                    continue;
                CURLcode result = message->data.result;
                auto transfer = std::move(it->second);
                active.erase(it);
                std::optional<Error> error;
                if (result != CURLE_OK)
                    error = errorForResult(result, *transfer);
                finish(std::move(transfer), std::move(error));
            }
            curl_multi_poll(waker->multi, nullptr, 0, 1000, nullptr);
        }
    }

    std::mutex mutex;
    HTTPClientSettings settings;
    std::vector<std::unique_ptr<Transfer>> incoming;
    bool stopping = false;
    const std::shared_ptr<Waker> waker = std::make_shared<Waker>();
    std::map<CURL*, std::unique_ptr<Transfer>> active; // the worker thread's own
    std::thread thread;
};

HTTPClient& HTTPClient::shared()
{
    static HTTPClient client;
    return client;
}

HTTPClient::HTTPClient(HTTPClientSettings settings)
    : m_worker(std::make_unique<Worker>(std::move(settings)))
{
}

HTTPClient::~HTTPClient() = default;

void HTTPClient::setSettings(HTTPClientSettings settings)
{
    std::lock_guard lock(m_worker->mutex);
    m_worker->settings = std::move(settings);
}

HTTPClientSettings HTTPClient::settings() const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->settings;
}

std::shared_ptr<HTTPTask> HTTPClient::startTransfer(const HTTPRequest& request, Completion completion, Progress progress)
{
    std::weak_ptr<Waker> waker = m_worker->waker;
    auto task = std::make_shared<HTTPTask>([waker] {
        if (auto strong = waker.lock())
            strong->wake();
    });
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->request = request;
    transfer->settings = settings();
    if (request.maximumResponseBytes)
        transfer->settings.maximumResponseBytes = *request.maximumResponseBytes;
    transfer->progress = std::move(progress);
    if (completion)
        transfer->completion = std::move(completion);
    else
        transfer->completion = [](HTTPResponse, std::optional<Error>) { };
    m_worker->add(std::move(transfer));
    return task;
}

std::shared_ptr<HTTPStreamTask> HTTPClient::streamTaskWithRequest(const HTTPRequest& request, HTTPStreamHandlers handlers)
{
    std::weak_ptr<Waker> waker = m_worker->waker;
    auto task = std::make_shared<HTTPStreamTask>([waker] {
        if (auto strong = waker.lock())
            strong->wake();
    });
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->stream = task;
    transfer->handlers = std::make_shared<HTTPStreamHandlers>(std::move(handlers));
    transfer->request = request;
    transfer->settings = settings();
    transfer->completion = [](HTTPResponse, std::optional<Error>) { };
    m_worker->add(std::move(transfer));
    return task;
}

std::shared_ptr<HTTPTask> HTTPClient::dataTaskWithRequest(const HTTPRequest& request, Completion completion)
{
    auto shared = std::make_shared<Completion>(std::move(completion));
    // The task is known only once started; the worker may finish before that, so the main-loop
    // side reads it through a holder that is filled before anything can run there.
    struct Holder {
        std::mutex mutex;
        std::weak_ptr<HTTPTask> task;
    };
    auto holder = std::make_shared<Holder>();
    auto task = startTransfer(request, [shared, holder](HTTPResponse response, std::optional<Error> error) {
        // Only a cancelled task or the client's end stop a transfer so; neither is reported here.
        if (error && error->domain == NSURLErrorDomain && error->code == NSURLErrorCancelled)
            return;
        auto result = std::make_shared<std::pair<HTTPResponse, std::optional<Error>>>(std::move(response), std::move(error));
        RunLoop::main().post([shared, holder, result] {
            std::shared_ptr<HTTPTask> task;
            {
                std::lock_guard lock(holder->mutex);
                task = holder->task.lock();
            }
            if ((task && task->isCancelled()) || !*shared)
                return;
            (*shared)(std::move(result->first), std::move(result->second));
        });
    });
    {
        std::lock_guard lock(holder->mutex);
        holder->task = task;
    }
    return task;
}

} // namespace platform
