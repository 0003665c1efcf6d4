#pragma once

#include "Error.h"
#include "HTTPClient.h"
#include "Image.h"
#include "NSOperation.h"
#include "Value.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform {

enum class HTTPResponseKind { Data, Text, JSON, PropertyList, Image };

// What a typed request hands back: the body as the kind reads it (one field filled) and the
// response it came with.
struct HTTPResponseObject {
    HTTPResponse response;
    platform::Data data; // Data
    std::string text; // Text (UTF-8)
    Value value; // JSON, PropertyList
    std::shared_ptr<Image> image; // Image
    // Image without decoding (setDecodesImage(false)): the body is in `data`, `image` stays null,
    // and this tells whether the body's header reads as an image.
    bool bodyIsImage = false;
};

// The HTTP client's typed requests, as operations for an NSOperationQueue (the queue's limit is
// then the number of downloads at a time): a GET whose answer must have a 2xx status and, when the
// kind names content types, one of them; the body is then read as its kind. A processing step may
// change the result on the operation's queue thread, off the main thread, before the success
// block runs on the main run loop; a failure runs the failure block there instead. A cancelled
// operation calls neither, unless it reports cancellation (setReportsCancellation).
class HTTPRequestOperation : public NSOperation {
public:
    using Success = std::function<void(HTTPResponseObject& result)>;
    using Failure = std::function<void(const HTTPResponse& response, const Error& error)>;
    using Processing = std::function<void(HTTPResponseObject& result)>;
    // See HTTPClient::Progress.
    using DownloadProgress = std::function<void(uint64_t bytesRead, int64_t totalBytesExpected)>;

    static std::shared_ptr<HTTPRequestOperation> operationWithRequest(HTTPRequest request, HTTPResponseKind kind,
                                                                      HTTPClient* client = nullptr);

    // The content types each kind takes (empty for Data and Text: any), with those added
    // process-wide for the kind.
    static std::set<std::string> defaultAcceptableContentTypes(HTTPResponseKind kind);
    // Adds content types that every later request of the kind accepts. Any thread.
    static void addProcessWideAcceptableContentTypes(HTTPResponseKind kind, const std::set<std::string>& types);

    const HTTPRequest& request() const { return m_request; }
    HTTPResponseKind kind() const { return m_kind; }
    const std::set<std::string>& acceptableContentTypes() const { return m_acceptableContentTypes; }
    void addAcceptableContentTypes(const std::set<std::string>& types);

    // Set before the operation is added to a queue.
    void setProcessingBlock(Processing block) { m_processing = std::move(block); }
    void setCompletionBlockWithSuccess_failure(Success success, Failure failure);
    // Called on the main run loop as body bytes arrive, with the latest counts: however fast they
    // come, at most one call waits on the main loop at a time, and the last one comes before the
    // success or failure block. Never after a cancellation.
    void setDownloadProgressBlock(DownloadProgress block) { m_downloadProgress = std::move(block); }
    // False: an Image request checks the status and content type as ever but decodes no pixels;
    // the success block gets the body in `data` and `bodyIsImage` from a look at its header, even
    // when it is not an image. True (the default): the body must decode into `image`.
    void setDecodesImage(bool decodes) { m_decodesImage = decodes; }
    bool decodesImage() const { return m_decodesImage; }
    // True: a cancellation, whether before the operation starts or during its transfer, runs the
    // failure block on the main run loop with NSURLErrorCancelled (once, and instead of a success
    // not yet delivered). False (the default): a cancelled operation calls neither block.
    void setReportsCancellation(bool reports) { m_reportsCancellation = reports; }
    // For an Image request, the most it may be (0: no bound of its own): a body longer than
    // maximumBytes ends the transfer as soon as it passes it (NSURLErrorDataLengthExceedsMaximum),
    // and a picture whose header names a side over maximumPixelSide, or a body whose header reads
    // as no picture, fails (NSURLErrorCannotDecodeContentData) before any pixel is decoded; so
    // does, after decoding, a picture whose data is damaged or cut off. Set before the operation
    // is added to a queue.
    void setMaximumImageSize(uint64_t maximumBytes, uint32_t maximumPixelSide)
    {
        m_maximumImageBytes = maximumBytes;
        m_maximumImagePixelSide = maximumPixelSide;
    }

    void cancel() override;

    // The transfer's own checks and reading, without the network: what the operation does with
    // the response once it has it. Null on success, with `result` filled.
    std::optional<Error> readResponse(HTTPResponse response, HTTPResponseObject& result) const;

    void main() override;

    HTTPRequestOperation(HTTPRequest request, HTTPResponseKind kind, HTTPClient* client);

private:
    const HTTPRequest m_request;
    const HTTPResponseKind m_kind;
    HTTPClient* const m_client;
    std::set<std::string> m_acceptableContentTypes;
    Processing m_processing;
    Success m_success;
    Failure m_failure;
    DownloadProgress m_downloadProgress;
    bool m_decodesImage = true;
    uint64_t m_maximumImageBytes = 0;
    uint32_t m_maximumImagePixelSide = 0;
    std::atomic<bool> m_reportsCancellation { false };
    // Set by whichever delivers the outcome first: the main loop's result or a reported
    // cancellation, so that the caller hears exactly one.
    std::atomic<bool> m_outcomeClaimed { false };
    // The running transfer, so that cancel() stops it at once.
    std::mutex m_taskMutex;
    std::shared_ptr<HTTPTask> m_task;
};

} // namespace platform
