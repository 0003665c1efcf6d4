#pragma once

#include "GLKitForward.h"
#include "OpenGLProgram.h"

// A vertex stage: a program that also has vertex attributes.
class OpenGLVertexProgram : public OpenGLProgram {
public:
    using AttributeMap = std::map<std::string, std::shared_ptr<VertexAttribute>>;

    static std::shared_ptr<OpenGLVertexProgram> initWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                               const platform::Value& defines);

    void extractAttributes();
    // Shared with every pipeline that uses this stage.
    const std::shared_ptr<const AttributeMap>& attributes() const { return m_attributes; }
    std::optional<std::string> shaderTypeName() const override { return "vertex program"; }

private:
    OpenGLVertexProgram() = default;
    std::shared_ptr<const AttributeMap> m_attributes = std::make_shared<AttributeMap>();
};
