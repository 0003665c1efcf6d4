#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavric::test {

// The program itself (TAVRIC_PROGRAM, set by the build), run headless with its own documents,
// defaults and temporary files ("tmp" in the home); its log is read line by line as it comes.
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
            // The quit signals as a terminal's program gets them, whatever the test runner ignores.
            for (int number : { SIGINT, SIGTERM, SIGHUP })
                ::signal(number, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
            // No runtime folder, so the program's temporary files and its instance socket go to
            // its own temporary folder, which no other test's program shares.
            ::unsetenv("XDG_RUNTIME_DIR");
            const std::filesystem::path temporary = home / "tmp";
            std::error_code error;
            std::filesystem::create_directories(temporary, error);
            ::setenv("TMPDIR", temporary.c_str(), 1);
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
    // Waits for the program's end up to `limitSeconds` of real time (a bound for a program that
    // does not end, not a wait for its work); false when it did not end by then.
    bool waitForEnd(int limitSeconds = 60)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limitSeconds)) {
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_ended = true;
                readAvailable();
                return true;
            }
            pollfd fd { m_log, POLLIN, 0 };
            if (::poll(&fd, 1, 100) > 0 && !readAvailable())
                ::poll(nullptr, 0, 10); // the log ended: the process is ending
        }
        return false;
    }
    // After waitForEnd: the exit status, or -1 when a signal ended it.
    int exitStatus() const { return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    // After waitForEnd: the signal that ended it, or 0.
    int endingSignal() const { return m_ended && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    // Takes what the log holds now into lines; false when it has ended.
    bool readAvailable()
    {
        char chunk[4096];
        bool open = true;
        for (;;) {
            pollfd fd { m_log, POLLIN, 0 };
            if (::poll(&fd, 1, 0) <= 0)
                break;
            const ssize_t n = ::read(m_log, chunk, sizeof chunk);
            if (n <= 0) {
                open = false;
                break;
            }
            m_buffer.append(chunk, size_t(n));
        }
        for (size_t end; (end = m_buffer.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_buffer.substr(0, end));
            m_buffer.erase(0, end + 1);
        }
        return open;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    int m_log = -1;
    bool m_ended = false;
    std::string m_buffer;
    std::vector<std::string> m_lines;
};


// The editor lock beside the sessions of the home, held as a running editor holds it, for as long
// as this lives: a launch then cannot become the editor.
class HeldEditorLock {
public:
    explicit HeldEditorLock(const std::filesystem::path& home)
        : documents(home / "data" / "Tavric" / "Documents")
    {
        std::filesystem::create_directories(documents);
        m_fd = ::open((documents / "currentSession.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
    }
    ~HeldEditorLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldEditorLock(const HeldEditorLock&) = delete;
    HeldEditorLock& operator=(const HeldEditorLock&) = delete;
    bool held() const { return m_held; }

    const std::filesystem::path documents;

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace tavric::test
