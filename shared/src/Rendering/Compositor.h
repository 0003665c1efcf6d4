#pragma once

#include "CGGeometry.h"
#include "ColorMaths.h"
#include "RenderingForward.h"
#include "GLKMath.h"
#include "Value.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Draws the edited photo: the colour image, the adjusted grey rendering of it and the blend mask
// that says how much grey covers each pixel, plus a faint preview of the brush under a predicted
// touch. The mixing happens in the fragment shaders; a compositor sets up its program, the quad
// and the uniforms and draws one quad. The kinds choose the program: the precomputed compositor
// bakes the adjustments once, the realtime ones compute them per frame, and the tiled export
// draws strips of the full-size output with the same uniforms. The edit session owns the
// on-screen compositors and gives them all the same image, mask and settings. Main thread only,
// with the GL context current and GL calls allowed.
class Compositor {
public:
    // Grey weights 0.25, 0.625, 0.125, no brush preview, no program: the base draws nothing.
    static std::shared_ptr<Compositor> init();
    virtual ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Plain stores; nothing is drawn.
    virtual void setImage(std::shared_ptr<ImageTexture> image);
    void setBlendMask(std::shared_ptr<SingleChannelTexture> mask) { m_blendMask = std::move(mask); }
    void setManipSettings(std::shared_ptr<CompositorSettings> settings) { m_manipSettings = std::move(settings); }
    void setPredictedBrushTexture(std::shared_ptr<ImageTexture> texture) { m_predictedBrushTexture = std::move(texture); }
    void setPredictedBrushMultiplier(float multiplier) { m_predictedBrushMultiplier = multiplier; }
    // Takes mask texture coordinates to brush-image texture coordinates (column-major).
    void setPredictedBrushTexCoordTransform(const platform::GLKMatrix3& transform) { m_predictedBrushTexCoordTransform = transform; }

    const std::shared_ptr<ImageTexture>& image() const { return m_image; }
    // Where a composite draws: the image's content in its own pixels, which the view transform
    // takes to the target; the null rectangle without an image.
    platform::CGRect imageQuad() const;
    const std::shared_ptr<SingleChannelTexture>& blendMask() const { return m_blendMask; }
    const std::shared_ptr<CompositorSettings>& manipSettings() const { return m_manipSettings; }
    const std::shared_ptr<ImageTexture>& predictedBrushTexture() const { return m_predictedBrushTexture; }
    float predictedBrushMultiplier() const { return m_predictedBrushMultiplier; }
    const platform::GLKMatrix3& predictedBrushTexCoordTransform() const { return m_predictedBrushTexCoordTransform; }
    // The weights of red, green and blue in the plain grey rendering; they sum to 1.
    const RGBColor& channelWeights() const { return m_channelWeights; }
    const std::shared_ptr<ShaderProgramPipeline>& program() const { return m_program; }

    // The one drawing entry: the composite into whatever framebuffer is bound, through the view
    // transform (none gives an all-zero matrix). The grey layer's opacity runs from minAlpha
    // where the mask is 0 to maxAlpha where it is 255. Nothing is drawn, and no GL state
    // changes, without an image and a mask.
    void drawCompositeWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform* transform, float minAlpha, float maxAlpha);
    // The kind's drawing; the base draws nothing.
    virtual void drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform* transform, float minAlpha,
                                                                              float maxAlpha);

    static std::shared_ptr<ShaderProgramPipeline> compileShaderWithFilenames_defines_label(const std::vector<std::string>& fileNames,
                                                                                          const platform::Value& defines,
                                                                                          const std::string& label);

    // Loads the quad's vertex arrays and the uniforms of the held image, mask, brush preview and
    // settings into the drawing program. Without settings their uniforms are all zero.
    void setUniforms();

protected:
    Compositor() = default;
    void setProgram(std::shared_ptr<ShaderProgramPipeline> program) { m_program = std::move(program); }
    void setUniformsOnProgram(ShaderProgramPipeline& program);
    // The settings' uniforms and the channel weights only (all zero without settings).
    void setSettingsUniformsOnProgram(ShaderProgramPipeline& program, const CompositorSettings* settings) const;
    // A quad of its own: corner positions, image texture coordinates, the matrix and u_image.
    static void setQuadOnProgram(ShaderProgramPipeline& program, const platform::CGRect& positions,
                                 const platform::CGRect& imageCoordinates, const ViewTransform* transform, const OpenGLTexture& image);
    // One quad over the image into the bound framebuffer with blending off; u_image samples
    // `imageTexture` (the baked grey for the precomputed compositor).
    void drawQuadWithProgram(ShaderProgramPipeline& program, const OpenGLTexture& imageTexture, const ViewTransform* transform,
                             float minAlpha, float maxAlpha);
    // A program of the on-screen compositing, which draws the brush preview: compiled as it
    // draws without a preview, and again with BRUSH_PREVIEW defined at its first draw with one.
    // A software rasteriser runs both sides of the shader's test of the multiplier for every
    // pixel, so a frame without a preview would otherwise pay for the brush image's lookup.
    std::shared_ptr<ShaderProgramPipeline> compileCompositeProgram(const std::vector<std::string>& fileNames,
                                                                   const std::string& label);

private:
    // What a frame with the current preview draws with, for a program compileCompositeProgram made.
    ShaderProgramPipeline& programForCurrentPreview(ShaderProgramPipeline& program);

    struct PreviewTwin {
        std::vector<std::string> fileNames;
        std::string label;
        std::shared_ptr<ShaderProgramPipeline> program;
    };
    std::map<const ShaderProgramPipeline*, PreviewTwin> m_previewTwins;
    std::shared_ptr<ImageTexture> m_image;
    std::shared_ptr<SingleChannelTexture> m_blendMask;
    std::shared_ptr<ShaderProgramPipeline> m_program;
    RGBColor m_channelWeights { 0.25f, 0.625f, 0.125f };
    float m_predictedBrushMultiplier = 0;
    std::shared_ptr<ImageTexture> m_predictedBrushTexture;
    std::shared_ptr<CompositorSettings> m_manipSettings;
    platform::GLKMatrix3 m_predictedBrushTexCoordTransform = platform::GLKMatrix3Identity();
};
