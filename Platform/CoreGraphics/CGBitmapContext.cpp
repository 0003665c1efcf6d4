#include "CGBitmapContext.h"

#include "ImageDrawing.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// pixman, under cairo, places pixels in 16.16 fixed point: surfaces are refused above 32767
// pixels a side, and drawing into or from a side of 32767 fails without a word, as does a
// reduction by thousands. Contexts stay below that, larger sources and extreme reductions are
// reduced here first.
constexpr uint32_t kMaximumCairoSide = 32766;
constexpr double kMaximumCairoReduction = 64;

// cairo keeps pixels as native-endian premultiplied 0xAARRGGBB words; ours are RGBA bytes.
inline void rgbaToCairoWord(uint8_t* pixel)
{
    const uint32_t word = uint32_t(pixel[3]) << 24 | uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
    std::memcpy(pixel, &word, 4);
}

inline void cairoWordToRGBA(const uint8_t* source, uint8_t* rgba, bool opaque)
{
    uint32_t word;
    std::memcpy(&word, source, 4);
    rgba[0] = uint8_t(word >> 16);
    rgba[1] = uint8_t(word >> 8);
    rgba[2] = uint8_t(word);
    rgba[3] = opaque ? 255 : uint8_t(word >> 24);
}

cairo_filter_t filterFor(CGInterpolationQuality quality)
{
    switch (quality) {
    case CGInterpolationQuality::None:
        return CAIRO_FILTER_NEAREST;
    case CGInterpolationQuality::Default:
    case CGInterpolationQuality::Low:
        return CAIRO_FILTER_BILINEAR;
    case CGInterpolationQuality::Medium:
        return CAIRO_FILTER_GOOD;
    case CGInterpolationQuality::High:
        return CAIRO_FILTER_BEST;
    }
    return CAIRO_FILTER_BILINEAR;
}

bool averagesWhenReducing(CGInterpolationQuality quality)
{
    return quality == CGInterpolationQuality::Medium || quality == CGInterpolationQuality::High;
}

// How many source pixels to keep along a side of `upright` pixels drawn over `devicePixels`.
// cairo's reducing filters clip their kernels at 16 source pixels and would alias beyond that, so
// the area-averaging qualities first reduce by a whole factor here: the reduced pixels then keep
// to source pixel boundaries, and cairo's filter takes the remaining step (under 2x) at the
// picture's fractional position. The point-sampling qualities are left to cairo up to the
// reductions it can do.
uint32_t sourceSide(uint32_t upright, double devicePixels, bool averaging)
{
    const double ratio = double(upright) / devicePixels;
    double factor = 1;
    if (averaging && ratio >= 2)
        factor = std::floor(ratio);
    else if (ratio > kMaximumCairoReduction)
        factor = std::floor(ratio / kMaximumCairoReduction);
    const uint32_t side = factor > 1 ? uint32_t(std::max(1.0, std::round(double(upright) / factor))) : upright;
    return std::min(side, kMaximumCairoSide);
}

} // namespace

struct CGBitmapContext::Surface {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Surface()
    {
        if (cr)
            cairo_destroy(cr);
        if (surface)
            cairo_surface_destroy(surface);
    }
    bool failed() const
    {
        return !surface || !cr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS
            || cairo_status(cr) != CAIRO_STATUS_SUCCESS;
    }
};

std::unique_ptr<CGBitmapContext> CGBitmapContext::create(CGSize sizeInPoints, double scale, bool opaque)
{
    if (!std::isfinite(scale) || scale <= 0)
        return nullptr;
    const double width = sizeInPoints.width * scale, height = sizeInPoints.height * scale;
    // Checked before rounding: a NaN or huge product must not reach the conversion.
    if (!(width >= 0.5 && width < kMaximumCairoSide + 0.5 && height >= 0.5 && height < kMaximumCairoSide + 0.5))
        return nullptr;
    std::unique_ptr<CGBitmapContext> context(new CGBitmapContext);
    context->m_pixelWidth = uint32_t(std::lround(width));
    context->m_pixelHeight = uint32_t(std::lround(height));
    context->m_scale = scale;
    context->m_opaque = opaque;
    auto surface = std::make_unique<Surface>();
    // New image surfaces are zero-filled: black for RGB24, transparent for ARGB32.
    surface->surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                  int(context->m_pixelWidth), int(context->m_pixelHeight));
    if (cairo_surface_status(surface->surface) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    surface->cr = cairo_create(surface->surface);
    if (surface->failed())
        return nullptr;
    cairo_scale(surface->cr, scale, scale);
    cairo_set_operator(surface->cr, CAIRO_OPERATOR_OVER);
    context->m_surface = std::move(surface);
    return context;
}

CGBitmapContext::~CGBitmapContext() = default;

void CGBitmapContext::setInterpolationQuality(CGInterpolationQuality quality) { m_quality = quality; }

void CGBitmapContext::drawImage_inRect(const Image& image, CGRect rect)
{
    if (!m_surface || m_surface->failed() || rect.isEmpty())
        return;
    const double x = rect.minX(), y = rect.minY(), width = rect.width(), height = rect.height();
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return;
    const UprightSize upright = uprightSizeOfImage(image);
    if (upright.width == 0 || upright.height == 0)
        return;

    const bool averaging = averagesWhenReducing(m_quality);
    const uint32_t sw = sourceSide(upright.width, width * m_scale, averaging);
    const uint32_t sh = sourceSide(upright.height, height * m_scale, averaging);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(sw));
    if (stride <= 0)
        return;
    // drawImageUpright orients, premultiplies (straight alpha included) and, when asked for
    // fewer pixels, reduces by area; what is left for cairo is placing and resampling.
    std::vector<uint8_t> pixels(uint64_t(stride) * sh);
    if (!drawImageUpright(image, pixels.data(), uint64_t(stride), sw, sh))
        return;
    for (uint32_t row = 0; row < sh; ++row) {
        uint8_t* p = pixels.data() + uint64_t(row) * uint64_t(stride);
        for (uint32_t column = 0; column < sw; ++column, p += 4)
            rgbaToCairoWord(p);
    }

    cairo_surface_t* source
        = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, int(sw), int(sh), stride);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, double(sw) / width, double(sh) / height);
    cairo_matrix_translate(&matrix, -x, -y);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_filter(pattern, filterFor(m_quality));
    // Padding keeps the picture's edges at full strength: without it the filters would blend the
    // outermost pixels with transparency outside the source.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);

    cairo_t* cr = m_surface->cr;
    cairo_save(cr);
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
    // The pixels are ours and go away with this call: cairo must be done with them first.
    cairo_surface_finish(source);
    cairo_surface_destroy(source);
}

void CGBitmapContext::fillRect_withColor(CGRect rect, double red, double green, double blue, double alpha)
{
    if (!m_surface || m_surface->failed() || rect.isEmpty())
        return;
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    cairo_t* cr = m_surface->cr;
    cairo_save(cr);
    cairo_set_source_rgba(cr, unit(red), unit(green), unit(blue), unit(alpha));
    cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

std::shared_ptr<Image> CGBitmapContext::makeImage() const
{
    if (!m_surface || m_surface->failed())
        return nullptr;
    cairo_surface_flush(m_surface->surface);
    const uint8_t* data = cairo_image_surface_get_data(m_surface->surface);
    const int stride = cairo_image_surface_get_stride(m_surface->surface);
    if (!data || stride < 0 || uint64_t(stride) < uint64_t(m_pixelWidth) * 4)
        return nullptr;
    std::vector<uint8_t> rgba(uint64_t(m_pixelWidth) * m_pixelHeight * 4);
    for (uint32_t row = 0; row < m_pixelHeight; ++row) {
        const uint8_t* source = data + uint64_t(row) * uint64_t(stride);
        uint8_t* destination = rgba.data() + uint64_t(row) * m_pixelWidth * 4;
        for (uint32_t column = 0; column < m_pixelWidth; ++column)
            cairoWordToRGBA(source + uint64_t(column) * 4, destination + uint64_t(column) * 4, m_opaque);
    }
    return Image::imageWithPixels(m_pixelWidth, m_pixelHeight, std::move(rgba),
                                  m_opaque ? ImageAlphaInfo::NoneSkipLast : ImageAlphaInfo::PremultipliedLast,
                                  ImageOrientation::Up, m_scale);
}

} // namespace platform
