#pragma once

#include "GLKitForward.h"
#include "GLES.h"
#include "GLObjectName.h"
#include "OpenGLVertexProgram.h"
#include "Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What every drawing component holds: one vertex stage and one fragment stage joined in a GL
// program pipeline. Look uniforms and attributes up by name, set values and vertex arrays,
// `enable`, then draw. Programs are never made current with glUseProgram.
class ShaderProgramPipeline : public std::enable_shared_from_this<ShaderProgramPipeline> {
public:
    // Vertex and fragment file names in any mix; defines reach only the fragment stage.
    static std::shared_ptr<ShaderProgramPipeline> initWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                                 const platform::Value& defines = {});
    ~ShaderProgramPipeline();
    ShaderProgramPipeline(const ShaderProgramPipeline&) = delete;
    ShaderProgramPipeline& operator=(const ShaderProgramPipeline&) = delete;

    // Binds this pipeline (creating its GL object on first use) and enables its attributes,
    // after disabling the previous pipeline's. Enabling the current pipeline costs nothing.
    void enable();
    void disable();
    // Enables the pipeline and draws the vertices from its attributes' arrays.
    void drawArrays(GLenum mode, GLint first, GLsizei count);

    std::shared_ptr<ShaderUniform> uniformForName(const std::string& name) const;
    std::shared_ptr<VertexAttribute> attributeForName(const std::string& name) const;

    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label);
    std::optional<std::string> pipelineLog() const;

    GLuint programPipelineID() const { return m_programPipeline.get(); }
    const std::shared_ptr<OpenGLVertexProgram>& vertexProgram() const { return m_vertexProgram; }
    const std::shared_ptr<OpenGLFragmentProgram>& fragmentProgram() const { return m_fragmentProgram; }
    const std::map<std::string, std::shared_ptr<ShaderUniform>>& namedUniforms() const { return m_namedUniforms; }

    // The pipeline enabled last in the current context, kept alive until another one is enabled
    // there or the context goes.
    static std::shared_ptr<ShaderProgramPipeline> currentPipeline();

private:
    ShaderProgramPipeline() = default;

    // Made on first enable, in the context current then.
    platform::GLObjectName m_programPipeline;
    std::shared_ptr<OpenGLVertexProgram> m_vertexProgram;
    std::shared_ptr<OpenGLFragmentProgram> m_fragmentProgram;
    std::shared_ptr<const OpenGLVertexProgram::AttributeMap> m_namedAttributes;
    std::map<std::string, std::shared_ptr<ShaderUniform>> m_namedUniforms;
    std::string m_label;
};
