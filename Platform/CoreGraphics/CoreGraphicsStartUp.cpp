// What the bitmap contexts fill in for the imaging code below them, before main() in every
// program that links this library: CMakeLists.txt names tavricCoreGraphicsStartUp to the linker,
// so this file is always linked, although nothing calls into it.
#include "CGBitmapContext.h"

namespace platform {

namespace {

class BitmapContextRedrawing final : public ImageRedrawing {
public:
    std::shared_ptr<Image> imageByDrawing(const Image& image, CGSize size, double scale, bool opaque, CGRect rect,
                                          std::optional<CGInterpolationQuality> quality) const override
    {
        auto context = CGBitmapContext::create(size, scale, opaque);
        if (!context)
            return nullptr;
        if (quality)
            context->setInterpolationQuality(*quality);
        context->drawImage_inRect(image, rect);
        return context->makeImage();
    }
};

// Never destroyed: worker threads may still ask while the process exits.
const bool installed = [] {
    ImageRedrawing::setCurrent(new BitmapContextRedrawing);
    return true;
}();

} // namespace

} // namespace platform

extern "C" const bool tavricCoreGraphicsStartUp = platform::installed;
