#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavric::test {

// A fresh folder for one test, removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Bytes of a text and back, for tests that build file contents by hand.
inline std::vector<uint8_t> bytesOf(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }
inline std::string textOf(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

// Writes the text as the whole file.
void writeTextFile(const std::filesystem::path& path, std::string_view text);

// The folder of this source tree's tests, for fixtures kept beside them.
std::filesystem::path testDataDirectory();

} // namespace tavric::test
