#include "BrushStrokeRenderer.h"

#include "ImageDecoder.h"
#include "ImageTexture.h"
#include "NSBundle.h"
#include "OpenGLUtils.h"
#include "ShaderProgramPipeline.h"
#include "ShaderUniform.h"
#include "SystemLog.h"
#include "VertexArray.h"
#include "VertexAttribute.h"
#include "ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t maximumDabsPerSegment = 1'000'000;
constexpr uint64_t floatsPerVertex = 4;
constexpr uint64_t bytesPerVertex = floatsPerVertex * sizeof(float);
constexpr uint64_t bytesPerDab = 4 * bytesPerVertex;
constexpr uint64_t indicesPerDab = 6;

std::shared_ptr<ImageTexture> loadBrushTexture(const std::string& name, const std::string& label)
{
    auto path = platform::NSBundle::mainBundle().pathForResource(name, "png");
    if (!path) {
        platform::SystemLog::error("rendering", "BrushStrokeRenderer: the brush image " + name + ".png is missing");
        return nullptr;
    }
    auto texture = ImageTexture::initWithImage_generateMipMap(platform::ImageDecoder::imageWithContentsOfFile(*path), false);
    if (!texture) {
        platform::SystemLog::error("rendering", "BrushStrokeRenderer: the brush image " + *path + " could not be loaded");
        return nullptr;
    }
    texture->setLabel(label);
    return texture;
}

// The (x, y) and (s, t) halves of the vertices, from the first vertex of dab `firstDab` (from 0).
std::shared_ptr<VertexArray> positionArray(const std::shared_ptr<std::vector<uint8_t>>& vertices, uint64_t firstDab)
{
    return VertexArray::initWithData_type_size_offset_stride(vertices, GL_FLOAT, 2, firstDab * bytesPerDab, bytesPerVertex);
}

std::shared_ptr<VertexArray> textureCoordinateArray(const std::shared_ptr<std::vector<uint8_t>>& vertices, uint64_t firstDab)
{
    return VertexArray::initWithData_type_size_offset_stride(vertices, GL_FLOAT, 2, firstDab * bytesPerDab + 2 * sizeof(float),
                                                             bytesPerVertex);
}

bool isFinite(BrushSegmentRecord::Point point) { return std::isfinite(point.x) && std::isfinite(point.y); }

} // namespace

std::shared_ptr<BrushStrokeRenderer> BrushStrokeRenderer::init()
{
    auto renderer = std::shared_ptr<BrushStrokeRenderer>(new BrushStrokeRenderer);
    auto& program = renderer->m_program;
    program = ShaderProgramPipeline::initWithShaderFilenames_defines({ "ImageTexCoords.vsh", "brushStroke.fsh" });
    program->setLabel("brushstroke program");
    renderer->m_mvpMatrixUniform = program->uniformForName("u_mvpMatrix");
    renderer->m_imageUniform = program->uniformForName("u_image");
    renderer->m_opacityUniform = program->uniformForName("u_opacity");
    renderer->m_positionAttribute = program->attributeForName("a_position");
    renderer->m_textureCoordinateAttribute = program->attributeForName("a_imageTextureCoordinates");

    renderer->m_positionArray = positionArray(renderer->m_vertices, 0);
    renderer->m_textureCoordinateArray = textureCoordinateArray(renderer->m_vertices, 0);

    renderer->m_softBrushTexture = loadBrushTexture("brush_soft", "soft brush texture");
    renderer->m_hardBrushTexture = loadBrushTexture("brush_hard", "hard brush texture");
    return renderer;
}

BrushStrokeRenderer::~BrushStrokeRenderer() = default;

QMSize BrushStrokeRenderer::brushTextureSize() const
{
    return m_hardBrushTexture ? m_hardBrushTexture->contentSize() : QMSize {};
}

float BrushStrokeRenderer::brushRadiusForBrushWithFeathering(bool soft) { return soft ? 15.8f : 14.0f; }

BrushSegmentRecord::Point BrushStrokeRenderer::dabCentreForSegment_index(const BrushSegmentRecord& segment, int64_t k)
{
    const int64_t n = segment.numberOfPoints;
    if (n < 1)
        return segment.startPoint;
    // Dab n is the end point itself, whatever rounding the division below would bring.
    if (k == n)
        return segment.endPoint;
    const double sx = segment.startPoint.x, sy = segment.startPoint.y;
    const double dx = double(segment.endPoint.x) - sx, dy = double(segment.endPoint.y) - sy;
    return { float(sx + dx * double(k) / double(n)), float(sy + dy * double(k) / double(n)) };
}

void BrushStrokeRenderer::drawBrushStrokeSegmentToTopLayer_viewTransform(const BrushSegmentRecord* segment,
                                                                          const ViewTransform* transform)
{
    // Records come from stored undo stacks and old session files as well as from touches, so
    // anything that could not be drawn sensibly is refused before any GL state is touched.
    if (!segment)
        return;
    const int64_t n = segment->numberOfPoints;
    if (n < 1 || n > maximumDabsPerSegment)
        return;
    if (!isFinite(segment->startPoint) || !isFinite(segment->endPoint) || !std::isfinite(segment->brushSize)
        || !std::isfinite(segment->opacity))
        return;
    const auto& texture = segment->usesSoftBrush() ? m_softBrushTexture : m_hardBrushTexture;
    if (!texture)
        return;
    const float halfSide = float(texture->contentSize().width) * 0.5f * segment->brushSize;
    if (!std::isfinite(halfSide))
        return;

    gl_push_group_marker("BrushStrokeRenderer::drawBrushStrokeSegmentToTopLayer");
    glEnable(GL_BLEND);
    glBlendEquation(segment->erases() ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD);

    // The quads' vertices, dab k at vertices 4(k - 1) .. 4(k - 1) + 3.
    const float maxS = texture->maxS(), maxT = texture->maxT();
    m_vertices->resize(uint64_t(n) * bytesPerDab);
    uint8_t* v = m_vertices->data();
    for (int64_t k = 1; k <= n; ++k, v += bytesPerDab) {
        const auto c = dabCentreForSegment_index(*segment, k);
        const float left = c.x - halfSide, right = c.x + halfSide, top = c.y - halfSide, bottom = c.y + halfSide;
        const float quad[4 * floatsPerVertex] = {
            left, top, 0, 0, right, top, maxS, 0, left, bottom, 0, maxT, right, bottom, maxS, maxT,
        };
        std::memcpy(v, quad, sizeof quad);
    }

    // The index pattern repeats for every dab; the part already written never changes.
    const uint64_t dabsPerDraw = uint64_t(std::min<int64_t>(n, maximumDabsPerDraw));
    for (uint64_t dab = m_indices.size() / indicesPerDab; dab < dabsPerDraw; ++dab) {
        const auto base = uint16_t(4 * dab);
        m_indices.insert(m_indices.end(), { base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                            uint16_t(base + 1), uint16_t(base + 3) });
    }

    if (m_mvpMatrixUniform)
        m_mvpMatrixUniform->setMatrix4(ViewTransform::mvpMatrixOf(transform));
    if (m_opacityUniform)
        m_opacityUniform->setFloat(segment->opacity);
    if (m_imageUniform)
        m_imageUniform->setTextureName(texture->name());

    for (int64_t first = 0; first < n; first += maximumDabsPerDraw)
        drawDabs(first, std::min<int64_t>(n - first, maximumDabsPerDraw));
    gl_pop_group_marker();
}

void BrushStrokeRenderer::drawDabs(int64_t first, int64_t count)
{
    // Later runs start their arrays at their own first vertex, so the same indices serve them.
    auto positions = m_positionArray, coordinates = m_textureCoordinateArray;
    if (first > 0) {
        positions = positionArray(m_vertices, uint64_t(first));
        coordinates = textureCoordinateArray(m_vertices, uint64_t(first));
    }
    if (m_positionAttribute)
        m_positionAttribute->setArray(positions);
    if (m_textureCoordinateAttribute)
        m_textureCoordinateAttribute->setArray(coordinates);
    m_program->enable();
    // The vertex stage, and with it these attributes, is shared with every pipeline that uses
    // it, and enabling a pipeline already bound binds nothing: point both attributes at the block
    // again here, where it now lies, so neither its growing nor another user of the attributes
    // can leave them pointing at old storage.
    if (m_positionAttribute)
        m_positionAttribute->bind();
    if (m_textureCoordinateAttribute)
        m_textureCoordinateAttribute->bind();
    glDrawElements(GL_TRIANGLES, GLsizei(uint64_t(count) * indicesPerDab), GL_UNSIGNED_SHORT, m_indices.data());
}
