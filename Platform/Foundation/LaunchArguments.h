#pragma once

#include <string>
#include <vector>

namespace platform {

// What the program's command-line operands ask it to open, as URLs: launchOperandURLs (see
// LaunchOperands.h for the rules), with a log line for each operand left out.
//
// How the program uses it (main): `urlsFromArguments(operands, current directory)` with the
// operands after the options, before SingleInstance::claim; the first instance opens the last.
class LaunchArguments {
public:
    static constexpr const char* logCategory = "launch";

    static std::vector<std::string> urlsFromArguments(const std::vector<std::string>& arguments,
                                                      const std::string& workingDirectory);
    // The file URL of an absolute path, percent-encoded as above.
    static std::string fileURLForAbsolutePath(const std::string& path);
};

} // namespace platform
