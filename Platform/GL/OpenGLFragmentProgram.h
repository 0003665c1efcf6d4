#pragma once

#include "OpenGLProgram.h"

// A fragment stage. Several fragment files are concatenated into one source, in list order.
class OpenGLFragmentProgram : public OpenGLProgram {
public:
    static std::shared_ptr<OpenGLFragmentProgram> initWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                                 const platform::Value& defines);

    std::optional<std::string> shaderTypeName() const override { return "fragment program"; }

private:
    OpenGLFragmentProgram() = default;
};
