#pragma once

#include "CGGeometry.h"
#include "Image.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

typedef struct _cairo cairo_t;

namespace platform {

class UIColor;

// How an image is drawn where a view decides: as its pixels, or (template) as a shape whose
// alpha is filled with the tint colour. Automatic draws the pixels.
enum class UIImageRenderingMode {
    Automatic = 0,
    AlwaysOriginal = 1,
    AlwaysTemplate = 2,
};

// How the middle parts of a resizable image fill a larger area.
enum class UIImageResizingMode {
    Tile = 0,
    Stretch = 1,
};

// An image as views draw it: a platform::Image's pixels with a scale (pixels per point), an
// orientation, a rendering mode and, for resizable images, cap insets (points) that keep the
// border bands at their size while the middle stretches or tiles (nine-slice drawing). Immutable:
// the variants share the pixels and the cairo surface made from them on first draw. Zero-sized
// images and failed decodes give null; drawing never happens for an absent or empty image.
class UIImage {
public:
    // A bundle image (NSBundle::mainBundle): "name" finds name@2x.png on a scale-2 screen (else
    // name.png, name@3x.png...), also "~ipad" variants and a name that carries its extension
    // or a subfolder. Made once and kept; null when there is no such image.
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    // Forgets the images imageNamed keeps (tests; a memory warning).
    static void clearNamedImageCache();
    // Any file ImageDecoder reads; the scale from an "@2x"/"@3x" suffix of the file's name, else 1.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    static std::shared_ptr<UIImage> imageWithData(std::span<const uint8_t> data)
    {
        return imageWithData_scale(data, 1);
    }
    static std::shared_ptr<UIImage> imageWithData_scale(std::span<const uint8_t> data, CGFloat scale);
    // The image's own scale and orientation.
    static std::shared_ptr<UIImage> imageWithCGImage(const std::shared_ptr<Image>& image);
    static std::shared_ptr<UIImage> imageWithCGImage_scale_orientation(
        const std::shared_ptr<Image>& image, CGFloat scale, ImageOrientation orientation);
    // The same image made ready to draw, its pixels kept in drawing's form alone (the picture is
    // not held beside them, which halves what a large image costs) and upright (orientation Up).
    // CGImage() makes a picture of those pixels when first asked. Any thread.
    static std::shared_ptr<UIImage> imageForDrawingWithCGImage_scale_orientation(
        const std::shared_ptr<Image>& image, CGFloat scale, ImageOrientation orientation);

    const std::shared_ptr<Image>& CGImage() const;
    // Points: the upright pixel size over the scale.
    CGSize size() const;
    CGFloat scale() const { return m_scale; }
    ImageOrientation imageOrientation() const { return m_orientation; }

    UIImageRenderingMode renderingMode() const { return m_renderingMode; }
    std::shared_ptr<UIImage> imageWithRenderingMode(UIImageRenderingMode mode) const;
    // A template image that always draws in this colour.
    std::shared_ptr<UIImage> imageWithTintColor(std::shared_ptr<UIColor> color) const;
    const std::shared_ptr<UIColor>& tintColor() const { return m_tintColor; }

    // Resizable variants. Insets are clamped to the image (a pair that adds up to more than the
    // image's side is shortened so that it fits).
    std::shared_ptr<UIImage> resizableImageWithCapInsets(UIEdgeInsets capInsets) const
    {
        return resizableImageWithCapInsets_resizingMode(capInsets, UIImageResizingMode::Tile);
    }
    std::shared_ptr<UIImage> resizableImageWithCapInsets_resizingMode(
        UIEdgeInsets capInsets, UIImageResizingMode mode) const;
    // The older form: caps on the left and top; the right and bottom caps are what is left after
    // a one-point middle (0: that axis stretches whole).
    std::shared_ptr<UIImage> stretchableImageWithLeftCapWidth_topCapHeight(
        int64_t leftCapWidth, int64_t topCapHeight) const;
    UIEdgeInsets capInsets() const { return m_capInsets; }
    UIImageResizingMode resizingMode() const { return m_resizingMode; }
    bool isResizable() const { return m_resizable; }
    int64_t leftCapWidth() const { return int64_t(m_capInsets.left); }
    int64_t topCapHeight() const { return int64_t(m_capInsets.top); }

    // Draws the image scaled into the rectangle (points of cr's user space), as a nine-slice when
    // resizable: corners unscaled, edges stretched or tiled along their length, the middle
    // stretched or tiled; when the rectangle is smaller than the caps they shrink together.
    // Template images with a tint colour of their own draw in it; others draw their pixels.
    void drawInRect(cairo_t* cr, CGRect rect) const { drawInRect_tintColor_alpha(cr, rect, nullptr, 1); }
    void drawAtPoint(cairo_t* cr, CGPoint point) const { drawInRect(cr, { point, size() }); }
    // The same, a template image filled with its own tint colour, else with `tintColor` (with
    // neither, it draws its pixels); alpha multiplies either.
    void drawInRect_tintColor_alpha(cairo_t* cr, CGRect rect, const UIColor* tintColor, CGFloat alpha) const;
    // Makes the pixels drawing uses now instead of at the first draw, so that an image made on a
    // background thread costs the main thread nothing but the draw. Any thread.
    void prepareForDrawing() const;

private:
    UIImage() = default;
    struct Backing;
    std::shared_ptr<UIImage> copy() const;

    std::shared_ptr<Image> m_image;
    std::shared_ptr<Backing> m_backing;
    CGFloat m_scale = 1;
    ImageOrientation m_orientation = ImageOrientation::Up;
    UIImageRenderingMode m_renderingMode = UIImageRenderingMode::Automatic;
    std::shared_ptr<UIColor> m_tintColor;
    bool m_resizable = false;
    UIEdgeInsets m_capInsets {};
    UIImageResizingMode m_resizingMode = UIImageResizingMode::Tile;
};

} // namespace platform
