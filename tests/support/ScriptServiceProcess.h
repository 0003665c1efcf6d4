#pragma once

// Runs a test service for one test: the program and its arguments, with a pipe on its standard
// input and output. The service prints the port it chose as its first line and ends when its
// standard input closes, which the destructor does (and a crashed test does by itself).
//
// A service ends with its test whatever way the test ends:
// - it runs in a process group of its own, and stop() ends that whole group once the service has
//   had its time to end, so nothing it started outlives it (aiosmtpd under SMTPTestServer.py,
//   cupsd under CUPSTestServer.py);
// - it is sent SIGTERM when the thread that started it goes (PR_SET_PDEATHSIG), so a test killed
//   by a signal or by ctest's timeout leaves no service behind; the scripts pass the same on to
//   what they start.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

class ScriptServiceProcess {
public:
    // How long stop() lets the service end by itself before its group is killed.
    static constexpr int stopGraceMilliseconds = 10000;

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
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec: the test may run threads.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        // Also from this side, so that the group exists before stop() may signal it.
        if (m_pid > 0)
            ::setpgid(m_pid, m_pid);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        if (m_pid < 0) {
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
    pid_t pid() const { return m_pid; }

    // The service goes away (closing its input ends it) and is waited for, with whatever it
    // started; later connections are refused.
    void stop()
    {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
        if (m_pid <= 0)
            return;
        const int exitWatch = int(::syscall(SYS_pidfd_open, m_pid, 0));
        if (exitWatch >= 0) {
            pollfd exited { exitWatch, POLLIN, 0 };
            while (::poll(&exited, 1, stopGraceMilliseconds) < 0 && errno == EINTR) { }
            ::close(exitWatch);
        }
        // Not yet reaped, the service's pid still names its group, so this reaches only what it
        // left behind (and the service itself when it did not end in time).
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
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
