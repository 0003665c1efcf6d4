#include "PHAssetResourceManager.h"

#include "DispatchQueue.h"
#include "PHAssetResource.h"
#include "PhotosErrors.h"

#include <cerrno>
#include <cstring>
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

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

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
        request = ++m_lastRequest;
        if (request == PHInvalidAssetResourceDataRequestID)
            request = ++m_lastRequest;
        m_running.insert(request);
    }
    m_queue->async([this, request, path = resource.m_path, dataReceived = std::move(dataReceived), completion = std::move(completion)] {
        auto end = [&](const std::optional<Error>& error) {
            finish(request);
            if (completion)
                completion(error);
        };
        if (isCancelled(request))
            return end(Error::make(PHPhotosErrorDomain, PHPhotosErrorUserCancelled, "The request was cancelled."));
        if (path.empty())
            return end(missingResource("the library has no file for it"));
        // The store's files are regular files it wrote itself; anything else in their place (a
        // link, a pipe) is not read, and a pipe cannot block the open.
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (file.get() < 0)
            return end(missingResource(std::strerror(errno)));
        if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return end(missingResource("not a regular file"));
        std::vector<uint8_t> chunk(chunkSize);
        for (;;) {
            if (isCancelled(request))
                return end(Error::make(PHPhotosErrorDomain, PHPhotosErrorUserCancelled, "The request was cancelled."));
            const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return end(missingResource(std::strerror(errno)));
            if (count == 0)
                return end(std::nullopt);
            if (dataReceived)
                dataReceived(std::span<const uint8_t>(chunk.data(), size_t(count)));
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
