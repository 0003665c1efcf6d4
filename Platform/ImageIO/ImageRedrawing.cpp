/*
 * Keeps the process-wide ImageRedrawing in a service slot: current() reads it, setCurrent()
 * replaces it, and until one is installed the default NoBitmaps answers every redrawing with null.
 */
#include "ImageRedrawing.h"

#include "InstalledService.h"

namespace platform {

namespace {

class NoBitmaps final : public ImageRedrawing {
public:
    std::shared_ptr<Image> imageByDrawing(const Image&, CGSize, double, bool, CGRect,
                                          std::optional<CGInterpolationQuality>) const override
    {
        return nullptr;
    }
};

InstalledService<ImageRedrawing>& service() { return installedService<ImageRedrawing, NoBitmaps>(); }

} // namespace

const ImageRedrawing& ImageRedrawing::current() { return service().get(); }

void ImageRedrawing::setCurrent(const ImageRedrawing* redrawing) { service().install(redrawing); }

} // namespace platform
