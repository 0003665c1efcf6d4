/*
 * Reads a whole file into Data only after fstat shows a regular, non-empty file within the size
 * bound, reporting each refusal as a short phrase through the optional out-parameter. The buffer
 * is sized once from st_size and filled by reads retried on EINTR; end of file stops early and the
 * buffer is trimmed, so no more than the stat size is ever read. The path variant opens without
 * blocking and with close-on-exec, delegates, and closes the descriptor whatever the outcome.
 */
#include "RegularFileReading.h"

#include "NSFileManager.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// With a null refusal the reason is discarded and only the empty result remains.
std::optional<Data> refuse(std::string* refusal, std::string reason)
{
    if (refusal)
        *refusal = std::move(reason);
    return std::nullopt;
}

} // namespace

std::optional<Data> readRegularFileDescriptor(int fd, uint64_t maximumSize, std::string* refusal)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return refuse(refusal, std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refuse(refusal, "is not a regular file");
    if (status.st_size <= 0)
        return refuse(refusal, "is empty");
    if (uint64_t(status.st_size) > maximumSize)
        return refuse(refusal, "is larger than " + std::to_string(maximumSize >> 20) + " MiB");
    Data data;
    try {
        // resize may throw bad_alloc for a large file; it becomes a refusal instead of escaping.
        data.resize(size_t(status.st_size));
    } catch (const std::bad_alloc&) {
        return refuse(refusal, "is too large for the memory available");
    }
    size_t filled = 0;
    while (filled < data.size()) {
        const ssize_t got = retryOnEINTR([&] { return ::read(fd, data.data() + filled, data.size() - filled); });
        if (got < 0)
            return refuse(refusal, std::string("cannot be read: ") + std::strerror(errno));
        // Zero means end of file: the file shrank since fstat, and what was read so far is kept.
        if (got == 0)
            break;
        filled += size_t(got);
    }
    // A file truncated to nothing before the first read counts as empty.
    if (filled == 0)
        return refuse(refusal, "is empty");
    data.resize(filled);
    return data;
}

std::optional<Data> readRegularFileAtPath(const std::string& path, uint64_t maximumSize, std::string* refusal)
{
    // Opening without blocking lets a pipe or a device be told apart from a file before anything
    // waits on it.
    const int fd = retryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return refuse(refusal, std::string("cannot be opened: ") + std::strerror(errno));
    std::optional<Data> data = readRegularFileDescriptor(fd, maximumSize, refusal);
    ::close(fd);
    return data;
}

} // namespace platform
