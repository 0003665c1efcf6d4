#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The calls the camera makes on a video device, so that tests can stand a scripted device in for
// the kernel's. The system's are libv4l2's (v4l2_open, v4l2_ioctl, ...), which work on a plain
// device's descriptor and convert for those that need it.
struct V4L2Interface {
    std::function<int(const std::string& path, int flags)> open;
    std::function<int(int fd)> close;
    // Returns -1 with errno set on failure, as ioctl(2) does.
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    std::function<void*(size_t length, int fd, int64_t offset)> map;
    std::function<void(void* address, size_t length)> unmap;

    static V4L2Interface system();
};

} // namespace platform
