/*
 * Describes one active vertex attribute read from a program and points GL at its VertexArray.
 * setArray stores an array and binds it only while the attribute is enabled, and bind and unbind
 * turn the GL attribute array on and off at the looked-up location.
 */
#include "VertexAttribute.h"

#include "VertexArray.h"

std::shared_ptr<VertexAttribute> VertexAttribute::initWithProgram_index(GLuint program, GLint index)
{
    auto attribute = std::shared_ptr<VertexAttribute>(new VertexAttribute);
    attribute->m_index = index;
    char name[100] = {};
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveAttrib(program, GLuint(index), sizeof name, &length, &size, &type, name);
    attribute->m_name.assign(name, size_t(length > 0 ? length : 0));
    // This is -1 when GL does not find the name, and bind and unbind then do nothing.
    attribute->m_location = glGetAttribLocation(program, attribute->m_name.c_str());
    return attribute;
}

void VertexAttribute::bind()
{
    if (!m_array || m_location < 0)
        return;
    // The array's size is the component count per vertex, and the pointer is read again at each
    // bind.
    glVertexAttribPointer(GLuint(m_location), GLint(m_array->size()), m_array->type(), GL_FALSE,
                          GLsizei(m_array->stride()), m_array->pointer());
    glEnableVertexAttribArray(GLuint(m_location));
}

void VertexAttribute::unbind()
{
    if (m_location >= 0)
        glDisableVertexAttribArray(GLuint(m_location));
}

void VertexAttribute::setArray(std::shared_ptr<VertexArray> array)
{
    // Passing the same array object causes no rebind.
    if (array == m_array)
        return;
    m_array = std::move(array);
    if (m_enabled)
        bind();
}
