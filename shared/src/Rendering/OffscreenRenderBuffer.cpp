/*
 * Builds a GL framebuffer backed by an RGBA8 colour renderbuffer and, on request, a 16-bit depth
 * renderbuffer, then reads its pixels back as raw bytes, as a Data buffer padded to a larger size,
 * or as an image. The factory must run with the intended context current. Every read-back goes
 * through getRGBAPixelsOfRows_count_into, which binds this framebuffer first, so reads do not
 * depend on whatever was bound before. Padded reads fetch the rows packed at the start and then
 * spread them out in place.
 */
#include "OffscreenRenderBuffer.h"

#include "LargeBuffer.h"

#include "OpenGLUtils.h"
#include "SystemLog.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::shared_ptr<OffscreenRenderBuffer> OffscreenRenderBuffer::initWithWidth_height_withDepthBuffer(int32_t width, int32_t height,
                                                                                                  bool depth)
{
    auto buffer = std::shared_ptr<OffscreenRenderBuffer>(new OffscreenRenderBuffer);
    buffer->m_width = width;
    buffer->m_height = height;
    using platform::GLObjectName;
    buffer->m_frameBuffer = GLObjectName::generate(GLObjectName::Kind::Framebuffer);
    buffer->m_renderBuffer = GLObjectName::generate(GLObjectName::Kind::Renderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, buffer->m_frameBuffer.get());
    glBindRenderbuffer(GL_RENDERBUFFER, buffer->m_renderBuffer.get());
    // The colour storage is given its size before it is attached, so the completeness check below
    // sees a sized attachment.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffer->m_renderBuffer.get());
    if (depth) {
        buffer->m_depthRenderbuffer = GLObjectName::generate(GLObjectName::Kind::Renderbuffer);
        // Rebinding the renderbuffer target does not detach the colour renderbuffer, because
        // attachment is by name.
        glBindRenderbuffer(GL_RENDERBUFFER, buffer->m_depthRenderbuffer.get());
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffer->m_depthRenderbuffer.get());
    }
    // The check runs with every attachment in place. On failure the partly built object is
    // released when `buffer` goes out of scope.
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // 96 bytes hold the fixed text plus the at most eight hex digits of a 32-bit status.
        char message[96];
        std::snprintf(message, sizeof message, "Failed to create OffscreenRenderBuffer: OpenGL error code %x", status);
        platform::SystemLog::error("rendering", message);
        return nullptr;
    }
    return buffer;
}

void OffscreenRenderBuffer::bind() { glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer.get()); }

std::shared_ptr<ViewTransform> OffscreenRenderBuffer::pixelProjection() const
{
    auto transform = ViewTransform::init();
    transform->setOrthoProjectionMatrixForScreenSize({ double(m_width), double(m_height) });
    return transform;
}

void OffscreenRenderBuffer::getRGBAPixelDataRaw(uint8_t* pixels) { getRGBAPixelsOfRows_count_into(0, m_height, pixels); }

void OffscreenRenderBuffer::getRGBAPixelsOfRows_count_into(int32_t firstRow, int32_t count, uint8_t* pixels)
{
    bind();
    // RGBA rows are 4 × width bytes, so the default pack alignment of 4 adds no padding. The
    // caller's buffer must hold m_width × count × 4 bytes.
    glReadPixels(0, firstRow, m_width, count, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

platform::Data OffscreenRenderBuffer::newRGBAPixelData() { return newRGBAPixelDataPaddedToWidth_height(m_width, m_height); }

platform::Data OffscreenRenderBuffer::newRGBAPixelDataPaddedToWidth_height(int32_t width, int32_t height)
{
    bind();
    // Sizes below the buffer's are raised to it, so the read never clips rows or columns.
    width = std::max(width, m_width);
    height = std::max(height, m_height);
    // A fresh buffer of megabytes, every page of it written here: on huge pages where the kernel
    // has them, as its faults are most of what a first read-back costs.
    const size_t bytes = size_t(uint64_t(width) * uint64_t(height) * 4);
    platform::Data data;
    data.reserve(bytes);
    LargeBuffer::adviseHugePages(data.data(), bytes);
    data.resize(bytes);
    // Reads all m_width × m_height pixels packed at the start. When `width` is larger, this is
    // less than one padded row per row.
    getRGBAPixelDataRaw(data.data());
    if (width == m_width)
        return data;
    // The rows were read packed at the start; each moves to its place, the last first, so that no
    // row lands on one not yet moved (row r goes from r x m_width to r x width pixels), and what it
    // leaves to its right is cleared.
    const size_t from = size_t(m_width) * 4, to = size_t(width) * 4;
    // For example, with m_width 3 and width 5, `from` is 12 and `to` is 20. Row 2 moves from byte
    // 24 to 40 and row 1 from 12 to 20. Row 0 stays at 0, and only its bytes 12 to 20 are cleared.
    for (size_t row = size_t(m_height); row-- > 0;) {
        uint8_t* place = data.data() + row * to;
        std::memmove(place, data.data() + row * from, from);
        std::memset(place + from, 0, to - from);
    }
    return data;
}

std::shared_ptr<platform::Image> OffscreenRenderBuffer::imageWithAlpha(bool alpha) { return imageWithAlpha_paddedToWidth_height(alpha, m_width, m_height); }

std::shared_ptr<platform::Image> OffscreenRenderBuffer::imageWithAlpha_paddedToWidth_height(bool alpha, int32_t width, int32_t height)
{
    // Clamped here as well, so the image's dimensions match the byte count of the data read below.
    width = std::max(width, m_width);
    height = std::max(height, m_height);
    return platform::Image::imageWithPixels(uint32_t(width), uint32_t(height), newRGBAPixelDataPaddedToWidth_height(width, height),
                                            alpha ? platform::ImageAlphaInfo::PremultipliedLast
                                                  : platform::ImageAlphaInfo::NoneSkipLast);
}

void OffscreenRenderBuffer::setLabel(const std::string& label)
{
    m_label = label;
    // The suffixes tell the framebuffer and the colour renderbuffer apart under one label.
    OpenGLUtils::labelObject_withType_withName(int32_t(m_frameBuffer.get()), GL_FRAMEBUFFER, label + " framebuf");
    OpenGLUtils::labelObject_withType_withName(int32_t(m_renderBuffer.get()), GL_RENDERBUFFER, label + " renderbuf");
}
