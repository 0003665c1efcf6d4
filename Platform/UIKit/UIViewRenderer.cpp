/*
 * Paints a view tree with cairo from presentation values, so animated views appear where the
 * animation currently has them. It also converts between Image pixels and cairo surfaces.
 * paintContents starts at a view whose bounds hold the clip, and paintView paints a view's
 * background and content before handing each subview to paintSubview. paintSubview applies the
 * subview's transform, shadow and alpha, then recurses into paintView. Beforehand,
 * coversClipOpaquely and hiddenByLaterSibling skip whatever an opaque view on top would hide.
 */
#include "UIViewRenderer.h"

#include "Error.h"
#include "Image.h"
#include "ImageEncoder.h"
#include "NSFileManager.h"
#include "SystemLog.h"
#include "UIColor.h"
#include "UIScreen.h"
#include "UIView.h"
#include "UIViewAnimator.h"
#include "UIViewGeometry.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// The largest side cairo draws into.
constexpr long maximumSurfaceSide = 32766;

// Cairo's matrix takes the six values in the same order as CGAffineTransform. cairo_transform
// composes it with the current matrix, so later drawing is in the view's own coordinates.
void applyTransform(cairo_t* cr, const CGAffineTransform& t)
{
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &matrix);
}

} // namespace

// The root is drawn in its own space, so the clip is in its bounds coordinates.
void UIViewRenderer::paintContents(cairo_t* cr, UIView& view, CGRect clip, const Options& options)
{
    const bool ownVisible = CGRectIntersectsRect(view.presentationBounds(), clip);
    paintView(cr, view, CGAffineTransformIdentity, clip, ownVisible, options);
}

// spaceFromSuperview maps the superview's coordinates into the clip's space. Cairo's matrix
// changes only by the step to the superview, since the caller has already applied the rest.
void UIViewRenderer::paintSubview(cairo_t* cr, UIView& view, const CGAffineTransform& spaceFromSuperview, CGRect clip,
                                  const Options& options)
{
    if (view.isHidden())
        return;
    // A fully transparent view, like a hidden one, paints nothing, and its subtree is skipped.
    const CGFloat alpha = view.presentationAlpha();
    if (alpha <= 0)
        return;
    const CGAffineTransform toSuperview = UIViewGeometry::presentationToSuperview(view);
    const CGAffineTransform spaceFromView = CGAffineTransformConcat(toSuperview, spaceFromSuperview);
    const bool ownVisible
        = CGRectIntersectsRect(CGRectApplyAffineTransform(view.presentationBounds(), spaceFromView), clip);
    // Outside the clip, a view is skipped only when nothing of it can reach inside: either it
    // clips, or it has no subviews.
    if (!ownVisible && (view.clipsToBounds() || view.subviews().empty()))
        return;
    cairo_save(cr);
    applyTransform(cr, toSuperview);
    // Below full opacity, the view and its subtree go into one group that is painted with the
    // alpha, so overlapping parts inside it do not show through each other.
    const bool group = alpha < 1;
    // The shadow is drawn outside the group, with the view's alpha already in its opacity, and
    // follows the bounds' rounded outline.
    if (const auto& shadow = view.shadow(); shadow.opacity > 0) {
        const CGRect bounds = view.presentationBounds();
        const CGFloat corner = view.cornerRadius();
        paintSoftShadow(
            cr, [&](cairo_t* c) { addRoundedRectangle(c, bounds, corner); }, shadow.radius, shadow.opacity * alpha,
            shadow.offset);
    }
    if (group) {
        // The group's surface takes the clip's extent. What the view paints stays inside its
        // bounds unless a subview reaches out, so its bounds bound the group: a faded 30-point
        // icon no longer costs a surface the size of the whole damaged area.
        if (view.subviews().empty() || view.clipsToBounds()) {
            const CGRect bounds = view.presentationBounds();
            cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
            cairo_clip(cr);
        }
        cairo_push_group(cr);
    }
    paintView(cr, view, spaceFromView, clip, ownVisible, options);
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

// Reports whether the view, or a descendant up to depth levels down, paints every point of the
// clip opaquely. The view itself covers the clip when it is fully opaque, maps the clip inside its
// bounds without turning, and has an opaque background, square corners and no external content.
// Otherwise its subviews are tried.
bool UIViewRenderer::coversClipOpaquely(const UIView& view, const CGAffineTransform& spaceFromSuperview, CGRect clip, int depth)
{
    if (view.isHidden() || view.presentationAlpha() < 1)
        return false;
    const CGAffineTransform space = CGAffineTransformConcat(UIViewGeometry::presentationToSuperview(view), spaceFromSuperview);
    // Only an axis-aligned rectangle is known to cover a rectangle.
    if (space.b != 0 || space.c != 0)
        return false;
    const CGRect bounds = view.presentationBounds();
    if (!CGRectContainsRect(CGRectApplyAffineTransform(bounds, space), clip))
        return false;
    const bool roundedClip = view.cornerRadius() > 0;
    if (auto background = view.presentationBackgroundColor();
        background && background->alpha() >= 1 && !roundedClip && !view.hasExternalContent())
        return true;
    // Rounded corners cut what a descendant paints near them.
    if (depth <= 0 || (roundedClip && view.clipsToBounds()))
        return false;
    const auto& subviews = view.subviews();
    // Top-most subviews are tried first.
    for (size_t i = subviews.size(); i-- > 0;)
        if (coversClipOpaquely(*subviews[i], space, clip, depth - 1))
            return true;
    return false;
}

void UIViewRenderer::paintView(cairo_t* cr, UIView& view, const CGAffineTransform& spaceFromView, CGRect clip,
                               bool ownVisible, const Options& options)
{
    const CGRect bounds = view.presentationBounds();
    // A damaged area under an opaque sheet (Help over the editor) is painted from that sheet up:
    // the views it hides cost nothing, and a faded icon under it no pass of its own. A few levels
    // down are looked at, as a sheet's opaque background sits in a clear container.
    constexpr int kCoverSearchDepth = 4;
    // Subviews are tried from the top-most down. The first that covers the clip becomes the first
    // one painted, and this view's own background and content are skipped along with everything
    // before it.
    size_t firstSubview = 0;
    const auto& subviews = view.subviews();
    for (size_t i = subviews.size(); i-- > 0;) {
        if (coversClipOpaquely(*subviews[i], spaceFromView, clip, kCoverSearchDepth)) {
            firstSubview = i;
            ownVisible = false;
            break;
        }
    }
    // Background and content are clipped to the rounded bounds.
    if (ownVisible) {
        cairo_save(cr);
        addRoundedRectangle(cr, bounds, view.cornerRadius());
        cairo_clip(cr);
        if (auto background = view.presentationBackgroundColor(); background && background->alpha() > 0) {
            background->setSourceOn(cr);
            cairo_paint(cr);
        }
        if (view.hasExternalContent()) {
            // With externalContentByHost the area is cleared to transparent instead of drawn.
            // Otherwise the provider's image, if it gives one, is drawn stretched to the bounds.
            if (options.externalContentByHost) {
                cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                cairo_paint(cr);
            } else if (auto image = view.externalContentProvider()()) {
                drawImage(cr, *image, bounds);
            }
        } else {
            // The clip is mapped back into this view's coordinates and cut to its bounds, so
            // drawRect is asked for only the damaged part. With no overlap, drawRect is not
            // called, and its own state changes stay inside the save and restore.
            const CGRect local = CGRectIntersection(
                bounds, CGRectApplyAffineTransform(clip, CGAffineTransformInvert(spaceFromView)));
            if (!CGRectIsNull(local)) {
                cairo_save(cr);
                view.drawRect(cr, local);
                cairo_restore(cr);
            }
        }
        cairo_restore(cr);
    }
    if (!view.subviews().empty()) {
        cairo_save(cr);
        // A clipping view cuts its subviews to the same rounded outline as its own content.
        if (view.clipsToBounds()) {
            addRoundedRectangle(cr, bounds, view.cornerRadius());
            cairo_clip(cr);
        }
        // By index, holding each subview: a drawRect that changes the tree must not pull the
        // list out from under the loop.
        for (size_t i = firstSubview; i < view.subviews().size(); ++i) {
            const auto subview = view.subviews()[i];
            // A subview is skipped when a later sibling hides it completely.
            if (!hiddenByLaterSibling(view, i))
                paintSubview(cr, *subview, spaceFromView, clip, options);
        }
        cairo_restore(cr);
    }
    double opacity = 0;
    // A transition snapshot from the animator, if there is one, goes over the view and its
    // subviews at the animator's opacity.
    if (auto snapshot = UIViewAnimator::shared().transitionSnapshot(view, opacity))
        drawImage(cr, *snapshot, bounds, opacity);
}

// True when a later sibling is certain to hide the view. The view's drawing must stay inside its
// frame: it clips or has no subviews, and it has no shadow. The cover must be visible, paint every
// pixel opaquely, have full alpha, square corners and no transform, and contain the view's frame.
bool UIViewRenderer::hiddenByLaterSibling(const UIView& parent, size_t index)
{
    const auto& subviews = parent.subviews();
    const UIView& view = *subviews[index];
    // Only a view whose drawing stays inside its frame can be known to lie under another.
    if (!view.clipsToBounds() && !view.subviews().empty())
        return false;
    if (view.shadow().opacity > 0)
        return false;
    const CGRect frame = view.presentationFrame();
    for (size_t later = index + 1; later < subviews.size(); ++later) {
        const UIView& cover = *subviews[later];
        if (cover.isHidden() || !cover.drawsEveryPixelOpaque() || cover.presentationAlpha() < 1 || cover.cornerRadius() > 0
            || !(cover.presentationTransform() == CGAffineTransformIdentity))
            continue;
        if (CGRectContainsRect(cover.presentationFrame(), frame))
            return true;
    }
    return false;
}

void UIViewRenderer::addRoundedRectangle(cairo_t* cr, CGRect rect, CGFloat radius)
{
    // The radius is capped at half the shorter side, so 30 on a 100 by 40 rectangle becomes 20, a
    // capsule. A zero, negative or NaN radius gives a plain rectangle.
    const CGFloat r = std::min({ radius, rect.width() / 2, rect.height() / 2 });
    if (!(r > 0)) {
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        return;
    }
    constexpr double quarter = M_PI / 2;
    // Quarter arcs run clockwise in cairo's y-down space, from the top-right corner round to the
    // top-left, and cairo joins them with straight edges.
    cairo_new_sub_path(cr);
    cairo_arc(cr, rect.maxX() - r, rect.minY() + r, r, -quarter, 0);
    cairo_arc(cr, rect.maxX() - r, rect.maxY() - r, r, 0, quarter);
    cairo_arc(cr, rect.minX() + r, rect.maxY() - r, r, quarter, 2 * quarter);
    cairo_arc(cr, rect.minX() + r, rect.minY() + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

void UIViewRenderer::paintSoftShadow(cairo_t* cr, const std::function<void(cairo_t*)>& addPath, CGFloat radius,
                                     CGFloat opacity, CGSize offset)
{
    if (!(opacity > 0) || !addPath)
        return;
    // Cairo has no blur: rings of falling width, each faint, build a shadow whose darkness falls
    // off with the distance from the outline. Strokes of one group overlap without summing their
    // alpha, so each ring is its own paint.
    constexpr int rings = 8;
    // Each of the 8 rings paints at alpha `each`, so where all of them overlap near the outline
    // they add up to the full opacity: 1 - (1 - each)^8 = opacity. For opacity 0.5, each is about
    // 0.083.
    const double each = 1 - std::pow(1 - std::min<CGFloat>(opacity, 1), 1.0 / rings);
    cairo_save(cr);
    cairo_translate(cr, offset.width, offset.height);
    cairo_new_path(cr);
    addPath(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgba(cr, 0, 0, 0, each);
    // The widest ring comes first. Ring k strokes at width 2·radius·k/8 and reaches radius·k/8
    // beyond the outline, so a point farther out lies under fewer rings and gets lighter. A radius
    // of zero or less skips the rings and leaves only the fill.
    for (int ring = rings; ring >= 1 && radius > 0; --ring) {
        cairo_set_line_width(cr, 2 * radius * ring / rings);
        cairo_stroke_preserve(cr);
    }
    // The shape itself is filled at the full opacity, and cairo_fill also clears the path the
    // strokes kept.
    cairo_set_source_rgba(cr, 0, 0, 0, opacity);
    cairo_fill(cr);
    cairo_restore(cr);
}

void UIViewRenderer::renderInContext(cairo_t* cr, UIView& view)
{
    // A null or failed context draws nothing.
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return;
    const CGRect bounds = view.presentationBounds();
    cairo_save(cr);
    // The bounds' origin moves to the context's origin. The clip's extents, read after the move,
    // are in the view's bounds coordinates and become the damaged area.
    cairo_translate(cr, -bounds.origin.x, -bounds.origin.y);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    paintContents(cr, view, CGRectMake(x1, y1, x2 - x1, y2 - y1), Options {});
    cairo_restore(cr);
}

std::shared_ptr<Image> UIViewRenderer::renderToImage(UIView& view, double scale)
{
    // A non-positive or non-finite scale falls back to the main screen's scale.
    if (!(scale > 0) || !std::isfinite(scale))
        scale = UIScreen::mainScreen().scale();
    const CGRect bounds = view.bounds();
    // Pixel sizes are the rounded scaled bounds: 320 by 480 points at scale 2 become 640 by 960
    // pixels, which is 2,457,600 bytes below.
    const long width = std::lround(bounds.size.width * scale);
    const long height = std::lround(bounds.size.height * scale);
    // Empty views, and views whose sides pass cairo's limit, give no image.
    if (width <= 0 || height <= 0 || width > maximumSurfaceSide || height > maximumSurfaceSide) {
        SystemLog::error("UIKit", "cannot render a view of ", std::to_string(width), " x ", std::to_string(height),
                         " pixels");
        return nullptr;
    }
    // Drawn straight into the image's pixels, then put in its byte order where they lie: one
    // buffer, not a surface and its copy.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, int(width),
                                                                   int(height), int(width) * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        SystemLog::error("UIKit", "cannot make a surface to render a view into");
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    // Drawing happens in points, and cairo scales it to pixels.
    cairo_scale(cr, scale, scale);
    renderInContext(cr, view);
    cairo_destroy(cr);
    // The surface is finished and destroyed before its buffer is read. All drawing has then
    // reached the pixels, and nothing else refers to the vector when it moves into the image.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    // Each pixel is a native-endian 32-bit ARGB word. Reading it whole and writing its bytes back
    // as red, green, blue, alpha gives the premultiplied RGBA order the image is made with,
    // whatever the machine's byte order.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        uint32_t pixel;
        std::memcpy(&pixel, pixels.data() + i, 4);
        pixels[i] = uint8_t(pixel >> 16);
        pixels[i + 1] = uint8_t(pixel >> 8);
        pixels[i + 2] = uint8_t(pixel);
        pixels[i + 3] = uint8_t(pixel >> 24);
    }
    return Image::imageWithPixels(uint32_t(width), uint32_t(height), std::move(pixels), ImageAlphaInfo::PremultipliedLast,
                                  ImageOrientation::Up, scale);
}

bool UIViewRenderer::renderToPNG(UIView& view, const std::string& path, double scale)
{
    auto image = renderToImage(view, scale);
    if (!image)
        return false;
    Error error;
    auto png = ImageEncoder::PNGRepresentation(image->pixels().data(), image->pixelWidth(), image->pixelHeight(),
                                               size_t(image->bytesPerRow()), EncoderPixelLayout::RGBAPremultipliedLast,
                                               6, &error);
    // Encoding and writing share one Error, whose description is logged for either failure.
    if (!png || !NSFileManager::defaultManager().writeDataAtomically(*png, path, &error)) {
        SystemLog::error("UIKit", "cannot write the rendered view: ", error.description);
        return false;
    }
    return true;
}

std::shared_ptr<Image> UIViewRenderer::imageFromSurface(cairo_surface_t* surface, double scale)
{
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // Flushed so that pending drawing is in the data before it is read.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || width <= 0 || height <= 0)
        return nullptr;
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        // Rows are addressed by cairo's stride, which may exceed four bytes per pixel; the output
        // rows are packed.
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        uint8_t* out = rgba.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = row[x];
            out[0] = uint8_t(pixel >> 16);
            out[1] = uint8_t(pixel >> 8);
            out[2] = uint8_t(pixel);
            out[3] = uint8_t(pixel >> 24);
            out += 4;
        }
    }
    return Image::imageWithPixels(uint32_t(width), uint32_t(height), std::move(rgba), ImageAlphaInfo::PremultipliedLast,
                                  ImageOrientation::Up, scale);
}

cairo_surface_t* UIViewRenderer::surfaceFromImage(const Image& image)
{
    const uint32_t width = image.pixelWidth(), height = image.pixelHeight();
    // An empty image, or one wider or taller than cairo's limit, gives no surface. The caller owns
    // any surface returned and must destroy it.
    if (width == 0 || height == 0 || width > maximumSurfaceSide || height > maximumSurfaceSide)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const ImageAlphaInfo alphaInfo = image.alphaInfo();
    for (uint32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = image.pixel(x, y);
            // Image bytes are red, green, blue, alpha. Cairo wants premultiplied alpha in a
            // native-endian ARGB word.
            uint32_t r = p[0], g = p[1], b = p[2], a = p[3];
            // A skipped alpha byte is ignored, and the pixel is made opaque.
            if (alphaInfo == ImageAlphaInfo::NoneSkipLast) {
                a = 255;
            } else if (alphaInfo == ImageAlphaInfo::Last) {
                // Straight alpha is premultiplied with rounding, so red 200 at alpha 128 gives
                // (25600 + 127) / 255 = 100. Any other alpha layout is copied as already
                // premultiplied.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // Cairo is told that its pixels were written directly, after the flush above.
    cairo_surface_mark_dirty(surface);
    return surface;
}

void UIViewRenderer::drawImage(cairo_t* cr, const Image& image, CGRect rect, double opacity)
{
    // Empty or null target rectangles draw nothing.
    if (rect.isEmpty() || CGRectIsNull(rect))
        return;
    cairo_surface_t* surface = surfaceFromImage(image);
    if (!surface)
        return;
    cairo_save(cr);
    cairo_translate(cr, rect.minX(), rect.minY());
    // The image's pixels map onto the rectangle: a 60-pixel image in a 30-point rectangle is
    // scaled by 0.5.
    cairo_scale(cr, rect.width() / image.pixelWidth(), rect.height() / image.pixelHeight());
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Padding repeats the edge pixels, so filtering at the border does not blend in transparency.
    // The clip keeps the padding outside the image's area.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, image.pixelWidth(), image.pixelHeight());
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

} // namespace platform
