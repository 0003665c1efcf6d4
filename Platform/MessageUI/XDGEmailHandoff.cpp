/*
 * Checks that xdg-email is on PATH and starts it with the subject, body, attachment and
 * recipients, each as its own argument and without a shell. A detached thread waits for the child
 * and posts whether it exited with 0 to the main queue through the completion.
 */
#include "XDGEmailHandoff.h"

#include "DispatchQueue.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// PATH is split at colons and empty entries are skipped, so "/usr/bin::/bin" checks only
// /usr/bin/xdg-email and /bin/xdg-email. The `<=` bound lets the last entry, after the final
// colon, be checked too.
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

} // namespace

bool XDGEmailHandoff::isAvailable() { return isOnPath("xdg-email"); }

bool XDGEmailHandoff::handOff(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                              const std::string& attachmentPath, std::function<void(bool handed)> completion)
{
    std::vector<std::string> arguments { "xdg-email", "--subject", subject, "--body", body };
    // xdg-email refuses a file that is not there, an empty name included.
    if (!attachmentPath.empty())
        arguments.insert(arguments.end(), { "--attach", attachmentPath });
    // Empty addresses are dropped, and so are those starting with '-', which xdg-email would read
    // as options.
    for (const std::string& recipient : recipients)
        if (!recipient.empty() && recipient.front() != '-')
            arguments.push_back(recipient);
    // These pointers point into `arguments`, which must stay alive and unchanged until
    // posix_spawnp returns.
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
        // Retried on EINTR so a signal does not end the wait early.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        const bool handed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // The completion may be empty.
        dispatchAsyncMain([completion = std::move(completion), handed] {
            if (completion)
                completion(handed);
        });
    }).detach();
    // True means only that the child started, not that a mail was sent.
    return true;
}

} // namespace platform
