/*
 * Implements the temporary folder and the small file helpers declared beside it.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavric::test {

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
    // nul-terminated buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavric-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = buffer.data();
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ec;
    // The error_code swallows failures, so the destructor never throws.
    std::filesystem::remove_all(m_path, ec);
}

void writeTextFile(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// TAVRIC_TEST_DATA_DIR comes from a preprocessor definition.
std::filesystem::path testDataDirectory() { return TAVRIC_TEST_DATA_DIR; }

} // namespace tavric::test
