#pragma once

#include "CAEAGLLayer.h"
#include "CGGeometry.h"
#include "GLObjectName.h"
#include "GLTexture2D.h"
#include "GLKitForward.h"

#include <memory>
#include <optional>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Image;

// Draws one frame of the desktop window with the GL kit: the views' GL content (the canvas's
// retained layer) at their frames, and over it the window's cairo backing, kept in a texture into
// which only the damaged rectangles are uploaded. The backing is transparent where GL content
// shows. Made with the window's context current; its GL objects belong to that context. Main
// thread only.
class WindowCompositor {
public:
    // A texture drawn at a rectangle of the drawable (pixels, origin at the top left).
    struct Layer {
        const GLTexture2D* texture = nullptr;
        int32_t pixelsWide = 0;
        int32_t pixelsHigh = 0;
        CGRect frame {};
        // GL's orientation (row 0 at the bottom), as the retained layer keeps it; images and
        // the backing have their top row first.
        bool bottomRowFirst = true;
        // Set when the layer shows this one colour throughout (see CAEAGLLayer::solidColor): it is
        // drawn as that colour, and the texture is not read.
        std::optional<CAEAGLLayer::SolidColor> solidColor;
        // The fraction of the texture's width and height the picture takes, from column 0 and
        // from row 0 (a retained layer kept larger than its picture).
        CGSize usedPart = CGSizeMake(1, 1);
    };

    // Null (logged) when the shaders do not build.
    static std::unique_ptr<WindowCompositor> create();
    ~WindowCompositor();
    WindowCompositor(const WindowCompositor&) = delete;
    WindowCompositor& operator=(const WindowCompositor&) = delete;

    // Brings the backing texture up to date: the rectangles (backing pixels) are uploaded, or
    // the whole surface when its size changed since the last upload (into the texture it has
    // while it fits). Returns the pixels uploaded.
    uint64_t updateBacking(cairo_surface_t* backing, const std::vector<CGRect>& damagedPixels);
    // Forgets the backing (the next update uploads it whole).
    void dropBacking();
    // Whether the backing texture is of this size (else the next update uploads the backing whole).
    bool holdsBacking(int32_t width, int32_t height) const
    {
        return m_backingTexture && width == m_backingWidth && height == m_backingHeight;
    }

    // Uploads an image into the texture (made when it has none); false when it cannot.
    bool uploadImage(const Image& image, GLTexture2D& texture);

    // Draws into the bound framebuffer of the given size: clears it to black, draws the layers
    // in order (a layer of one colour as that colour, its texture unread), then the backing at `backingFrame` (drawable pixels). With `regions` (drawable
    // pixels, whole, origin at the top left) only those are drawn, each under a scissor box, and
    // the rest of the framebuffer keeps what it held; their pixels are those of a whole frame.
    void drawFrame(int32_t drawableWidth, int32_t drawableHeight, const std::vector<Layer>& layers,
                   CGRect backingFrame, const std::vector<CGRect>* regions = nullptr);

    // Frames drawn into a framebuffer of the compositor's own instead of the window's (for a
    // window whose frames are put on screen by the host): made, or set to another size, by
    // `useOwnFramebuffer`, which answers whether its pixels are new (then nothing of an earlier
    // frame is in it). Its texture is kept while frames fit into it, a frame lying in its
    // bottom left. Without it, frames go to framebuffer 0.
    bool useOwnFramebuffer(int32_t width, int32_t height);
    // The own framebuffer's texture (0 without one), for a context of the share group to read.
    GLuint ownFramebufferTexture() const { return m_frameFramebuffer ? m_frameTexture.name() : 0; }
    // Reads a rectangle of the own framebuffer (origin at the top left) as RGBA rows, top row first.
    void readOwnFramebuffer(int32_t x, int32_t y, int32_t width, int32_t height, std::vector<uint8_t>& rgba);

private:
    WindowCompositor() = default;
    // `usedPart`: the fraction of the texture's width and height that holds the picture.
    void drawQuad(ShaderProgramPipeline& program, const GLTexture2D& texture, CGRect frame, bool bottomRowFirst,
                  int32_t drawableWidth, int32_t drawableHeight, GLenum filter, CGSize usedPart = CGSizeMake(1, 1));
    // `regionBox`: the scissor box the region is drawn under (GL's x, y, width, height), or null.
    void drawRegion(GLStateScope& state, int32_t drawableWidth, int32_t drawableHeight, const std::vector<Layer>& layers,
                    CGRect backingFrame, const GLint* regionBox);
    // A layer of one colour, as that colour over the pixels its quad would cover, within the box.
    static void fillSolidLayer(GLStateScope& state, CAEAGLLayer::SolidColor colour, CGRect frame, int32_t drawableWidth,
                               int32_t drawableHeight, const GLint* regionBox);

    std::shared_ptr<ShaderProgramPipeline> m_backingProgram;
    std::shared_ptr<ShaderProgramPipeline> m_contentProgram;
    // The backing's size, and the texture's, which keeps the largest the window had.
    GLTexture2D m_backingTexture;
    int32_t m_backingWidth = 0;
    int32_t m_backingHeight = 0;
    int32_t m_backingTextureWidth = 0;
    int32_t m_backingTextureHeight = 0;
    std::vector<uint8_t> m_uploadRows; // damaged rectangles gathered into tight rows
    GLTexture2D m_frameTexture;
    GLObjectName m_frameFramebuffer;
    int32_t m_frameWidth = 0;
    int32_t m_frameHeight = 0;
    int32_t m_frameTextureWidth = 0;
    int32_t m_frameTextureHeight = 0;
};

} // namespace platform
