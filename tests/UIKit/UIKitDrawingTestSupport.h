/*
 * Test helpers for reading drawn pixels: CairoCanvas owns a cairo ARGB32 surface and its context,
 * scaled so that callers draw in points, and reads pixels back as RGBA bytes. boxWhere and
 * countWhere scan a canvas or a platform::Image with a predicate, and near and differsFrom build
 * the tolerant colour comparisons those predicates use.
 */
#pragma once

#include "PixelTestSupport.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace tavric::test {

// A box of pixels, inclusive of its first and exclusive of its last row and column.
struct PixelBox {
    // Half-open, so width and height are plain differences: a single pixel at (3, 5) is {3, 5, 4,
    // 6}, 1 x 1.
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// A cairo image surface to draw into in points at a scale, filled with one colour first, and read
// back as RGBA pixels (premultiplied, as cairo keeps them: opaque pixels are plain colours).
class CairoCanvas {
public:
    CairoCanvas(double widthInPoints, double heightInPoints, double scale, RGBA background = { 0, 0, 0, 0 })
        : m_scale(scale)
    {
        // The pixel size is the point size times the scale, rounded to nearest; for example, 5.5
        // points at scale 2 give 11 pixels.
        m_surface = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, int(std::lround(widthInPoints * scale)), int(std::lround(heightInPoints * scale)));
        m_cr = cairo_create(m_surface);
        cairo_set_source_rgba(
            m_cr, background[0] / 255.0, background[1] / 255.0, background[2] / 255.0, background[3] / 255.0);
        // SOURCE writes the background colour outright instead of compositing it over what the
        // surface holds; OVER is set again so that later drawing blends normally.
        cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(m_cr);
        cairo_set_operator(m_cr, CAIRO_OPERATOR_OVER);
        // The scale is applied after the fill, so every later coordinate given to cr() is in
        // points: (5, 5) lands on pixel (10, 10) at scale 2.
        cairo_scale(m_cr, scale, scale);
    }
    ~CairoCanvas()
    {
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    // Copying is deleted because two canvases would then destroy the same cairo objects.
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    cairo_t* cr() const { return m_cr; }
    double scale() const { return m_scale; }
    int width() const { return cairo_image_surface_get_width(m_surface); }
    int height() const { return cairo_image_surface_get_height(m_surface); }

    RGBA pixel(int x, int y) const
    {
        // The flush makes cairo write pending drawing to memory before the data is read directly.
        // Each ARGB32 pixel is one native 32-bit word with alpha in the top byte, then red, green
        // and blue, which is why the shifts reorder it into RGBA; memcpy reads the word without
        // assuming alignment. x and y must lie inside the surface.
        cairo_surface_flush(m_surface);
        const uint8_t* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        uint32_t word;
        std::memcpy(&word, row + x * 4, 4);
        return { uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24) };
    }

    // The smallest box holding every pixel the predicate accepts; nothing when none does.
    std::optional<PixelBox> boxWhere(const std::function<bool(RGBA)>& accepts) const
    {
        // The first accepted pixel seeds a 1 x 1 box, and the min and max calls then only grow it
        // for later pixels; if no pixel is accepted, the optional stays empty.
        std::optional<PixelBox> box;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                if (!accepts(pixel(x, y)))
                    continue;
                if (!box)
                    box = PixelBox { x, y, x + 1, y + 1 };
                box->left = std::min(box->left, x);
                box->top = std::min(box->top, y);
                box->right = std::max(box->right, x + 1);
                box->bottom = std::max(box->bottom, y + 1);
            }
        }
        return box;
    }

    int countWhere(const std::function<bool(RGBA)>& accepts) const
    {
        int count = 0;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x)
                count += accepts(pixel(x, y)) ? 1 : 0;
        }
        return count;
    }

    void writePNG(const std::string& path) const { cairo_surface_write_to_png(m_surface, path.c_str()); }

private:
    double m_scale;
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
};

// The same searches over an image's pixels.
inline std::optional<PixelBox> boxWhere(const platform::Image& image, const std::function<bool(RGBA)>& accepts)
{
    // The same seeding and growth as CairoCanvas::boxWhere, reading through pixelAt and converting
    // the unsigned coordinates to int.
    std::optional<PixelBox> box;
    for (uint32_t y = 0; y < image.pixelHeight(); ++y) {
        for (uint32_t x = 0; x < image.pixelWidth(); ++x) {
            if (!accepts(pixelAt(image, x, y)))
                continue;
            if (!box)
                box = PixelBox { int(x), int(y), int(x) + 1, int(y) + 1 };
            box->left = std::min(box->left, int(x));
            box->top = std::min(box->top, int(y));
            box->right = std::max(box->right, int(x) + 1);
            box->bottom = std::max(box->bottom, int(y) + 1);
        }
    }
    return box;
}

inline int countWhere(const platform::Image& image, const std::function<bool(RGBA)>& accepts)
{
    int count = 0;
    for (uint32_t y = 0; y < image.pixelHeight(); ++y) {
        for (uint32_t x = 0; x < image.pixelWidth(); ++x)
            count += accepts(pixelAt(image, x, y)) ? 1 : 0;
    }
    return count;
}

// Colour channels within a tolerance (antialiasing, rounding).
inline bool near(RGBA a, RGBA b, int tolerance = 2)
{
    // Each channel, alpha included, may differ by at most tolerance: with 2, 253 against 255
    // passes and 252 fails.
    for (int i = 0; i < 4; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    }
    return true;
}

// Differs from the background: something was drawn there.
inline std::function<bool(RGBA)> differsFrom(RGBA background)
{
    // Zero tolerance: a difference of even one in any channel counts as drawn, antialiased edges
    // included.
    return [background](RGBA pixel) { return !near(pixel, background, 0); };
}

} // namespace tavric::test
