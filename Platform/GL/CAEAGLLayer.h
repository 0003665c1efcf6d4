#pragma once

#include "GLES.h"
#include "GLTexture2D.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

class EAGLContext;

// The retained layer of the GL canvas: its colour storage is an RGBA8 texture that keeps its
// pixels from one frame to the next, so a frame may redraw only part of it. The canvas attaches
// the texture to its own framebuffer and draws; presenting hands the current pixels on: a
// desktop host samples the texture when it composites the window, headless code and tests read
// it back. The layer is opaque: whatever the alpha channel holds is not part of the picture.
//
// The texture follows GL's orientation (row 0 is the bottom of the picture), made with nearest
// filtering and clamped edges. It belongs to the context current when the storage was allocated
// and is deleted in that context. Main thread only, with that context current.
class CAEAGLLayer {
public:
    static std::shared_ptr<CAEAGLLayer> layer();
    CAEAGLLayer(const CAEAGLLayer&) = delete;
    CAEAGLLayer& operator=(const CAEAGLLayer&) = delete;

    // The drawable properties the canvas asks for; the only ones this layer has.
    static constexpr bool retainedBacking = true;
    static constexpr GLenum colorFormat = GL_RGBA; // 8 bits a channel

    // (Re)allocates the colour storage at the given size in pixels; its old pixels are gone.
    // False (logged) for a size GL cannot hold; the old storage then stays. The texture is kept
    // while the size fits into it, the picture in its bottom left (GL's origin, where a viewport
    // of the picture's size draws); else the spare storage is taken when it fits, or a texture
    // of `roomFor` the size is made.
    bool allocateStorage(int32_t pixelsWide, int32_t pixelsHigh);
    // The size a texture for a picture of the given size is made at: room for either side to
    // become the longer (a square of the longer side, within GL's limit), so that a window
    // dragged to another size, or turned, makes no new texture at every step: each one is the
    // driver's fill of all its pixels and, in fresh memory, a page fault for every 4 KiB.
    static std::pair<int32_t, int32_t> roomFor(int32_t pixelsWide, int32_t pixelsHigh);
    // A second texture, which the next allocation takes when the storage has been taken: the
    // canvas keeps its last frame through a resize and gives it back afterwards. `makeSpare`
    // makes one of `roomFor` the picture's size when there is none that large; `keepSpare` keeps
    // a texture given back (of the size given), or lets go of it when it would not hold the
    // picture turned. The spare belongs to the current context, as the storage does.
    void makeSpare();
    void keepSpare(GLTexture2D texture, int32_t textureWide, int32_t textureHigh);
    bool hasSpare() const { return bool(m_spare); }
    GLuint colorTexture() const { return m_texture.name(); }
    // Hands the colour storage, with the pixels it holds, to the caller; the layer has none until
    // the next allocation.
    GLTexture2D takeStorage();
    const GLTexture2D& colorStorage() const { return m_texture; }
    // The picture's size, and the size of the texture that holds it (at least as large).
    int32_t pixelsWide() const { return m_width; }
    int32_t pixelsHigh() const { return m_height; }
    int32_t textureWide() const { return m_textureWidth; }
    int32_t textureHigh() const { return m_textureHeight; }

    // Makes what was drawn the layer's content: counts the frame and tells the present handler.
    // False without storage. The whole layer counts as changed.
    bool presentRenderbuffer();
    // The same, for a frame that changed only the given box (layer pixels, row 0 at the bottom as
    // GL has it), so that a host redraws no more of its window than that.
    struct PixelBox {
        int32_t x = 0, y = 0, width = 0, height = 0;
        bool isEmpty() const { return width <= 0 || height <= 0; }
        bool operator==(const PixelBox&) const = default;
    };
    bool presentRenderbufferChanging(PixelBox changed);
    // One opaque colour, 8 bits a channel.
    struct SolidColor {
        uint8_t red = 0, green = 0, blue = 0;
        bool operator==(const SolidColor&) const = default;
    };
    // The same as presentRenderbuffer, for a frame that is one opaque colour throughout (GL's
    // clear colour, each channel in [0, 1]), as the canvas's is with no photo. The texture need
    // not hold it (the canvas does not draw such a frame into its storage): whoever shows or reads
    // the layer takes the colour, a host without sampling the texture, readPixels as the colour.
    // The texture's pixels are the drawer's again from its next present of another kind.
    bool presentRenderbufferFilledWith(float red, float green, float blue);
    // The colour of the last present when it was such a frame; none after any other present or
    // a new allocation.
    std::optional<SolidColor> solidColor() const { return m_solidColor; }
    // The bounding box of what the presents since the last call changed (empty when none did),
    // clipped to the storage; the next call starts afresh. The window host takes it at each frame.
    PixelBox takeChangedBox();
    uint64_t presentedFrameCount() const { return m_presentedFrameCount; }
    // Called after every present (the canvas asks its window for a frame there, so the window shows it).
    void setPresentHandler(std::function<void()> handler) { m_presentHandler = std::move(handler); }

    // Whether a host shows this layer and has not yet put its last present into the window.
    bool isLastPresentBeingShown() const { return m_shownByHost && m_shownFrameCount < m_presentedFrameCount; }
    // Runs `task` once the last present is in the window: at once when no host is still showing
    // it, else when the host tells so or stops showing the layer. A drawing that comes often (a
    // slider's) waits here, so that it never queues a frame behind one the driver still draws.
    void runWhenLastPresentShown(std::function<void()> task);
    // For the host that composites the layer: it shows it from now on (true), or no more (false,
    // which runs the tasks waiting); and the presented-frame count its window now shows.
    void setShownByHost(bool shown);
    void notePresentShown(uint64_t presentedFrameCount);

    // The pixels as RGBA bytes, top row first, alpha 255 (the layer is opaque); empty without
    // storage. After a present of one colour, that colour, whatever the texture holds.
    std::vector<uint8_t> readPixels() const;

private:
    CAEAGLLayer() = default;
    bool present(PixelBox changed, std::optional<SolidColor> solidColor);

    GLTexture2D m_texture;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_textureWidth = 0;
    int32_t m_textureHeight = 0;
    GLTexture2D m_spare;
    int32_t m_spareWidth = 0;
    int32_t m_spareHeight = 0;
    uint64_t m_presentedFrameCount = 0;
    PixelBox m_changedSinceTaken;
    std::optional<SolidColor> m_solidColor;
    std::function<void()> m_presentHandler;
    bool m_shownByHost = false;
    uint64_t m_shownFrameCount = 0;
    std::vector<std::function<void()>> m_whenShown;
    void runTasksWhenShown();
};

// A view whose content is a retained GL layer (the canvas). The desktop host finds the layer of
// each external-content view of a window through this interface and draws its texture at the
// view's frame.
class CAEAGLLayerHosting {
public:
    virtual ~CAEAGLLayerHosting() = default;
    virtual std::shared_ptr<CAEAGLLayer> eaglLayer() const = 0;
};

} // namespace platform
