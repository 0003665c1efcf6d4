/*
 * Streams frames from a V4L2 capture device through the V4L2Interface calls it is given. start
 * negotiates a pixel format, maps and queues the driver's buffers, turns streaming on and runs
 * stream on its own thread. That thread polls an eventfd together with the device, converts each
 * filled buffer into an Image for onFrame, and queues the buffer again. stop writes to the eventfd
 * and joins the thread. releaseBuffers undoes the streaming and the mappings, and it must run only
 * once the thread has ended, because the thread reads the mapped memory.
 */
#include "V4L2CameraDevice.h"

#include "Image.h"
#include "SystemLog.h"
#include "V4L2FrameConverter.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* logCategory = "camera";

} // namespace

V4L2CameraDevice::V4L2CameraDevice(V4L2Interface calls, int fd, std::string make, std::string model)
    : m_calls(std::move(calls))
    , m_fd(fd)
    , m_make(std::move(make))
    , m_model(std::move(model))
{
}

V4L2CameraDevice::~V4L2CameraDevice()
{
    stop();
    // The thread must end before the buffers it reads are unmapped. The eventfd it polls and the
    // device fd are closed only after that.
    if (m_thread.joinable())
        m_thread.join();
    releaseBuffers();
    if (m_stopFD >= 0)
        ::close(m_stopFD);
    m_calls.close(m_fd);
}

bool V4L2CameraDevice::negotiateFormat()
{
    uint32_t chosen = 0;
    v4l2_fmtdesc description {};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The enumeration ends at the first failing query or after 64 entries. MJPEG wins whenever the
    // device lists it; YUYV is taken only if nothing was chosen before it.
    for (description.index = 0; description.index < 64 && ioctl(VIDIOC_ENUM_FMT, &description) == 0;
         ++description.index) {
        if (description.pixelformat == V4L2_PIX_FMT_MJPEG)
            chosen = V4L2_PIX_FMT_MJPEG;
        else if (description.pixelformat == V4L2_PIX_FMT_YUYV && chosen == 0)
            chosen = V4L2_PIX_FMT_YUYV;
    }
    if (chosen == 0)
        return false;
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = preferredWidth;
    format.fmt.pix.height = preferredHeight;
    format.fmt.pix.pixelformat = chosen;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (ioctl(VIDIOC_S_FMT, &format) < 0)
        return false;
    // The driver may answer with another format than asked; only the two converted are taken.
    const v4l2_pix_format& pix = format.fmt.pix;
    if ((pix.pixelformat != V4L2_PIX_FMT_MJPEG && pix.pixelformat != V4L2_PIX_FMT_YUYV) || pix.width == 0
        || pix.height == 0 || pix.width > V4L2FrameConverter::maximumSide
        || pix.height > V4L2FrameConverter::maximumSide)
        return false;
    m_pixelFormat = pix.pixelformat;
    m_width = pix.width;
    m_height = pix.height;
    // YUYV uses two bytes per pixel, so a row is at least width × 2 bytes: 1280 for a width of
    // 640, even if the driver reports fewer. MJPEG frames are compressed and have no row stride,
    // hence 0.
    m_bytesPerLine = pix.pixelformat == V4L2_PIX_FMT_YUYV ? std::max(pix.bytesperline, pix.width * 2) : 0;
    return true;
}

bool V4L2CameraDevice::mapBuffers()
{
    v4l2_requestbuffers request {};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a different count than was asked for. A count of zero or more than 32
    // is refused.
    if (ioctl(VIDIOC_REQBUFS, &request) < 0 || request.count == 0 || request.count > 32)
        return false;
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (ioctl(VIDIOC_QUERYBUF, &buffer) < 0 || buffer.length == 0)
            return false;
        void* address = m_calls.map(buffer.length, m_fd, buffer.m.offset);
        if (!address)
            return false;
        // The buffer is recorded before it is queued, so that releaseBuffers unmaps it even if
        // QBUF fails. A partial set is cleaned up by the caller's releaseBuffers.
        m_buffers.push_back({ address, buffer.length });
        if (ioctl(VIDIOC_QBUF, &buffer) < 0)
            return false;
    }
    return true;
}

void V4L2CameraDevice::releaseBuffers()
{
    if (m_streaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming is turned off before unmapping, so the driver stops filling the buffers.
        ioctl(VIDIOC_STREAMOFF, &type);
        m_streaming = false;
    }
    for (const Buffer& buffer : m_buffers)
        m_calls.unmap(buffer.address, buffer.length);
    if (!m_buffers.empty()) {
        m_buffers.clear();
        v4l2_requestbuffers request {};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // A request with a zero count, as left by the zero initialisation, frees the driver's
        // buffers. It is only sent after some buffers were mapped, so a second call does nothing.
        ioctl(VIDIOC_REQBUFS, &request);
    }
}

bool V4L2CameraDevice::start(std::function<void(std::shared_ptr<Image>)> onFrame,
                             std::function<void(const std::string& reason)> onFailure)
{
    if (m_thread.joinable()) {
        m_thread.join(); // a stream that ended by itself, or was stopped from its own thread
        releaseBuffers();
    }
    if (m_stopFD < 0)
        m_stopFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFD < 0 || !negotiateFormat() || !mapBuffers()) {
        SystemLog::error(logCategory, "the camera's stream could not start: ", std::strerror(errno));
        releaseBuffers();
        return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_STREAMON, &type) < 0) {
        releaseBuffers();
        return false;
    }
    m_streaming = true;
    m_stopping = false;
    uint64_t drained;
    // A signal left over from an earlier stop would wake the new thread's first poll and end it at
    // once. Because the eventfd is non-blocking, this read returns straight away when nothing is
    // pending.
    [[maybe_unused]] ssize_t got = ::read(m_stopFD, &drained, sizeof drained);
    m_thread = std::thread([this, onFrame = std::move(onFrame), onFailure = std::move(onFailure)]() mutable {
        stream(std::move(onFrame), std::move(onFailure));
    });
    return true;
}

void V4L2CameraDevice::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_stopFD, &one, sizeof one);
    // Called from the stream thread itself, for example inside onFrame, the thread cannot join
    // itself. The thread ends after the callback returns, and the next start or the destructor
    // joins it and releases the buffers.
    if (m_thread.get_id() == std::this_thread::get_id())
        return;
    m_thread.join();
    releaseBuffers();
}

void V4L2CameraDevice::stream(std::function<void(std::shared_ptr<Image>)> onFrame,
                              std::function<void(const std::string&)> onFailure)
{
    auto fail = [&](const std::string& reason) {
        // Failures seen after a stop was asked for are expected and are not reported.
        if (m_stopping)
            return;
        SystemLog::error(logCategory, "the camera stopped: ", reason);
        onFailure(reason);
    };
    while (!m_stopping) {
        pollfd fds[2] = { { m_stopFD, POLLIN, 0 }, { m_fd, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        // A stop takes priority over a frame that is ready at the same time.
        if (m_stopping || (fds[0].revents & POLLIN))
            return;
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            return fail("the device went away");
        if (!(fds[1].revents & POLLIN))
            continue;
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (ioctl(VIDIOC_DQBUF, &buffer) < 0) {
            // EAGAIN means no filled buffer was ready after all, so the loop polls again.
            if (errno == EAGAIN)
                continue;
            return fail(errno == ENODEV ? "the device went away" : std::strerror(errno));
        }
        if (buffer.index >= m_buffers.size())
            return fail("the driver returned an unknown buffer");
        const Buffer& mapped = m_buffers[buffer.index];
        // A frame the driver marks as damaged is dropped like an empty one.
        const bool damaged = buffer.flags & V4L2_BUF_FLAG_ERROR;
        std::shared_ptr<Image> image;
        if (!damaged)
            image = V4L2FrameConverter::imageFromFrame(m_pixelFormat, static_cast<const uint8_t*>(mapped.address),
                                                       std::min<size_t>(buffer.bytesused, mapped.length), m_width,
                                                       m_height, m_bytesPerLine);
        // The frame is converted before its buffer is given back to the driver, which can then
        // refill it while onFrame runs. Damaged frames and frames the converter could not turn
        // into an image are dropped.
        if (ioctl(VIDIOC_QBUF, &buffer) < 0)
            return fail(errno == ENODEV ? "the device went away" : std::strerror(errno));
        if (image && !m_stopping)
            onFrame(std::move(image));
    }
}

} // namespace platform
