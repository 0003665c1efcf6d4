#pragma once

#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

// Runs a program found on PATH with these arguments (argv[0] is its name, the list ends with
// nullptr) and waits for it; true when it ran and exited with status 0.
inline bool runProgram(const char* const argv[])
{
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reference recompression, `djpeg <from> | cjpeg -quality 95 > <to>`, through /bin/sh; the
// paths are the benchmarks' own temporary ones, quoted.
inline bool recompressWithTheTools(const std::string& from, const std::string& to)
{
    const std::string command = "djpeg '" + from + "' | cjpeg -quality 95 > '" + to + "'";
    const char* const argv[] = { "/bin/sh", "-c", command.c_str(), nullptr };
    return runProgram(argv);
}
