#pragma once

#include "FileHostingTask.h"
#include "FileHostingTypes.h"
#include "Value.h"

#include <memory>
#include <string>

namespace platform {
class NSOperationQueue;
}

class FileHostingClientsManager;
struct FileHostingSession;

// The signed-in client: every call of the service the application makes. Calls start on the next
// turn of the main loop, so the task's handlers are set first (FileHostingTask). An access token
// found expired (by its time or by a 401) is renewed once with the stored refresh token before the
// call is retried; a second refusal is the authentication error. Main thread.
class FileHostingClient : public std::enable_shared_from_this<FileHostingClient> {
public:
    // Full-size downloads stop past this many bytes (a bad-reply network error).
    static constexpr uint64_t maximumDownloadBytes = 256ull << 20;
    // Thumbnails stop past this many bytes, and fail when their header names a side past
    // maximumThumbnailPixelSide or reads as no picture.
    static constexpr uint64_t maximumThumbnailBytes = 2ull << 20;
    static constexpr uint32_t maximumThumbnailPixelSide = 1024;
    // JSON replies of the calls (a first page of a listing included).
    static constexpr uint64_t maximumJSONReplyBytes = 64ull << 20;

    FileHostingClient(std::shared_ptr<FileHostingSession> session);
    ~FileHostingClient();

    // Whether the client still holds a link (false after unlinkAndResetClients).
    bool isAuthorized() const;

    // The file's bytes; capped at maximumDownloadBytes.
    std::shared_ptr<FileHostingDownloadTask> downloadData(const std::string& path);
    // Stores the bytes at the path. Client-modified date, mute, property groups and strict
    // conflict are left unset.
    std::shared_ptr<FileHostingUploadTask> uploadData(const std::string& path, FileHostingWriteMode mode, bool autorename,
                                                      platform::Data bytes);
    std::shared_ptr<FileHostingRPCTask<FileHostingAccount>> getCurrentAccount();
    // The first page of the folder's listing ("" is the root), with the photos' media information
    // when asked; every other option unset.
    std::shared_ptr<FileHostingRPCTask<FileHostingListFolderResult>> listFolder(const std::string& path,
                                                                               bool includeMediaInfo);
    // The file's thumbnail as JPEG, 640 by 480 at most, best fit; the response runs on the queue
    // (nullptr: the main thread). Capped at maximumThumbnailBytes and maximumThumbnailPixelSide.
    std::shared_ptr<FileHostingDownloadTask> getThumbnail(const std::string& pathLower,
                                                         std::shared_ptr<platform::NSOperationQueue> queue);

private:
    friend class FileHostingClientsManager;
    // The session holds its client, so the client holds the session weakly: calls made after the
    // manager has gone answer as cancelled.
    std::weak_ptr<FileHostingSession> m_session;
};
