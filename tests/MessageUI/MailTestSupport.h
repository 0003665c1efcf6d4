#pragma once

// What the mail tests share: the SMTP test servers (SMTPTestServer.py) and a look into the
// maildir the sink delivers to.
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tavric::test {

// One of SMTPTestServer.py's servers, ended by closing its standard input.
class SMTPServerProcess {
public:
    explicit SMTPServerProcess(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { "/usr/bin/python3", (testDataDirectory() / "MessageUI" / "SMTPTestServer.py").string() });
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        std::string line;
        char c;
        while (m_pid > 0 && ::read(output[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(output[0]);
        m_port = std::atoi(line.c_str());
    }
    ~SMTPServerProcess()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0) {
            // A scripted server may be stalled in a session: it is not waited for.
            ::kill(m_pid, SIGTERM);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        }
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_port = 0;
};

inline std::map<std::string, std::string> inspectMaildir(const std::string& maildir)
{
    std::string command = "/usr/bin/python3 '" + (testDataDirectory() / "MessageUI" / "SMTPTestServer.py").string() + "' inspect '" + maildir + "'";
    std::map<std::string, std::string> facts;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return facts;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ::pclose(pipe);
    return facts;
}

} // namespace tavric::test
