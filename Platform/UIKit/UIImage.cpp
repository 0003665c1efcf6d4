/*
 * Wraps decoded pictures as images with a scale, an orientation and drawing options, looks up
 * named bundle images by scale with a process-wide cache, and draws them with cairo. Each image
 * shares a Backing that makes the upright cairo surface once, under a mutex, and the copy-based
 * variants (rendering mode, tint, caps) share it too. An image made for drawing alone keeps only
 * that surface and rebuilds a picture from it when CGImage is asked for. Drawing scales one cell,
 * or for resizable images nine cells whose middle row and column stretch or tile.
 */
#include "UIImage.h"

#include "ImageDecoder.h"
#include "ImageDrawing.h"
#include "NSBundle.h"
#include "SystemLog.h"
#include "UIColor.h"
#include "UIScreen.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace platform {

namespace {

// pixman places pixels in 16.16 fixed point; larger pictures are reduced to this side first.
constexpr uint32_t kLargestSurfaceSide = 32766;

// Used to reject rectangles with NaN or infinite parts before any drawing.
bool isFiniteRect(const CGRect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

// Zero, negative, NaN or infinite scales become 1.
CGFloat validScale(CGFloat scale) { return std::isfinite(scale) && scale > 0 ? scale : 1; }

// "name@2x" -> 2; anything else 1.
CGFloat scaleFromFileName(const std::string& path)
{
    // Keeps only the last path component; for example, "dir/icon@2x~ipad.png" gives
    // "icon@2x~ipad.png".
    std::string stem = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos)
        stem.erase(dot);
    if (const size_t tilde = stem.rfind('~'); tilde != std::string::npos)
        stem.erase(tilde);
    // Continuing the example: the extension is dropped to give "icon@2x~ipad", the device suffix
    // to give "icon@2x", and the digit 2 is returned; "@10x" has no '@' third from the end, so it
    // gives 1.
    if (stem.size() >= 3 && stem[stem.size() - 3] == '@' && stem.back() == 'x') {
        const char digit = stem[stem.size() - 2];
        if (digit >= '1' && digit <= '9')
            return digit - '0';
    }
    return 1;
}

// Bundle names come from the code, but a name must stay inside the bundle whatever it holds.
bool isSafeResourceName(const std::string& name)
{
    // Empty names, absolute paths and names with an embedded NUL are refused outright.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // The loop runs up to and including size() so that the component after the last slash is
    // checked as well; "a/../b" is refused at "..", while the empty component in "a//b" passes.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string component = name.substr(start, end - start);
        if (component == ".." || component == ".")
            return false;
        // Once end is size(), start passes size() and the loop stops.
        start = end + 1;
    }
    return true;
}

} // namespace

namespace {

// A surface whose pixels are pages of their own, handed back to the system when it goes: an image
// made on a background thread and let go on the main one would otherwise leave its megabytes in
// the allocator's arena of the thread that made it.
cairo_surface_t* surfaceOnPagesOfItsOwn(int width, int height)
{
    // Records the mapping so that the destroy callback can unmap exactly what was mapped.
    struct Pages {
        void* address;
        size_t bytes;
    };
    // Only the address of this static key matters to cairo, as the identity of the attached data.
    static cairo_user_data_key_t pagesKey;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // cairo_format_stride_for_width gives a negative stride for widths it cannot handle, so those
    // get no surface.
    if (stride <= 0 || height <= 0)
        return nullptr;
    const size_t bytes = size_t(stride) * size_t(height);
    // An anonymous private mapping starts zero-filled and is given back by munmap, independent of
    // malloc.
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(address),
                                                                   CAIRO_FORMAT_ARGB32, width, height, stride);
    // Ownership of the mapping passes to the surface's user data, whose destroy callback unmaps it
    // when the surface's last reference goes.
    auto* pages = new Pages { address, bytes };
    const auto unmap = [](void* data) {
        auto* done = static_cast<Pages*>(data);
        munmap(done->address, done->bytes);
        delete done;
    };
    // A surface made over foreign data does not free that data, so on failure the surface is
    // destroyed and the pages are unmapped here; the status is tested first, so the user data is
    // never attached when the unmap runs.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS
        || cairo_surface_set_user_data(surface, &pagesKey, pages, unmap) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        unmap(pages);
        return nullptr;
    }
    return surface;
}

} // namespace

// The upright pixels as a cairo surface, made on first draw and shared by every variant of the
// image (they differ only in how they draw). An image made for drawing alone has its surface from
// the start and no picture; the picture is made from the surface if asked for.
struct UIImage::Backing {
    // Guards the one-time creation, which may happen on any thread that draws or prepares the
    // image.
    std::mutex mutex;
    // Set on the first try, even a failing one, so a failed surface is not retried and later calls
    // return null.
    bool attempted = false;
    cairo_surface_t* surface = nullptr;
    // Surface pixels per upright image pixel (below 1 only for pictures beyond cairo's limit).
    double reduction = 1;
    // Drawing alone: the picture made from the surface, and whether the image it came from had alpha.
    std::shared_ptr<Image> picture;
    bool opaque = false;

    ~Backing()
    {
        if (surface)
            cairo_surface_destroy(surface);
    }

    // Only the first call decides where the pixels live; onPagesOfItsOwn is ignored once attempted
    // is set.
    cairo_surface_t* surfaceFor(const Image& image, bool onPagesOfItsOwn = false)
    {
        std::lock_guard lock(mutex);
        if (attempted)
            return surface;
        attempted = true;
        const UprightSize upright = uprightSizeOfImage(image);
        if (upright.width == 0 || upright.height == 0)
            return nullptr;
        // Example: an upright 40000 x 1000 picture gives a reduction of 32766 / 40000 = 0.81915
        // and a 32766 x 819 surface.
        reduction = std::min(1.0, double(kLargestSurfaceSide) / std::max(upright.width, upright.height));
        // At least one pixel per side, so a very thin picture reduced hard still gets a surface.
        const int width = std::max(1, int(std::lround(upright.width * reduction)));
        const int height = std::max(1, int(std::lround(upright.height * reduction)));
        cairo_surface_t* made = onPagesOfItsOwn ? surfaceOnPagesOfItsOwn(width, height)
                                                : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (!made || cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
            if (made)
                cairo_surface_destroy(made);
            SystemLog::error("UIKit", "Could not make a surface for an image of ", std::to_string(upright.width), " x ",
                std::to_string(upright.height), " pixels");
            return nullptr;
        }
        // cairo requires a flush before its pixel memory is written directly.
        cairo_surface_flush(made);
        const int stride = cairo_image_surface_get_stride(made);
        uint8_t* pixels = cairo_image_surface_get_data(made);
        // drawImageUpright orients and premultiplies; cairo wants native-endian 0xAARRGGBB words.
        if (!drawImageUpright(image, pixels, uint64_t(stride), uint32_t(width), uint32_t(height))) {
            cairo_surface_destroy(made);
            return nullptr;
        }
        // The bytes arrive as R, G, B, A and are repacked in place; for R 0x10, G 0x20, B 0x30, A
        // 0xFF the word is 0xFF102030, stored in the machine's own byte order by memcpy.
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pixels + uint64_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = row + x * 4;
                const uint32_t word
                    = uint32_t(pixel[3]) << 24 | uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
                std::memcpy(pixel, &word, 4);
            }
        }
        // Tells cairo that the memory was written behind its back, so it drops any cached copy.
        cairo_surface_mark_dirty(made);
        surface = made;
        return surface;
    }

    // The surface's pixels as an upright picture (the surface's premultiplied words back in RGBA
    // order), made once.
    const std::shared_ptr<Image>& pictureOfSurface(double scale)
    {
        std::lock_guard lock(mutex);
        // Without a surface the empty picture member is returned, so the caller gets a reference
        // to a null pointer.
        if (picture || !surface)
            return picture;
        cairo_surface_flush(surface);
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const uint8_t* pixels = cairo_image_surface_get_data(surface);
        // Reverses the packing done in surfaceFor: word 0xFF102030 becomes bytes 0x10, 0x20, 0x30,
        // 0xFF, still premultiplied.
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        uint8_t* out = rgba.data();
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = pixels + uint64_t(y) * stride;
            for (int x = 0; x < width; ++x, out += 4) {
                uint32_t word;
                std::memcpy(&word, row + x * 4, 4);
                out[0] = uint8_t(word >> 16);
                out[1] = uint8_t(word >> 8);
                out[2] = uint8_t(word);
                out[3] = uint8_t(word >> 24);
            }
        }
        // An opaque source is tagged NoneSkipLast so that its alpha byte is ignored; the picture
        // is already upright.
        picture = Image::imageWithPixels(uint32_t(width), uint32_t(height), std::move(rgba),
                                         opaque ? ImageAlphaInfo::NoneSkipLast : ImageAlphaInfo::PremultipliedLast,
                                         ImageOrientation::Up, scale);
        return picture;
    }
};

std::shared_ptr<UIImage> UIImage::imageWithCGImage_scale_orientation(
    const std::shared_ptr<Image>& image, CGFloat scale, ImageOrientation orientation)
{
    // A null or empty picture gives no image.
    if (!image || image->pixelWidth() == 0 || image->pixelHeight() == 0)
        return nullptr;
    std::shared_ptr<UIImage> made(new UIImage);
    made->m_image = image;
    // Each new image gets its own backing; only copies made by copy() share it.
    made->m_backing = std::make_shared<Backing>();
    made->m_scale = validScale(scale);
    made->m_orientation = orientation;
    return made;
}

std::shared_ptr<UIImage> UIImage::imageForDrawingWithCGImage_scale_orientation(
    const std::shared_ptr<Image>& image, CGFloat scale, ImageOrientation orientation)
{
    auto made = imageWithCGImage_scale_orientation(image, scale, orientation);
    if (!made)
        return nullptr;
    // The oriented picture supplies both the upright size and the pixels of the surface.
    const auto oriented = Image::imageWithImage_orientation_scale(*image, orientation, made->m_scale);
    const UprightSize upright = uprightSizeOfImage(*oriented);
    // A picture beyond cairo's limit is drawn reduced, so it keeps its own pixels as well.
    if (std::max(upright.width, upright.height) > kLargestSurfaceSide) {
        made->prepareForDrawing();
        return made;
    }
    // The surface goes on pages of its own; if it cannot be made, the whole image fails rather
    // than being returned without pixels.
    if (!made->m_backing->surfaceFor(*oriented, true))
        return nullptr;
    made->m_backing->opaque = image->alphaInfo() == ImageAlphaInfo::NoneSkipLast;
    // From here on, a null m_image marks a drawing-only image, whose surface is already upright,
    // hence orientation Up; CGImage rebuilds a picture on demand.
    made->m_image.reset();
    made->m_orientation = ImageOrientation::Up;
    return made;
}

const std::shared_ptr<Image>& UIImage::CGImage() const
{
    // Returns a reference to either the stored picture or the backing's picture, both held for as
    // long as this image or its backing lives.
    return m_image ? m_image : m_backing->pictureOfSurface(m_scale);
}

std::shared_ptr<UIImage> UIImage::imageWithCGImage(const std::shared_ptr<Image>& image)
{
    if (!image)
        return nullptr;
    // Takes the scale and orientation that the picture carries.
    return imageWithCGImage_scale_orientation(image, image->scale(), image->orientation());
}

std::shared_ptr<UIImage> UIImage::imageWithData_scale(std::span<const uint8_t> data, CGFloat scale)
{
    const auto image = ImageDecoder::imageWithData(data);
    if (!image)
        return nullptr;
    // Uses the caller's scale, with the orientation read from the data.
    return imageWithCGImage_scale_orientation(image, scale, image->orientation());
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path)
{
    const auto image = ImageDecoder::imageWithContentsOfFile(path);
    if (!image)
        return nullptr;
    return imageWithCGImage_scale_orientation(image, scaleFromFileName(path), image->orientation());
}

namespace {

struct NamedImageCache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<UIImage>> images;
};

NamedImageCache& namedImageCache()
{
    // Allocated once and never destroyed, so it stays usable while static objects are torn down at
    // exit.
    static NamedImageCache* cache = new NamedImageCache;
    return *cache;
}

} // namespace

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name)
{
    // Refused names return null and are never cached.
    if (!isSafeResourceName(name))
        return nullptr;
    NamedImageCache& cache = namedImageCache();
    {
        std::lock_guard lock(cache.mutex);
        // Keyed by the name exactly as given; a hit returns the same shared image each time.
        if (const auto found = cache.images.find(name); found != cache.images.end())
            return found->second;
    }

    std::string base = name;
    std::vector<std::string> types { "png", "jpg", "jpeg" };
    const size_t slash = name.rfind('/');
    // A dot counts as an extension only after the last slash: "icons/close.png" tries just png
    // under "icons/close", while "v1.2/close" tries png, jpg and jpeg.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        base = name.substr(0, dot);
        types = { name.substr(dot + 1) };
    }
    // The screen's own scale first, then the larger ones (reduced cleanly), then the smaller.
    const int screenScale = std::clamp(int(std::lround(UIScreen::mainScreen().scale())), 1, 3);
    std::vector<int> scales { screenScale };
    for (int s : { 3, 2, 1 }) {
        if (s != screenScale)
            scales.push_back(s);
    }
    // Order examples: screen scale 2 gives 2, 3, 1; scale 1 gives 1, 2, 3; scale 3 gives 3, 2, 1.
    std::sort(scales.begin() + 1, scales.end(), [&](int a, int b) {
        const bool aLarger = a > screenScale, bLarger = b > screenScale;
        if (aLarger != bLarger)
            return aLarger;
        return aLarger ? a < b : a > b;
    });

    std::shared_ptr<UIImage> image;
    for (int scale : scales) {
        const std::string scaled = scale == 1 ? base : base + "@" + std::to_string(scale) + "x";
        // At each scale the "~ipad" variant is tried before the plain name, and for each name
        // every type in turn.
        for (const std::string& candidate : { scaled + "~ipad", scaled }) {
            for (const std::string& type : types) {
                const auto path = NSBundle::mainBundle().pathForResource(candidate, type);
                if (!path)
                    continue;
                const auto decoded = ImageDecoder::imageWithContentsOfFile(*path);
                // A file that fails to decode yields null and the search goes on; the image takes
                // the scale of the file found, not the screen's.
                image = imageWithCGImage_scale_orientation(
                    decoded, scale, decoded ? decoded->orientation() : ImageOrientation::Up);
                if (image)
                    break;
            }
            if (image)
                break;
        }
        if (image)
            break;
    }
    if (!image)
        return nullptr;
    std::lock_guard lock(cache.mutex);
    // If another thread stored the same name in the meantime, the entry stored first is kept and
    // both callers get it.
    return cache.images.try_emplace(name, image).first->second;
}

void UIImage::clearNamedImageCache()
{
    NamedImageCache& cache = namedImageCache();
    // The images are swapped out under the lock; the lock is declared later and so released first,
    // which means they are destroyed outside it.
    std::map<std::string, std::shared_ptr<UIImage>> images;
    std::lock_guard lock(cache.mutex);
    images.swap(cache.images);
}

CGSize UIImage::size() const
{
    // A drawing-only image is sized by its surface, which is full size because only pictures
    // within the limit become drawing-only; a 200 x 100 surface at scale 2 is 100 x 50 points.
    if (!m_image) {
        cairo_surface_t* surface = m_backing->surface;
        return { cairo_image_surface_get_width(surface) / m_scale, cairo_image_surface_get_height(surface) / m_scale };
    }
    // Sized from the upright size of the picture with orientation and scale applied, in points.
    const UprightSize upright
        = uprightSizeOfImage(*Image::imageWithImage_orientation_scale(*m_image, m_orientation, m_scale));
    return { upright.width / m_scale, upright.height / m_scale };
}

std::shared_ptr<UIImage> UIImage::copy() const
{
    // The backing is shared, so every variant draws from one surface made at most once.
    std::shared_ptr<UIImage> made(new UIImage);
    made->m_image = m_image;
    made->m_backing = m_backing;
    made->m_scale = m_scale;
    made->m_orientation = m_orientation;
    made->m_renderingMode = m_renderingMode;
    made->m_tintColor = m_tintColor;
    made->m_resizable = m_resizable;
    made->m_capInsets = m_capInsets;
    made->m_resizingMode = m_resizingMode;
    return made;
}

std::shared_ptr<UIImage> UIImage::imageWithRenderingMode(UIImageRenderingMode mode) const
{
    auto made = copy();
    made->m_renderingMode = mode;
    return made;
}

std::shared_ptr<UIImage> UIImage::imageWithTintColor(std::shared_ptr<UIColor> color) const
{
    auto made = copy();
    // Tinting also forces template rendering, since the colour is used only in that mode.
    made->m_renderingMode = UIImageRenderingMode::AlwaysTemplate;
    made->m_tintColor = std::move(color);
    return made;
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets_resizingMode(
    UIEdgeInsets insets, UIImageResizingMode mode) const
{
    const CGSize points = size();
    // Each inset is clamped to the side, with NaN becoming 0, and the second is cut so that the
    // two fit: width 10 with left 8 and right 6 gives right 2.
    auto clampPair = [](CGFloat& first, CGFloat& second, CGFloat side) {
        first = std::isfinite(first) ? std::clamp(first, CGFloat(0), side) : 0;
        second = std::isfinite(second) ? std::clamp(second, CGFloat(0), side) : 0;
        if (first + second > side)
            second = side - first;
    };
    clampPair(insets.left, insets.right, points.width);
    clampPair(insets.top, insets.bottom, points.height);
    auto made = copy();
    made->m_resizable = true;
    made->m_capInsets = insets;
    made->m_resizingMode = mode;
    return made;
}

std::shared_ptr<UIImage> UIImage::stretchableImageWithLeftCapWidth_topCapHeight(
    int64_t leftCapWidth, int64_t topCapHeight) const
{
    const CGSize points = size();
    UIEdgeInsets insets;
    if (leftCapWidth > 0) {
        insets.left = CGFloat(leftCapWidth);
        // The opposite cap takes the rest of the width but one point, leaving a one-point middle:
        // width 30 with left 10 gives right 19; a cap of 0 or less leaves that axis without
        // insets.
        insets.right = std::max(CGFloat(0), points.width - insets.left - 1);
    }
    if (topCapHeight > 0) {
        insets.top = CGFloat(topCapHeight);
        insets.bottom = std::max(CGFloat(0), points.height - insets.top - 1);
    }
    return resizableImageWithCapInsets_resizingMode(insets, UIImageResizingMode::Stretch);
}

void UIImage::prepareForDrawing() const
{
    if (m_image)
        m_backing->surfaceFor(*Image::imageWithImage_orientation_scale(*m_image, m_orientation, m_scale));
}

void UIImage::drawInRect_tintColor_alpha(cairo_t* cr, CGRect rect, const UIColor* tintColor, CGFloat alpha) const
{
    // Nothing is drawn for a null or failed context, a non-finite or empty rectangle, or an alpha
    // that is not above zero, NaN included.
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS || !isFiniteRect(rect) || rect.width() <= 0
        || rect.height() <= 0 || !(alpha > 0))
        return;
    // An image that still has its picture makes its surface now if needed; a drawing-only one
    // already has it.
    cairo_surface_t* surface = m_image
        ? m_backing->surfaceFor(*Image::imageWithImage_orientation_scale(*m_image, m_orientation, m_scale))
        : m_backing->surface;
    if (!surface)
        return;
    rect = { { rect.minX(), rect.minY() }, { rect.width(), rect.height() } };
    const CGSize points = size();
    const double surfaceWidth = cairo_image_surface_get_width(surface);
    const double surfaceHeight = cairo_image_surface_get_height(surface);
    // Surface pixels per point.
    const double pixelsPerPointX = surfaceWidth / points.width, pixelsPerPointY = surfaceHeight / points.height;

    // A template is drawn as its alpha filled with a colour; with no colour at all, as its pixels.
    const UIColor* fill = m_tintColor ? m_tintColor.get() : tintColor;
    if (m_renderingMode != UIImageRenderingMode::AlwaysTemplate)
        fill = nullptr;

    // One cell: the source rectangle (surface pixels) drawn into the destination (points).
    auto drawCell = [&](double sx0, double sy0, double sx1, double sy1, double dx0, double dy0, double dx1, double dy1,
                        bool tileX, bool tileY) {
        // Source edges are rounded to whole pixels; cells that come out empty in source or
        // destination are skipped.
        const int px0 = int(std::lround(sx0)), py0 = int(std::lround(sy0));
        const int px1 = int(std::lround(sx1)), py1 = int(std::lround(sy1));
        if (px1 <= px0 || py1 <= py0 || dx1 - dx0 <= 0 || dy1 - dy0 <= 0)
            return;
        // The whole picture is drawn from its own surface: a part of a surface drawn at a fractional
        // offset or scale is copied out whole on each draw (cairo pads the copy), so a poster
        // sliding in cost a copy of all its pixels on every frame, however little of it showed.
        const bool whole = px0 == 0 && py0 == 0 && px1 == int(surfaceWidth) && py1 == int(surfaceHeight);
        cairo_surface_t* cell = whole ? cairo_surface_reference(surface)
                                      : cairo_surface_create_for_rectangle(surface, px0, py0, px1 - px0, py1 - py0);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(cell);
        cairo_matrix_t matrix;
        // A tiled axis keeps the picture's own pixel density so that it repeats at natural size;
        // otherwise the cell is stretched, so 20 pixels into 40 points gives 0.5.
        const double scaleX = tileX ? pixelsPerPointX : (px1 - px0) / (dx1 - dx0);
        const double scaleY = tileY ? pixelsPerPointY : (py1 - py0) / (dy1 - dy0);
        cairo_matrix_init_scale(&matrix, scaleX, scaleY);
        // The pattern matrix maps user space to the surface: the point (dx0, dy0) lands on the
        // cell's first pixel, and each point further on moves scale pixels.
        cairo_matrix_translate(&matrix, -dx0, -dy0);
        cairo_pattern_set_matrix(pattern, &matrix);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        // Padding keeps the filter from fading the cell's edges or reaching into the next cell.
        cairo_pattern_set_extend(pattern, tileX || tileY ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
        cairo_save(cr);
        cairo_rectangle(cr, dx0, dy0, dx1 - dx0, dy1 - dy0);
        cairo_clip(cr);
        if (fill) {
            // With a colour, the alpha goes into the colour and the cell's alpha acts as the mask.
            fill->setSourceOn(cr, alpha);
            cairo_mask(cr, pattern);
        } else {
            cairo_set_source(cr, pattern);
            // Without a colour the picture is painted as it is, with alpha capped at 1.
            cairo_paint_with_alpha(cr, std::min<CGFloat>(alpha, 1));
        }
        cairo_restore(cr);
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(cell);
    };

    cairo_save(cr);
    // A non-resizable image is one cell, the whole surface stretched over the rectangle.
    if (!m_resizable) {
        drawCell(0, 0, surfaceWidth, surfaceHeight, rect.minX(), rect.minY(), rect.maxX(), rect.maxY(), false, false);
        cairo_restore(cr);
        return;
    }

    // Nine cells. Their edges meet inside pixels wherever the rectangle is not pixel-aligned;
    // without antialiasing each pixel belongs to exactly one cell, so no seam shows.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    auto edges = [](CGFloat first, CGFloat second, CGFloat side, CGFloat origin, CGFloat length, double pixelsPerPoint,
                     double sourceEdges[4], double destinationEdges[4]) {
        sourceEdges[0] = 0;
        sourceEdges[1] = first * pixelsPerPoint;
        // Source edges are in surface pixels, the caps' point sizes times pixels per point.
        sourceEdges[2] = (side - second) * pixelsPerPoint;
        sourceEdges[3] = side * pixelsPerPoint;
        // Caps shrink together when the rectangle is smaller than both.
        const CGFloat shrink = first + second > length ? length / (first + second) : 1;
        destinationEdges[0] = origin;
        destinationEdges[1] = origin + first * shrink;
        destinationEdges[2] = origin + length - second * shrink;
        destinationEdges[3] = origin + length;
    };
    double sx[4], dx[4], sy[4], dy[4];
    edges(m_capInsets.left, m_capInsets.right, points.width, rect.minX(), rect.width(), pixelsPerPointX, sx, dx);
    edges(m_capInsets.top, m_capInsets.bottom, points.height, rect.minY(), rect.height(), pixelsPerPointY, sy, dy);
    const bool tiles = m_resizingMode == UIImageResizingMode::Tile;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            drawCell(sx[column], sy[row], sx[column + 1], sy[row + 1], dx[column], dy[row], dx[column + 1], dy[row + 1],
                tiles && column == 1, tiles && row == 1);
    }
    cairo_restore(cr);
}

} // namespace platform
