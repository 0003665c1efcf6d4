#include "HandedPhotoFile.h"

#include "ImageSource.h"
#include "ImageTypeSniffer.h"
#include "NSFileManager.h"
#include "UTType.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

HandedPhotoFile HandedPhotoFile::refused(std::string reason)
{
    HandedPhotoFile file;
    file.m_refusal = std::move(reason);
    return file;
}

HandedPhotoFile HandedPhotoFile::readAtPath(const std::string& path)
{
    // Opening without blocking lets a pipe or a device be told apart from a file before anything
    // waits on it; only then is it read.
    const int fd = retryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return refused(std::string("cannot be opened: ") + std::strerror(errno));
    const std::shared_ptr<const int> descriptor(new int(fd), [](const int* open) {
        ::close(*open);
        delete open;
    });
    HandedPhotoFile file = readOpenFile(fd);
    if (!file.isPhoto())
        return file;
    // The header alone tells a photo; its pixels are decoded once, by the session.
    const Value properties = ImageSource::propertiesOfFirstImageInData(file.m_data);
    const std::optional<std::string> type = ImageTypeSniffer::typeIdentifierOfData(file.m_data);
    if (!type || properties["PixelWidth"].integerValue() <= 0 || properties["PixelHeight"].integerValue() <= 0)
        return refused("is not a photo");
    file.m_fileExtension = UTType::preferredFilenameExtension(*type).value_or("");
    // The bytes go now: the load reads the file again, by its descriptor.
    file.m_data = Data();
    file.m_descriptor = descriptor;
    file.m_examinedFilePath = "/proc/self/fd/" + std::to_string(fd);
    return file;
}

HandedPhotoFile HandedPhotoFile::readOpenFile(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return refused(std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refused("is not a regular file");
    if (status.st_size <= 0)
        return refused("is empty");
    if (uint64_t(status.st_size) > maximumSize)
        return refused("is larger than 512 MiB");
    HandedPhotoFile file;
    try {
        file.m_data.resize(size_t(status.st_size));
    } catch (const std::bad_alloc&) {
        return refused("is too large for the memory available");
    }
    // A file that shrinks while it is read is taken as far as it goes; one that grows, as it was.
    size_t filled = 0;
    while (filled < file.m_data.size()) {
        const ssize_t got = retryOnEINTR([&] { return ::read(fd, file.m_data.data() + filled, file.m_data.size() - filled); });
        if (got < 0)
            return refused(std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0)
            break;
        filled += size_t(got);
    }
    if (filled == 0)
        return refused("is empty");
    file.m_data.resize(filled);
    return file;
}
