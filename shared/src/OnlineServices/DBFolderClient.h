#pragma once

#include "Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class NSOperationQueue;
}

// What the folder browser asks of the file-hosting client: one folder's listing and a file's
// thumbnail. The browser speaks only this interface, so the pages run against the real client
// (through an adapter installed by whoever owns the linked account) and against scripted
// clients in tests alike.

// One entry of a folder's listing, as the client read it from the reply.
struct DBListingEntry {
    enum class Kind { File, Folder, Other };
    Kind kind = Kind::Other;
    std::string name;
    // Files: the lower-case path; folders: the path in display case.
    std::string pathLower;
    std::string pathDisplay;
    std::string rev;
    // Seconds since 1970; absent when the reply held none or one that did not parse.
    std::optional<double> clientModified;
    // The photo's time taken from its media information, when the reply held one.
    std::optional<double> timeTaken;
};

// How a client call failed.
struct DBNetworkError {
    // The reply's HTTP status; absent when no reply came (no connection, a cancel).
    std::optional<int64_t> statusCode;
    bool isAuthError = false;
    // Set only on the error of a task that was cancelled.
    bool cancelled = false;
    std::optional<platform::Error> systemError;
};

class DBClientTask {
public:
    virtual ~DBClientTask() = default;
    virtual void cancel() = 0;
};

class DBFolderClient {
public:
    using ListingCompletion
        = std::function<void(std::optional<std::vector<DBListingEntry>> entries, std::optional<DBNetworkError> error)>;
    using ThumbnailCompletion
        = std::function<void(std::optional<std::vector<uint8_t>> bytes, std::optional<DBNetworkError> error)>;

    virtual ~DBFolderClient() = default;

    // The first page of the folder's listing (the root is ""), with media information; the
    // completion runs once, on the main thread.
    virtual void listFolder(const std::string& path, ListingCompletion completion) = 0;
    // A JPEG thumbnail of the file, 640 by 480 best fit; the completion runs once, on the queue.
    // Any thread.
    virtual std::shared_ptr<DBClientTask> thumbnail(const std::string& pathLower,
                                                    const std::shared_ptr<platform::NSOperationQueue>& queue,
                                                    ThumbnailCompletion completion)
        = 0;

    // The signed-in client the browser uses, or null while no account is linked: the client
    // library's signed-in client unless a provider was set (tests). Main thread.
    static std::shared_ptr<DBFolderClient> authorizedClient();
    static void setAuthorizedClientProvider(std::function<std::shared_ptr<DBFolderClient>()> provider);
};
