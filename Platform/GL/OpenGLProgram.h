#pragma once

#include "GLKitForward.h"
#include "GLES.h"
#include "Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One compiled shader stage: a separable program built from shader source files among the bundle
// resources and optional preprocessor defines. Stages are kept in a cache of the GL context that
// compiled them, so each distinct stage is compiled once per context, and its GL program is
// deleted when that context goes (a stage still held elsewhere then has program 0).
class OpenGLProgram {
public:
    using UniformMap = std::map<std::string, std::shared_ptr<ShaderUniform>>;

    virtual ~OpenGLProgram() = default;

    // The current context's cached stage for these files and defines (a dictionary Value, or null for none);
    // a vertex stage when the first file is a vertex file, else a fragment stage.
    static std::shared_ptr<OpenGLProgram> openGLProgramWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                                  const platform::Value& defines = {});
    // GL_VERTEX_SHADER for "vsh"/"vs", GL_FRAGMENT_SHADER for "fsh"/"fs", else GL_INVALID_VALUE (logged).
    static GLenum shaderTypeForFilename(const std::string& fileName);
    // The cache key: sorted file names joined by "|", then "|key:value" per define.
    static std::string cacheKeyForShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                          const platform::Value& defines);

    static std::string definesTextFromDefines(const platform::Value& defines);
    static std::string combinedShaderTextFromShaderFiles_andDefines(const std::vector<std::string>& fileNames,
                                                                    const platform::Value& defines);
    // Inserts, after every log line that names a source line, that line of the source.
    static std::string addSourceLinesToErrorLog_withSource(const std::string& log, const std::string& source);
    // A GL info log with every line that already occurred dropped (order kept).
    static std::string removingRepeatedLines(const std::string& log);

    // Compiles and links a separable program; true when GL made a program and linked it.
    bool compileProgramOfType_fromSource(GLenum type, const std::string& source);
    // The program info log with repeated lines dropped, or nothing when GL has none.
    std::optional<std::string> programCompilationLog() const;
    void extractUniforms();

    virtual std::optional<std::string> shaderTypeName() const { return std::nullopt; }

    // Deletes the GL program now, with its context current; the stage keeps its uniforms.
    void deleteProgram();

    GLuint programID() const { return m_programID; }
    void setProgramID(GLuint id) { m_programID = id; }
    const UniformMap& uniforms() const { return m_uniforms; }
    void setUniforms(UniformMap uniforms) { m_uniforms = std::move(uniforms); }
    const std::string& combinedFileNames() const { return m_combinedFileNames; }
    // Whether the last compilation produced a linked program.
    bool isLinked() const { return m_linked; }
    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label);

protected:
    OpenGLProgram() = default;
    // The base initialiser: remembers the files for messages.
    void initWithShaderFilenames_defines(const std::vector<std::string>& fileNames, const platform::Value& defines);

private:
    GLuint m_programID = 0;
    bool m_linked = false;
    std::string m_combinedFileNames;
    UniformMap m_uniforms;
    std::string m_label;
};
