/*
 * A file-hosting client the test drives by hand. listFolder keeps each path with its completion in
 * the public listings vector. thumbnail keeps the path, the caller's queue, the completion and a
 * cancellable task under a mutex, because those calls come from another thread. The test answers
 * the latest listing directly, or the n-th thumbnail by posting its completion onto that call's
 * own queue, and each thumbnail is answered at most once. Free helpers build file, folder and
 * numbered image entries for listings.
 */
#pragma once

#include "DBFolderClient.h"
#include "NSOperationQueue.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavric::test {

// A file-hosting client whose replies the test gives by hand: it records every listing and
// thumbnail call (thumbnail calls come from the download queue) and answers one when told.
class ScriptedFolderClient : public DBFolderClient {
public:
    // cancel() only sets the flag that wasCancelled reads; a cancelled call can still be answered
    // afterwards.
    struct Task : DBClientTask {
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    struct ThumbnailCall {
        std::string path;
        std::shared_ptr<platform::NSOperationQueue> queue;
        ThumbnailCompletion completion;
        std::shared_ptr<Task> task;
        // Set when the reply is posted, so a second answer for the same call does nothing.
        bool answered = false;
    };

    void listFolder(const std::string& path, ListingCompletion completion) override
    {
        listings.push_back({ path, std::move(completion) });
    }
    std::shared_ptr<DBClientTask> thumbnail(const std::string& pathLower, const std::shared_ptr<platform::NSOperationQueue>& queue,
                                            ThumbnailCompletion completion) override
    {
        // Guards m_thumbnails, which the test thread reads and answers while this runs on the
        // download queue.
        std::lock_guard lock(m_mutex);
        auto task = std::make_shared<Task>();
        m_thumbnails.push_back({ pathLower, queue, std::move(completion), task });
        return task;
    }

    // Answers the latest listing call (main thread, as the client would).
    void answerListing(std::vector<DBListingEntry> entries)
    {
        // Needs at least one recorded listing; the completion is moved out, while the path stays
        // in listings.
        auto call = std::move(listings.back().second);
        call(std::move(entries), std::nullopt);
    }
    void failListing(int64_t status)
    {
        auto call = std::move(listings.back().second);
        // A failure carrying only the status code, with no entries.
        DBNetworkError error;
        error.statusCode = status;
        call(std::nullopt, error);
    }

    std::vector<std::string> thumbnailPaths() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> paths;
        for (const auto& call : m_thumbnails)
            paths.push_back(call.path);
        return paths;
    }
    size_t thumbnailCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_thumbnails.size();
    }
    bool wasCancelled(size_t call) const
    {
        std::lock_guard lock(m_mutex);
        // at() throws std::out_of_range for an index past the calls recorded so far.
        return m_thumbnails.at(call).task->cancelled;
    }
    // Delivers the reply of the call-th thumbnail call on its queue: bytes, or an error.
    void answerThumbnail(size_t call, std::optional<std::vector<uint8_t>> bytes, std::optional<DBNetworkError> error = std::nullopt)
    {
        // Completion and queue are copied under the lock and posted after it is released, so the
        // mutex is not held while the queue takes the block.
        ThumbnailCompletion completion;
        std::shared_ptr<platform::NSOperationQueue> queue;
        {
            std::lock_guard lock(m_mutex);
            auto& record = m_thumbnails.at(call);
            if (record.answered)
                return;
            record.answered = true;
            completion = record.completion;
            queue = record.queue;
        }
        // The reply runs on the caller's queue, not here; the test must let that queue run before
        // it sees the result.
        queue->addOperationWithBlock([completion, bytes = std::move(bytes), error] { completion(bytes, error); });
    }
    void answerThumbnailWithStatus(size_t call, int64_t status)
    {
        DBNetworkError error;
        error.statusCode = status;
        // Adds a system error beside the status code; for 404 its description reads "status 404".
        error.systemError = platform::Error::make("FakeService", status, "status " + std::to_string(status));
        answerThumbnail(call, std::nullopt, error);
    }
    void answerThumbnailCancelled(size_t call)
    {
        DBNetworkError error;
        // Only the cancelled flag is set, with no status and no bytes.
        error.cancelled = true;
        answerThumbnail(call, std::nullopt, error);
    }

    std::vector<std::pair<std::string, ListingCompletion>> listings;

private:
    mutable std::mutex m_mutex;
    std::vector<ThumbnailCall> m_thumbnails;
};

// A listing entry of a file with its path, revision and dates.
inline DBListingEntry fileEntry(const std::string& path, const std::string& rev = "01a",
                                std::optional<double> modified = std::nullopt, std::optional<double> taken = std::nullopt)
{
    DBListingEntry entry;
    entry.kind = DBListingEntry::Kind::File;
    entry.pathLower = path;
    entry.pathDisplay = path;
    // The part after the last '/'; with no '/', rfind gives npos, npos + 1 wraps to 0, and the
    // whole path is the name.
    entry.name = path.substr(path.rfind('/') + 1);
    entry.rev = rev;
    entry.clientModified = modified;
    entry.timeTaken = taken;
    return entry;
}

inline DBListingEntry folderEntry(const std::string& path)
{
    DBListingEntry entry;
    entry.kind = DBListingEntry::Kind::Folder;
    entry.pathDisplay = path;
    entry.pathLower = path;
    entry.name = path.substr(path.rfind('/') + 1);
    return entry;
}

// n image files "/photos/0.jpg" ... dated in listing order.
inline std::vector<DBListingEntry> imageEntries(int n, const std::string& folder = "/photos")
{
    std::vector<DBListingEntry> entries;
    for (int i = 0; i < n; ++i)
        entries.push_back(fileEntry(folder + "/" + std::to_string(i) + ".jpg", "r" + std::to_string(i), 1000.0 + i));
    return entries;
}

} // namespace tavric::test
