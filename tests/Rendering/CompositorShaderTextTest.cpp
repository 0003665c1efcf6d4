#include "NSBundle.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// GLSL ES 1.00 has no includes, so the shared functions are written into every fragment file that
// needs them. They must stay word for word the same: a fix that reaches only some files would make
// the baked and the realtime routes disagree, or the export (imageManipOptim.fsh) not look like
// the edit on screen.
std::string functionText(const std::string& source, const std::string& signature)
{
    auto start = source.find(signature);
    if (start == std::string::npos)
        return {};
    auto end = source.find("\n}\n", start);
    return end == std::string::npos ? std::string() : source.substr(start, end + 3 - start);
}

TEST(CompositorShaderTextTest, SharedFunctionsAreTheSameInEveryFile)
{
    struct Case {
        const char* signature;
        std::vector<const char*> files;
    };
    const Case cases[] = {
        { "float maskValue()",
          { "opt_reassemble.fsh", "opt_realtime.fsh", "opt_realtime_noadjust.fsh", "opt_rubylith.fsh", "opt_rubylith_noadjust.fsh" } },
        { "float toneLevel(float level)", { "opt_precompute.fsh", "opt_realtime.fsh", "opt_rubylith.fsh", "imageManipOptim.fsh" } },
        { "vec4 adjusted(vec3 photo)", { "opt_precompute.fsh", "opt_realtime.fsh", "opt_rubylith.fsh", "imageManipOptim.fsh" } },
        { "vec3 withOverlay(vec3 composite, float mask)", { "opt_rubylith.fsh", "opt_rubylith_noadjust.fsh" } },
    };
    for (const auto& c : cases) {
        std::string first;
        for (const char* file : c.files) {
            auto source = platform::NSBundle::mainBundle().contentsOfResource(file);
            ASSERT_TRUE(source) << file;
            auto text = functionText(*source, c.signature);
            ASSERT_FALSE(text.empty()) << c.signature << " in " << file;
            if (first.empty())
                first = text;
            EXPECT_EQ(text, first) << c.signature << " in " << file << " differs from " << c.files.front();
        }
    }
}

} // namespace
