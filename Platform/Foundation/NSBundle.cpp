#include "NSBundle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef TAVRIC_RESOURCE_DIR
#define TAVRIC_RESOURCE_DIR "Resources"
#endif

namespace fs = std::filesystem;

namespace platform {

NSBundle::NSBundle()
{
    const char* env = std::getenv("TAVRIC_RESOURCE_DIR");
    m_resourceDirectory = (env && *env) ? env : TAVRIC_RESOURCE_DIR;
}

NSBundle& NSBundle::mainBundle()
{
    static NSBundle bundle;
    return bundle;
}

void NSBundle::setResourceDirectory(std::string directory) { m_resourceDirectory = std::move(directory); }

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& directory) const
{
    if (name.empty())
        return std::nullopt;
    std::string fileName = type.empty() ? name : name + "." + type;
    // A resource name is a plain file name, never a path that could leave the bundle.
    if (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return std::nullopt;
    if (!directory.empty() && (directory.find("..") != std::string::npos || directory.front() == '/'))
        return std::nullopt;

    std::error_code ec;
    fs::path root(m_resourceDirectory);
    if (!directory.empty()) {
        fs::path candidate = root / directory / fileName;
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
        return std::nullopt;
    }
    fs::path candidate = root / fileName;
    if (fs::is_regular_file(candidate, ec))
        return candidate.string();
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (!entry.is_directory(ec))
            continue;
        fs::path nested = entry.path() / fileName;
        if (fs::is_regular_file(nested, ec))
            return nested.string();
    }
    return std::nullopt;
}

std::optional<std::string> NSBundle::contentsOfResource(const std::string& name, const std::string& type,
                                                        const std::string& directory) const
{
    auto path = pathForResource(name, type, directory);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace platform
