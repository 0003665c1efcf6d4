#pragma once

#include "FileHostingTypes.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class NSOperationQueue;
}

struct FileHostingSession;

// A call to the service that is under way. Handlers are set on the main thread before control
// goes back to the main loop (the call starts on the next turn of it); each response handler
// runs once, on the main thread unless the call named a queue, and never after the task has
// been dropped by the client (the task holds itself until then). Cancelling delivers the response
// once with a network error whose system error is NSURLErrorCancelled, unless it had already been
// delivered. Dropping the last reference to a task does not cancel it.
class FileHostingTask : public std::enable_shared_from_this<FileHostingTask> {
public:
    virtual ~FileHostingTask();
    FileHostingTask(const FileHostingTask&) = delete;
    FileHostingTask& operator=(const FileHostingTask&) = delete;

    // Any thread.
    void cancel();
    bool isCancelled() const;

protected:
    FileHostingTask();

private:
    friend struct FileHostingSession;
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    // Set by the client while the call runs: ends its transfer and delivers the cancellation.
    std::function<void()> m_cancelHandler;
};

// Body bytes of a transfer: this piece, all so far, and all expected (-1 while unknown).
using FileHostingProgressHandler = std::function<void(int64_t bytes, int64_t totalBytes, int64_t totalBytesExpected)>;

// A call answered with JSON (the account, a listing).
template <typename Result>
class FileHostingRPCTask : public FileHostingTask {
public:
    using ResponseHandler = std::function<void(std::optional<Result> result, std::optional<FileHostingRouteError> routeError,
                                               std::optional<FileHostingNetworkError> networkError)>;

    FileHostingRPCTask& setResponseHandler(ResponseHandler handler)
    {
        m_responseHandler = std::move(handler);
        return *this;
    }
    const ResponseHandler& responseHandler() const { return m_responseHandler; }

private:
    ResponseHandler m_responseHandler;
};

// A download: the file's metadata (from the reply's result header) and its bytes.
class FileHostingDownloadTask : public FileHostingTask {
public:
    using ResponseHandler = std::function<void(std::optional<FileHostingFileMetadata> metadata,
                                               std::optional<FileHostingRouteError> routeError,
                                               std::optional<FileHostingNetworkError> networkError,
                                               std::optional<platform::Data> fileBytes)>;

    FileHostingDownloadTask& setResponseHandler(ResponseHandler handler)
    {
        m_responseHandler = std::move(handler);
        return *this;
    }
    FileHostingDownloadTask& setProgressHandler(FileHostingProgressHandler handler)
    {
        m_progressHandler = std::move(handler);
        return *this;
    }
    const ResponseHandler& responseHandler() const { return m_responseHandler; }
    const FileHostingProgressHandler& progressHandler() const { return m_progressHandler; }
    // Where the response handler runs: nullptr for the main thread.
    const std::shared_ptr<platform::NSOperationQueue>& responseQueue() const { return m_responseQueue; }

private:
    friend class FileHostingClient;
    friend struct FileHostingSession;
    ResponseHandler m_responseHandler;
    FileHostingProgressHandler m_progressHandler;
    std::shared_ptr<platform::NSOperationQueue> m_responseQueue;
};

// An upload: the stored file's metadata; the progress counts bytes sent.
class FileHostingUploadTask : public FileHostingTask {
public:
    using ResponseHandler = std::function<void(std::optional<FileHostingFileMetadata> metadata,
                                               std::optional<FileHostingRouteError> routeError,
                                               std::optional<FileHostingNetworkError> networkError)>;

    FileHostingUploadTask& setResponseHandler(ResponseHandler handler)
    {
        m_responseHandler = std::move(handler);
        return *this;
    }
    FileHostingUploadTask& setProgressHandler(FileHostingProgressHandler handler)
    {
        m_progressHandler = std::move(handler);
        return *this;
    }
    const ResponseHandler& responseHandler() const { return m_responseHandler; }
    const FileHostingProgressHandler& progressHandler() const { return m_progressHandler; }

private:
    ResponseHandler m_responseHandler;
    FileHostingProgressHandler m_progressHandler;
};
