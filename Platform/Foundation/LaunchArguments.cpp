/*
 * Resolves command-line operands to URLs with launchOperandURLs and logs each notice it returns
 * under the "launch" category.
 */
#include "LaunchArguments.h"

#include "FileURL.h"
#include "LaunchOperands.h"
#include "SystemLog.h"

namespace platform {

std::string LaunchArguments::fileURLForAbsolutePath(const std::string& path)
{
    return fileURLWithPath(path);
}

std::vector<std::string> LaunchArguments::urlsFromArguments(const std::vector<std::string>& arguments,
                                                            const std::string& workingDirectory)
{
    // Each operand left out comes back as a notice, logged here rather than returned to the
    // caller.
    LaunchOperandURLs result = launchOperandURLs(arguments, workingDirectory);
    for (const std::string& notice : result.notices)
        SystemLog::notice(LaunchArguments::logCategory, notice);
    return std::move(result.urls);
}

} // namespace platform
