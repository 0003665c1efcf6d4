/*
 * Wraps one active uniform of a GL program. initWithProgram_index reads its name, type, element
 * count and location from GL. The typed setters pack their arguments into words and pass them to
 * set_withType_count, which checks the type against the one GL reported, compares the words with a
 * 16-word cache, and calls sendValueToOpenGL only when they differ. Float arrays take their own
 * path with a separate cache, and samplers keep a unit number that setTextureName later binds
 * textures on. Values are written with the glProgramUniform*EXT calls, addressed by program and
 * location.
 */
#include "ShaderUniform.h"

#include "OpenGLUtils.h"
#include "SystemLog.h"

#include <cstring>

using namespace platform::gles;

std::shared_ptr<ShaderUniform> ShaderUniform::initWithProgram_index(GLuint program, GLint index)
{
    auto uniform = std::shared_ptr<ShaderUniform>(new ShaderUniform);
    uniform->m_programID = program;
    uniform->m_index = index;
    // GL writes at most 99 characters plus the terminator into this buffer, so longer names come
    // back cut short; length counts the characters written, without the terminator.
    char name[100] = {};
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, GLuint(index), sizeof name, &length, &size, &type, name);
    // For an array uniform GL reports the element count as size, and setFloatArray checks its
    // count against this.
    uniform->m_count = size;
    uniform->m_type = type;
    // The guard keeps a zero length from reading the buffer, which leaves the name empty.
    uniform->m_name.assign(name, size_t(length > 0 ? length : 0));
    // The location is looked up by name because the active index passed in is not a location; -1
    // means GL found no such name.
    uniform->m_location = glGetUniformLocation(program, uniform->m_name.c_str());
    return uniform;
}

void ShaderUniform::setInt(int32_t value) { set_withType_count(&value, GL_INT, 1); }

void ShaderUniform::setVector2i(int32_t x, int32_t y)
{
    const int32_t v[] = { x, y };
    set_withType_count(v, GL_INT_VEC2, 2);
}

void ShaderUniform::setVector3i(int32_t x, int32_t y, int32_t z)
{
    const int32_t v[] = { x, y, z };
    set_withType_count(v, GL_INT_VEC3, 3);
}

void ShaderUniform::setVector4i(int32_t x, int32_t y, int32_t z, int32_t w)
{
    const int32_t v[] = { x, y, z, w };
    set_withType_count(v, GL_INT_VEC4, 4);
}

void ShaderUniform::setFloat(float value) { set_withType_count(&value, GL_FLOAT, 1); }

void ShaderUniform::setVector2(float x, float y)
{
    const float v[] = { x, y };
    set_withType_count(v, GL_FLOAT_VEC2, 2);
}

void ShaderUniform::setVector3(float x, float y, float z)
{
    const float v[] = { x, y, z };
    set_withType_count(v, GL_FLOAT_VEC3, 3);
}

void ShaderUniform::setVector4(float x, float y, float z, float w)
{
    const float v[] = { x, y, z, w };
    set_withType_count(v, GL_FLOAT_VEC4, 4);
}

// The matrix's m array is passed unchanged and later sent with transpose false: 4 words for 2x2, 9
// for 3x3, 16 for 4x4.
void ShaderUniform::setMatrix2(const platform::GLKMatrix2& matrix) { set_withType_count(matrix.m.data(), GL_FLOAT_MAT2, 4); }

void ShaderUniform::setMatrix3(const platform::GLKMatrix3& matrix) { set_withType_count(matrix.m.data(), GL_FLOAT_MAT3, 9); }

void ShaderUniform::setMatrix4(const platform::GLKMatrix4& matrix) { set_withType_count(matrix.m.data(), GL_FLOAT_MAT4, 16); }

void ShaderUniform::set_withType_count(const void* words, GLenum type, int32_t count)
{
    gl_push_group_marker("ShaderUniform::set");
    // The type must match exactly, so setInt on a bool uniform or setVector3 on a vec4 uniform is
    // logged and dropped.
    if (type != m_type) {
        platform::SystemLog::fault("rendering", "Uniform " + m_name + " not of type " + OpenGLUtils::enumString(type));
    } else if (count > 0 && count <= maxWords) {
        size_t bytes = size_t(count) * sizeof(Word);
        // Only the first count words are compared; a vec2, for example, compares 8 bytes. Equal
        // words skip the GL call entirely.
        if (std::memcmp(m_data.data(), words, bytes) != 0) {
            std::memcpy(m_data.data(), words, bytes);
            sendValueToOpenGL();
        }
    }
    gl_pop_group_marker();
}

void ShaderUniform::setFloatArray(const float* values, int32_t count)
{
    if (m_type != GL_FLOAT || count <= 0 || count > m_count) {
        platform::SystemLog::fault("rendering", "Uniform " + m_name + " is no float array of " + std::to_string(count) + " elements");
        return;
    }
    // The call is skipped only when the element count matches last time and the bytes are equal; a
    // shorter or longer count always resends.
    if (m_arrayData.size() == size_t(count) && std::memcmp(m_arrayData.data(), values, size_t(count) * sizeof(float)) == 0)
        return;
    // The copy is taken before sending so that the next call compares against these values.
    m_arrayData.assign(values, values + count);
    glProgramUniform1fvEXT(m_programID, m_location, count, values);
}

void ShaderUniform::setTextureUnit(int32_t unit)
{
    // The unit is kept for setTextureName and sent at once as the sampler's integer value, with no
    // cache check.
    m_textureUnit = uint32_t(unit);
    glProgramUniform1iEXT(m_programID, m_location, unit);
}

void ShaderUniform::setTextureName(GLuint texture)
{
    // The texture is bound to GL_TEXTURE_2D on the stored unit, so setTextureUnit must come first;
    // the call also leaves that unit active.
    glActiveTexture(OpenGLUtils::textureUnit(m_textureUnit));
    glBindTexture(GL_TEXTURE_2D, texture);
}

void ShaderUniform::sendValueToOpenGL()
{
    // A type of 0 means GL reported no type for the index, so nothing is sent.
    if (m_type == 0)
        return;
    // The cache holds one value of at most 16 words. An array uniform (count above 1) is sent one
    // element at a time, its first, so GL never reads past the cache.
    const GLsizei n = 1;
    // Both views point at the same first word; each case reads the view that matches its GLSL
    // type.
    const GLint* iv = &m_data[0].i;
    const GLfloat* fv = &m_data[0].f;
    switch (m_type) {
    case GL_INT:
    // Bool uniforms take the integer form of the call, here and for the bool vectors below.
    case GL_BOOL:
        glProgramUniform1ivEXT(m_programID, m_location, n, iv);
        break;
    case GL_FLOAT:
        glProgramUniform1fvEXT(m_programID, m_location, n, fv);
        break;
    case GL_FLOAT_VEC2:
        glProgramUniform2fvEXT(m_programID, m_location, n, fv);
        break;
    case GL_FLOAT_VEC3:
        glProgramUniform3fvEXT(m_programID, m_location, n, fv);
        break;
    case GL_FLOAT_VEC4:
        glProgramUniform4fvEXT(m_programID, m_location, n, fv);
        break;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        glProgramUniform2ivEXT(m_programID, m_location, n, iv);
        break;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        glProgramUniform3ivEXT(m_programID, m_location, n, iv);
        break;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        glProgramUniform4ivEXT(m_programID, m_location, n, iv);
        break;
    case GL_FLOAT_MAT2:
        glProgramUniformMatrix2fvEXT(m_programID, m_location, n, GL_FALSE, fv);
        break;
    case GL_FLOAT_MAT3:
        glProgramUniformMatrix3fvEXT(m_programID, m_location, n, GL_FALSE, fv);
        break;
    case GL_FLOAT_MAT4:
        glProgramUniformMatrix4fvEXT(m_programID, m_location, n, GL_FALSE, fv);
        break;
    // Types not listed, samplers among them, are never sent from the cache.
    default:
        break;
    }
}
