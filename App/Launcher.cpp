// tavric [--headless] [--script FOLDER] [FILE|URL]...
//
// What people start. When an editor already runs for this user, the operands go to it over the
// instance socket and this ends at once, without loading the editor's libraries; otherwise (or
// with any option: the headless and scripted modes never hand over) it becomes the editor,
// `tavric-editor` beside this program, with the same arguments. The editor claims the instance
// with its own lock, so two launches at the same moment still end with one instance, and an
// editor that did not answer in time is tried again by the editor this becomes, under the
// identifier of this attempt (TAVRIC_HAND_OVER_ID), so that it opens the operands once.
//
// Links only the Launch library and the C and C++ runtimes: its whole run is the cost of a
// second launch.

#include "InstanceChannel.h"
#include "LaunchOperands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* editorName = "tavric-editor";

// Lines as the editor's log writes them ("<severity> [<category>] <message>").
void logLine(const char* severity, const char* category, const std::string& message)
{
    std::fprintf(stderr, "%s [%s] %s\n", severity, category, message.c_str());
}

// The operands, when the arguments hold nothing else ("--" ends the options, "-" is an operand).
bool operandsOnly(int argc, char** argv, std::vector<std::string>& operands)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-")
            operands.push_back(argument);
        else if (argument == "--")
            optionsEnded = true;
        else
            return false;
    }
    return true;
}

bool handOff(int argc, char** argv, const std::string& identifier)
{
    std::vector<std::string> operands;
    if (!operandsOnly(argc, argv, operands))
        return false;
    char workingDirectory[PATH_MAX];
    if (!::getcwd(workingDirectory, sizeof workingDirectory))
        return false;
    const platform::LaunchOperandURLs operandURLs = platform::launchOperandURLs(operands, workingDirectory);
    using platform::InstanceChannel;
    const double timeout = InstanceChannel::secondsFromEnvironment(InstanceChannel::handOffTimeoutVariable,
                                                                   InstanceChannel::defaultHandOffTimeout);
    const auto attempt = InstanceChannel::handOffToRunningInstance(InstanceChannel::folderFromEnvironment(), operandURLs.urls, identifier, timeout);
    if (!attempt.handedOver)
        return false;
    for (const std::string& notice : operandURLs.notices)
        logLine("notice", "launch", notice);
    if (!attempt.notice.empty())
        logLine("notice", "instance", attempt.notice);
    logLine("info", "instance", "handed " + std::to_string(attempt.urlsHandedOver) + " URLs to the running instance");
    return true;
}

// The folder this program lies in, found through the running executable, whatever path or link
// it was started by.
std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string self(path, size_t(length));
    return self.substr(0, self.rfind('/') + 1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string identifier = platform::InstanceChannel::newIdentifier();
    if (handOff(argc, argv, identifier))
        return 0;
    ::setenv(platform::InstanceChannel::identifierVariable, identifier.c_str(), 1);
    const std::string folder = ownFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "tavric: cannot find the folder this program lies in: %s\n", std::strerror(errno));
        return 127;
    }
    const std::string editor = folder + editorName;
    std::vector<char*> arguments(argv, argv + argc + 1);
    arguments[0] = const_cast<char*>(editor.c_str());
    ::execv(editor.c_str(), arguments.data());
    std::fprintf(stderr, "tavric: cannot start the editor %s: %s\n", editor.c_str(), std::strerror(errno));
    return 127;
}
