/*
 * Streams resource files to callers without blocking them. A request takes a fresh id under the
 * mutex and is marked running. A task on the serial queue then opens the file, checks for
 * cancellation before every chunk and passes each chunk to the data handler. Every exit goes
 * through one helper that clears the id from both sets before calling completion.
 */
#include "PHAssetResourceManager.h"

#include "DispatchQueue.h"
#include "PHAssetResource.h"
#include "PhotosErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

Error missingResource(const std::string& why)
{
    return Error::make(PHPhotosErrorDomain, PHPhotosErrorMissingResource, "The resource cannot be read (" + why + ").");
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The store's files are regular files it wrote itself; anything else in their place (a link, a
// pipe, a folder) is not read, and a pipe cannot block the open.
std::unique_ptr<std::FILE, FileCloser> openRegularFile(const std::string& path, std::string* failure)
{
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open of a
    // pipe from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *failure = std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    // fstat on the open descriptor checks the file actually opened, not whatever the path names
    // afterwards.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *failure = "not a regular file";
        return nullptr;
    }
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
    // On success the FILE owns the descriptor and fclose releases it; it is closed by hand only
    // when fdopen fails.
    if (!file) {
        *failure = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

} // namespace

PHAssetResourceManager& PHAssetResourceManager::defaultManager()
{
    static PHAssetResourceManager manager;
    return manager;
}

PHAssetResourceManager::PHAssetResourceManager()
    : m_queue(DispatchQueue::makeSerial("PHAssetResourceManager"))
{
}

PHAssetResourceManager::~PHAssetResourceManager() = default;

PHAssetResourceDataRequestID PHAssetResourceManager::requestDataForAssetResource_options_dataReceivedHandler_completionHandler(
    const PHAssetResource& resource, const PHAssetResourceRequestOptions&, std::function<void(std::span<const uint8_t>)> dataReceived,
    std::function<void(const std::optional<Error>&)> completion)
{
    PHAssetResourceDataRequestID request;
    {
        std::lock_guard lock(m_mutex);
        // If the counter lands on the invalid id, the next value is taken instead.
        request = ++m_lastRequest;
        if (request == PHInvalidAssetResourceDataRequestID)
            request = ++m_lastRequest;
        // Marked running before the task is queued, so a cancel made as soon as this call returns
        // is recorded.
        m_running.insert(request);
    }
    // The path is copied into the task, so the resource object need not outlive this call.
    m_queue->async([this, request, path = resource.m_path, dataReceived = std::move(dataReceived), completion = std::move(completion)] {
        auto end = [&](const std::optional<Error>& error) {
            // The id leaves both sets before completion runs, so a cancel issued from the handler
            // is ignored.
            finish(request);
            if (completion)
                completion(error);
        };
        if (isCancelled(request))
            return end(Error::make(PHPhotosErrorDomain, PHPhotosErrorUserCancelled, "The request was cancelled."));
        if (path.empty())
            return end(missingResource("the library has no file for it"));
        std::string failure;
        const auto file = openRegularFile(path, &failure);
        if (!file)
            return end(missingResource(failure));
        std::vector<uint8_t> chunk(chunkSize);
        for (;;) {
            if (isCancelled(request))
                return end(Error::make(PHPhotosErrorDomain, PHPhotosErrorUserCancelled, "The request was cancelled."));
            // The buffer is reused for every read, so a chunk's span is valid only during its
            // handler call.
            const size_t count = std::fread(chunk.data(), 1, chunk.size(), file.get());
            // A zero count is either end of file, reported as success, or a read error, told apart
            // by ferror.
            if (count == 0)
                return std::ferror(file.get()) ? end(missingResource("the file cannot be read")) : end(std::nullopt);
            if (dataReceived)
                dataReceived(std::span<const uint8_t>(chunk.data(), count));
        }
    });
    return request;
}

void PHAssetResourceManager::cancelDataRequest(PHAssetResourceDataRequestID request)
{
    std::lock_guard lock(m_mutex);
    if (m_running.count(request))
        m_cancelled.insert(request);
}

bool PHAssetResourceManager::isCancelled(PHAssetResourceDataRequestID request)
{
    std::lock_guard lock(m_mutex);
    return m_cancelled.count(request) != 0;
}

void PHAssetResourceManager::finish(PHAssetResourceDataRequestID request)
{
    std::lock_guard lock(m_mutex);
    m_running.erase(request);
    m_cancelled.erase(request);
}

} // namespace platform
