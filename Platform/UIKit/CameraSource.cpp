/*
 * Keeps the process-wide camera source. It falls back to a source with no camera, so shared never
 * returns null.
 */
#include "CameraSource.h"

namespace platform {

namespace {

class NoCameraSource : public CameraSource {
public:
    bool isAvailable() override { return false; }
    CameraAuthorizationStatus authorizationStatus() override { return CameraAuthorizationStatus::NotDetermined; }
    std::shared_ptr<CameraDevice> open() override { return nullptr; }
};

std::shared_ptr<CameraSource>& sharedSource()
{
    static std::shared_ptr<CameraSource> source = std::make_shared<NoCameraSource>();
    return source;
}

} // namespace

std::shared_ptr<CameraSource> CameraSource::shared()
{
    return sharedSource();
}

void CameraSource::setShared(std::shared_ptr<CameraSource> source)
{
    // Passing null puts the camera-less source back.
    sharedSource() = source ? std::move(source) : std::make_shared<NoCameraSource>();
}

} // namespace platform
