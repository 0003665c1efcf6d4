#pragma once

#include "RenderingForward.h"
#include "GLES.h"
#include "GLObjectName.h"
#include "Image.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>

// A framebuffer with an RGBA8 colour renderbuffer and an optional depth renderbuffer, for
// rendering at a chosen size and reading the pixels back. Read-backs return the bottom row first.
// Its GL objects belong to the context current when it was made and are deleted in that one.
class OffscreenRenderBuffer {
public:
    // nullptr (logged) when GL cannot make a complete framebuffer, a 0 x 0 one included.
    // The new framebuffer stays bound; the viewport is the caller's.
    static std::shared_ptr<OffscreenRenderBuffer> initWithWidth_height_withDepthBuffer(int32_t width, int32_t height, bool depth);
    OffscreenRenderBuffer(const OffscreenRenderBuffer&) = delete;
    OffscreenRenderBuffer& operator=(const OffscreenRenderBuffer&) = delete;

    void bind();
    std::shared_ptr<ViewTransform> pixelProjection() const;
    // width x height x 4 bytes, the framebuffer's bottom row first.
    platform::Data newRGBAPixelData();
    // The buffer's rows at the start of rows of `width` pixels, zero filled to width x height.
    platform::Data newRGBAPixelDataPaddedToWidth_height(int32_t width, int32_t height);
    void getRGBAPixelDataRaw(uint8_t* pixels);
    // `count` framebuffer rows from `firstRow` (counted from the bottom), width x count x 4 bytes.
    void getRGBAPixelsOfRows_count_into(int32_t firstRow, int32_t count, uint8_t* pixels);
    // The pixels as an image whose top row is the framebuffer's bottom row; with alpha the fourth
    // byte is premultiplied alpha, without it the fourth byte is ignored.
    std::shared_ptr<platform::Image> imageWithAlpha(bool alpha);
    // The same for a picture of width x height (at least the buffer's size) of which the buffer
    // holds only the part from the origin; the rest of it is transparent black.
    std::shared_ptr<platform::Image> imageWithAlpha_paddedToWidth_height(bool alpha, int32_t width, int32_t height);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    GLuint renderBuffer() const { return m_renderBuffer.get(); }
    GLuint depthRenderbuffer() const { return m_depthRenderbuffer.get(); }
    GLuint frameBuffer() const { return m_frameBuffer.get(); }
    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label);

private:
    OffscreenRenderBuffer() = default;

    platform::GLObjectName m_renderBuffer;
    platform::GLObjectName m_depthRenderbuffer;
    int32_t m_width = 0;
    int32_t m_height = 0;
    // Goes first, before the renderbuffers attached to it.
    platform::GLObjectName m_frameBuffer;
    std::string m_label;
};
