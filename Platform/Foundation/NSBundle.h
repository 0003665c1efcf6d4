#pragma once

#include <optional>
#include <string>

namespace platform {

// The application's resource bundle: a directory of resources found by name and type.
// Resources are looked up in the directory itself and then in its immediate subfolders, the way
// an application bundle flattens the groups of its source tree; a named subdirectory is searched
// on its own. The directory is TAVRIC_RESOURCE_DIR from the environment when set, else the
// source tree's Resources folder; tests and the program may set it at start-up.
class NSBundle {
public:
    static NSBundle& mainBundle();

    void setResourceDirectory(std::string directory);
    const std::string& resourceDirectory() const { return m_resourceDirectory; }

    // The full path of "name.type" (type may be empty when the name carries its extension),
    // or nothing when there is no such file.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& directory = {}) const;

    // The whole file, or nothing when the resource is missing or unreadable.
    std::optional<std::string> contentsOfResource(const std::string& name, const std::string& type = {},
                                                  const std::string& directory = {}) const;

private:
    NSBundle();
    std::string m_resourceDirectory;
};

} // namespace platform
