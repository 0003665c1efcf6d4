#include "WindowCompositor.h"

#include "Image.h"
#include "NSBundle.h"
#include "SystemLog.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace platform {

// The backing's bytes are read as B G R A (WindowBacking.fsh), which holds on little-endian machines.
static_assert(std::endian::native == std::endian::little, "the window backing upload assumes little-endian pixels");

namespace {

constexpr GLuint positionAttribute = 0;
constexpr GLuint textureCoordinatesAttribute = 1;

GLuint compileShader(GLenum type, const std::string& name, const std::string& extension)
{
    auto source = NSBundle::mainBundle().contentsOfResource(name, extension, "Shaders");
    if (!source) {
        SystemLog::error("desktop", "missing shader ", name, ".", extension);
        return 0;
    }
    GLuint shader = glCreateShader(type);
    const char* text = source->c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        SystemLog::error("desktop", "shader ", name, ".", extension, " does not compile: ", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint linkProgram(const std::string& fragmentName)
{
    GLuint vertex = compileShader(GL_VERTEX_SHADER, "WindowComposite", "vsh");
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentName, "fsh");
    if (!vertex || !fragment) {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, positionAttribute, "a_position");
    glBindAttribLocation(program, textureCoordinatesAttribute, "a_textureCoordinates");
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        SystemLog::error("desktop", "window shaders with ", fragmentName, " do not link: ", log);
        glDeleteProgram(program);
        return 0;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_image"), 0);
    return program;
}

GLuint makeTexture()
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// The GL state a frame changes, given back afterwards: the canvas draws with its own framebuffer,
// viewport and blending between the host's frames and counts on finding them as it left them.
class SavedState {
public:
    SavedState()
    {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_framebuffer);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_arrayBuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_unpackAlignment);
        glGetIntegerv(GL_BLEND_SRC_RGB, &m_blend[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &m_blend[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_blend[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &m_blend[3]);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, m_clearColor);
        m_blendEnabled = glIsEnabled(GL_BLEND);
        m_scissorEnabled = glIsEnabled(GL_SCISSOR_TEST);
        m_depthEnabled = glIsEnabled(GL_DEPTH_TEST);
        m_cullEnabled = glIsEnabled(GL_CULL_FACE);
        for (GLuint attribute : { positionAttribute, textureCoordinatesAttribute })
            glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &m_attributeEnabled[attribute]);
    }
    ~SavedState()
    {
        for (GLuint attribute : { positionAttribute, textureCoordinatesAttribute }) {
            if (m_attributeEnabled[attribute])
                glEnableVertexAttribArray(attribute);
            else
                glDisableVertexAttribArray(attribute);
        }
        setEnabled(GL_CULL_FACE, m_cullEnabled);
        setEnabled(GL_DEPTH_TEST, m_depthEnabled);
        setEnabled(GL_SCISSOR_TEST, m_scissorEnabled);
        setEnabled(GL_BLEND, m_blendEnabled);
        glClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
        glBlendFuncSeparate(GLenum(m_blend[0]), GLenum(m_blend[1]), GLenum(m_blend[2]), GLenum(m_blend[3]));
        glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpackAlignment);
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_arrayBuffer));
        glBindTexture(GL_TEXTURE_2D, GLuint(m_texture));
        glActiveTexture(GLenum(m_activeTexture));
        glUseProgram(GLuint(m_program));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_framebuffer));
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    static void setEnabled(GLenum capability, GLboolean enabled)
    {
        if (enabled)
            glEnable(capability);
        else
            glDisable(capability);
    }

    GLint m_framebuffer = 0;
    GLint m_viewport[4] = {};
    GLint m_program = 0;
    GLint m_activeTexture = GL_TEXTURE0;
    GLint m_texture = 0;
    GLint m_arrayBuffer = 0;
    GLint m_unpackAlignment = 4;
    GLint m_blend[4] = { GL_ONE, GL_ZERO, GL_ONE, GL_ZERO };
    GLfloat m_clearColor[4] = {};
    GLboolean m_blendEnabled = GL_FALSE;
    GLboolean m_scissorEnabled = GL_FALSE;
    GLboolean m_depthEnabled = GL_FALSE;
    GLboolean m_cullEnabled = GL_FALSE;
    GLint m_attributeEnabled[2] = {};
};

} // namespace

std::unique_ptr<WindowCompositor> WindowCompositor::create()
{
    std::unique_ptr<WindowCompositor> compositor(new WindowCompositor);
    GLint previousProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    compositor->m_backingProgram = linkProgram("WindowBacking");
    compositor->m_contentProgram = linkProgram("WindowGLContent");
    glUseProgram(GLuint(previousProgram));
    if (!compositor->m_backingProgram || !compositor->m_contentProgram)
        return nullptr;
    return compositor;
}

WindowCompositor::~WindowCompositor()
{
    dropBacking();
    glDeleteProgram(m_backingProgram);
    glDeleteProgram(m_contentProgram);
}

void WindowCompositor::dropBacking()
{
    deleteTexture(m_backingTexture);
    m_backingTexture = 0;
    m_backingWidth = m_backingHeight = 0;
}

void WindowCompositor::deleteTexture(GLuint texture)
{
    if (texture)
        glDeleteTextures(1, &texture);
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

    GLint previousTexture = 0, previousAlignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    std::vector<CGRect> rects = damagedPixels;
    if (!m_backingTexture || width != m_backingWidth || height != m_backingHeight) {
        dropBacking();
        m_backingTexture = makeTexture();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        m_backingWidth = width;
        m_backingHeight = height;
        rects.assign(1, CGRectMake(0, 0, width, height));
    } else {
        glBindTexture(GL_TEXTURE_2D, m_backingTexture);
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
        glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        uploaded += uint64_t(x1 - x0) * uint64_t(y1 - y0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    return uploaded;
}

GLuint WindowCompositor::uploadImage(const Image& image, GLuint texture)
{
    if (image.pixelWidth() == 0 || image.pixelHeight() == 0)
        return texture;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (image.pixelWidth() > uint32_t(maxSize) || image.pixelHeight() > uint32_t(maxSize))
        return texture;
    GLint previousTexture = 0, previousAlignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    if (!texture)
        texture = makeTexture();
    else
        glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(image.pixelWidth()), GLsizei(image.pixelHeight()), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.pixels().data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    return texture;
}

void WindowCompositor::drawQuad(GLuint program, GLuint texture, CGRect frame, bool bottomRowFirst,
                                int32_t drawableWidth, int32_t drawableHeight, GLenum filter)
{
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, "u_drawableSize"), GLfloat(drawableWidth), GLfloat(drawableHeight));
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    const GLfloat x0 = GLfloat(frame.minX()), x1 = GLfloat(frame.maxX());
    const GLfloat y0 = GLfloat(frame.minY()), y1 = GLfloat(frame.maxY());
    // Texture row 0 at the frame's top unless the texture keeps GL's bottom-up rows.
    const GLfloat top = bottomRowFirst ? 1 : 0;
    const GLfloat bottom = 1 - top;
    const GLfloat positions[] = { x0, y0, x1, y0, x0, y1, x1, y1 };
    const GLfloat coordinates[] = { 0, top, 1, top, 0, bottom, 1, bottom };
    glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, 0, positions);
    glVertexAttribPointer(textureCoordinatesAttribute, 2, GL_FLOAT, GL_FALSE, 0, coordinates);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void WindowCompositor::drawFrame(int32_t drawableWidth, int32_t drawableHeight, const std::vector<Layer>& layers,
                                 CGRect backingFrame)
{
    if (drawableWidth <= 0 || drawableHeight <= 0)
        return;
    SavedState saved;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, drawableWidth, drawableHeight);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(positionAttribute);
    glEnableVertexAttribArray(textureCoordinatesAttribute);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    glDisable(GL_BLEND);
    for (const Layer& layer : layers) {
        if (!layer.texture || layer.pixelsWide <= 0 || layer.pixelsHigh <= 0 || layer.frame.isEmpty())
            continue;
        // Pixel for pixel when the layer has the frame's size (the canvas at the screen's scale);
        // smoothed when it is stretched.
        const bool exact = std::fabs(layer.frame.width() - layer.pixelsWide) < 0.5
            && std::fabs(layer.frame.height() - layer.pixelsHigh) < 0.5;
        drawQuad(m_contentProgram, layer.texture, layer.frame, layer.bottomRowFirst, drawableWidth, drawableHeight,
                 exact ? GL_NEAREST : GL_LINEAR);
    }

    if (m_backingTexture && !backingFrame.isEmpty()) {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        drawQuad(m_backingProgram, m_backingTexture, backingFrame, false, drawableWidth, drawableHeight, GL_NEAREST);
    }
}

} // namespace platform
