#pragma once

#include "CGGeometry.h"
#include "Image.h"

#include <memory>
#include <optional>

namespace platform {

// How a drawing samples an image it scales: None the nearest pixel, Default and Low bilinear,
// Medium and High an area-averaging filter when reducing.
enum class CGInterpolationQuality { Default, None, Low, Medium, High };

// Redrawing an image into a new bitmap, for the imaging code below the bitmap contexts (scaling and
// cropping). The bitmap contexts install theirs when the program starts
// (CoreGraphicsStartUp.cpp); without them nothing can be drawn. Any thread.
class ImageRedrawing {
public:
    virtual ~ImageRedrawing() = default;
    // A new image of `size` points at `scale` pixels per point, opaque (black underneath, no
    // alpha) or transparent, with the image drawn upright over `rect` (points), sampled with the
    // quality when one is given. Null when no such bitmap can be made.
    virtual std::shared_ptr<Image> imageByDrawing(const Image& image, CGSize size, double scale, bool opaque,
                                                  CGRect rect, std::optional<CGInterpolationQuality> quality) const
        = 0;

    static const ImageRedrawing& current();
    // The object must live to the end of the process; nullptr goes back to the built-in one.
    static void setCurrent(const ImageRedrawing* redrawing);
};

} // namespace platform
