/*
 * Compiles shader stages into separable GL programs and caches them per context.
 * openGLProgramWithShaderFilenames_defines picks the stage from the first file's extension and
 * looks up a key built from the sorted file names and the defines in a ProgramCache stored as a
 * context object. Only on a miss does it build a vertex or fragment program, which reads its files
 * from the main bundle, puts the defines after any #version line, compiles, and maps its active
 * uniforms by name. A compile problem is logged with each source line the log refers to copied
 * under the message.
 */
#include "OpenGLProgram.h"

#include "EAGLContext.h"
#include "NSBundle.h"
#include "OpenGLFragmentProgram.h"
#include "OpenGLUtils.h"
#include "OpenGLVertexProgram.h"
#include "ShaderUniform.h"
#include "SystemLog.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

using namespace platform::gles;

namespace {

// The key under which each context keeps its ProgramCache.
constexpr const char* kProgramCacheKey = "OpenGLProgram.cache";

// The stages one context compiled; they are deleted with the cache, which the context releases
// while it is still current.
struct ProgramCache {
    std::map<std::string, std::shared_ptr<OpenGLProgram>> programs;

    ProgramCache() = default;
    ProgramCache(const ProgramCache&) = delete;
    ProgramCache& operator=(const ProgramCache&) = delete;
    ~ProgramCache()
    {
        // Programs still referenced outside the cache are deleted here too; deleteProgram leaves
        // their id at 0.
        for (auto& [key, program] : programs)
            if (program)
                program->deleteProgram();
    }
};

// The result always has at least one element: "" gives [""] and "a\n" gives ["a", ""], so
// joinLines rebuilds the text exactly.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t newline = text.find('\n', start);
        lines.push_back(text.substr(start, newline == std::string::npos ? std::string::npos : newline - start));
        if (newline == std::string::npos)
            return lines;
        start = newline + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

std::string extensionOf(const std::string& fileName)
{
    // This is the text after the last dot, so "blur.fsh" gives "fsh"; a name with no dot gives an
    // empty extension, which shaderTypeForFilename rejects.
    size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

std::string joined(const std::vector<std::string>& names, const std::string& separator)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? separator : "") + names[i];
    return out;
}

} // namespace

GLenum OpenGLProgram::shaderTypeForFilename(const std::string& fileName)
{
    std::string extension = extensionOf(fileName);
    if (extension == "vsh" || extension == "vs")
        return GL_VERTEX_SHADER;
    if (extension == "fsh" || extension == "fs")
        return GL_FRAGMENT_SHADER;
    platform::SystemLog::fault("rendering", "Shader with unrecognized extension: " + fileName);
    // GL_INVALID_VALUE names no stage, so the caller then takes the fragment path.
    return GL_INVALID_VALUE;
}

std::string OpenGLProgram::cacheKeyForShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                              const platform::Value& defines)
{
    // Sorting makes the key independent of list order: ["b.fsh", "a.fsh"] gives "a.fsh|b.fsh".
    std::vector<std::string> sorted = fileNames;
    std::sort(sorted.begin(), sorted.end());
    std::string key = joined(sorted, "|");
    // A defines value that is not a dictionary adds nothing, so it keys the same as having no
    // defines.
    if (const auto* dict = defines.asDictionary())
        for (const auto& [name, value] : *dict)
            key += "|" + name + ":" + value.description();
    return key;
}

std::shared_ptr<OpenGLProgram> OpenGLProgram::openGLProgramWithShaderFilenames_defines(const std::vector<std::string>& fileNames,
                                                                                      const platform::Value& defines)
{
    // An empty list has no stage and also goes to the fragment path.
    GLenum stage = fileNames.empty() ? GLenum(GL_INVALID_VALUE) : shaderTypeForFilename(fileNames.front());
    auto compile = [&]() -> std::shared_ptr<OpenGLProgram> {
        if (stage == GL_VERTEX_SHADER)
            return OpenGLVertexProgram::initWithShaderFilenames_defines(fileNames, defines);
        return OpenGLFragmentProgram::initWithShaderFilenames_defines(fileNames, defines);
    };
    // Without a context of ours there is no cache to keep the stage in: a cache made for this one
    // call would delete the stage's program as it went.
    if (!platform::EAGLContext::currentContext())
        return compile();
    auto cache = platform::EAGLContext::currentContextObject<ProgramCache>(kProgramCacheKey,
                                                                           [] { return std::make_shared<ProgramCache>(); });
    std::string key = cacheKeyForShaderFilenames_defines(fileNames, defines);
    // A hit returns the shared program without reading or compiling anything; a program whose
    // compile failed is cached as well.
    if (auto it = cache->programs.find(key); it != cache->programs.end())
        return it->second;
    auto program = compile();
    cache->programs[key] = program;
    return program;
}

void OpenGLProgram::initWithShaderFilenames_defines(const std::vector<std::string>& fileNames, const platform::Value&)
{
    // Only the names are kept, joined with ", " for compile messages; the defines are not used
    // here.
    m_combinedFileNames = joined(fileNames, ", ");
}

std::string OpenGLProgram::definesTextFromDefines(const platform::Value& defines)
{
    std::string text;
    if (const auto* dict = defines.asDictionary())
        for (const auto& [name, value] : *dict)
            text += "#define " + name + " " + (value.isNull() ? std::string() : value.description()) + "\n";
    return text;
}

std::string OpenGLProgram::combinedShaderTextFromShaderFiles_andDefines(const std::vector<std::string>& fileNames,
                                                                        const platform::Value& defines)
{
    std::string source;
    for (const auto& fileName : fileNames) {
        auto contents = platform::NSBundle::mainBundle().contentsOfResource(fileName);
        if (!contents) {
            platform::SystemLog::fault("rendering", "ERROR shader file " + fileName + " not found among the resources");
            // A missing file is logged and skipped, so the stage compiles from the remaining
            // files.
            continue;
        }
        source += *contents;
    }
    // A #version directive must be the first line of a stage's source, so the defines follow it.
    size_t definesAt = 0;
    if (source.starts_with("#version")) {
        // A source that is only a #version line gets a newline, so the defines start on a line of
        // their own.
        if (source.find('\n') == std::string::npos)
            source += '\n';
        definesAt = source.find('\n') + 1;
    }
    // Without #version the defines go at offset 0; either way, the compiler's line numbers count
    // them.
    source.insert(definesAt, definesTextFromDefines(defines));
    return source;
}

bool OpenGLProgram::compileProgramOfType_fromSource(GLenum type, const std::string& source)
{
    gl_push_group_marker("OpenGLProgram::compileProgram");
    const char* text = source.c_str();
    // Compiles and links in one call; 0 means no program object was made.
    m_programID = glCreateShaderProgramvEXT(type, 1, &text);
    if (m_programID)
        glProgramParameteriEXT(m_programID, GL_PROGRAM_SEPARABLE_EXT, GL_TRUE);

    // Mesa hands out a program name even when the source does not compile; only the link status
    // tells whether the stage is usable.
    GLint linked = GL_FALSE;
    if (m_programID)
        glGetProgramiv(m_programID, GL_LINK_STATUS, &linked);
    m_linked = m_programID != 0 && linked == GL_TRUE;

    // The log is read even on success, so warnings are reported as well.
    auto log = programCompilationLog();
    if (log || (m_programID && !m_linked)) {
        // A failed link with no log is still reported, as "(no log)".
        std::string annotated = log ? addSourceLinesToErrorLog_withSource(*log, source) : "(no log)";
        platform::SystemLog::fault("rendering", "There was a problem compiling the " + shaderTypeName().value_or("(null)")
                                                + " from the files " + m_combinedFileNames + ":\n" + annotated);
    }
    gl_pop_group_marker();
    return m_linked;
}

void OpenGLProgram::deleteProgram()
{
    if (m_programID)
        glDeleteProgram(m_programID);
    // Zeroing the id makes a second call do nothing.
    m_programID = 0;
    m_linked = false;
}

std::optional<std::string> OpenGLProgram::programCompilationLog() const
{
    if (!m_programID)
        return std::nullopt;
    GLint length = 0;
    glGetProgramiv(m_programID, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating null in this length, so anything below 1 means there is no log.
    if (length < 1)
        return std::nullopt;
    std::string buffer(size_t(length), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(m_programID, length, &written, buffer.data());
    // written excludes the terminator, so the resize drops the trailing null; the clamp keeps the
    // size within the buffer.
    buffer.resize(size_t(std::clamp<GLsizei>(written, 0, length)));
    return removingRepeatedLines(buffer);
}

// Keeps the first copy of each distinct line, in order: "a\nb\na" becomes "a\nb".
std::string OpenGLProgram::removingRepeatedLines(const std::string& log)
{
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (auto& line : splitLines(log))
        if (seen.insert(line).second)
            unique.push_back(line);
    return joinLines(unique);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t skipSpaces(const std::string& s, size_t i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
        ++i;
    return i;
}

// "ERROR: 0:12:" or "WARNING:0:12:" anywhere in the line (the number may be empty).
std::optional<std::string> classicLineReference(const std::string& line)
{
    for (const char* tag : { "ERROR:", "WARNING:" }) {
        size_t at = 0;
        while ((at = line.find(tag, at)) != std::string::npos) {
            size_t i = skipSpaces(line, at + std::char_traits<char>::length(tag));
            // Advancing by one makes the next find look past this occurrence, so every occurrence
            // of the tag in the line is tried.
            at += 1;
            // The source-string number must be 0; spaces between the tag and it are allowed.
            if (line.compare(i, 2, "0:") != 0)
                continue;
            i += 2;
            size_t digits = i;
            while (i < line.size() && isDigit(line[i]))
                ++i;
            if (i < line.size() && line[i] == ':')
                return line.substr(digits, i - digits);
        }
    }
    return std::nullopt;
}

// Mesa's "0:12(5): error: ..." at the start of the line.
std::optional<std::string> mesaLineReference(const std::string& line)
{
    size_t i = skipSpaces(line, 0);
    if (line.compare(i, 2, "0:") != 0)
        return std::nullopt;
    i += 2;
    size_t digits = i;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    // At least one digit followed by "(" is required: "0:12(5): error:" yields "12".
    if (i == digits || i >= line.size() || line[i] != '(')
        return std::nullopt;
    std::string number = line.substr(digits, i - digits);
    ++i;
    size_t column = i;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    if (i == column || line.compare(i, 2, "):") != 0)
        return std::nullopt;
    i = skipSpaces(line, i + 2);
    // Up to seven characters, enough for "warning", are lower-cased and compared against both
    // words.
    std::string rest = line.substr(i, 7);
    for (auto& c : rest)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (rest.rfind("error", 0) == 0 || rest.rfind("warning", 0) == 0)
        return number;
    return std::nullopt;
}

} // namespace

std::string OpenGLProgram::addSourceLinesToErrorLog_withSource(const std::string& log, const std::string& source)
{
    // Drivers name source lines in two forms: "ERROR: 0:12: ..." and Mesa's "0:12(5): error: ...".
    // Either names line 12 of the combined source, define lines included.
    std::vector<std::string> sourceLines = splitLines(source);
    std::vector<std::string> out;
    for (const auto& line : splitLines(log)) {
        out.push_back(line);
        std::optional<std::string> number = classicLineReference(line);
        if (!number)
            number = mesaLineReference(line);
        if (!number)
            continue;
        long n = number->empty() || number->size() > 9 ? 0 : std::stol(*number);
        out.push_back("  [Shader code at line " + std::to_string(n) + "]:");
        if (n >= 1 && size_t(n) <= sourceLines.size())
            out.push_back("  " + sourceLines[size_t(n) - 1]);
    }
    return joinLines(out);
}

void OpenGLProgram::extractUniforms()
{
    UniformMap uniforms;
    GLint count = 0;
    if (m_programID)
        glGetProgramiv(m_programID, GL_ACTIVE_UNIFORMS, &count);
    // Units go to 2-D samplers in GL's active-uniform order: the first sampler gets unit 0, the
    // next unit 1, and so on.
    int32_t samplerUnit = 0;
    for (GLint i = 0; i < count; ++i) {
        auto uniform = ShaderUniform::initWithProgram_index(m_programID, i);
        if (uniform->type() == GL_SAMPLER_2D)
            uniform->setTextureUnit(samplerUnit++);
        // A repeated name replaces the earlier entry.
        uniforms[uniform->name()] = uniform;
    }
    // The whole map is replaced, so a program with id 0 ends up with no uniforms.
    m_uniforms = std::move(uniforms);
}

void OpenGLProgram::setLabel(const std::string& label)
{
    m_label = label;
    OpenGLUtils::labelObject_withType_withName(int32_t(m_programID), GL_PROGRAM_OBJECT_EXT, label);
}
