/*
 * Answers GL questions that many callers share. The GL limits and the extension set are each built
 * by a factory on the first request in a context and then kept by that EAGLContext under a string
 * key, so every context answers from its own GL. The GL-calls gate is one atomic flag for the
 * whole process. Type sizes, enum names and power-of-two sizing are plain arithmetic or lookups on
 * the argument. The labelling and group-marker functions do nothing.
 */
#include "OpenGLUtils.h"

#include "EAGLContext.h"
#include "SystemLog.h"

#include <atomic>
#include <mutex>
#include <sstream>

namespace {

// Atomic: the background warm-up's thread asks it too.
std::atomic<bool> s_openGLCallsProhibited = false;

// The limits of one context, read together on the first question.
struct GLLimits {
    int32_t maxTextureSize = 0;
    int32_t maxRenderbufferSize = 0;
    platform::CGSize maxViewportDim;
    int32_t maxTextureUnits = 0;
};

// If GL rejects the name and writes nothing, the result is the initial 0.
int32_t queryInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// All four limits are read in one factory call, so a context needs only one cached object; it
// calls GL directly, so a context must be current.
std::shared_ptr<GLLimits> queryLimits()
{
    auto limits = std::make_shared<GLLimits>();
    limits->maxTextureSize = queryInteger(GL_MAX_TEXTURE_SIZE);
    limits->maxRenderbufferSize = queryInteger(GL_MAX_RENDERBUFFER_SIZE);
    // GL_MAX_VIEWPORT_DIMS writes two values, width then height, so it needs an array rather than
    // queryInteger.
    GLint dims[2] = { 0, 0 };
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    limits->maxViewportDim = { double(dims[0]), double(dims[1]) };
    limits->maxTextureUnits = queryInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    return limits;
}

// Another context may have other limits, so they are kept by the context they came from.
std::shared_ptr<GLLimits> limits()
{
    return platform::EAGLContext::currentContextObject<GLLimits>("OpenGLUtils.limits", queryLimits);
}

// A null GL_EXTENSIONS string gives an empty set. Example: "GL_A GL_B" finds the space at 4 and
// inserts "GL_A", restarts at 5, finds no further space and inserts the rest, "GL_B".
std::shared_ptr<std::set<std::string>> queryExtensions()
{
    auto extensions = std::make_shared<std::set<std::string>>();
    if (const GLubyte* text = glGetString(GL_EXTENSIONS)) {
        std::string all(reinterpret_cast<const char*>(text));
        size_t start = 0;
        while (true) {
            size_t space = all.find(' ', start);
            extensions->insert(all.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos)
                break;
            start = space + 1;
        }
    }
    return extensions;
}

} // namespace

// A plain atomic load without a lock, so any thread may ask.
bool OpenGLUtils::canWeMakeOpenGLCalls() { return !s_openGLCallsProhibited; }

void OpenGLUtils::setOpenGLCallsProhibited(bool prohibited) { s_openGLCallsProhibited = prohibited; }

int32_t OpenGLUtils::maxTextureSize() { return limits()->maxTextureSize; }

int32_t OpenGLUtils::maxRenderbufferSize() { return limits()->maxRenderbufferSize; }

platform::CGSize OpenGLUtils::maxViewportDim() { return limits()->maxViewportDim; }

int32_t OpenGLUtils::maxTextureUnits() { return limits()->maxTextureUnits; }

// The highest unit index: 15 when GL reports 16 units.
int32_t OpenGLUtils::workTextureUnit() { return maxTextureUnits() - 1; }

// Relies on GL_TEXTUREi being consecutive enum values.
GLenum OpenGLUtils::textureUnit(uint32_t n) { return GL_TEXTURE0 + n; }

int32_t OpenGLUtils::powerOfTwo(int32_t n)
{
    if (n == 1)
        return 1;
    // n & (n - 1) in unsigned arithmetic: INT32_MIN - 1 would overflow a signed int.
    uint32_t u = static_cast<uint32_t>(n);
    // Exact powers come back unchanged, and so does 0: its unsigned u - 1 wraps to all ones, and
    // the AND gives 0.
    if ((u & (u - 1)) == 0)
        return n;
    // 1 << 30 is the largest power of two an int32_t holds. Returning here also keeps value *= 2
    // below from overflowing.
    if (n > (1 << 30))
        return 0;
    int32_t value = 1;
    // Example: n = 5 goes through 1, 2, 4 and 8, then returns 8. A negative n skips the loop and
    // returns 1.
    while (value < n)
        value *= 2;
    return value;
}

int32_t OpenGLUtils::powerOfTwo_lowerBound(int32_t n, bool lowerBound)
{
    // Example: n = 5 gives 8 / 2 = 4. An exact power such as 8 gives 4, and n = 1 gives 0.
    int32_t value = powerOfTwo(n);
    return lowerBound ? value / 2 : value;
}

// Counts scalar components: vectors by length, matrices by rows times columns (MAT2 is 4), and
// pixel formats by channels.
uint64_t OpenGLUtils::numElementsForType(GLenum type)
{
    switch (type) {
    case GL_INT:
    case GL_FLOAT:
    case GL_BOOL:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
    case GL_RED_EXT:
    case GL_ALPHA:
    case GL_LUMINANCE:
        return 1;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
    case GL_LUMINANCE_ALPHA:
        return 2;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
    case GL_RGB:
        return 3;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
    case GL_FLOAT_MAT2:
    case GL_RGBA:
        return 4;
    case GL_FLOAT_MAT3:
        return 9;
    case GL_FLOAT_MAT4:
        return 16;
    default:
        return 0;
    }
}

// Bytes in one component. Types not listed, including the signed and int types, give 0.
uint64_t OpenGLUtils::numBytesForType(GLenum type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// The macro turns each listed constant into a case that returns its own name as text, so the name
// can't drift from the value. It is undefined afterwards.
std::string OpenGLUtils::enumString(GLenum value)
{
#define TAVRIC_ENUM_CASE(name) \
    case name:                 \
        return #name;
    switch (value) {
        TAVRIC_ENUM_CASE(GL_INVALID_ENUM)
        TAVRIC_ENUM_CASE(GL_INVALID_VALUE)
        TAVRIC_ENUM_CASE(GL_INVALID_OPERATION)
        TAVRIC_ENUM_CASE(GL_OUT_OF_MEMORY)
        TAVRIC_ENUM_CASE(GL_BYTE)
        TAVRIC_ENUM_CASE(GL_UNSIGNED_BYTE)
        TAVRIC_ENUM_CASE(GL_SHORT)
        TAVRIC_ENUM_CASE(GL_UNSIGNED_SHORT)
        TAVRIC_ENUM_CASE(GL_INT)
        TAVRIC_ENUM_CASE(GL_UNSIGNED_INT)
        TAVRIC_ENUM_CASE(GL_FLOAT)
        TAVRIC_ENUM_CASE(GL_FIXED)
        TAVRIC_ENUM_CASE(GL_FLOAT_VEC2)
        TAVRIC_ENUM_CASE(GL_FLOAT_VEC3)
        TAVRIC_ENUM_CASE(GL_FLOAT_VEC4)
        TAVRIC_ENUM_CASE(GL_INT_VEC2)
        TAVRIC_ENUM_CASE(GL_INT_VEC3)
        TAVRIC_ENUM_CASE(GL_INT_VEC4)
        TAVRIC_ENUM_CASE(GL_BOOL)
        TAVRIC_ENUM_CASE(GL_BOOL_VEC2)
        TAVRIC_ENUM_CASE(GL_BOOL_VEC3)
        TAVRIC_ENUM_CASE(GL_BOOL_VEC4)
        TAVRIC_ENUM_CASE(GL_FLOAT_MAT2)
        TAVRIC_ENUM_CASE(GL_FLOAT_MAT3)
        TAVRIC_ENUM_CASE(GL_FLOAT_MAT4)
        TAVRIC_ENUM_CASE(GL_SAMPLER_2D)
        TAVRIC_ENUM_CASE(GL_SAMPLER_CUBE)
    default:
        return "Unknown";
    }
#undef TAVRIC_ENUM_CASE
}

// The context is checked first because glGetString needs a current context. Callers must handle
// nullptr.
std::shared_ptr<const std::set<std::string>> OpenGLUtils::oglExtensions()
{
    if (!platform::EAGLContext::hasCurrentContext()) {
        platform::SystemLog::error("rendering", "No OpenGL context set yet\n");
        return nullptr;
    }
    return platform::EAGLContext::currentContextObject<std::set<std::string>>("OpenGLUtils.extensions", queryExtensions);
}

bool OpenGLUtils::checkForOGLExtension(const std::string& name)
{
    auto extensions = oglExtensions();
    // With no context, every extension reads as absent.
    return extensions && extensions->count(name) > 0;
}

void OpenGLUtils::printOGLExtensions()
{
    auto extensions = oglExtensions();
    if (!extensions)
        return;
    // Printed in std::set order, which is alphabetical, not GL's order.
    for (const auto& extension : *extensions)
        platform::SystemLog::info("rendering", extension + "\n");
}

void OpenGLUtils::labelObject_withType_withName(int32_t, GLenum, const std::string&) { }

void gl_push_group_marker(const std::string&) { }

void gl_pop_group_marker() { }
