#pragma once

#include <filesystem>
#include <string>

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

// The folder of this source tree's tests, for fixtures kept beside them.
std::filesystem::path testDataDirectory();

} // namespace tavric::test
