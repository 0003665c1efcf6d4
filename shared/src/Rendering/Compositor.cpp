/*
 * Loads a compositor's shader inputs and draws its quad. The small helpers write a uniform or
 * vertex attribute only when the program declares that name, so one loading path serves programs
 * that use different subsets. setUniformsOnProgram gathers the held image, mask, brush preview and
 * settings. drawQuadWithProgram first picks the program for the current preview, then loads
 * everything and overrides the matrix, image texture and alpha range, and finally draws one
 * four-vertex strip with blending off. compileCompositeProgram records each program's files and
 * label, so a BRUSH_PREVIEW twin can be compiled later, at the first preview frame.
 */
#include "Compositor.h"

#include "CompositorSettings.h"
#include "ImageManipLUT.h"
#include "ImageTexture.h"
#include "OpenGLTexture.h"
#include "OpenGLUtils.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SingleChannelTexture.h"
#include "VertexArray.h"
#include "VertexAttribute.h"
#include "ViewTransform.h"

#include <array>

using namespace platform;

namespace {

void setTexture(ShaderProgramPipeline& program, const char* name, GLuint texture)
{
    // A name the program lacks is skipped without error; the same holds for every helper below.
    if (auto uniform = program.uniformForName(name))
        uniform->setTextureName(texture);
}

void setFloat(ShaderProgramPipeline& program, const char* name, float value)
{
    if (auto uniform = program.uniformForName(name))
        uniform->setFloat(value);
}

void setColor(ShaderProgramPipeline& program, const char* name, const RGBColor& color)
{
    if (auto uniform = program.uniformForName(name))
        uniform->setVector3(color.r, color.g, color.b);
}

void setMatrix(ShaderProgramPipeline& program, const char* name, const GLKMatrix3& matrix)
{
    if (auto uniform = program.uniformForName(name))
        uniform->setMatrix3(matrix);
}

void setRect(ShaderProgramPipeline& program, const char* name, const CGRect& rect)
{
    // The attribute gets a vertex array built from the rectangle's corners, one vertex per corner
    // of the strip.
    if (auto attribute = program.attributeForName(name))
        attribute->setArray(VertexArray::initWithRect(rect));
}

} // namespace

std::shared_ptr<Compositor> Compositor::init()
{
    // Plain new, since the protected constructor is out of make_shared's reach.
    return std::shared_ptr<Compositor>(new Compositor);
}

Compositor::~Compositor() = default;

void Compositor::setImage(std::shared_ptr<ImageTexture> image)
{
    m_image = std::move(image);
}

std::shared_ptr<ShaderProgramPipeline> Compositor::compileShaderWithFilenames_defines_label(const std::vector<std::string>& fileNames,
                                                                                         const Value& defines,
                                                                                         const std::string& label)
{
    auto program = ShaderProgramPipeline::initWithShaderFilenames_defines(fileNames, defines);
    program->setLabel(label);
    return program;
}

std::shared_ptr<ShaderProgramPipeline> Compositor::compileCompositeProgram(const std::vector<std::string>& fileNames,
                                                                         const std::string& label)
{
    auto program = compileShaderWithFilenames_defines_label(fileNames, {}, label);
    // Only a compiled program gets an entry, keyed by its address; the twin's program stays empty
    // until a frame needs the preview.
    if (program)
        m_previewTwins[program.get()] = { fileNames, label, nullptr };
    return program;
}

ShaderProgramPipeline& Compositor::programForCurrentPreview(ShaderProgramPipeline& program)
{
    // Any nonzero multiplier, negative included, counts as a preview.
    if (m_predictedBrushMultiplier == 0)
        return program;
    auto found = m_previewTwins.find(&program);
    if (found == m_previewTwins.end())
        return program;
    PreviewTwin& twin = found->second;
    // A failed compile leaves the slot empty, so the next preview frame tries again and the base
    // program draws meanwhile.
    if (!twin.program)
        twin.program = compileShaderWithFilenames_defines_label(twin.fileNames, Value::dictionary({ { "BRUSH_PREVIEW", Value(1) } }),
                                                                twin.label + " + brush preview");
    return twin.program ? *twin.program : program;
}

void Compositor::setQuadOnProgram(ShaderProgramPipeline& program, const CGRect& positions, const CGRect& imageCoordinates,
                                  const ViewTransform* transform, const OpenGLTexture& image)
{
    setRect(program, "a_position", positions);
    setRect(program, "a_imageTextureCoordinates", imageCoordinates);
    // The MVP matrix is 4x4 and the helpers handle only 3x3, so it is set here directly.
    if (auto mvp = program.uniformForName("u_mvpMatrix"))
        mvp->setMatrix4(ViewTransform::mvpMatrixOf(transform));
    setTexture(program, "u_image", image.name());
}

CGRect Compositor::imageQuad() const
{
    if (!m_image)
        return CGRectNull;
    // Each side is the pixel count times the texture's extent, e.g. 1024 pixels wide with maxS
    // 0.75 gives a quad 768 wide.
    return CGRectMake(0, 0, double(m_image->pixelsWide()) * m_image->maxS(), double(m_image->pixelsHigh()) * m_image->maxT());
}

void Compositor::setUniforms()
{
    if (m_program)
        setUniformsOnProgram(*m_program);
}

void Compositor::setUniformsOnProgram(ShaderProgramPipeline& program)
{
    if (m_image) {
        setRect(program, "a_position", imageQuad());
        setRect(program, "a_imageTextureCoordinates", CGRectMake(0, 0, m_image->maxS(), m_image->maxT()));
        setTexture(program, "u_image", m_image->name());
    }
    if (m_blendMask) {
        setRect(program, "a_blendMaskTextureCoordinates", CGRectMake(0, 0, m_blendMask->maxS(), m_blendMask->maxT()));
        setTexture(program, "u_blendMask", m_blendMask->name());
    }
    if (m_predictedBrushTexture) {
        setTexture(program, "u_brushTexture", m_predictedBrushTexture->name());
        setMatrix(program, "u_predictedBrushTexCoordTransform", m_predictedBrushTexCoordTransform);
    }
    // Sent every time, so a multiplier of 0 reaches the program even when no brush texture is
    // held.
    setFloat(program, "u_predictedBrushMultiplier", m_predictedBrushMultiplier);

    // The settings go in as a raw pointer that may be null; the callee checks each use.
    setSettingsUniformsOnProgram(program, m_manipSettings.get());
}

void Compositor::setSettingsUniformsOnProgram(ShaderProgramPipeline& program, const CompositorSettings* settings) const
{
    // Without settings every value of theirs is zero.
    const auto& lut = settings ? settings->manipLut() : nullptr;
    // The tone curve's 256 levels as uniforms: a software rasteriser reads an array element far
    // more cheaply than it samples a texture, which the curve was once read from four times per
    // pixel. Each level is the float the sampler made of the table's byte (byte x 1/255 in single
    // precision), so the picture stays the same to the bit. Without a table every level is zero.
    if (auto curve = program.uniformForName("u_toneCurve[0]")) {
        // Zero-filled first, so the upload below always sends 256 values.
        std::array<float, 256> levels {};
        if (lut && lut->lookupTable()) {
            constexpr float kByteToLevel = float(1.0 / 255.0);
            for (size_t i = 0; i < levels.size(); ++i)
                levels[i] = float(lut->table()[i]) * kByteToLevel;
        }
        // All 256 levels go up as one array starting at element 0, which is why the uniform is
        // looked up as "u_toneCurve[0]".
        curve->setFloatArray(levels.data(), int32_t(levels.size()));
    }
    setFloat(program, "u_hsvSaturation", settings ? settings->saturation() : 0);
    setColor(program, "u_whiteBalanceColorSrgb", settings ? settings->whiteBalanceColorSrgb() : RGBColor {});
    GLKMatrix3 rotation;
    // The nine floats go into the matrix as the settings order them, column by column.
    if (settings)
        rotation.m = settings->hueShiftRotationMatrix();
    setMatrix(program, "u_hueShiftRotationMatrix", rotation);
    setColor(program, "u_greyBlendColor", settings ? settings->greyBlendColor() : RGBColor {});
    setColor(program, "u_greyTintColor", settings ? settings->greyTintColor() : RGBColor {});
    // The channel weights come from the compositor, not the settings, so they are sent even
    // without settings.
    setColor(program, "u_greyChannelWeights", m_channelWeights);
}

void Compositor::drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform* transform, float minAlpha,
                                                                           float maxAlpha)
{
    // Push and pop bracket the kind's drawing, so its GL calls appear under one label in a GL
    // debugger.
    gl_push_group_marker("GreyscaleCompositor::drawCompositeAtPoint");
    drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(transform, minAlpha, maxAlpha);
    gl_pop_group_marker();
}

void Compositor::drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform*, float, float)
{
}

void Compositor::drawQuadWithProgram(ShaderProgramPipeline& program, const OpenGLTexture& imageTexture,
                                     const ViewTransform* transform, float minAlpha, float maxAlpha)
{
    // The program is chosen before any uniform is loaded, because uniforms belong to each program;
    // loading the base program would leave a preview twin unset.
    ShaderProgramPipeline& drawing = programForCurrentPreview(program);
    // Blending is switched back on after the draw, whatever its state was before.
    glDisable(GL_BLEND);
    setUniformsOnProgram(drawing);
    // These come after setUniformsOnProgram so that they win over its matrix-free setup and its
    // u_image of the held image.
    if (auto mvp = drawing.uniformForName("u_mvpMatrix"))
        mvp->setMatrix4(ViewTransform::mvpMatrixOf(transform));
    setTexture(drawing, "u_image", imageTexture.name());
    setFloat(drawing, "u_minAlpha", minAlpha);
    setFloat(drawing, "u_maxAlpha", maxAlpha);
    // Enabled only once every input is loaded.
    drawing.enable();
    // Four vertices as a triangle strip, matching the four-corner arrays setRect loads.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glEnable(GL_BLEND);
}
