#pragma once

#include "CGGeometry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Image;
class UIView;

// Paints view trees with cairo: each view's presentation geometry, background colour, content
// (drawRect or external content) and subviews back to front, with group opacity for alpha,
// clipping for clipsToBounds, and nothing for hidden views. Only views whose area meets the clip
// are visited, so a window redraws a damaged rectangle at the cost of the views under it.
// Main thread only.
class UIViewRenderer {
public:
    struct Options {
        // Leave external content transparent (a host composites it) instead of drawing it.
        bool externalContentByHost = false;
    };

    // Paints the view's content and subtree into `cr`, whose user space is the view's bounds
    // coordinates; `clip` is the area to paint in those coordinates.
    static void paintContents(cairo_t* cr, UIView& view, CGRect clip, const Options& options);

    static void renderInContext(cairo_t* cr, UIView& view);
    static std::shared_ptr<Image> renderToImage(UIView& view, double scale);
    static bool renderToPNG(UIView& view, const std::string& path, double scale);

    // The pixels of an ARGB32 surface as premultiplied RGBA at a scale; null when it failed.
    static std::shared_ptr<Image> imageFromSurface(cairo_surface_t* surface, double scale);
    // An ARGB32 surface holding the image's pixels (premultiplied), or null for an empty image.
    static cairo_surface_t* surfaceFromImage(const Image& image);
    // Draws the image scaled to fill the rectangle (points in the current user space).
    static void drawImage(cairo_t* cr, const Image& image, CGRect rect, double opacity = 1);

    // Adds a closed rectangle with corners of the radius (limited to half the shorter side) as a
    // new sub-path; a radius of 0 gives a plain rectangle.
    static void addRoundedRectangle(cairo_t* cr, CGRect rect, CGFloat radius);
    // A soft black shadow of the outline that `addPath` adds, moved by `offset` and fading out
    // over `radius` points beyond it; the outline's inside is filled at `opacity`.
    static void paintSoftShadow(cairo_t* cr, const std::function<void(cairo_t*)>& addPath, CGFloat radius,
                                CGFloat opacity, CGSize offset);

private:
    static void paintSubview(cairo_t* cr, UIView& view, const CGAffineTransform& spaceFromSuperview, CGRect clip,
                             const Options& options);
    static void paintView(cairo_t* cr, UIView& view, const CGAffineTransform& spaceFromView, CGRect clip,
                          bool ownVisible, const Options& options);
    // Whether the view (or one of its descendants, `depth` levels down) paints every pixel of the
    // clip opaque, so that nothing under it there can show.
    static bool coversClipOpaquely(const UIView& view, const CGAffineTransform& spaceFromSuperview, CGRect clip, int depth);
    // Whether the subview at the index lies wholly under a later sibling that draws every pixel
    // of its bounds opaque, so that drawing it would change nothing.
    static bool hiddenByLaterSibling(const UIView& parent, size_t index);
};

} // namespace platform
