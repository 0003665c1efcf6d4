/*
 * Builds a fragment stage: the base init keeps the file list for messages, then the files and
 * defines are combined, compiled as one separable fragment program, and its uniforms are gathered.
 */
#include "OpenGLFragmentProgram.h"

std::shared_ptr<OpenGLFragmentProgram> OpenGLFragmentProgram::initWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                                             const platform::Value& defines)
{
    auto program = std::shared_ptr<OpenGLFragmentProgram>(new OpenGLFragmentProgram);
    program->OpenGLProgram::initWithShaderFilenames_defines(fileNames, defines);
    program->compileProgramOfType_fromSource(GL_FRAGMENT_SHADER, combinedShaderTextFromShaderFiles_andDefines(fileNames, defines));
    program->extractUniforms();
    return program;
}
