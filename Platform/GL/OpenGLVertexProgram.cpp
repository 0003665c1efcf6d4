/*
 * Builds a vertex stage in a fixed order: record the files, compile the combined source as a
 * vertex shader, then read uniforms and attributes from the resulting program.
 */
#include "OpenGLVertexProgram.h"

#include "VertexAttribute.h"

using namespace platform::gles;

std::shared_ptr<OpenGLVertexProgram> OpenGLVertexProgram::initWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                                         const platform::Value& defines)
{
    // The constructor is private, so make_shared cannot reach it.
    auto program = std::shared_ptr<OpenGLVertexProgram>(new OpenGLVertexProgram);
    program->OpenGLProgram::initWithShaderFilenames_defines(fileNames, defines);
    program->compileProgramOfType_fromSource(GL_VERTEX_SHADER, combinedShaderTextFromShaderFiles_andDefines(fileNames, defines));
    program->extractUniforms();
    program->extractAttributes();
    return program;
}

void OpenGLVertexProgram::extractAttributes()
{
    auto attributes = std::make_shared<AttributeMap>();
    GLint count = 0;
    // A failed compile leaves program 0, so count stays 0 and the map stays empty.
    if (programID())
        glGetProgramiv(programID(), GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i) {
        auto attribute = VertexAttribute::initWithProgram_index(programID(), i);
        (*attributes)[attribute->name()] = attribute;
    }
    m_attributes = std::move(attributes);
}
