#pragma once

#include "CGGeometry.h"
#include "Image.h"
#include "ImageRedrawing.h"

#include <memory>

namespace platform {

// A bitmap context in sRGB on a cairo image surface, sized in points at a scale (pixels per
// point), origin top left, y down: what the platform's image contexts are to the code that scales,
// crops and fills images. Opaque contexts start black and give images without alpha; the others
// start transparent and give premultiplied images. Main thread or any one thread at a time.
class CGBitmapContext {
public:
    // Pixel size = points x scale, rounded to the nearest integer. Null when a side comes to 0 or
    // above 32766 pixels (the most cairo draws into), or the surface cannot be made.
    static std::unique_ptr<CGBitmapContext> create(CGSize sizeInPoints, double scale, bool opaque);
    ~CGBitmapContext();
    CGBitmapContext(const CGBitmapContext&) = delete;
    CGBitmapContext& operator=(const CGBitmapContext&) = delete;

    // How drawImage_inRect samples when it scales: None nearest pixel, Default and Low bilinear,
    // Medium and High an area-averaging filter when reducing. Default until set.
    void setInterpolationQuality(CGInterpolationQuality quality);
    CGInterpolationQuality interpolationQuality() const { return m_quality; }

    // Draws the image upright (its orientation applied) scaled to fill the rectangle (points;
    // parts outside the context are cut off), blended over what is there (source over).
    void drawImage_inRect(const Image& image, CGRect rect);
    // Fills the rectangle (points) with a colour of straight components 0..1 (source over).
    void fillRect_withColor(CGRect rect, double red, double green, double blue, double alpha);

    // A copy of the pixels as an image at the context's scale, orientation up. Null when the
    // surface failed.
    std::shared_ptr<Image> makeImage() const;

    uint32_t pixelWidth() const { return m_pixelWidth; }
    uint32_t pixelHeight() const { return m_pixelHeight; }
    double scale() const { return m_scale; }

private:
    CGBitmapContext() = default;
    struct Surface;
    std::unique_ptr<Surface> m_surface;
    uint32_t m_pixelWidth = 0;
    uint32_t m_pixelHeight = 0;
    double m_scale = 1;
    bool m_opaque = false;
    CGInterpolationQuality m_quality = CGInterpolationQuality::Default;
};

} // namespace platform
