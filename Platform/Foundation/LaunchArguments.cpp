#include "LaunchArguments.h"

#include "FileURL.h"
#include "SystemLog.h"

#include <filesystem>

#include <sys/stat.h>

namespace platform {

namespace {

constexpr std::string_view logCategory = "launch";

bool hasURLScheme(const std::string& argument)
{
    const size_t colon = argument.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = argument[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return false;
    }
    return true;
}

} // namespace

std::string LaunchArguments::fileURLForAbsolutePath(const std::string& path)
{
    return fileURLWithPath(path);
}

std::vector<std::string> LaunchArguments::urlsFromArguments(const std::vector<std::string>& arguments,
                                                            const std::string& workingDirectory)
{
    std::vector<std::string> urls;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        std::filesystem::path path(argument);
        if (path.is_relative())
            path = std::filesystem::path(workingDirectory) / path;
        const std::string absolute = path.lexically_normal().string();
        struct stat status {};
        const bool exists = ::stat(absolute.c_str(), &status) == 0;
        if (!exists && hasURLScheme(argument)) {
            urls.push_back(argument);
            continue;
        }
        if (!exists) {
            SystemLog::notice(logCategory, "no file at ", absolute, "; it is not opened");
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            SystemLog::notice(logCategory, absolute, " is a folder; it is not opened");
            continue;
        }
        urls.push_back(fileURLForAbsolutePath(absolute));
    }
    return urls;
}

} // namespace platform
