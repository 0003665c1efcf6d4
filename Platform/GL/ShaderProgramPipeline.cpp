/*
 * Joins a vertex stage and a fragment stage from the per-context program cache into one GL program
 * pipeline. Their uniforms are merged into one name map. The GL pipeline object is generated on
 * the first enable, and its stages are attached then. Each context records the pipeline it enabled
 * last, so enable moves the attribute state from that pipeline to this one. drawArrays always
 * enables first.
 */
#include "ShaderProgramPipeline.h"

#include "EAGLContext.h"
#include "OpenGLFragmentProgram.h"
#include "OpenGLUtils.h"
#include "ShaderUniform.h"
#include "VertexAttribute.h"

#include <algorithm>
#include <utility>

using namespace platform::gles;

namespace {

// The pipeline bound in one context: binding is context state, so each context keeps its own.
struct CurrentPipeline {
    std::shared_ptr<ShaderProgramPipeline> pipeline;
};

// Created empty on the first request in each context. Its pointer keeps the enabled pipeline
// alive.
std::shared_ptr<CurrentPipeline> currentPipelineRecord()
{
    return platform::EAGLContext::currentContextObject<CurrentPipeline>("ShaderProgramPipeline.current",
                                                                        [] { return std::make_shared<CurrentPipeline>(); });
}

} // namespace

std::shared_ptr<ShaderProgramPipeline> ShaderProgramPipeline::initWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                                             const platform::Value& defines)
{
    // Any file that is not a vertex file goes to the fragment stage, including files of unknown
    // type.
    std::vector<std::string> vertexFiles, fragmentFiles;
    for (const auto& name : fileNames) {
        if (OpenGLProgram::shaderTypeForFilename(name) == GL_VERTEX_SHADER)
            vertexFiles.push_back(name);
        else
            fragmentFiles.push_back(name);
    }
    auto pipeline = std::shared_ptr<ShaderProgramPipeline>(new ShaderProgramPipeline);
    // The vertex stage gets no defines, so pipelines with the same vertex files share one cached
    // stage. A stage of the other kind casts to null.
    pipeline->m_vertexProgram = std::dynamic_pointer_cast<OpenGLVertexProgram>(
        OpenGLProgram::openGLProgramWithShaderFilenames_defines(vertexFiles, platform::Value()));
    pipeline->m_fragmentProgram = std::dynamic_pointer_cast<OpenGLFragmentProgram>(
        OpenGLProgram::openGLProgramWithShaderFilenames_defines(fragmentFiles, defines));
    if (pipeline->m_vertexProgram) {
        // The attribute map is shared with the vertex stage. The uniform map is copied, though its
        // uniform objects are shared.
        pipeline->m_namedAttributes = pipeline->m_vertexProgram->attributes();
        pipeline->m_namedUniforms = pipeline->m_vertexProgram->uniforms();
    } else {
        // An empty map means enable, disable and attributeForName can dereference
        // m_namedAttributes without a check.
        pipeline->m_namedAttributes = std::make_shared<OpenGLVertexProgram::AttributeMap>();
    }
    // Fragment uniforms go in after the vertex ones, so on a name clash the fragment stage's
    // uniform replaces the vertex one.
    if (pipeline->m_fragmentProgram)
        for (const auto& [name, uniform] : pipeline->m_fragmentProgram->uniforms())
            pipeline->m_namedUniforms[name] = uniform;
    return pipeline;
}

ShaderProgramPipeline::~ShaderProgramPipeline() = default;

std::shared_ptr<ShaderProgramPipeline> ShaderProgramPipeline::currentPipeline() { return currentPipelineRecord()->pipeline; }

void ShaderProgramPipeline::enable()
{
    auto current = currentPipelineRecord();
    // Returning early skips rebinding the pipeline and re-enabling attributes on every draw with
    // the same pipeline.
    if (current->pipeline.get() == this)
        return;
    gl_push_group_marker("ShaderProgramPipeline::enable");
    // The previous pipeline stays alive until this one has taken its place.
    auto previous = std::exchange(current->pipeline, shared_from_this());
    // The old pipeline's attributes are disabled before this pipeline enables its own.
    if (previous)
        previous->disable();

    // Stages are attached only when the GL object is made; later enables just rebind it.
    if (m_programPipeline) {
        glBindProgramPipelineEXT(m_programPipeline.get());
    } else {
        m_programPipeline = platform::GLObjectName::generate(platform::GLObjectName::Kind::ProgramPipeline);
        glBindProgramPipelineEXT(m_programPipeline.get());
        if (m_vertexProgram)
            glUseProgramStagesEXT(m_programPipeline.get(), GL_VERTEX_SHADER_BIT_EXT, m_vertexProgram->programID());
        if (m_fragmentProgram)
            glUseProgramStagesEXT(m_programPipeline.get(), GL_FRAGMENT_SHADER_BIT_EXT, m_fragmentProgram->programID());
        // Applies a label set before the first enable, when setLabel had no GL object to label.
        if (!m_label.empty())
            OpenGLUtils::labelObject_withType_withName(int32_t(m_programPipeline.get()), GL_PROGRAM_PIPELINE_OBJECT_EXT, m_label);
    }
    // Runs on every switch to this pipeline, because disable turned these attributes off.
    for (const auto& [name, attribute] : *m_namedAttributes) {
        attribute->setEnabled(true);
        attribute->bind();
    }
    gl_pop_group_marker();
}

void ShaderProgramPipeline::disable()
{
    for (const auto& [name, attribute] : *m_namedAttributes) {
        attribute->setEnabled(false);
        attribute->unbind();
    }
}

// nullptr when neither stage has the name.
std::shared_ptr<ShaderUniform> ShaderProgramPipeline::uniformForName(const std::string& name) const
{
    auto it = m_namedUniforms.find(name);
    return it == m_namedUniforms.end() ? nullptr : it->second;
}

std::shared_ptr<VertexAttribute> ShaderProgramPipeline::attributeForName(const std::string& name) const
{
    auto it = m_namedAttributes->find(name);
    return it == m_namedAttributes->end() ? nullptr : it->second;
}

void ShaderProgramPipeline::setLabel(const std::string& label)
{
    m_label = label;
    if (m_programPipeline)
        OpenGLUtils::labelObject_withType_withName(int32_t(m_programPipeline.get()), GL_PROGRAM_PIPELINE_OBJECT_EXT, label);
    if (m_vertexProgram)
        m_vertexProgram->setLabel(label + " (vertex program)");
    if (m_fragmentProgram)
        m_fragmentProgram->setLabel(label + " (fragment program)");
}

std::optional<std::string> ShaderProgramPipeline::pipelineLog() const
{
    if (!m_programPipeline)
        return std::nullopt;
    GLint length = 0;
    glGetProgramPipelineivEXT(m_programPipeline.get(), GL_INFO_LOG_LENGTH, &length);
    // A length below 1 means GL has no log.
    if (length < 1)
        return std::nullopt;
    std::string buffer(size_t(length), '\0');
    GLsizei written = 0;
    glGetProgramPipelineInfoLogEXT(m_programPipeline.get(), length, &written, buffer.data());
    // Trims to the count GL wrote, clamped to the buffer. This drops the terminating NUL and any
    // unused tail.
    buffer.resize(size_t(std::clamp<GLsizei>(written, 0, length)));
    return OpenGLProgram::removingRepeatedLines(buffer);
}

// Enabling is free when this pipeline is already current in the context.
void ShaderProgramPipeline::drawArrays(GLenum mode, GLint first, GLsizei count)
{
    enable();
    glDrawArrays(mode, first, count);
}
