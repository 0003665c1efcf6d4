/*
 * Builds the production interface on libv4l2, mapping each member to its v4l2_ counterpart.
 */
#include "V4L2Interface.h"

#include <libv4l2.h>
#include <sys/mman.h>

namespace platform {

V4L2Interface V4L2Interface::system()
{
    V4L2Interface calls;
    calls.open = [](const std::string& path, int flags) { return v4l2_open(path.c_str(), flags); };
    calls.close = [](int fd) { return v4l2_close(fd); };
    calls.ioctl = [](int fd, unsigned long request, void* argument) {
        int result;
        // A signal arriving while the driver waits is no failure of the device.
        do
            result = v4l2_ioctl(fd, request, argument);
        while (result < 0 && errno == EINTR);
        // Only EINTR is retried; any other error returns -1 with errno left for the caller.
        return result;
    };
    calls.map = [](size_t length, int fd, int64_t offset) {
        void* address = v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        // MAP_FAILED becomes nullptr, so callers test the result against null.
        return address == MAP_FAILED ? nullptr : address;
    };
    calls.unmap = [](void* address, size_t length) { v4l2_munmap(address, length); };
    return calls;
}

} // namespace platform
