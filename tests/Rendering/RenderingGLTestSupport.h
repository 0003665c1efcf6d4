#pragma once

#include "GLES.h"
#include "NSBundle.h"
#include "OffscreenRenderBuffer.h"
#include "OpenGLTexture.h"
#include "ShaderProgramPipeline.h"
#include "TestSupport.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavric::test {

// Whether GL accepts the pipeline for drawing as it stands.
inline bool pipelineValidates(ShaderProgramPipeline& pipeline)
{
    using namespace platform::gles;
    pipeline.enable();
    glValidateProgramPipelineEXT(pipeline.programPipelineID());
    GLint status = GL_FALSE;
    glGetProgramPipelineivEXT(pipeline.programPipelineID(), GL_VALIDATE_STATUS, &status);
    return status == GL_TRUE;
}

using RGBA = std::array<uint8_t, 4>;

// One pixel of a read-back (row 0 is the framebuffer's bottom row).
inline RGBA pixelAt(const std::vector<uint8_t>& data, int width, int x, int row)
{
    size_t i = (size_t(row) * size_t(width) + size_t(x)) * 4;
    return { data[i], data[i + 1], data[i + 2], data[i + 3] };
}

// An RGBA texture holding exactly the given pixels (top row first), nearest filtering.
inline std::shared_ptr<OpenGLTexture> makeTexture(int width, int height, const std::vector<uint8_t>& rgba,
                                                  int allocatedWidth = 0, int allocatedHeight = 0)
{
    int w = allocatedWidth ? allocatedWidth : width, h = allocatedHeight ? allocatedHeight : height;
    auto texture = OpenGLTexture::initWithData_pixelsWide_pixelsHigh_contentSize_pixelFormat_pixelType_textureMinFilter_textureMagFilter(
        nullptr, uint64_t(w), uint64_t(h), QMSize { uint64_t(width), uint64_t(height) }, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
        GL_NEAREST);
    texture->setPixelsWithPointer_length_pixelFormat_pixelType(rgba.data(), int64_t(rgba.size()), GL_RGBA, GL_UNSIGNED_BYTE);
    return texture;
}

// Points the bundle at a folder of its own for the life of the object (for shader fixtures).
class ScopedResourceDirectory {
public:
    explicit ScopedResourceDirectory(const std::filesystem::path& folder)
        : m_previous(platform::NSBundle::mainBundle().resourceDirectory())
    {
        platform::NSBundle::mainBundle().setResourceDirectory(folder.string());
    }
    ~ScopedResourceDirectory() { platform::NSBundle::mainBundle().setResourceDirectory(m_previous); }

private:
    std::string m_previous;
};


} // namespace tavric::test
