#pragma once

#include "TestSupport.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace tavric::test {

// The session folders the store reads, written (or checked) by a writer of their own that shares
// no code with the store, so a format both sides get wrong the same way cannot pass unseen.
inline const std::filesystem::path& sessionFolderFixtures()
{
    static const std::filesystem::path folder = testDataDirectory() / "DataStorage" / "fixtures" / "session-folders";
    return folder;
}

// Runs the writer with the arguments: its exit status, -1 when it did not exit normally, nothing
// when python3 cannot be started.
inline std::optional<int> runSessionFolderWriter(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), { "python3", (sessionFolderFixtures() / "make-sessions.py").string() });
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tavric::test
