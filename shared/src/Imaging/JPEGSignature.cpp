#include "JPEGSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

bool file_has_jpeg_signature(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    uint8_t start[2] = {};
    // Only a regular file can be mapped, which is what "can be read" means for the caller.
    const bool isJPEG = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 2
        && ::pread(fd, start, 2, 0) == 2 && start[0] == 0xFF && start[1] == 0xD8;
    ::close(fd);
    return isJPEG;
}
