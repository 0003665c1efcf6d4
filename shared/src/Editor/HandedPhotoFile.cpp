#include "HandedPhotoFile.h"

#include "ImageDecoder.h"
#include "ImageSource.h"
#include "ImageTypeSniffer.h"
#include "NSFileManager.h"
#include "RegularFileReading.h"
#include "UTType.h"

#include <cerrno>
#include <cstring>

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
    const int64_t width = properties["PixelWidth"].integerValue();
    const int64_t height = properties["PixelHeight"].integerValue();
    if (!type || width <= 0 || height <= 0)
        return refused("is not a photo");
    // A picture beyond the decoders' limits is refused now, from its header: copied and decoded,
    // one just over them kept the editor busy for minutes before it failed.
    if (const std::string beyond = ImageDecoder::sizeBeyondLimits(uint64_t(width), uint64_t(height)); !beyond.empty())
        return refused("is " + beyond + " (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    file.m_fileExtension = UTType::preferredFilenameExtension(*type).value_or("");
    // The bytes go now: the load reads the file again, by its descriptor.
    file.m_data = Data();
    file.m_descriptor = descriptor;
    file.m_examinedFilePath = "/proc/self/fd/" + std::to_string(fd);
    return file;
}

HandedPhotoFile HandedPhotoFile::readOpenFile(int fd)
{
    std::string refusal;
    std::optional<Data> data = readRegularFileDescriptor(fd, maximumSize, &refusal);
    if (!data)
        return refused(std::move(refusal));
    HandedPhotoFile file;
    file.m_data = std::move(*data);
    return file;
}
