#pragma once

#include "GLKitForward.h"
#include "GLES.h"

#include <memory>
#include <string>

// One active vertex attribute of a vertex-stage program, pointed at a client-side VertexArray.
// The attribute keeps its array alive until the next one replaces it, so the vertex data lives
// until the draw call has used it.
class VertexAttribute {
public:
    static std::shared_ptr<VertexAttribute> initWithProgram_index(GLuint program, GLint index);

    // Points the attribute at its array and enables it; nothing without an array.
    void bind();
    void unbind();
    // A different array is stored and, while the attribute is enabled, bound at once.
    void setArray(std::shared_ptr<VertexArray> array);

    const std::shared_ptr<VertexArray>& array() const { return m_array; }
    const std::string& name() const { return m_name; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    GLint index() const { return m_index; }
    // GL chooses attribute locations at link time; the active index is not a location.
    GLint location() const { return m_location; }

private:
    VertexAttribute() = default;

    GLint m_index = 0;
    GLint m_location = -1;
    bool m_enabled = false;
    std::string m_name;
    std::shared_ptr<VertexArray> m_array;
};
