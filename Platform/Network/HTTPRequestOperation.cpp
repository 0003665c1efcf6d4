/*
 * Turns an HTTPClient transfer into a typed operation that runs on a queue thread. main() starts
 * the transfer with startTransfer and blocks its thread until the worker's completion fills a
 * shared Outcome. It then reads the response by kind through readResponse, runs the processing
 * block and posts success or failure to the main run loop. cancel() passes the cancellation to the
 * running task under m_taskMutex and may post the failure itself; m_outcomeClaimed lets only one
 * of the two deliver an outcome.
 */
#include "HTTPRequestOperation.h"

#include "ImageDecoder.h"
#include "ImageSource.h"
#include "NSJSONSerialization.h"
#include "NSPropertyListSerialization.h"
#include "NetworkErrors.h"
#include "RunLoop.h"
#include "UTF8Text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {

std::shared_ptr<HTTPRequestOperation> HTTPRequestOperation::operationWithRequest(HTTPRequest request,
                                                                                 HTTPResponseKind kind,
                                                                                 HTTPClient* client)
{
    return std::make_shared<HTTPRequestOperation>(std::move(request), kind, client);
}

// A null client means the shared one. The acceptable types are copied here, so process-wide
// additions made after construction do not reach this operation.
HTTPRequestOperation::HTTPRequestOperation(HTTPRequest request, HTTPResponseKind kind, HTTPClient* client)
    : m_request(std::move(request))
    , m_kind(kind)
    , m_client(client ? client : &HTTPClient::shared())
    , m_acceptableContentTypes(defaultAcceptableContentTypes(kind))
{
}

namespace {

// The content types added for each kind, kept under one mutex because any thread may add them.
struct ProcessWideContentTypes {
    std::mutex mutex;
    std::map<HTTPResponseKind, std::set<std::string>> added;
};

ProcessWideContentTypes& processWideContentTypes()
{
    // A function-local static is built once, on the first call, even when several threads call at
    // the same time.
    static ProcessWideContentTypes types;
    return types;
}

// Data and Text get an empty set, which readResponse treats as accepting any content type.
std::set<std::string> builtInAcceptableContentTypes(HTTPResponseKind kind)
{
    switch (kind) {
    case HTTPResponseKind::JSON:
        return { "application/json", "text/json", "text/javascript" };
    case HTTPResponseKind::PropertyList:
        return { "application/x-plist" };
    case HTTPResponseKind::Image:
        return { "image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico", "image/x-icon", "image/bmp",
                 "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap", "image/webp", "image/heic" };
    case HTTPResponseKind::Data:
    case HTTPResponseKind::Text:
        break;
    }
    return {};
}

} // namespace

std::set<std::string> HTTPRequestOperation::defaultAcceptableContentTypes(HTTPResponseKind kind)
{
    // Only a non-empty built-in set is widened, so the lock is taken just for JSON, PropertyList
    // and Image.
    std::set<std::string> types = builtInAcceptableContentTypes(kind);
    // Data and Text take any type; adding to them would narrow what they take.
    if (types.empty())
        return types;
    auto& added = processWideContentTypes();
    std::lock_guard lock(added.mutex);
    auto it = added.added.find(kind);
    if (it != added.added.end())
        types.insert(it->second.begin(), it->second.end());
    return types;
}

void HTTPRequestOperation::addProcessWideAcceptableContentTypes(HTTPResponseKind kind,
                                                                const std::set<std::string>& types)
{
    auto& added = processWideContentTypes();
    std::lock_guard lock(added.mutex);
    // Repeated types collapse in the set. Types added for Data or Text are stored, but
    // defaultAcceptableContentTypes never reads them.
    added.added[kind].insert(types.begin(), types.end());
}

void HTTPRequestOperation::addAcceptableContentTypes(const std::set<std::string>& types)
{
    // On a Data or Text operation this makes the set non-empty, so it then accepts only the added
    // types; for example, adding "text/plain" to a Data operation makes it reject
    // "application/json".
    m_acceptableContentTypes.insert(types.begin(), types.end());
}

void HTTPRequestOperation::setCompletionBlockWithSuccess_failure(Success success, Failure failure)
{
    m_success = std::move(success);
    m_failure = std::move(failure);
}

std::optional<Error> HTTPRequestOperation::readResponse(HTTPResponse response, HTTPResponseObject& result) const
{
    result.response = std::move(response);
    const HTTPResponse& answer = result.response;
    // The status is checked first, so a 404 fails with NSURLErrorBadServerResponse even when its
    // content type would be acceptable. Its body stays in result.response.
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        std::string description = "Request failed: status ";
        description.append(std::to_string(answer.statusCode));
        return Error::make(NSURLErrorDomain, NSURLErrorBadServerResponse, description);
    }
    // The check is an exact match on the MIME type, and it is skipped when the set is empty.
    if (!m_acceptableContentTypes.empty() && !m_acceptableContentTypes.contains(answer.MIMEType())) {
        std::string description = "Request failed: unacceptable content-type: ";
        description.append(answer.MIMEType());
        return Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, description);
    }
    // The body leaves result.response, so on success the bytes are only in the field that the kind
    // fills.
    platform::Data body = std::move(result.response.body);
    result.response.body.clear();
    switch (m_kind) {
    case HTTPResponseKind::Data:
        result.data = std::move(body);
        return std::nullopt;
    case HTTPResponseKind::Text: {
        std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        std::string charset = answer.textEncodingName();
        // A missing charset is taken as UTF-8. A charset such as "iso-8859-1" fails here, before
        // the bytes are checked at all.
        if (!charset.empty() && charset != "utf-8" && charset != "us-ascii")
            return Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData,
                               "The text is not in UTF-8.");
        if (!isValidUTF8(text))
            return Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, "The text is not valid UTF-8.");
        result.text.assign(text);
        return std::nullopt;
    }
    case HTTPResponseKind::JSON: {
        Error error;
        // On failure the parser's own error goes back to the caller as it stands.
        auto value = NSJSONSerialization::JSONObjectWithData(body, &error);
        if (!value)
            return error;
        result.value = std::move(*value);
        return std::nullopt;
    }
    case HTTPResponseKind::PropertyList: {
        Error error;
        auto value = NSPropertyListSerialization::propertyListWithData(body, nullptr, &error);
        if (!value)
            return error;
        result.value = std::move(*value);
        return std::nullopt;
    }
    case HTTPResponseKind::Image:
        // Without decoding, a body that is not an image still succeeds, with bodyIsImage false.
        if (!m_decodesImage) {
            result.bodyIsImage = !ImageSource::propertiesOfFirstImageInData(body).isNull();
            result.data = std::move(body);
            return std::nullopt;
        }
        // The sides are read from the header before any pixel is decoded. With a limit of 512, a
        // header naming 1024x768 fails, and so does one naming no width or a width of 0.
        if (m_maximumImagePixelSide > 0) {
            const Value properties = ImageSource::propertiesOfFirstImageInData(body);
            if (properties.isNull())
                return Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, "The body is not an image.");
            const int64_t width = properties["PixelWidth"].integerValue();
            const int64_t height = properties["PixelHeight"].integerValue();
            if (width <= 0 || height <= 0 || width > m_maximumImagePixelSide || height > m_maximumImagePixelSide)
                return Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData,
                                   "The image is larger than the request allows.");
        }
        // A request that bounds its picture also wants it whole: a thumbnail cut off in the file
        // would otherwise be kept, half grey, in the caches.
        result.image = m_maximumImagePixelSide > 0 ? ImageDecoder::intactImageWithData(body) : ImageDecoder::imageWithData(body);
        if (!result.image)
            return Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, "The image could not be decoded.");
        return std::nullopt;
    }
    // Reached only when m_kind holds a value outside the listed kinds.
    return std::nullopt;
}

namespace {

Error cancellationError()
{
    return Error::make(NSURLErrorDomain, NSURLErrorCancelled, "The request was cancelled.");
}

// The latest counts of a transfer, and whether a delivery of them already waits on the main loop.
struct ProgressMailbox {
    // The worker overwrites the counts each time. posted stays true from the post until the main
    // loop takes the counts, so at most one delivery waits at a time.
    std::mutex mutex;
    uint64_t bytesRead = 0;
    int64_t totalBytesExpected = -1;
    bool posted = false;
};

} // namespace

void HTTPRequestOperation::cancel()
{
    // The cancelled flag is set before the lock is taken, so main() sees it when it stores its
    // task under the same lock.
    NSOperation::cancel();
    {
        // Passed on at once: a transfer still waiting for the client's worker must not go out.
        std::lock_guard lock(m_taskMutex);
        if (m_task)
            m_task->cancel();
    }
    if (!m_reportsCancellation)
        return;
    // Only an operation that shared pointers own can outlive this call on the main loop.
    auto self = std::static_pointer_cast<HTTPRequestOperation>(weak_from_this().lock());
    // The exchange lets either this call or main()'s posted result deliver, never both. A second
    // cancel() also stops here.
    if (!self || m_outcomeClaimed.exchange(true))
        return;
    // The reported response carries only the request's address.
    HTTPResponse response;
    response.url = m_request.url;
    RunLoop::main().post([self, response] {
        if (self->m_failure)
            self->m_failure(response, cancellationError());
    });
}

void HTTPRequestOperation::main()
{
    // An operation cancelled before it starts sends no request.
    if (isCancelled())
        return;
    auto self = std::static_pointer_cast<HTTPRequestOperation>(shared_from_this());
    HTTPClient::Progress progress;
    if (m_downloadProgress) {
        auto mailbox = std::make_shared<ProgressMailbox>();
        // Runs on the client's worker thread.
        progress = [self, mailbox](uint64_t bytesRead, int64_t totalBytesExpected) {
            {
                std::lock_guard lock(mailbox->mutex);
                mailbox->bytesRead = bytesRead;
                mailbox->totalBytesExpected = totalBytesExpected;
                // When a delivery is already waiting, only the counts are updated; for example,
                // 100 calls before the main loop runs give one delivery with the latest counts.
                if (mailbox->posted)
                    return;
                mailbox->posted = true;
            }
            RunLoop::main().post([self, mailbox] {
                uint64_t bytes;
                int64_t total;
                {
                    std::lock_guard lock(mailbox->mutex);
                    mailbox->posted = false;
                    bytes = mailbox->bytesRead;
                    total = mailbox->totalBytesExpected;
                }
                if (!self->isCancelled())
                    self->m_downloadProgress(bytes, total);
            });
        };
    }
    // Shared between the worker's completion and this queue thread, which waits on it.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        HTTPResponse response;
        std::optional<Error> error;
    };
    auto outcome = std::make_shared<Outcome>();
    HTTPRequest request = m_request;
    if (m_kind == HTTPResponseKind::Image && m_maximumImageBytes > 0)
        request.maximumResponseBytes = std::min(request.maximumResponseBytes.value_or(m_maximumImageBytes), m_maximumImageBytes);
    auto task = m_client->startTransfer(
        request,
        [outcome](HTTPResponse response, std::optional<Error> error) {
            std::lock_guard lock(outcome->mutex);
            outcome->response = std::move(response);
            outcome->error = std::move(error);
            outcome->finished = true;
            outcome->done.notify_all();
        },
        std::move(progress));
    {
        // A cancellation that came before the task was known is passed on here; later ones by cancel().
        std::lock_guard lock(m_taskMutex);
        m_task = task;
        if (isCancelled())
            task->cancel();
    }
    {
        std::unique_lock lock(outcome->mutex);
        // The predicate covers a completion that ran before the wait began, and also spurious
        // wake-ups.
        outcome->done.wait(lock, [&outcome] { return outcome->finished; });
    }
    {
        std::lock_guard lock(m_taskMutex);
        // Cleared so that a later cancel() no longer reaches a task that has finished.
        m_task.reset();
    }
    // A cancelled operation posts no result; a reported cancellation was already posted by
    // cancel().
    if (isCancelled())
        return;

    auto result = std::make_shared<HTTPResponseObject>();
    std::optional<Error> error = outcome->error;
    // Reading and the processing block run on this queue thread, off the main thread.
    if (!error) {
        error = readResponse(std::move(outcome->response), *result);
        if (!error && m_processing)
            m_processing(*result);
    } else {
        // After a transfer error the raw response is handed to the failure block unread.
        result->response = std::move(outcome->response);
    }
    RunLoop::main().post([self, result, error] {
        // A cancellation that came first has been reported (or is dropped) on its own.
        if (self->isCancelled() || self->m_outcomeClaimed.exchange(true))
            return;
        if (error) {
            if (self->m_failure)
                self->m_failure(result->response, *error);
        } else if (self->m_success) {
            self->m_success(*result);
        }
    });
}

} // namespace platform
