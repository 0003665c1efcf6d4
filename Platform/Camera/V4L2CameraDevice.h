#pragma once

#include "CameraSource.h"
#include "V4L2Interface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// One opened V4L2 capture device streaming through memory-mapped buffers. The stream asks for
// `preferredWidth` x `preferredHeight`, the driver answering with the nearest size it has, in
// Motion-JPEG where offered (what a USB camera can send at that size and full rate), else YUYV.
// A thread of the device's own waits for filled buffers and hands each frame on as an upright
// RGBA image; frames that are empty, short or undecodable are dropped. When the device fails or
// vanishes (ENODEV, an error from the driver, a hang-up), onFailure runs once and the stream ends.
// Made by V4L2CameraSource; owns the descriptor.
class V4L2CameraDevice final : public CameraDevice {
public:
    static constexpr uint32_t preferredWidth = 1280;
    static constexpr uint32_t preferredHeight = 720;
    static constexpr uint32_t bufferCount = 4;

    V4L2CameraDevice(V4L2Interface calls, int fd, std::string make, std::string model);
    ~V4L2CameraDevice() override;
    V4L2CameraDevice(const V4L2CameraDevice&) = delete;
    V4L2CameraDevice& operator=(const V4L2CameraDevice&) = delete;

    std::string make() const override { return m_make; }
    std::string model() const override { return m_model; }
    bool start(std::function<void(std::shared_ptr<Image>)> onFrame,
               std::function<void(const std::string& reason)> onFailure) override;
    // From the stream's own thread (a frame handler) it only ends the stream; the descriptor's
    // buffers go when the device does.
    void stop() override;

    // The stream as negotiated (zero before start).
    uint32_t pixelFormat() const { return m_pixelFormat; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    struct Buffer {
        void* address = nullptr;
        size_t length = 0;
    };
    bool negotiateFormat();
    bool mapBuffers();
    void releaseBuffers();
    void stream(std::function<void(std::shared_ptr<Image>)> onFrame,
                std::function<void(const std::string&)> onFailure);
    int ioctl(unsigned long request, void* argument) const { return m_calls.ioctl(m_fd, request, argument); }

    V4L2Interface m_calls;
    const int m_fd;
    const std::string m_make;
    const std::string m_model;
    uint32_t m_pixelFormat = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bytesPerLine = 0;
    std::vector<Buffer> m_buffers;
    bool m_streaming = false;
    // Wakes the stream's thread out of its wait when the stream is stopped.
    int m_stopFD = -1;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

} // namespace platform
