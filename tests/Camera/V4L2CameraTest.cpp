/*
 * Tests the V4L2 camera code without hardware: frame conversion from YUYV and Motion JPEG, device
 * discovery in a folder of node names, and streaming. ScriptedVideoDevices plays the kernel by
 * handing V4L2Interface callbacks (open, close, ioctl, map, unmap) backed by in-memory buffers and
 * an eventfd per opened node. A buffer goes round a fixed cycle. VIDIOC_QBUF puts it in the queued
 * list, capture() on the test's thread fills it, moves it to the filled list and signals the
 * eventfd, and VIDIOC_DQBUF on the device's thread reads the eventfd and takes it back.
 */
#include "Image.h"
#include "JPEGTestSupport.h"
#include "TestSupport.h"
#include "UIImagePickerController.h"
#include "V4L2CameraDevice.h"
#include "V4L2CameraSource.h"
#include "V4L2FrameConverter.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace platform;

namespace {

// Bytes of a YUYV frame whose every pixel is the same colour.
std::vector<uint8_t> yuyvFrame(uint32_t width, uint32_t height, uint32_t bytesPerLine, std::array<uint8_t, 3> yuv)
{
    // Every byte starts as 0xee, so any padding past the pixels holds values the converter must
    // skip rather than read as colour.
    std::vector<uint8_t> frame(size_t(bytesPerLine) * height, 0xee);
    for (uint32_t y = 0; y < height; ++y) {
        // Each 4-byte group Y0 U Y1 V holds two pixels, so x steps by 2 and the byte offset is
        // x*2. For a width of 6 this gives 12 pixel bytes per row, leaving 4 bytes of padding in a
        // 16-byte stride.
        for (uint32_t x = 0; x < width; x += 2) {
            uint8_t* pair = frame.data() + size_t(y) * bytesPerLine + x * 2;
            pair[0] = yuv[0];
            pair[1] = yuv[1];
            pair[2] = yuv[0];
            pair[3] = yuv[2];
        }
    }
    return frame;
}

// A JPEG as many cameras send it: without its Huffman tables (DHT segments), which the decoder
// must supply from the standard ones.
std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg)
{
    // Keeps the first two bytes, then walks the marker segments until start-of-scan (0xda). Each
    // segment's big-endian length counts itself but not the two marker bytes, so the next marker
    // lies 2 + length further on. For example, length bytes 0x00 0x43 mean 67, and the next marker
    // is 69 bytes on. Segments with marker 0xc4 are left out. Everything from the scan onward is
    // copied unchanged.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xda) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] != 0xc4)
            out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

TEST(V4L2FrameConverterTest, YUYVFramesBecomeRGBAOrAreDropped)
{
    struct Case {
        const char* name;
        std::array<uint8_t, 3> yuv;
        std::array<uint8_t, 3> rgb;
    };
    // Studio-range BT.601: 16 is black, 235 white; the red of a colour bar.
    const Case colours[] = {
        { "black", { 16, 128, 128 }, { 0, 0, 0 } },
        { "white", { 235, 128, 128 }, { 255, 255, 255 } },
        { "red", { 81, 90, 240 }, { 255, 0, 0 } },
        { "below black", { 0, 128, 128 }, { 0, 0, 0 } },
    };
    // Every pixel is checked, including the last column, which is next to the padding. One level
    // of difference is allowed for rounding, and alpha must always be opaque. The "below black"
    // case expects luma under 16 to clamp to 0 rather than wrap.
    for (const Case& colour : colours) {
        SCOPED_TRACE(colour.name);
        // Rows padded past the pixels, as drivers align them.
        const auto frame = yuyvFrame(6, 3, 16, colour.yuv);
        // The width is 6 but the stride is 16, so the converter must step rows by the stride and
        // read only the first 12 bytes of each row.
        auto image = V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_YUYV, frame.data(), frame.size(), 6, 3, 16);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), 6u);
        EXPECT_EQ(image->pixelHeight(), 3u);
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 6; ++x) {
                const uint8_t* pixel = image->pixel(x, y);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(pixel[c], colour.rgb[c], 1) << x << "," << y;
                EXPECT_EQ(pixel[3], 255);
            }
        }
    }

    // Mid-grey, 16 x 3 = 48 bytes.
    const auto frame = yuyvFrame(6, 3, 16, { 128, 128, 128 });
    struct Dropped {
        const char* name;
        size_t bytesUsed;
        uint32_t width, height, bytesPerLine;
    };
    const Dropped dropped[] = {
        { "zero size", 0, 6, 3, 16 },
        { "short of the last row", 16 * 2 + 11, 6, 3, 16 },
        { "odd width", frame.size(), 5, 3, 16 },
        { "stride under the width", frame.size(), 6, 3, 10 },
        { "no rows", frame.size(), 6, 0, 16 },
        { "giant claim", frame.size(), 6, 100'000, 16 },
    };
    // Each case must yield no image. 43 bytes is one short of two full rows plus the third row's
    // 12 pixel bytes, and the 44-byte call after the loop passes. A width of 5 cannot be split
    // into pairs. A stride of 10 is under the 12 bytes that 6 pixels need. 100,000 rows would need
    // 1.6 MB, far more than the 48 bytes given.
    for (const Dropped& test : dropped) {
        SCOPED_TRACE(test.name);
        EXPECT_FALSE(V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_YUYV, frame.data(), test.bytesUsed, test.width,
                                                        test.height, test.bytesPerLine));
    }
    // The last row need not carry its padding.
    EXPECT_TRUE(V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_YUYV, frame.data(), 16 * 2 + 12, 6, 3, 16));
}

TEST(V4L2FrameConverterTest, MotionJPEGFramesDecodeUprightOrAreDropped)
{
    tavric::test::TemporaryFolder folder;
    // The test picture is 32 x 16 with a red top-left quadrant. Motion JPEG is passed a stride of
    // 0, because the frame carries its own layout.
    ASSERT_TRUE(tavric::test::writeTestJPEG(folder / "frame.jpg", 32, 16, tavric::test::quadrantTestPicture(32, 16)));
    const auto jpeg = tavric::test::readFileBytes(folder / "frame.jpg");
    const auto bare = withoutHuffmanTables(jpeg);
    // A smaller file proves that segments were actually removed, so the second pass really tests
    // the decoder's default tables.
    ASSERT_LT(bare.size(), jpeg.size());
    for (const auto* frame : { &jpeg, &bare }) {
        auto image = V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_MJPEG, frame->data(), frame->size(), 32, 16, 0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), 32u);
        EXPECT_NEAR(image->pixel(2, 2)[0], 255, 8); // red top left
    }

    // A frame that says it is turned is turned upright (6: the top is on the right).
    ASSERT_TRUE(tavric::test::writeQuadrantJPEGWithOrientation(folder / "turned.jpg", 32, 16, 6));
    const auto turned = tavric::test::readFileBytes(folder / "turned.jpg");
    // Turning the picture swaps its sides. The 32 x 16 frame comes out 16 wide and 32 high, and it
    // is marked Up so nothing rotates it again.
    auto upright = V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_MJPEG, turned.data(), turned.size(), 32, 16, 0);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->orientation(), ImageOrientation::Up);
    EXPECT_EQ(upright->pixelWidth(), 16u);
    EXPECT_EQ(upright->pixelHeight(), 32u);

    // Neither the first 40 bytes of a valid JPEG nor text may yield an image. The two calls after
    // the loop show the same for a zero byte count and for a pixel format the converter is
    // expected to refuse.
    const std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + 40);
    const auto garbage = tavric::test::bytesOf("not a jpeg at all");
    for (const auto* frame : { &truncated, &garbage })
        EXPECT_FALSE(V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_MJPEG, frame->data(), frame->size(), 32, 16, 0));
    EXPECT_FALSE(V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_MJPEG, jpeg.data(), 0, 32, 16, 0));
    EXPECT_FALSE(V4L2FrameConverter::imageFromFrame(V4L2_PIX_FMT_RGB24, jpeg.data(), jpeg.size(), 32, 16, 0));
}

// Video devices as the kernel would show them, scripted: nodes that refuse to open, that are no
// capture devices, and one that streams the frames the test hands it. A node's descriptor is an
// eventfd that is readable while a filled buffer waits, so the device's thread polls it as it
// would a real one.
class ScriptedVideoDevices {
public:
    // A non-zero openError makes open fail with that errno. Formats are listed to VIDIOC_ENUM_FMT
    // in the order given, and width, height and bytesPerLine are what VIDIOC_S_FMT answers
    // whatever size was asked.
    struct Node {
        int openError = 0;
        uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        std::string driver = "uvcvideo";
        std::string card = "Scripted Camera";
        std::vector<uint32_t> formats { V4L2_PIX_FMT_YUYV };
        // What the driver answers to the size asked.
        uint32_t width = 1280, height = 720, bytesPerLine = 2560;
    };

    // Writes a one-byte file for each node so a scan of the folder finds it, plus decoy names.
    // Opening a decoy would throw from m_nodes.at, so the source must skip them.
    explicit ScriptedVideoDevices(std::map<std::string, Node> nodes)
        : m_nodes(std::move(nodes))
    {
        for (const auto& [name, node] : m_nodes)
            std::ofstream(m_folder / name).put('\0');
        // Names that are no video nodes.
        std::ofstream(m_folder / "video").put('\0');
        std::ofstream(m_folder / "videoX").put('\0');
        std::ofstream(m_folder / "vbi0").put('\0');
    }

    std::string directory() const { return m_folder.path().string(); }
    // Counts descriptors opened and not yet closed, so a test can catch one left open.
    int openDescriptors() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_open.size());
    }
    // Returned by copy under the lock, because the device's thread may still be appending.
    std::vector<std::string> openAttempts() const
    {
        std::lock_guard lock(m_mutex);
        return m_attempts;
    }

    // Fills the next queued buffer with the bytes and wakes the stream.
    // As a driver does, it waits for the stream to give a buffer back when none is queued.
    void capture(const std::vector<uint8_t>& bytes)
    {
        // If no buffer is queued within 10 seconds the assertion fails and returns from this
        // function. The capture then never happens, and the test's later wait fails too.
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_bufferQueued.wait_for(lock, std::chrono::seconds(10), [this] { return !m_queued.empty(); }));
        const uint32_t index = m_queued.front();
        m_queued.pop_front();
        auto& buffer = m_buffers[index];
        if (!bytes.empty())
            std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), buffer.size()));
        // The byte count is capped at the buffer size, and an empty capture records 0 bytes used,
        // which the device must drop.
        m_filled.push_back({ index, uint32_t(std::min(bytes.size(), buffer.size())) });
        signal();
    }
    // The camera is unplugged: the next dequeue fails with ENODEV.
    void vanish()
    {
        // The flag is set and the stream is woken so that a waiting dequeue sees it. Any later
        // VIDIOC_QBUF fails with ENODEV as well.
        std::lock_guard lock(m_mutex);
        m_vanished = true;
        signal();
    }

    // The callbacks capture this, so this object must outlive any source or device built from
    // them.
    V4L2Interface calls()
    {
        V4L2Interface calls;
        calls.open = [this](const std::string& path, int) {
            std::lock_guard lock(m_mutex);
            const std::string name = std::filesystem::path(path).filename().string();
            m_attempts.push_back(name);
            const Node& node = m_nodes.at(name);
            if (node.openError) {
                errno = node.openError;
                return -1;
            }
            // EFD_SEMAPHORE makes each read take exactly one from the counter, so one dequeue
            // matches one capture or vanish. EFD_NONBLOCK makes a read at zero fail rather than
            // block. Only the most recently opened descriptor is signalled.
            const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
            m_open[fd] = name;
            m_streamFD = fd;
            return fd;
        };
        calls.close = [this](int fd) {
            std::lock_guard lock(m_mutex);
            m_open.erase(fd);
            return ::close(fd);
        };
        calls.ioctl = [this](int fd, unsigned long request, void* argument) {
            std::lock_guard lock(m_mutex);
            // Looks up the node by descriptor. An unknown descriptor throws from at().
            return ioctl(m_nodes.at(m_open.at(fd)), request, argument);
        };
        calls.map = [this](size_t length, int, int64_t offset) -> void* {
            std::lock_guard lock(m_mutex);
            // The mapping offset is the buffer index that VIDIOC_QUERYBUF reported. A length that
            // differs from the buffer's size maps nothing.
            auto& buffer = m_buffers.at(size_t(offset));
            return buffer.size() == length ? buffer.data() : nullptr;
        };
        // The buffers belong to m_buffers, so unmapping has nothing to release.
        calls.unmap = [](void*, size_t) {};
        return calls;
    }

private:
    void signal()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_streamFD, &one, sizeof one);
    }

    int fail(int error)
    {
        errno = error;
        return -1;
    }

    int ioctl(const Node& node, unsigned long request, void* argument)
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* capability = static_cast<v4l2_capability*>(argument);
            std::strncpy(reinterpret_cast<char*>(capability->driver), node.driver.c_str(), sizeof capability->driver);
            std::strncpy(reinterpret_cast<char*>(capability->card), node.card.c_str(), sizeof capability->card);
            // Setting V4L2_CAP_DEVICE_CAPS says device_caps is filled in. A metadata node
            // therefore shows no video-capture bit there.
            capability->capabilities = node.capabilities | V4L2_CAP_DEVICE_CAPS;
            capability->device_caps = node.capabilities;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* description = static_cast<v4l2_fmtdesc*>(argument);
            if (description->index >= node.formats.size())
                return fail(EINVAL);
            description->pixelformat = node.formats[description->index];
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
            // These expectations fail the test unless the device asks for 1280 x 720.
            EXPECT_EQ(pix.width, 1280u);
            EXPECT_EQ(pix.height, 720u);
            pix.width = node.width;
            pix.height = node.height;
            // A stride is reported only for YUYV. sizeimage is always bytesPerLine times height:
            // with the defaults, 2560 x 720 = 1,843,200 bytes.
            pix.bytesperline = pix.pixelformat == V4L2_PIX_FMT_YUYV ? node.bytesPerLine : 0;
            pix.sizeimage = node.bytesPerLine * node.height;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* request = static_cast<v4l2_requestbuffers*>(argument);
            // Each request replaces every buffer with a new one of bytesPerLine times height bytes
            // and empties both lists, so nothing from an earlier setup survives.
            m_buffers.assign(request->count, std::vector<uint8_t>(size_t(node.bytesPerLine) * node.height));
            m_queued.clear();
            m_filled.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            buffer->length = uint32_t(m_buffers.at(buffer->index).size());
            buffer->m.offset = buffer->index;
            return 0;
        }
        case VIDIOC_QBUF:
            if (m_vanished)
                return fail(ENODEV);
            m_queued.push_back(static_cast<v4l2_buffer*>(argument)->index);
            // Wakes a capture() that is waiting for a buffer to fill.
            m_bufferQueued.notify_all();
            return 0;
        case VIDIOC_DQBUF: {
            uint64_t count;
            // With the counter at zero the non-blocking read fails, which is reported as EAGAIN
            // (no frame yet). The vanished flag is checked only after a successful read, because
            // vanish() supplies that read.
            if (::read(m_streamFD, &count, sizeof count) < 0)
                return fail(EAGAIN);
            if (m_vanished)
                return fail(ENODEV);
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            buffer->index = m_filled.front().first;
            buffer->bytesused = m_filled.front().second;
            m_filled.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
            return 0;
        // Any request not scripted here fails with ENOTTY.
        default:
            return fail(ENOTTY);
        }
    }

    // Declared first, so the folder exists before the constructor body writes into it.
    tavric::test::TemporaryFolder m_folder;
    const std::map<std::string, Node> m_nodes;
    mutable std::mutex m_mutex;
    std::condition_variable m_bufferQueued;
    std::map<int, std::string> m_open;
    std::vector<std::string> m_attempts;
    int m_streamFD = -1;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::deque<uint32_t> m_queued;
    // Each pair is a buffer index and its bytes used, in capture order.
    std::deque<std::pair<uint32_t, uint32_t>> m_filled;
    bool m_vanished = false;
};

TEST(V4L2CameraSourceTest, FindsTheFirstCaptureDeviceAndTellsDeniedFromAbsent)
{
    using Node = ScriptedVideoDevices::Node;
    Node denied;
    denied.openError = EACCES;
    Node missing;
    missing.openError = ENOENT;
    Node metadata;
    metadata.capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    Node camera;
    camera.card = "Integrated Camera";
    // An empty model means no device may open. The node is the name of the last open attempt when
    // one does.
    struct Case {
        const char* name;
        std::map<std::string, Node> nodes;
        CameraAuthorizationStatus status;
        std::string model; // of the device opened; empty when none opens
        std::string node = {};
    };
    const Case cases[] = {
        { "no device", {}, CameraAuthorizationStatus::NotDetermined, "" },
        { "one that refuses", { { "video0", denied } }, CameraAuthorizationStatus::Denied, "" },
        { "one gone meanwhile", { { "video0", missing } }, CameraAuthorizationStatus::NotDetermined, "" },
        { "metadata node only", { { "video1", metadata } }, CameraAuthorizationStatus::NotDetermined, "" },
        // Number order, not name order: video2 comes before video10.
        { "after a metadata node", { { "video2", metadata }, { "video10", camera } },
          CameraAuthorizationStatus::Authorized, "Integrated Camera", "video10" },
        { "beside one that refuses", { { "video0", denied }, { "video1", camera } },
          CameraAuthorizationStatus::Authorized, "Integrated Camera", "video1" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedVideoDevices devices(test.nodes);
        V4L2CameraSource source(devices.directory(), devices.calls());
        EXPECT_EQ(source.authorizationStatus(), test.status);
        EXPECT_EQ(source.isAvailable(), !test.model.empty());
        // Asking for status and availability must close every node it opened.
        EXPECT_EQ(devices.openDescriptors(), 0) << "a question left a device open";
        auto device = source.open();
        ASSERT_EQ(bool(device), !test.model.empty());
        if (device) {
            EXPECT_EQ(device->model(), test.model);
            EXPECT_EQ(device->make(), "uvcvideo");
            EXPECT_EQ(devices.openAttempts().back(), test.node);
        }
        device.reset();
        EXPECT_EQ(devices.openDescriptors(), 0);
    }
}

// The Load menu asks, as it is built, whether the camera row shows: one look at the devices, each
// node opened once, and a camera plugged in after the start is found by the next build.
TEST(V4L2CameraSourceTest, TheMenusQuestionOpensEachNodeOnceAndFindsACameraPluggedInLater)
{
    using Node = ScriptedVideoDevices::Node;
    Node denied;
    denied.openError = EACCES;
    ScriptedVideoDevices devices({ { "video0", denied }, { "video1", Node {} } });
    const std::filesystem::path camera = std::filesystem::path(devices.directory()) / "video1";
    // The camera's file is removed before the source exists, so the first scan sees only video0.
    // The node stays scripted and can be opened once the file comes back.
    std::filesystem::remove(camera);
    CameraSource::setShared(std::make_shared<V4L2CameraSource>(devices.directory(), devices.calls()));

    // Only a node that refuses: the row shows, for the permission page.
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::Camera));
    // One scan, and the refusing node opened once.
    EXPECT_EQ(devices.openAttempts(), (std::vector<std::string> { "video0" }));
    EXPECT_EQ(CameraSource::shared()->discover().status, CameraAuthorizationStatus::Denied);

    std::ofstream(camera).put('\0');
    // Only the attempts made by the second question are compared: each node once, in number order.
    const size_t before = devices.openAttempts().size();
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::Camera));
    const auto attempts = devices.openAttempts();
    EXPECT_EQ(std::vector<std::string>(attempts.begin() + long(before), attempts.end()),
              (std::vector<std::string> { "video0", "video1" }));
    EXPECT_TRUE(CameraSource::shared()->discover().available);
    EXPECT_EQ(devices.openDescriptors(), 0);
    // Clears the shared source so it cannot leak into other tests.
    CameraSource::setShared(nullptr);
}

// What a stream delivered, waited for from the test's thread.
struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Image>> frames;
    std::vector<std::string> failures;

    // The condition is checked under the mutex that the callbacks take, so no notification falls
    // between a check and the wait.
    bool waitFor(const std::function<bool()>& condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), condition);
    }
};

TEST(V4L2CameraDeviceTest, StreamsTheNearestSizeDropsEmptyFramesAndEndsOnceWhenTheDeviceVanishes)
{
    ScriptedVideoDevices::Node node;
    // The driver has no 1280 x 720; it answers with its nearest.
    node.width = 8;
    node.height = 4;
    // Buffers are then 16 x 4 = 64 bytes, the same size as the white frame below.
    node.bytesPerLine = 16;
    ScriptedVideoDevices devices({ { "video0", node } });
    V4L2CameraSource source(devices.directory(), devices.calls());
    auto device = std::dynamic_pointer_cast<V4L2CameraDevice>(source.open());
    ASSERT_TRUE(device);

    Delivered delivered;
    ASSERT_TRUE(device->start(
        [&](std::shared_ptr<Image> image) {
            std::lock_guard lock(delivered.mutex);
            delivered.frames.push_back(std::move(image));
            delivered.changed.notify_all();
        },
        [&](const std::string& reason) {
            std::lock_guard lock(delivered.mutex);
            delivered.failures.push_back(reason);
            delivered.changed.notify_all();
        }));
    EXPECT_EQ(device->pixelFormat(), uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(device->width(), 8u);
    EXPECT_EQ(device->height(), 4u);

    const auto white = yuyvFrame(8, 4, 16, { 235, 128, 128 });
    // The 0-byte and 20-byte captures must be dropped. A full frame needs 3 x 16 + 8 x 2 = 64
    // bytes, so only the third capture gives a frame.
    devices.capture({});                                                // empty
    devices.capture(std::vector<uint8_t>(white.begin(), white.begin() + 20)); // short
    devices.capture(white);
    ASSERT_TRUE(delivered.waitFor([&] { return delivered.frames.size() == 1; }));
    // Every buffer went back to the driver: more frames than buffers still arrive.
    for (uint32_t i = 0; i < V4L2CameraDevice::bufferCount + 1; ++i)
        devices.capture(white);
    // Each capture waits for a queued buffer, so these succeed only if the device requeued every
    // buffer, including the dropped ones. That gives 1 + bufferCount + 1 frames.
    ASSERT_TRUE(delivered.waitFor([&] { return delivered.frames.size() == V4L2CameraDevice::bufferCount + 2; }));
    {
        std::lock_guard lock(delivered.mutex);
        EXPECT_EQ(delivered.frames.front()->pixelWidth(), 8u);
        // Pixel (7, 3) is the last column of the last row, and its green channel must read full
        // white.
        EXPECT_EQ(delivered.frames.front()->pixel(7, 3)[1], 255);
    }

    devices.vanish();
    ASSERT_TRUE(delivered.waitFor([&] { return !delivered.failures.empty(); }));
    device->stop();
    std::lock_guard lock(delivered.mutex);
    // A vanished device is reported exactly once and delivers no further frames.
    EXPECT_EQ(delivered.failures.size(), 1u);
    EXPECT_EQ(delivered.frames.size(), V4L2CameraDevice::bufferCount + 2);
}

TEST(V4L2CameraDeviceTest, PrefersMotionJPEGAndStopEndsDelivery)
{
    ScriptedVideoDevices::Node node;
    // YUYV is listed first, so choosing Motion JPEG shows a preference, not list order.
    node.formats = { V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG };
    ScriptedVideoDevices devices({ { "video0", node } });
    V4L2CameraSource source(devices.directory(), devices.calls());
    auto device = std::dynamic_pointer_cast<V4L2CameraDevice>(source.open());
    ASSERT_TRUE(device);
    Delivered delivered;
    ASSERT_TRUE(device->start(
        [&](std::shared_ptr<Image> image) {
            std::lock_guard lock(delivered.mutex);
            delivered.frames.push_back(std::move(image));
            delivered.changed.notify_all();
        },
        [&](const std::string& reason) {
            std::lock_guard lock(delivered.mutex);
            delivered.failures.push_back(reason);
        }));
    EXPECT_EQ(device->pixelFormat(), uint32_t(V4L2_PIX_FMT_MJPEG));

    tavric::test::TemporaryFolder folder;
    ASSERT_TRUE(tavric::test::writeTestJPEG(folder / "frame.jpg", 64, 36, tavric::test::smoothTestPicture(64, 36)));
    // The driver answered 1280 x 720, but the delivered image is 64 wide, so its size comes from
    // the JPEG itself.
    devices.capture(tavric::test::readFileBytes(folder / "frame.jpg"));
    ASSERT_TRUE(delivered.waitFor([&] { return delivered.frames.size() == 1; }));
    device->stop();
    devices.vanish(); // after stop: no failure is told
    device.reset();
    std::lock_guard lock(delivered.mutex);
    EXPECT_EQ(delivered.frames.front()->pixelWidth(), 64u);
    EXPECT_TRUE(delivered.failures.empty());
    // Destroying the device closed its node.
    EXPECT_EQ(devices.openDescriptors(), 0);
}

} // namespace
