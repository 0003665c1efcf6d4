#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class Image;

// Camera permission as the camera picker's caller reads it.
enum class CameraAuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// One opened capture device. Frames are upright RGBA images at the stream's size; the latest one
// is what the shutter takes.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    // The device's maker and model as the photo's metadata names them (may be empty).
    virtual std::string make() const = 0;
    virtual std::string model() const = 0;

    // Starts streaming. Frames arrive on a background thread until stop; a device that fails or
    // vanishes calls onFailure once (background thread) and delivers nothing more. False when the
    // stream cannot start.
    virtual bool start(std::function<void(std::shared_ptr<Image>)> onFrame,
                       std::function<void(const std::string& reason)> onFailure)
        = 0;
    // Stops streaming; no frame or failure is delivered once this returns.
    virtual void stop() = 0;
};

// The machine's cameras: on the desktop the first V4L2 capture device; tests install a scripted one.
class CameraSource {
public:
    virtual ~CameraSource() = default;

    // Whether a capture device exists and opens.
    virtual bool isAvailable() = 0;
    // Authorized when a capture device opens, Denied when one exists but cannot be opened.
    virtual CameraAuthorizationStatus authorizationStatus() = 0;
    // The device, opened; null when none opens.
    virtual std::shared_ptr<CameraDevice> open() = 0;
    // Whether a device opens and the status, found in one look at the devices (a menu asks both
    // each time it is built).
    struct Discovery {
        bool available = false;
        CameraAuthorizationStatus status = CameraAuthorizationStatus::NotDetermined;
    };
    virtual Discovery discover() { return { isAvailable(), authorizationStatus() }; }

    // The source the camera picker uses: one without any camera until the desktop installs its own.
    static std::shared_ptr<CameraSource> shared();
    static void setShared(std::shared_ptr<CameraSource> source);
};

} // namespace platform
