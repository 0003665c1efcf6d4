/*
 * Bakes the adjusted picture into a mipmapped RGBA texture once per settings change and, each
 * frame, reassembles that bake with the mask. init compiles three programs: the bake program, the
 * reassembly program set as the compositor's own, and a realtime program for pictures too small to
 * bake. createInternalResources makes the target, handing it any parked spare storage.
 * prepareForRendering renders the target's levels and records how many in m_bakedLevelCount, which
 * the draw uses to choose between the bake and the unbaked program. setImage and the release
 * methods share the bake and spare-storage fields, so a different image starts with neither.
 */
#include "PrecomputedCompositor.h"

#include "ImageTexture.h"
#include "OpenGLUtils.h"
#include "RealtimeCompositor.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SingleChannelTexture.h"
#include "ViewTransform.h"

#include <utility>

using namespace platform;

namespace {

// Below this side a level is not rendered, and a level at or above twice it is halved again.
constexpr uint64_t kSmallestBakedSide = 17;

} // namespace

std::shared_ptr<PrecomputedCompositor> PrecomputedCompositor::init()
{
    auto compositor = std::shared_ptr<PrecomputedCompositor>(new PrecomputedCompositor);
    // The bake program gets no defines; its u_image sampler is pointed at the held image in
    // setImage, not here.
    compositor->m_bakeProgram = compileShaderWithFilenames_defines_label({ "ImageTexCoords.vsh", "opt_precompute.fsh" }, {},
                                                                         "realtime greyscale precompute program");
    compositor->setProgram(compositor->compileCompositeProgram({ "ImageAndAlphaTexCoords.vsh", "opt_reassemble.fsh" },
                                                               "precomputed greyscale reassemble program"));
    // Overlay off and adjustments on select the "opt_realtime.fsh" variant, so a picture drawn
    // unbaked still shows the adjustments.
    compositor->m_unbakedProgram = compositor->compileCompositeProgram(
        { "ImageAndAlphaTexCoords.vsh", RealtimeCompositor::fragmentFilenameForRubylithMode_usingImageAdjustments(false, true) },
        RealtimeCompositor::labelForRubylithMode_usingImageAdjustments(false, true));
    return compositor;
}

void PrecomputedCompositor::setImage(std::shared_ptr<ImageTexture> image)
{
    // Comparing shared_ptrs compares pointers, so handing back the same image keeps the bake and
    // any spare storage.
    if (image == this->image())
        return;
    Compositor::setImage(std::move(image));
    // A null image skips the sampler but still falls through to the release below.
    if (this->image()) {
        if (auto sampler = m_bakeProgram->uniformForName("u_image"))
            sampler->setTextureName(this->image()->name());
    }
    // Spare storage is dropped too, so the next bake for the new image starts without any.
    releaseInternalResources();
}

void PrecomputedCompositor::releaseInternalResources()
{
    m_bakedTexture = nullptr;
    m_spareStorage = nullptr;
    m_bakedLevelCount = 0;
}

void PrecomputedCompositor::releaseInternalResourcesKeepingStorage()
{
    // With no bake to park, the existing spare is left as it was rather than cleared.
    if (m_bakedTexture)
        m_spareStorage = std::move(m_bakedTexture);
    m_bakedTexture = nullptr;
    m_bakedLevelCount = 0;
}

std::shared_ptr<ImageTexture> PrecomputedCompositor::takeStorage()
{
    releaseInternalResourcesKeepingStorage();
    // The call above parks the bake, if any, as the spare, so this returns the bake's texture,
    // else the earlier spare, else null, and leaves the compositor holding neither.
    return std::exchange(m_spareStorage, nullptr);
}

void PrecomputedCompositor::adoptSpareStorage(std::shared_ptr<ImageTexture> storage)
{
    // While a bake is held the offered storage is not kept; the argument is released on return.
    if (!m_bakedTexture)
        m_spareStorage = std::move(storage);
}

void PrecomputedCompositor::createInternalResources()
{
    // An existing target is reused as it is, so a re-bake after a settings change renders into the
    // same texture.
    if (m_bakedTexture || !image())
        return;
    gl_push_group_marker("PrecomputedGreyscaleCompositor::createInternalResources");
    // Each side goes through OpenGLUtils::powerOfTwo, so the target's size can differ from the
    // image's; the bake sizes its levels from the target, not the image.
    QMSize size { uint64_t(OpenGLUtils::powerOfTwo(int32_t(image()->pixelsWide()))),
                  uint64_t(OpenGLUtils::powerOfTwo(int32_t(image()->pixelsHigh()))) };
    // The spare is moved into the factory call, and the member is reset to null right after so
    // nothing stays parked.
    m_bakedTexture = ImageTexture::initWithContentSize_pixelFormat_pixelType_generateMipMap_clearAlpha(size, GL_RGBA, GL_UNSIGNED_BYTE,
                                                                                                      true, false,
                                                                                                      std::move(m_spareStorage));
    m_spareStorage = nullptr;
    m_bakedTexture->setLabel("precomputed greyscale image");
    // Zero until prepareForRendering renders levels, so a draw in between uses the unbaked
    // program.
    m_bakedLevelCount = 0;
    gl_pop_group_marker();
}

void PrecomputedCompositor::prepareForRendering()
{
    if (!image() || !manipSettings())
        return;
    gl_push_group_marker("PrecomputedGreyscaleCompositor::prepareToDisplay");
    createInternalResources();
    // Replaced on every bake; a target with a side below 17 gives 0, and the draw falls back to
    // the unbaked program.
    m_bakedLevelCount = computeMipMapsForTexture_fromImage_manipSettings(m_bakedTexture, image(), manipSettings());
    gl_pop_group_marker();
}

int32_t PrecomputedCompositor::computeMipMapsForTexture_fromImage_manipSettings(const std::shared_ptr<ImageTexture>& target,
                                                                                const std::shared_ptr<ImageTexture>& image,
                                                                                const std::shared_ptr<CompositorSettings>& settings)
{
    if (!target || !image || !settings)
        return 0;
    ShaderProgramPipeline& program = *m_bakeProgram;
    // Blending is off so each draw replaces the cleared level outright; it is switched back on at
    // the end on every path past the argument check.
    glDisable(GL_BLEND);
    GLuint frameBuffer = 0;
    // The framebuffer lives only for this bake; each level is attached to it in turn and it is
    // deleted after the loop.
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);

    uint64_t w = target->pixelsWide(), h = target->pixelsHigh();
    int32_t rendered = 0;
    // Example: a 1024x512 target renders 1024x512, 512x256, 256x128, 128x64 and 64x32, then stops
    // because 32 is below 34: five levels, so the maximum mip level becomes 4.
    if (w >= kSmallestBakedSide && h >= kSmallestBakedSide) {
        for (int32_t level = 0;; ++level) {
            target->bindTexture();
            // Each level is allocated anew at w x h with no data before it is attached, so a
            // re-bake redefines every level it draws.
            glTexImage2D(GL_TEXTURE_2D, level, GLint(target->pixelFormat()), GLsizei(w), GLsizei(h), 0, target->pixelFormat(),
                         GL_UNSIGNED_BYTE, nullptr);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->name(), level);
            glViewport(0, 0, GLsizei(w), GLsizei(h));
            // The orthographic projection spans w x h, so the quad given below covers the whole
            // level.
            auto transform = ViewTransform::init();
            transform->setOrthoProjectionMatrixForScreenSize(CGSizeMake(double(w), double(h)));
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);

            // Each level is drawn straight from the full image, not downsampled from the level
            // above; the source rect (0, 1, 1, -1) runs the vertical texture coordinate from 1
            // down to 0.
            setQuadOnProgram(program, CGRectMake(0, 0, double(w), double(h)), CGRectMake(0, 1, 1, -1), transform.get(), *image);
            setSettingsUniformsOnProgram(program, settings.get());
            program.enable();
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            ++rendered;

            // Stops once halving would take the smaller side below 17, so the last level's smaller
            // side lies between 17 and 33.
            if (h < 2 * kSmallestBakedSide || w < 2 * kSmallestBakedSide)
                break;
            w /= 2;
            h /= 2;
        }
    }

    glDeleteFramebuffers(1, &frameBuffer);
    target->bindTexture();
    // Sampling is capped at the last rendered level. With none rendered, the cap is left as it
    // was.
    if (rendered > 0)
        target->setMaxMipMapLevel(rendered - 1);
    glEnable(GL_BLEND);
    return rendered;
}

void PrecomputedCompositor::drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform* transform,
                                                                                         float minAlpha, float maxAlpha)
{
    // Nothing is drawn until createInternalResources has made a target.
    if (!image() || !blendMask() || !m_bakedTexture)
        return;
    gl_push_group_marker("PrecomputedGreyscaleCompositor::drawMaskedImage");
    // A target with no rendered levels makes the draw use the image itself through the unbaked
    // program.
    if (m_bakedLevelCount > 0)
        drawQuadWithProgram(*program(), *m_bakedTexture, transform, minAlpha, maxAlpha);
    else
        drawQuadWithProgram(*m_unbakedProgram, *image(), transform, minAlpha, maxAlpha);
    gl_pop_group_marker();
}
