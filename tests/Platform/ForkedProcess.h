#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "WriterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// A second live process of ours for tests of what may be removed while another process writes:
// fork() runs `body` in the child, which talks to the test through lines it sends and waits, still
// alive, until the test lets it go (or kills it). The child ends with body's result and never
// returns into the test program. Every read blocks only until the child writes or ends, so a
// child that dies early fails the test instead of hanging it. The child should do only what the
// test needs: it is a copy of a process that may have other threads.
class ForkedProcess {
public:
    // The child's side.
    class Channel {
    public:
        void send(const std::string& line)
        {
            const std::string text = line + "\n";
            for (size_t written = 0; written < text.size();) {
                const ssize_t n = ::write(m_toParent, text.data() + written, text.size() - written);
                if (n <= 0)
                    _exit(98);
                written += size_t(n);
            }
        }
        // Blocks until the test calls letGo(); false when the test went away instead.
        bool waitForGo()
        {
            char byte = 0;
            return ::read(m_fromParent, &byte, 1) == 1;
        }

    private:
        friend class ForkedProcess;
        int m_toParent = -1;
        int m_fromParent = -1;
    };

    explicit ForkedProcess(const std::function<int(Channel&)>& body)
    {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0)
            std::abort();
        m_pid = ::fork();
        if (m_pid < 0)
            std::abort();
        if (m_pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            Channel channel;
            channel.m_toParent = up[1];
            channel.m_fromParent = down[0];
            int result = 97;
            try {
                result = body(channel);
            } catch (...) {
            }
            _exit(result);
        }
        ::close(up[1]);
        ::close(down[0]);
        m_fromChild = up[0];
        m_toChild = down[1];
    }
    ~ForkedProcess()
    {
        if (m_pid > 0)
            kill();
        ::close(m_fromChild);
        ::close(m_toChild);
    }
    ForkedProcess(const ForkedProcess&) = delete;
    ForkedProcess& operator=(const ForkedProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The next line the child sent, without its newline; empty when the child ended first (or
    // sent nothing for a minute: the bound only turns a hang into a failure).
    std::string readLine()
    {
        std::string line;
        char c;
        pollfd readable { m_fromChild, POLLIN, 0 };
        while (::poll(&readable, 1, 60'000) == 1 && ::read(m_fromChild, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }
    void letGo()
    {
        const char go = 'g';
        if (::write(m_toChild, &go, 1) != 1)
            std::abort();
    }
    // The child's exit code once it ended, or 128 + the signal that ended it.
    int wait()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int kill()
    {
        ::kill(m_pid, SIGKILL);
        return wait();
    }

private:
    pid_t m_pid = 0;
    int m_fromChild = -1;
    int m_toChild = -1;
};

// The WriterProcess name of a process of ours that has ended (its pid may be anyone's by now);
// empty when /proc could not tell it.
inline std::string nameOfAFinishedProcess()
{
    ForkedProcess child([](ForkedProcess::Channel& channel) {
        channel.send("named");
        channel.waitForGo();
        return 0;
    });
    if (child.readLine() != "named")
        return {};
    const std::string name = platform::WriterProcess::nameOfProcess(child.pid()).value_or("");
    child.letGo();
    return child.wait() == 0 ? name : std::string();
}
