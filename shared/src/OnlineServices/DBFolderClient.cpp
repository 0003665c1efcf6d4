/*
 * Adapts the client library's signed-in client to the browser's DBFolderClient interface. Listing
 * replies are converted entry by entry into DBListingEntry values, and route and network failures
 * are folded into one DBNetworkError. A thumbnail call returns a PendingThumbnailTask at once and
 * starts the real download later on the main thread; a cancel that arrives first is remembered and
 * either answers the completion with a cancelled error or cancels the real task as soon as it is
 * attached. authorizedClient uses a provider set through setAuthorizedClientProvider in place of
 * the shared manager's client.
 */
#include "DBFolderClient.h"

#include "DispatchQueue.h"
#include "FileHostingClient.h"
#include "FileHostingClientsManager.h"
#include "NSOperationQueue.h"

#include <mutex>

namespace {

// A network error wins over a route error; with neither, the result is an empty error with no
// status, no flags and no system error. A system error is built from the status only when the
// network error carried none: a 503 without one becomes a FileHostingClient error with code 503
// and the network error's description.
DBNetworkError folderError(const std::optional<FileHostingRouteError>& routeError,
                           const std::optional<FileHostingNetworkError>& networkError)
{
    DBNetworkError error;
    if (networkError) {
        if (auto status = networkError->statusCode())
            error.statusCode = int64_t(*status);
        error.isAuthError = networkError->isAuthError();
        error.cancelled = networkError->isCancelled();
        error.systemError = networkError->systemError();
        if (!error.systemError && error.statusCode)
            error.systemError = platform::Error::make("FileHostingClient", *error.statusCode, networkError->description());
    } else if (routeError) {
        // The service answers a refusal of the call's own with 409.
        error.statusCode = 409;
        error.systemError = platform::Error::make("FileHostingClient", 409, routeError->summary);
    }
    return error;
}

// The browser's thumbnail task over the client's, which starts on the main thread a moment after
// the scheduler asked for it: a cancel that comes first holds the call back or ends it at once.
class PendingThumbnailTask final : public DBClientTask {
public:
    // The task is copied out under the lock and cancelled outside it, so the client task's cancel
    // never runs while the mutex is held.
    void cancel() override
    {
        std::shared_ptr<FileHostingTask> task;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            task = m_task;
        }
        if (task)
            task->cancel();
    }
    bool isCancelled() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    // Reading the flag under the same lock that stores the task covers both orders: either cancel
    // finds the task and cancels it, or this call finds the flag and cancels the task here.
    void attach(const std::shared_ptr<FileHostingTask>& task)
    {
        bool cancelled = false;
        {
            std::lock_guard lock(m_mutex);
            m_task = task;
            cancelled = m_cancelled;
        }
        if (cancelled)
            task->cancel();
    }

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    std::shared_ptr<FileHostingTask> m_task;
};

// The folder browser's calls through the client library's signed-in client.
class FileHostingFolderClient final : public DBFolderClient {
public:
    explicit FileHostingFolderClient(std::shared_ptr<FileHostingClient> client) : m_client(std::move(client)) { }

    void listFolder(const std::string& path, ListingCompletion completion) override
    {
        auto task = m_client->listFolder(path, true);
        // When the client could not create a task, the completion still runs once, with an error
        // that has no status, no flags and no system error.
        if (!task) {
            completion(std::nullopt, DBNetworkError {});
            return;
        }
        task->setResponseHandler([completion = std::move(completion)](std::optional<FileHostingListFolderResult> result,
                                                                      std::optional<FileHostingRouteError> routeError,
                                                                      std::optional<FileHostingNetworkError> networkError) {
            if (!result) {
                completion(std::nullopt, folderError(routeError, networkError));
                return;
            }
            std::vector<DBListingEntry> entries;
            entries.reserve(result->entries.size());
            // Each metadata variant goes to the entryFrom overload for its type; entries that are
            // neither files nor folders keep only their name.
            for (const auto& metadata : result->entries)
                entries.push_back(std::visit([](const auto& item) { return entryFrom(item); }, metadata));
            completion(std::move(entries), std::nullopt);
        });
    }

    std::shared_ptr<DBClientTask> thumbnail(const std::string& pathLower, const std::shared_ptr<platform::NSOperationQueue>& queue,
                                            ThumbnailCompletion completion) override
    {
        auto pending = std::make_shared<PendingThumbnailTask>();
        // When the call was cancelled before this block ran, or no task could be made, the
        // completion is posted to the queue, so the caller is answered on the queue in every case.
        platform::dispatchAsyncMain([client = m_client, pathLower, queue, completion = std::move(completion), pending] {
            if (pending->isCancelled()) {
                DBNetworkError error;
                error.cancelled = true;
                queue->addOperationWithBlock([completion, error] { completion(std::nullopt, error); });
                return;
            }
            auto task = client->getThumbnail(pathLower, queue);
            if (!task) {
                queue->addOperationWithBlock([completion] { completion(std::nullopt, DBNetworkError {}); });
                return;
            }
            task->setResponseHandler([completion](std::optional<FileHostingFileMetadata>, std::optional<FileHostingRouteError> routeError,
                                                  std::optional<FileHostingNetworkError> networkError,
                                                  std::optional<platform::Data> bytes) {
                // Bytes are passed on only when neither kind of error came with them; otherwise
                // any bytes are dropped and the error is reported.
                if (bytes && !networkError && !routeError)
                    completion(std::move(bytes), std::nullopt);
                else
                    completion(std::nullopt, folderError(routeError, networkError));
            });
            // The response handler is set before attach, so a task that attach cancels at once
            // still has its handler in place.
            pending->attach(task);
        });
        return pending;
    }

private:
    static DBListingEntry entryFrom(const FileHostingFileMetadata& file)
    {
        DBListingEntry entry;
        entry.kind = DBListingEntry::Kind::File;
        entry.name = file.name;
        entry.pathLower = file.pathLower;
        entry.pathDisplay = file.pathDisplay;
        entry.rev = file.rev;
        entry.clientModified = file.clientModified;
        entry.timeTaken = file.timeTaken;
        return entry;
    }
    static DBListingEntry entryFrom(const FileHostingFolderMetadata& folder)
    {
        DBListingEntry entry;
        entry.kind = DBListingEntry::Kind::Folder;
        entry.name = folder.name;
        entry.pathLower = folder.pathLower;
        entry.pathDisplay = folder.pathDisplay;
        return entry;
    }
    static DBListingEntry entryFrom(const FileHostingOtherMetadata& other)
    {
        DBListingEntry entry;
        entry.name = other.name;
        return entry;
    }

    std::shared_ptr<FileHostingClient> m_client;
};

// A function-local static, built on first use; while it holds an empty function, authorizedClient
// falls back to the manager.
std::function<std::shared_ptr<DBFolderClient>()>& provider()
{
    static std::function<std::shared_ptr<DBFolderClient>()> shared;
    return shared;
}

} // namespace

std::shared_ptr<DBFolderClient> DBFolderClient::authorizedClient()
{
    // Once a provider is set, its answer is returned as is, even null, and the manager is not
    // asked.
    if (provider())
        return provider()();
    auto client = FileHostingClientsManager::shared().authorizedClient();
    // A client that exists but is not authorized counts as no linked account.
    if (!client || !client->isAuthorized())
        return nullptr;
    return std::make_shared<FileHostingFolderClient>(std::move(client));
}

void DBFolderClient::setAuthorizedClientProvider(std::function<std::shared_ptr<DBFolderClient>()> newProvider)
{
    provider() = std::move(newProvider);
}
