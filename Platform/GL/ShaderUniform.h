#pragma once

#include "GLES.h"
#include "GLKMath.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One active uniform of a separable program. It keeps the last value sent, so a value reaches
// GL only when it changes; values are written to the program directly, whatever pipeline is bound.
class ShaderUniform {
public:
    static std::shared_ptr<ShaderUniform> initWithProgram_index(GLuint program, GLint index);

    void setInt(int32_t value);
    void setVector2i(int32_t x, int32_t y);
    void setVector3i(int32_t x, int32_t y, int32_t z);
    void setVector4i(int32_t x, int32_t y, int32_t z, int32_t w);
    void setFloat(float value);
    void setVector2(float x, float y);
    void setVector3(float x, float y, float z);
    void setVector4(float x, float y, float z, float w);
    void setMatrix2(const platform::GLKMatrix2& matrix);
    void setMatrix3(const platform::GLKMatrix3& matrix);
    void setMatrix4(const platform::GLKMatrix4& matrix);
    // Every setter above comes here: refused (logged) when the type differs from the uniform's,
    // sent only when the words differ from the last ones sent.
    void set_withType_count(const void* words, GLenum type, int32_t count);
    // A float array uniform's elements from the first: refused (logged) when the uniform is no
    // float array of at least `count` elements, sent only when they differ from the last ones sent.
    void setFloatArray(const float* values, int32_t count);

    // Samplers: the unit is sent at once; binding a texture binds it on that unit.
    void setTextureUnit(int32_t unit);
    void setTextureName(GLuint texture);
    uint32_t textureUnit() const { return m_textureUnit; }

    void sendValueToOpenGL();

    GLuint programID() const { return m_programID; }
    GLint index() const { return m_index; }
    GLint count() const { return m_count; }
    GLenum type() const { return m_type; }
    GLint location() const { return m_location; }
    const std::string& name() const { return m_name; }

private:
    ShaderUniform() = default;

    union Word {
        int32_t i;
        float f;
    };
    static constexpr int32_t maxWords = 16;

    std::array<Word, maxWords> m_data {};
    uint32_t m_textureUnit = 0;
    GLuint m_programID = 0;
    GLint m_index = 0;
    GLint m_count = 0;
    GLenum m_type = 0;
    GLint m_location = -1;
    std::string m_name;
    // What setFloatArray sent last.
    std::vector<float> m_arrayData;
};
