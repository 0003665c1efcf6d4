/*
 * Builds calls for a file-hosting service's routes and turns their replies into typed results for
 * task handlers. Each public method makes a task and fills a FileHostingCall with host, route, a
 * JSON argument and a reply size limit. It then hands the call to performCall with a reply
 * handler. The session is held weakly, so a client whose session has gone still returns a task,
 * whose handler gets a cancellation. Reply handlers first ask the session for a status or route
 * error, then parse the body or the result header, and report an unreadable reply as a bad-reply
 * error.
 */
#include "FileHostingClient.h"

#include "FileHostingReplies.h"
#include "DispatchQueue.h"
#include "FileHostingSession.h"
#include "NetworkErrors.h"
#include "ImageSource.h"
#include "NSOperationQueue.h"

#include <nlohmann/json.hpp>

namespace {

// Header arguments go out as ASCII: JSON escapes every other character.
std::string asciiJSON(const nlohmann::json& value)
{
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The bytes are a JPEG whose header names a picture of sides within the bound.
bool isAcceptableThumbnail(const platform::Data& bytes)
{
    // FF D8 FF is the JPEG start-of-image marker followed by a marker byte; shorter or other bytes
    // are refused before any image parsing.
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
        return false;
    const platform::Value properties = platform::ImageSource::propertiesOfFirstImageInData(bytes);
    if (properties.isNull())
        return false;
    const int64_t width = properties["PixelWidth"].integerValue();
    const int64_t height = properties["PixelHeight"].integerValue();
    // A null property set is refused, as is any width or height that is zero, negative or above
    // maximumThumbnailPixelSide.
    return width > 0 && height > 0 && width <= FileHostingClient::maximumThumbnailPixelSide
        && height <= FileHostingClient::maximumThumbnailPixelSide;
}

// Runs the call through the session; without one (the manager has gone) the handler gets a
// cancellation on the next turn of the main loop.
void performCall(const std::shared_ptr<FileHostingSession>& session, FileHostingCall call,
                 std::shared_ptr<FileHostingTask> task, FileHostingProgressHandler progress,
                 FileHostingSession::ReplyHandler handler)
{
    if (session)
        return session->perform(std::move(call), std::move(task), std::move(progress), std::move(handler));
    // The cancellation is posted instead of called, so the handler never runs before the caller
    // has received its task.
    platform::DispatchQueue::mainQueue().async([handler = std::move(handler)] {
        handler(std::nullopt, FileHostingNetworkError::systemErrorWith(platform::Error::make(
                                  platform::NSURLErrorDomain, platform::NSURLErrorCancelled, "The client was reset.")));
    });
}

} // namespace

FileHostingClient::FileHostingClient(std::shared_ptr<FileHostingSession> session)
    : m_session(std::move(session))
{
}

FileHostingClient::~FileHostingClient() = default;

bool FileHostingClient::isAuthorized() const
{
    auto session = m_session.lock();
    // A session that now names a different client makes this one unauthorized, even while that
    // session holds a link.
    return session && session->client.get() == this && session->link.has_value();
}

// Both content downloads: the file's metadata from the result header, the bytes from the body.
static void performDownload(const std::shared_ptr<FileHostingSession>& session,
                            const std::shared_ptr<FileHostingDownloadTask>& task, FileHostingCall call, bool isThumbnail,
                            std::shared_ptr<platform::NSOperationQueue> queue)
{
    std::weak_ptr<FileHostingDownloadTask> weakTask = task;
    FileHostingProgressHandler progress;
    // Thumbnails get no progress. Content progress is forwarded only while the task lives, has a
    // handler and is not cancelled. The weak capture keeps the progress closure from holding the
    // task.
    if (!isThumbnail) {
        progress = [weakTask](int64_t bytes, int64_t total, int64_t expected) {
            auto task = weakTask.lock();
            if (task && task->progressHandler() && !task->isCancelled())
                task->progressHandler()(bytes, total, expected);
        };
    }
    performCall(session, std::move(call), task, std::move(progress),
                     [task, isThumbnail, queue](std::optional<platform::HTTPResponse> response,
                                                std::optional<FileHostingNetworkError> error) {
        std::optional<FileHostingFileMetadata> metadata;
        std::optional<FileHostingRouteError> routeError;
        std::optional<platform::Data> bytes;
        // A transport error is kept as is; only a received response is checked, and that check may
        // fill routeError instead of error.
        if (response && !error)
            error = FileHostingSession::statusError(*response, routeError);
        if (response && !error && !routeError) {
            // The metadata comes from JSON in a result header because the body carries the file's
            // bytes. A missing header leaves value empty and ends in the "names no file" error.
            auto header = response->headers.find("dropbox-api-result");
            std::optional<platform::Value> value;
            if (header != response->headers.end())
                value = FileHostingReplies::JSON(std::span(reinterpret_cast<const uint8_t*>(header->second.data()),
                                                           header->second.size()));
            // A thumbnail's result names the file under "file_metadata".
            const platform::Value* fileValue = value ? &*value : nullptr;
            // A thumbnail result that is not a dictionary is read whole; a dictionary without
            // "file_metadata" yields a null pointer and so the error below.
            if (isThumbnail && value && value->isDictionary())
                fileValue = value->find("file_metadata");
            if (fileValue)
                metadata = FileHostingReplies::fileMetadata(*fileValue);
            if (!metadata)
                error = FileHostingNetworkError::badReplyError(response->statusCode, "The reply names no file.");
            else if (isThumbnail && !isAcceptableThumbnail(response->body))
                error = FileHostingNetworkError::badReplyError(response->statusCode, "The thumbnail is no usable JPEG.");
            else
                bytes = std::move(response->body);
            // Any error clears the metadata, so a handler never gets metadata and an error
            // together; bytes are set only on success.
            if (error)
                metadata.reset();
        }
        // The closure owns moved results, so it can run later on the queue after this reply
        // handler has returned.
        auto deliver = [task, metadata = std::move(metadata), routeError = std::move(routeError),
                        error = std::move(error), bytes = std::move(bytes)]() mutable {
            if (task->responseHandler())
                task->responseHandler()(std::move(metadata), std::move(routeError), std::move(error), std::move(bytes));
        };
        // Only getThumbnail passes a queue; downloadData's handler runs directly where the reply
        // handler runs.
        if (queue)
            queue->addOperationWithBlock(std::move(deliver));
        else
            deliver();
    });
}

std::shared_ptr<FileHostingDownloadTask> FileHostingClient::downloadData(const std::string& path)
{
    auto task = std::make_shared<FileHostingDownloadTask>();
    FileHostingCall call;
    call.host = FileHostingCall::Host::content;
    call.route = "/2/files/download";
    call.argument = asciiJSON({ { "path", path } });
    call.maximumReplyBytes = maximumDownloadBytes;
    call.reportsDownloadProgress = true;
    performDownload(m_session.lock(), task, std::move(call), false, nullptr);
    return task;
}

std::shared_ptr<FileHostingDownloadTask> FileHostingClient::getThumbnail(const std::string& pathLower,
                                                                        std::shared_ptr<platform::NSOperationQueue> queue)
{
    auto task = std::make_shared<FileHostingDownloadTask>();
    task->m_responseQueue = queue;
    FileHostingCall call;
    call.host = FileHostingCall::Host::content;
    call.route = "/2/files/get_thumbnail_v2";
    // Asking for JPEG matches what isAcceptableThumbnail demands; a reply in another format is
    // refused as a bad reply.
    call.argument = asciiJSON({ { "resource", { { ".tag", "path" }, { "path", pathLower } } },
                                { "format", "jpeg" },
                                { "size", "w640h480" },
                                { "mode", "bestfit" } });
    call.maximumReplyBytes = maximumThumbnailBytes;
    performDownload(m_session.lock(), task, std::move(call), true, std::move(queue));
    return task;
}

std::shared_ptr<FileHostingUploadTask> FileHostingClient::uploadData(const std::string& path, FileHostingWriteMode mode,
                                                                     bool autorename, platform::Data bytes)
{
    auto task = std::make_shared<FileHostingUploadTask>();
    FileHostingCall call;
    call.host = FileHostingCall::Host::content;
    call.route = "/2/files/upload";
    call.argument = asciiJSON({ { "path", path },
                                { "mode", mode == FileHostingWriteMode::overwrite ? "overwrite" : "add" },
                                { "autorename", autorename } });
    // Holding the bytes through a shared pointer lets the call be copied without copying the body.
    call.uploadBody = std::make_shared<const platform::Data>(std::move(bytes));
    // An upload's reply is JSON metadata, so the JSON limit applies here, not a download limit.
    call.maximumReplyBytes = maximumJSONReplyBytes;
    std::weak_ptr<FileHostingUploadTask> weakTask = task;
    auto progress = [weakTask](int64_t sent, int64_t total, int64_t expected) {
        auto task = weakTask.lock();
        if (task && task->progressHandler() && !task->isCancelled())
            task->progressHandler()(sent, total, expected);
    };
    performCall(m_session.lock(), std::move(call), task, std::move(progress),
                       [task](std::optional<platform::HTTPResponse> response, std::optional<FileHostingNetworkError> error) {
        std::optional<FileHostingFileMetadata> metadata;
        std::optional<FileHostingRouteError> routeError;
        if (response && !error)
            error = FileHostingSession::statusError(*response, routeError);
        if (response && !error && !routeError) {
            // An unparseable body, or one without file metadata, becomes a bad-reply error
            // carrying the response's status.
            if (auto value = FileHostingReplies::JSON(response->body))
                metadata = FileHostingReplies::fileMetadata(*value);
            if (!metadata)
                error = FileHostingNetworkError::badReplyError(response->statusCode, "The upload reply names no file.");
        }
        if (task->responseHandler())
            task->responseHandler()(std::move(metadata), std::move(routeError), std::move(error));
    });
    return task;
}

template <typename Result, typename Reader>
static std::shared_ptr<FileHostingRPCTask<Result>> performRPC(const std::shared_ptr<FileHostingSession>& session,
                                                             const char* route, std::string argument, Reader reader)
{
    auto task = std::make_shared<FileHostingRPCTask<Result>>();
    FileHostingCall call;
    call.host = FileHostingCall::Host::API;
    call.route = route;
    call.argument = std::move(argument);
    call.maximumReplyBytes = FileHostingClient::maximumJSONReplyBytes;
    // RPC calls pass no progress handler.
    performCall(session, std::move(call), task, nullptr,
                     [task, reader](std::optional<platform::HTTPResponse> response, std::optional<FileHostingNetworkError> error) {
        std::optional<Result> result;
        std::optional<FileHostingRouteError> routeError;
        if (response && !error)
            error = FileHostingSession::statusError(*response, routeError);
        if (response && !error && !routeError) {
            if (auto value = FileHostingReplies::JSON(response->body))
                result = reader(*value);
            // A reader that returns an empty optional is treated like an unparseable body.
            if (!result)
                error = FileHostingNetworkError::badReplyError(response->statusCode, "The reply could not be read.");
        }
        if (task->responseHandler())
            task->responseHandler()(std::move(result), std::move(routeError), std::move(error));
    });
    return task;
}

std::shared_ptr<FileHostingRPCTask<FileHostingAccount>> FileHostingClient::getCurrentAccount()
{
    // This route takes no argument, so the JSON literal null is sent as the argument.
    return performRPC<FileHostingAccount>(m_session.lock(), "/2/users/get_current_account", "null",
                                          [](const platform::Value& value) { return FileHostingReplies::account(value); });
}

std::shared_ptr<FileHostingRPCTask<FileHostingListFolderResult>> FileHostingClient::listFolder(const std::string& path,
                                                                                              bool includeMediaInfo)
{
    return performRPC<FileHostingListFolderResult>(
        m_session.lock(), "/2/files/list_folder", asciiJSON({ { "path", path }, { "include_media_info", includeMediaInfo } }),
        [](const platform::Value& value) { return FileHostingReplies::listFolderResult(value); });
}
