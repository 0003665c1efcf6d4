#pragma once

#include "BrushSegmentRecord.h"
#include "RenderingForward.h"
#include "GLES.h"
#include "QMSize.h"

#include <cstdint>
#include <memory>
#include <vector>

// Draws brush strokes into the blend mask: each segment becomes a row of square textured dabs
// placed evenly from its start to its end point, drawn with additive blending (painting raises
// the mask, grey returns) or reverse-subtractive blending (erasing lowers it, colour shows). The
// same segment always gives the same pixels, so undo and old sessions replay recorded segments.
// It also owns the two brush images, which the edit session uses for the brush preview. Every
// edit session makes its own; main thread only, with the GL context current and GL calls allowed.
class BrushStrokeRenderer {
public:
    // Builds the dab program, the empty vertex and index buffers and both brush textures.
    static std::shared_ptr<BrushStrokeRenderer> init();
    ~BrushStrokeRenderer();
    BrushStrokeRenderer(const BrushStrokeRenderer&) = delete;
    BrushStrokeRenderer& operator=(const BrushStrokeRenderer&) = delete;

    // Draws the segment's dabs into the bound framebuffer through the transform (mask pixels to
    // clip space; none draws with an all-zero matrix). The caller binds the mask as render target
    // and sets the blend factors; this sets the blend equation and leaves blending enabled. A
    // record whose dab count is outside 1 .. 1,000,000, whose points, size, dab side or opacity
    // are not finite numbers, or whose brush image is missing, draws nothing and changes no GL
    // state. Longer segments than one draw call can address are drawn in runs, in order.
    void drawBrushStrokeSegmentToTopLayer_viewTransform(const BrushSegmentRecord* segment, const ViewTransform* transform);

    // The content size of the hard brush image, in pixels.
    QMSize brushTextureSize() const;
    // The radius of the brush at brush size 1, in brush-image pixels.
    static float brushRadiusForBrushWithFeathering(bool soft);

    const std::shared_ptr<ImageTexture>& softBrushTexture() const { return m_softBrushTexture; }
    const std::shared_ptr<ImageTexture>& hardBrushTexture() const { return m_hardBrushTexture; }

    // Where dab k (1 .. numberOfPoints) of the segment is centred, in mask pixels:
    // S + k (E - S) / n, each worked out on its own in double precision and rounded to float (a
    // running sum of the step drifts over long segments), the last exactly on E; the start point
    // for a record without dabs. Pure arithmetic, shared with tests.
    static BrushSegmentRecord::Point dabCentreForSegment_index(const BrushSegmentRecord& segment, int64_t k);

    // One draw call addresses at most this many dabs: 4 vertices each under 16-bit indices.
    static constexpr int32_t maximumDabsPerDraw = 16384;

private:
    BrushStrokeRenderer() = default;
    // Draws dabs [first, first + count) of the vertex block, count at most maximumDabsPerDraw.
    void drawDabs(int64_t first, int64_t count);

    std::shared_ptr<ShaderProgramPipeline> m_program;
    std::shared_ptr<ShaderUniform> m_mvpMatrixUniform;
    std::shared_ptr<ShaderUniform> m_imageUniform;
    std::shared_ptr<ShaderUniform> m_opacityUniform;
    std::shared_ptr<VertexAttribute> m_positionAttribute;
    std::shared_ptr<VertexAttribute> m_textureCoordinateAttribute;

    // Four vertices of (x, y, s, t) floats per dab, refilled for every segment. Both arrays lie
    // over this block and take its address at each bind, so its growing needs no new arrays.
    std::shared_ptr<std::vector<uint8_t>> m_vertices = std::make_shared<std::vector<uint8_t>>();
    std::shared_ptr<VertexArray> m_positionArray;
    std::shared_ptr<VertexArray> m_textureCoordinateArray;
    // Six indices per dab, relative to the first vertex of a draw, so one run of them serves every
    // draw; they never change, so the buffer only grows, up to maximumDabsPerDraw dabs.
    std::vector<uint16_t> m_indices;

    std::shared_ptr<ImageTexture> m_softBrushTexture;
    std::shared_ptr<ImageTexture> m_hardBrushTexture;
};
