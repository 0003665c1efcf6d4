#pragma once

// Runs a test service script for one test: the program and its arguments, with a pipe on its
// standard input and output. The service prints the port it chose as its first line and ends
// when its standard input closes, which the destructor does (and a crashed test does by itself).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

class ScriptServiceProcess {
public:
    explicit ScriptServiceProcess(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const bool spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        if (!spawned) {
            m_pid = -1;
            ::close(output[0]);
            return;
        }
        m_port = readPort(output[0]);
        ::close(output[0]);
    }

    ~ScriptServiceProcess() { stop(); }

    ScriptServiceProcess(const ScriptServiceProcess&) = delete;
    ScriptServiceProcess& operator=(const ScriptServiceProcess&) = delete;

    bool isRunning() const { return m_port != 0; }
    uint16_t port() const { return m_port; }

    // The service goes away (closing its input ends it) and is waited for; later connections are
    // refused.
    void stop()
    {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
            m_pid = -1;
        }
    }

private:
    // The first line the service prints; 0 when none comes within 30 s (python3 or a module
    // missing, or the certificate refused).
    static uint16_t readPort(int descriptor)
    {
        std::string line;
        char c = 0;
        while (line.size() < 8) {
            pollfd ready { descriptor, POLLIN, 0 };
            if (::poll(&ready, 1, 30000) <= 0 || ::read(descriptor, &c, 1) != 1 || c == '\n')
                break;
            line.push_back(c);
        }
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        unsigned long port = std::stoul(line);
        return port > 0 && port <= 65535 ? uint16_t(port) : 0;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    uint16_t m_port = 0;
};
