#pragma once

#include "Error.h"

#include <string>
#include <vector>

namespace platform {

// One program of the desktop that can open a kind of file, as its desktop entry describes it.
struct DesktopApplication {
    // The desktop entry's identifier ("org.example.Viewer.desktop"), which launches it.
    std::string identifier;
    // The name the user knows it by.
    std::string name;
    // A PNG file showing its icon; empty when none was found.
    std::string iconPath;
};

// The desktop's programs for a MIME type, from its MIME database through GIO (the desktop entries
// of $XDG_DATA_HOME and $XDG_DATA_DIRS), and the launch of one of them with a file. A launch runs
// the entry's command line as GIO splits it, never through a shell, so that an entry's shell
// characters stay plain arguments. Main thread.
class DesktopApplications {
public:
    // In the desktop's order (the default program first).
    static std::vector<DesktopApplication> applicationsForContentType(const std::string& mimeType);
    // Starts the program with the local file; false, with GIO's reason, when the program is gone
    // or could not start.
    static bool launchApplication_withFile(const std::string& identifier, const std::string& path,
                                           Error* error = nullptr);
    // The MIME type of a file by its name's extension, else as GIO guesses it from the name.
    static std::string contentTypeForFileName(const std::string& name);
    // A PNG file for an icon name of the icon theme ("org.example.Viewer"): the hicolor theme's
    // application icons of the data directories, larger sizes first, then the pixmaps folders.
    // Empty for a name that is not a plain file name or has no such file.
    static std::string iconPathForName(const std::string& iconName);
};

} // namespace platform
