#include "XDGEmailHandoff.h"

#include "DispatchQueue.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace {

bool isOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string rest = path;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string folder = rest.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + program;
            struct stat status {};
            if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return true;
        }
        start = end + 1;
    }
    return false;
}

// Runs a program with its arguments (no shell) and returns its standard output, at most a few
// kilobytes; nothing when it could not run or did not exit with 0.
std::optional<std::string> outputOf(std::vector<std::string> arguments)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output.size() < 4096)
            output.append(buffer, size_t(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

} // namespace

bool XDGEmailHandoff::isAvailable()
{
    if (!isOnPath("xdg-email") || !isOnPath("xdg-mime"))
        return false;
    auto handler = outputOf({ "xdg-mime", "query", "default", "x-scheme-handler/mailto" });
    return handler && handler->find_first_not_of(" \t\r\n") != std::string::npos;
}

bool XDGEmailHandoff::handOff(const std::string& subject, const std::string& body, const std::string& attachmentPath,
                              std::function<void(bool handed)> completion)
{
    std::vector<std::string> arguments { "xdg-email", "--subject", subject, "--body", body, "--attach", attachmentPath };
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-email", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // Waited for aside: a mail program may keep xdg-email running while its window opens.
    std::thread([child, completion = std::move(completion)]() mutable {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        const bool handed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        dispatchAsyncMain([completion = std::move(completion), handed] {
            if (completion)
                completion(handed);
        });
    }).detach();
    return true;
}

} // namespace platform
