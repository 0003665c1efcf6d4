#pragma once

#include "CameraSource.h"
#include "V4L2Interface.h"

#include <optional>
#include <string>

namespace platform {

// The desktop's cameras: the video devices in /dev (video0, video1, ... in number order), of
// which the first that opens and captures video is the camera. A device node that exists but
// cannot be opened for want of permission makes the status Denied; none at all makes the source
// unavailable (NotDetermined, as without a camera). Each question looks again, so a camera
// plugged in later is found: the desktop installs the source whether or not a camera is there.
// Main thread.
class V4L2CameraSource final : public CameraSource {
public:
    explicit V4L2CameraSource(std::string deviceDirectory = "/dev", V4L2Interface calls = V4L2Interface::system());

    bool isAvailable() override;
    CameraAuthorizationStatus authorizationStatus() override;
    std::shared_ptr<CameraDevice> open() override;
    // One scan of the nodes: each is opened at most once.
    Discovery discover() override;

private:
    struct Found {
        std::string path;
        int fd = -1; // open, a capture device
        std::string make;
        std::string model;
    };
    // The first capture device, opened; `denied` tells whether a node refused to open.
    std::optional<Found> findDevice(bool& denied);
    std::vector<std::string> deviceNodes() const;

    const std::string m_deviceDirectory;
    V4L2Interface m_calls;
};

} // namespace platform
