#pragma once

// OpenGL ES 2 with the extensions the rendering engine relies on. The entry points of
// GL_EXT_separate_shader_objects are not exported by the GL library; they are loaded through
// eglGetProcAddress when the first context is made (EAGLContext) and live in platform::gles.
// Code that draws says `using namespace platform::gles;` and then calls them by their GL names.

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

namespace platform::gles {

#define TAVRIC_GLES_EXTENSION_FUNCTIONS(X)                                    \
    X(PFNGLCREATESHADERPROGRAMVEXTPROC, glCreateShaderProgramvEXT)            \
    X(PFNGLPROGRAMPARAMETERIEXTPROC, glProgramParameteriEXT)                  \
    X(PFNGLGENPROGRAMPIPELINESEXTPROC, glGenProgramPipelinesEXT)              \
    X(PFNGLDELETEPROGRAMPIPELINESEXTPROC, glDeleteProgramPipelinesEXT)        \
    X(PFNGLBINDPROGRAMPIPELINEEXTPROC, glBindProgramPipelineEXT)              \
    X(PFNGLUSEPROGRAMSTAGESEXTPROC, glUseProgramStagesEXT)                    \
    X(PFNGLACTIVESHADERPROGRAMEXTPROC, glActiveShaderProgramEXT)              \
    X(PFNGLVALIDATEPROGRAMPIPELINEEXTPROC, glValidateProgramPipelineEXT)      \
    X(PFNGLGETPROGRAMPIPELINEIVEXTPROC, glGetProgramPipelineivEXT)            \
    X(PFNGLGETPROGRAMPIPELINEINFOLOGEXTPROC, glGetProgramPipelineInfoLogEXT)  \
    X(PFNGLISPROGRAMPIPELINEEXTPROC, glIsProgramPipelineEXT)                  \
    X(PFNGLPROGRAMUNIFORM1IVEXTPROC, glProgramUniform1ivEXT)                  \
    X(PFNGLPROGRAMUNIFORM2IVEXTPROC, glProgramUniform2ivEXT)                  \
    X(PFNGLPROGRAMUNIFORM3IVEXTPROC, glProgramUniform3ivEXT)                  \
    X(PFNGLPROGRAMUNIFORM4IVEXTPROC, glProgramUniform4ivEXT)                  \
    X(PFNGLPROGRAMUNIFORM1FVEXTPROC, glProgramUniform1fvEXT)                  \
    X(PFNGLPROGRAMUNIFORM2FVEXTPROC, glProgramUniform2fvEXT)                  \
    X(PFNGLPROGRAMUNIFORM3FVEXTPROC, glProgramUniform3fvEXT)                  \
    X(PFNGLPROGRAMUNIFORM4FVEXTPROC, glProgramUniform4fvEXT)                  \
    X(PFNGLPROGRAMUNIFORM1IEXTPROC, glProgramUniform1iEXT)                    \
    X(PFNGLPROGRAMUNIFORMMATRIX2FVEXTPROC, glProgramUniformMatrix2fvEXT)      \
    X(PFNGLPROGRAMUNIFORMMATRIX3FVEXTPROC, glProgramUniformMatrix3fvEXT)      \
    X(PFNGLPROGRAMUNIFORMMATRIX4FVEXTPROC, glProgramUniformMatrix4fvEXT)

#define TAVRIC_DECLARE_GLES_FUNCTION(type, name) extern type name;
TAVRIC_GLES_EXTENSION_FUNCTIONS(TAVRIC_DECLARE_GLES_FUNCTION)
#undef TAVRIC_DECLARE_GLES_FUNCTION

// Loads every entry point above; true when all were found. Called by EAGLContext.
bool loadExtensionFunctions();

} // namespace platform::gles
