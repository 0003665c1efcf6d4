#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavric::test {

// The program itself (TAVRIC_PROGRAM, set by the build), run headless with its own documents,
// defaults and temporary files; its log is read line by line as it comes.
class TavricProgram {
public:
    // `environment` holds further "NAME=value" settings; `headless` false starts it as people do
    // (with no display, it ends before any window; `keepDisplay` leaves it the test's display).
    TavricProgram(const std::filesystem::path& home, std::vector<std::string> arguments, std::vector<std::string> environment = {},
                  bool headless = true, bool keepDisplay = false)
    {
        const char* program = std::getenv("TAVRIC_PROGRAM");
        if (!program)
            return;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], STDERR_FILENO);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            if (!keepDisplay)
                ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            for (auto& setting : environment)
                ::putenv(setting.data());
            std::vector<char*> argv { const_cast<char*>(program) };
            if (headless)
                argv.push_back(const_cast<char*>("--headless"));
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            _exit(127);
        }
        ::close(pipeFds[1]);
        m_log = pipeFds[0];
    }
    ~TavricProgram()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_log >= 0)
            ::close(m_log);
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int number) const { ::kill(m_pid, number); }

    // Reads the log until a line holds the text; false when the program ended (or went silent for
    // a minute) first.
    bool waitForLine(const std::string& text)
    {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                const std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                m_lines.push_back(line);
                if (line.find(text) != std::string::npos)
                    return true;
                continue;
            }
            pollfd fd { m_log, POLLIN, 0 };
            if (::poll(&fd, 1, 60000) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::read(m_log, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, size_t(n));
        }
    }
    // The exit status, or -1 when it did not exit normally.
    int wait()
    {
        while (waitForLine("\x01")) {
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    pid_t m_pid = -1;
    int m_log = -1;
    bool m_ended = false;
    std::string m_buffer;
    std::vector<std::string> m_lines;
};


} // namespace tavric::test
