/*
 * Turns each non-empty operand into an absolute, lexically normalised path, then uses stat on it
 * to decide. A missing path that starts with a scheme of two or more characters goes through
 * unchanged as a URL. Any other missing path, and any folder, becomes a notice. Everything else
 * becomes a file URL.
 */
#include "LaunchOperands.h"

#include "FileURL.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

namespace platform {

bool startsWithURLScheme(const std::string& text, size_t minimumLength)
{
    const size_t colon = text.find(':');
    // A colon at position 0, or before `minimumLength`, rules out a scheme; the max with 1 means
    // even a minimum of 0 needs one character. Example: "C:photo" has its colon at 1, below 2, so
    // it is no URL, while "ab:x" passes this check.
    if (colon == std::string::npos || colon < std::max<size_t>(minimumLength, 1))
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Only the first character must be a letter; digits, "+", "-" and "." count only from the
        // second on, so "1a:x" and "+a:x" are not schemes.
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return false;
    }
    return true;
}

LaunchOperandURLs launchOperandURLs(const std::vector<std::string>& operands, const std::string& workingDirectory)
{
    LaunchOperandURLs result;
    for (const std::string& operand : operands) {
        if (operand.empty())
            continue;
        std::filesystem::path path(operand);
        if (path.is_relative())
            path = std::filesystem::path(workingDirectory) / path;
        // lexically_normal works on the name alone, so with "/home/u/src" as working directory
        // "../a" becomes "/home/u/a" even when "src" is a symbolic link.
        const std::string absolute = path.lexically_normal().string();
        struct stat status {};
        // stat follows symbolic links: a link to a folder counts as a folder, and a dangling link
        // counts as missing, so it may then be taken for a URL.
        const bool exists = ::stat(absolute.c_str(), &status) == 0;
        // A one-letter scheme would take a path such as "C:photo" for a URL.
        if (!exists && startsWithURLScheme(operand, 2)) {
            result.urls.push_back(operand);
            continue;
        }
        if (!exists) {
            result.notices.push_back("no file at " + absolute + "; it is not opened");
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            result.notices.push_back(absolute + " is a folder; it is not opened");
            continue;
        }
        // Anything that exists and is not a folder is opened as a file, devices and sockets
        // included.
        result.urls.push_back(fileURLWithPath(absolute));
    }
    return result;
}

} // namespace platform
