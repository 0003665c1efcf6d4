/*
 * Scans the device directory for "videoN" nodes in number order, opens each in turn and keeps the
 * first whose capabilities say it captures video by streaming. discover closes that descriptor
 * again and only reports what it found, while open hands the descriptor to a new V4L2CameraDevice.
 * A node refused with EACCES or EPERM marks the scan as denied, which turns a search that finds
 * nothing into Denied rather than NotDetermined. Every system call goes through the V4L2Interface
 * given at construction.
 */
#include "V4L2CameraSource.h"

#include "SystemLog.h"
#include "V4L2CameraDevice.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

namespace platform {

namespace {

// The number of a "videoN" node, or nothing for any other name.
std::optional<unsigned> videoNodeNumber(const std::string& name)
{
    constexpr std::string_view prefix = "video";
    // A name that is "video" alone or does not start with it gives nothing; "video12" goes on to
    // be read as 12.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned number = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    // from_chars must reach the end of the name: "video1a" stops at 'a' and is refused, and
    // "video-1" is refused because an unsigned number cannot start with '-'.
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return number;
}

// A driver's fixed-size name field as text (it need not end in a zero).
std::string fieldText(const uint8_t* field, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(field);
    // strnlen stops at the first zero or at `size`, so a field filled to its end is never read
    // past.
    return std::string(text, strnlen(text, size));
}

} // namespace

V4L2CameraSource::V4L2CameraSource(std::string deviceDirectory, V4L2Interface calls)
    : m_deviceDirectory(std::move(deviceDirectory))
    , m_calls(std::move(calls))
{
}

std::vector<std::string> V4L2CameraSource::deviceNodes() const
{
    std::vector<std::pair<unsigned, std::string>> nodes;
    std::error_code error;
    // With the error_code overload, a missing or unreadable directory gives no entries instead of
    // throwing, so the list is empty.
    for (const auto& entry : std::filesystem::directory_iterator(m_deviceDirectory, error)) {
        const std::string name = entry.path().filename().string();
        if (auto number = videoNodeNumber(name))
            nodes.emplace_back(*number, entry.path().string());
    }
    // Pairs compare by number first, so video2 comes before video10, unlike string order.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    for (auto& node : nodes)
        paths.push_back(std::move(node.second));
    return paths;
}

std::optional<V4L2CameraSource::Found> V4L2CameraSource::findDevice(bool& denied)
{
    denied = false;
    for (const std::string& path : deviceNodes()) {
        const int fd = m_calls.open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // errno is read right after the failed open; any other failure, such as a busy or vanished
        // node, is skipped without marking denied.
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM)
                denied = true;
            continue;
        }
        v4l2_capability capability {};
        const bool queried = m_calls.ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, while capabilities
        // describes the whole device.
        const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                                 : capability.capabilities;
        // Cameras also show metadata nodes, which open but capture no pictures.
        if (!queried || !(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
            // Each refused node is closed before moving on, so only the returned descriptor stays
            // open.
            m_calls.close(fd);
            continue;
        }
        // The caller now owns `fd`; the driver name becomes the make and the card name becomes the
        // model.
        return Found { path, fd, fieldText(capability.driver, sizeof capability.driver),
                       fieldText(capability.card, sizeof capability.card) };
    }
    return std::nullopt;
}

// isAvailable and authorizationStatus each run a full scan of their own.
bool V4L2CameraSource::isAvailable() { return discover().available; }

CameraAuthorizationStatus V4L2CameraSource::authorizationStatus() { return discover().status; }

CameraSource::Discovery V4L2CameraSource::discover()
{
    bool denied = false;
    if (auto found = findDevice(denied)) {
        // discover only asks, so the found device is closed here; open searches again.
        m_calls.close(found->fd);
        return { true, CameraAuthorizationStatus::Authorized };
    }
    // Denied is reported only when nothing opened; a later node that opens gives Authorized even
    // if an earlier one refused.
    return { false, denied ? CameraAuthorizationStatus::Denied : CameraAuthorizationStatus::NotDetermined };
}

std::shared_ptr<CameraDevice> V4L2CameraSource::open()
{
    bool denied = false;
    auto found = findDevice(denied);
    if (!found)
        return nullptr;
    SystemLog::info("camera", "opened ", found->path, " (", found->model, ")");
    // The descriptor passes to the device, which owns it from here; no device found gives null and
    // no log line.
    return std::make_shared<V4L2CameraDevice>(m_calls, found->fd, std::move(found->make), std::move(found->model));
}

} // namespace platform
