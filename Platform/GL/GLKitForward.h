#pragma once

// Forward declarations of the GL kit's classes (the engine's wrappers of GL programs, pipelines,
// uniforms, vertex arrays and state, which the window host and the retained layer use too).
class GLStateScope;
class OpenGLFragmentProgram;
class OpenGLProgram;
class OpenGLUtils;
class OpenGLVertexProgram;
class ShaderProgramPipeline;
class ShaderUniform;
class VertexArray;
class VertexAttribute;

namespace platform {
class EAGLContext;
class EAGLContextScope;
class GLObjectName;
class GLTexture2D;
} // namespace platform
