#include "WindowCompositor.h"

#include "GLStateScope.h"
#include "OpenGLFragmentProgram.h"
#include "Image.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SystemLog.h"
#include "VertexArray.h"
#include "VertexAttribute.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace platform {

// The backing's bytes are read as B G R A (WindowBacking.fsh), which holds on little-endian machines.
static_assert(std::endian::native == std::endian::little, "the window backing upload assumes little-endian pixels");

namespace {

// The window draws its textures on the first unit; the engine binds its own before it draws.
constexpr GLenum drawingTextureUnit = GL_TEXTURE0;

std::shared_ptr<ShaderProgramPipeline> makeProgram(const std::string& fragmentFile)
{
    auto program = ShaderProgramPipeline::initWithShaderFilenames_defines({ "WindowComposite.vsh", fragmentFile });
    if (!program->vertexProgram() || !program->vertexProgram()->isLinked() || !program->fragmentProgram()
        || !program->fragmentProgram()->isLinked()) {
        SystemLog::error("desktop", "window shaders with ", fragmentFile, " do not build");
        return nullptr;
    }
    program->setLabel("window " + fragmentFile);
    if (auto sampler = program->uniformForName("u_image"))
        sampler->setTextureUnit(0);
    return program;
}

} // namespace

std::unique_ptr<WindowCompositor> WindowCompositor::create()
{
    std::unique_ptr<WindowCompositor> compositor(new WindowCompositor);
    compositor->m_backingProgram = makeProgram("WindowBacking.fsh");
    compositor->m_contentProgram = makeProgram("WindowGLContent.fsh");
    if (!compositor->m_backingProgram || !compositor->m_contentProgram)
        return nullptr;
    return compositor;
}

WindowCompositor::~WindowCompositor() = default;

void WindowCompositor::dropBacking()
{
    m_backingTexture.reset();
    m_backingWidth = m_backingHeight = 0;
    m_backingTextureWidth = m_backingTextureHeight = 0;
}

uint64_t WindowCompositor::updateBacking(cairo_surface_t* backing, const std::vector<CGRect>& damagedPixels)
{
    if (!backing)
        return 0;
    const int32_t width = cairo_image_surface_get_width(backing);
    const int32_t height = cairo_image_surface_get_height(backing);
    const int stride = cairo_image_surface_get_stride(backing);
    const uint8_t* data = cairo_image_surface_get_data(backing);
    if (!data || width <= 0 || height <= 0)
        return 0;

    GLStateScope state;
    state.keepTextureBinding(drawingTextureUnit);
    state.setUnpackAlignment(4);

    std::vector<CGRect> rects = damagedPixels;
    if (!m_backingTexture || width != m_backingWidth || height != m_backingHeight) {
        // The backing lies in the texture's top left; a texture it has outgrown is made anew,
        // with room for the window turned, as the canvas's layer is.
        if (!m_backingTexture || width > m_backingTextureWidth || height > m_backingTextureHeight) {
            const auto [textureWidth, textureHeight] = CAEAGLLayer::roomFor(width, height);
            dropBacking();
            m_backingTexture = GLTexture2D::make(GL_NEAREST, GL_NEAREST);
            m_backingTexture.specify(textureWidth, textureHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            m_backingTextureWidth = textureWidth;
            m_backingTextureHeight = textureHeight;
        }
        m_backingWidth = width;
        m_backingHeight = height;
        rects.assign(1, CGRectMake(0, 0, width, height));
    }

    uint64_t uploaded = 0;
    for (const CGRect& r : rects) {
        const int32_t x0 = std::clamp(int32_t(std::floor(r.minX())), 0, width);
        const int32_t y0 = std::clamp(int32_t(std::floor(r.minY())), 0, height);
        const int32_t x1 = std::clamp(int32_t(std::ceil(r.maxX())), 0, width);
        const int32_t y1 = std::clamp(int32_t(std::ceil(r.maxY())), 0, height);
        if (x1 <= x0 || y1 <= y0)
            continue;
        const size_t rowBytes = size_t(x1 - x0) * 4;
        // GL ES 2 has no row length for uploads, so a part narrower than the surface is gathered
        // into tight rows first.
        const uint8_t* pixels = data + size_t(y0) * size_t(stride) + size_t(x0) * 4;
        if (rowBytes != size_t(stride)) {
            m_uploadRows.resize(rowBytes * size_t(y1 - y0));
            for (int32_t y = y0; y < y1; ++y)
                std::memcpy(m_uploadRows.data() + rowBytes * size_t(y - y0),
                            data + size_t(y) * size_t(stride) + size_t(x0) * 4, rowBytes);
            pixels = m_uploadRows.data();
        }
        m_backingTexture.update(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        uploaded += uint64_t(x1 - x0) * uint64_t(y1 - y0);
    }
    return uploaded;
}

bool WindowCompositor::uploadImage(const Image& image, GLTexture2D& texture)
{
    if (image.pixelWidth() == 0 || image.pixelHeight() == 0)
        return false;
    const auto maxSize = uint32_t(GLTexture2D::maxSize());
    if (image.pixelWidth() > maxSize || image.pixelHeight() > maxSize)
        return false;
    GLStateScope state;
    state.keepTextureBinding(drawingTextureUnit);
    state.setUnpackAlignment(4);
    if (!texture)
        texture = GLTexture2D::make(GL_NEAREST, GL_NEAREST);
    texture.specify(int32_t(image.pixelWidth()), int32_t(image.pixelHeight()), GL_RGBA, GL_UNSIGNED_BYTE,
                    image.pixels().data());
    return true;
}

void WindowCompositor::drawQuad(ShaderProgramPipeline& program, const GLTexture2D& texture, CGRect frame,
                                bool bottomRowFirst, int32_t drawableWidth, int32_t drawableHeight, GLenum filter,
                                CGSize usedPart)
{
    texture.setFilters(filter, filter);
    if (auto size = program.uniformForName("u_drawableSize"))
        size->setVector2(float(drawableWidth), float(drawableHeight));
    if (auto sampler = program.uniformForName("u_image"))
        sampler->setTextureName(texture.name());
    const GLfloat x0 = GLfloat(frame.minX()), x1 = GLfloat(frame.maxX());
    const GLfloat y0 = GLfloat(frame.minY()), y1 = GLfloat(frame.maxY());
    // Texture row 0 at the frame's top unless the texture keeps GL's bottom-up rows; of a texture
    // larger than its picture, the part from row 0 and column 0.
    const GLfloat right = GLfloat(usedPart.width), used = GLfloat(usedPart.height);
    const GLfloat top = bottomRowFirst ? used : 0;
    const GLfloat bottom = bottomRowFirst ? 0 : used;
    const GLfloat positions[] = { x0, y0, x1, y0, x0, y1, x1, y1 };
    const GLfloat coordinates[] = { 0, top, right, top, 0, bottom, right, bottom };
    if (auto position = program.attributeForName("a_position"))
        position->setArray(VertexArray::initWithArray_nBytes_type_size_offset_stride(positions, sizeof positions,
                                                                                      GL_FLOAT, 2, 0, 0));
    if (auto coordinatesAttribute = program.attributeForName("a_textureCoordinates"))
        coordinatesAttribute->setArray(VertexArray::initWithArray_nBytes_type_size_offset_stride(
            coordinates, sizeof coordinates, GL_FLOAT, 2, 0, 0));
    program.drawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void WindowCompositor::drawFrame(int32_t drawableWidth, int32_t drawableHeight, const std::vector<Layer>& layers,
                                 CGRect backingFrame, const std::vector<CGRect>* regions)
{
    if (drawableWidth <= 0 || drawableHeight <= 0)
        return;
    // The canvas draws with its own framebuffer, viewport, blending and textures between the
    // window's frames and counts on finding them as it left them.
    GLStateScope state;
    state.bindFramebuffer(m_frameFramebuffer ? m_frameFramebuffer.get() : 0);
    state.setViewport(0, 0, drawableWidth, drawableHeight);
    state.setDepthTest(false);
    state.keepTextureBinding(drawingTextureUnit);
    // A layer of one colour is a clear under a scissor box, which is given back afterwards.
    GLint scissorBox[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
    if (!regions) {
        state.setScissorTest(false);
        drawRegion(state, drawableWidth, drawableHeight, layers, backingFrame, nullptr);
        glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
        return;
    }
    state.setScissorTest(true);
    for (const CGRect& region : *regions) {
        const GLint x0 = std::clamp(GLint(std::floor(region.minX())), 0, drawableWidth);
        const GLint y0 = std::clamp(GLint(std::floor(region.minY())), 0, drawableHeight);
        const GLint x1 = std::clamp(GLint(std::ceil(region.maxX())), 0, drawableWidth);
        const GLint y1 = std::clamp(GLint(std::ceil(region.maxY())), 0, drawableHeight);
        if (x1 <= x0 || y1 <= y0)
            continue;
        // GL counts rows from the bottom.
        const GLint box[4] = { x0, drawableHeight - y1, x1 - x0, y1 - y0 };
        glScissor(box[0], box[1], box[2], box[3]);
        drawRegion(state, drawableWidth, drawableHeight, layers, backingFrame, box);
    }
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
}

bool WindowCompositor::useOwnFramebuffer(int32_t width, int32_t height)
{
    if (m_frameFramebuffer && width == m_frameWidth && height == m_frameHeight)
        return false;
    // Frames are drawn in the texture's bottom left (GL's origin), so a frame of another size
    // finds nothing of the last one where its pixels go; a texture it has outgrown is made anew,
    // with room for the window turned, as the canvas's layer is.
    m_frameWidth = width;
    m_frameHeight = height;
    if (m_frameFramebuffer && width <= m_frameTextureWidth && height <= m_frameTextureHeight)
        return true;
    const auto [textureWidth, textureHeight] = CAEAGLLayer::roomFor(width, height);
    GLStateScope state;
    state.keepTextureBinding(drawingTextureUnit);
    if (!m_frameTexture)
        m_frameTexture = GLTexture2D::make(GL_NEAREST, GL_NEAREST);
    m_frameTexture.specify(textureWidth, textureHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (!m_frameFramebuffer)
        m_frameFramebuffer = GLObjectName::generate(GLObjectName::Kind::Framebuffer);
    state.bindFramebuffer(m_frameFramebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_frameTexture.name(), 0);
    m_frameTextureWidth = textureWidth;
    m_frameTextureHeight = textureHeight;
    return true;
}

void WindowCompositor::readOwnFramebuffer(int32_t x, int32_t y, int32_t width, int32_t height, std::vector<uint8_t>& rgba)
{
    rgba.resize(size_t(width) * size_t(height) * 4);
    if (!m_frameFramebuffer || width <= 0 || height <= 0)
        return;
    GLStateScope state;
    state.bindFramebuffer(m_frameFramebuffer.get());
    // GL's rows run from the bottom, where the frame lies: read, then turn the rows over.
    glReadPixels(x, m_frameHeight - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const size_t rowBytes = size_t(width) * 4;
    m_uploadRows.resize(rowBytes);
    for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = rgba.data() + rowBytes * size_t(top);
        uint8_t* b = rgba.data() + rowBytes * size_t(bottom);
        std::memcpy(m_uploadRows.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, m_uploadRows.data(), rowBytes);
    }
}

void WindowCompositor::fillSolidLayer(GLStateScope& state, CAEAGLLayer::SolidColor colour, CGRect frame,
                                      int32_t drawableWidth, int32_t drawableHeight, const GLint* regionBox)
{
    if (frame.isEmpty())
        return;
    // The pixels a quad over the frame covers: those whose centres lie inside it (drawable
    // pixels, origin at the top left), as the window puts such a layer without GL.
    auto first = [](double edge, int32_t limit) { return std::clamp(GLint(std::ceil(edge - 0.5)), 0, GLint(limit)); };
    GLint x0 = first(frame.minX(), drawableWidth), x1 = first(frame.maxX(), drawableWidth);
    GLint y0 = drawableHeight - first(frame.maxY(), drawableHeight), y1 = drawableHeight - first(frame.minY(), drawableHeight);
    if (regionBox) {
        x0 = std::max(x0, regionBox[0]);
        y0 = std::max(y0, regionBox[1]);
        x1 = std::min(x1, regionBox[0] + regionBox[2]);
        y1 = std::min(y1, regionBox[1] + regionBox[3]);
    }
    if (x1 <= x0 || y1 <= y0)
        return;
    state.setScissorTest(true);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    glClearColor(GLfloat(colour.red) / 255, GLfloat(colour.green) / 255, GLfloat(colour.blue) / 255, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Back to the region's box, or to no box.
    if (regionBox) {
        glScissor(regionBox[0], regionBox[1], regionBox[2], regionBox[3]);
    } else {
        state.setScissorTest(false);
    }
}

void WindowCompositor::drawRegion(GLStateScope& state, int32_t drawableWidth, int32_t drawableHeight,
                                  const std::vector<Layer>& layers, CGRect backingFrame, const GLint* regionBox)
{
    state.clear(0, 0, 0, 1);
    state.setBlending(GLBlending::Off);
    for (const Layer& layer : layers) {
        if (layer.solidColor) {
            // Its colour where the quad would have drawn, without sampling the texture, whose
            // pixels need not hold it.
            fillSolidLayer(state, *layer.solidColor, layer.frame, drawableWidth, drawableHeight, regionBox);
            continue;
        }
        if (!layer.texture || !*layer.texture || layer.pixelsWide <= 0 || layer.pixelsHigh <= 0
            || layer.frame.isEmpty())
            continue;
        // Pixel for pixel when the layer has the frame's size (the canvas at the screen's scale);
        // smoothed when it is stretched.
        const bool exact = std::fabs(layer.frame.width() - layer.pixelsWide) < 0.5
            && std::fabs(layer.frame.height() - layer.pixelsHigh) < 0.5;
        drawQuad(*m_contentProgram, *layer.texture, layer.frame, layer.bottomRowFirst, drawableWidth, drawableHeight,
                 exact ? GL_NEAREST : GL_LINEAR, layer.usedPart);
    }

    if (m_backingTexture && !backingFrame.isEmpty()) {
        state.setBlending(GLBlending::PremultipliedOver);
        drawQuad(*m_backingProgram, m_backingTexture, backingFrame, false, drawableWidth, drawableHeight, GL_NEAREST,
                 CGSizeMake(double(m_backingWidth) / m_backingTextureWidth, double(m_backingHeight) / m_backingTextureHeight));
    }
}

} // namespace platform
