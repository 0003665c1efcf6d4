#pragma once

// The printer of FakeIPPPrinter.py, run for one test on 127.0.0.1 with its own spool folder: the
// documents it receives land there as job-<id>.bin, their attributes as job-<id>.json.

#include "TestSupport.h"
#include "UIPrintInteractionController.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavric::test {

class FakeIPPPrinterProcess {
public:
    // `outcome`: "complete", "abort" or "never" (the job stays processing).
    FakeIPPPrinterProcess(const std::string& spoolFolder, const std::string& outcome)
    {
        const std::string script = (testDataDirectory() / "support" / "FakeIPPPrinter.py").string();
        std::vector<std::string> arguments { "/usr/bin/python3", script, "--spool", spoolFolder, "--outcome", outcome };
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
    ~FakeIPPPrinterProcess() { stop(); }
    FakeIPPPrinterProcess(const FakeIPPPrinterProcess&) = delete;
    FakeIPPPrinterProcess& operator=(const FakeIPPPrinterProcess&) = delete;

    bool isRunning() const { return m_port != 0; }
    std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(m_port) + "/ipp/print"; }
    platform::UIPrintInteractionController::Destination destination(std::string name = "Test Printer") const
    {
        return { std::move(name), uri() };
    }

    // The printer goes away (closing its input ends it); later connections are refused.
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
    // The first line the printer prints; 0 when none comes within 30 s.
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
        const unsigned long port = std::stoul(line);
        return port > 0 && port <= 65535 ? uint16_t(port) : 0;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    uint16_t m_port = 0;
};

} // namespace tavric::test
