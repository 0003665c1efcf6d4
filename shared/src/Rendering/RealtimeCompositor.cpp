/*
 * Builds one of four composite programs from two flags, deriving the fragment shader file and the
 * GL label from them, and draws the held image through it each frame. The file and label helpers
 * are public and static, and PrecomputedCompositor compiles its unbaked fallback with them.
 */
#include "RealtimeCompositor.h"

#include "ImageTexture.h"
#include "NamedException.h"
#include "OpenGLUtils.h"
#include "ShaderProgramPipeline.h"

std::shared_ptr<RealtimeCompositor> RealtimeCompositor::initWithRubylithMode_usingImageAdjustments(bool rubylith, bool adjustments)
{
    auto compositor = std::shared_ptr<RealtimeCompositor>(new RealtimeCompositor);
    compositor->setProgram(compositor->compileCompositeProgram(
        { "ImageAndAlphaTexCoords.vsh", fragmentFilenameForRubylithMode_usingImageAdjustments(rubylith, adjustments) },
        labelForRubylithMode_usingImageAdjustments(rubylith, adjustments)));
    return compositor;
}

std::shared_ptr<RealtimeCompositor> RealtimeCompositor::init()
{
    // Always throws, so the flagged factory is the only way to get one.
    throw platform::NamedException("NSInternalInconsistencyException",
                                   "-init is not a valid initializer for the class RealtimeCompositor.  Use "
                                   "initWithRubylithMode:usingImageAdjustments: instead");
}

std::string RealtimeCompositor::fragmentFilenameForRubylithMode_usingImageAdjustments(bool rubylith, bool adjustments)
{
    // Example: (true, false) gives "opt_rubylith_noadjust.fsh"; (false, true) gives
    // "opt_realtime.fsh".
    return std::string(rubylith ? "opt_rubylith" : "opt_realtime") + (adjustments ? "" : "_noadjust") + ".fsh";
}

std::string RealtimeCompositor::labelForRubylithMode_usingImageAdjustments(bool rubylith, bool adjustments)
{
    // Example: (true, false) gives "realtime composite program + rubylith + no adjustments".
    return std::string("realtime composite program") + (rubylith ? " + rubylith" : "") + (adjustments ? "" : " + no adjustments");
}

void RealtimeCompositor::drawMaskedImageWithViewTransform_minAlphaValue_maxAlphaValue(const ViewTransform* transform,
                                                                                      float minAlpha, float maxAlpha)
{
    // Nothing is drawn without an image, a mask and a program.
    if (!image() || !blendMask() || !program())
        return;
    gl_push_group_marker("RealtimeGreyscaleCompositor::drawMaskedImage");
    drawQuadWithProgram(*program(), *image(), transform, minAlpha, maxAlpha);
    gl_pop_group_marker();
}
