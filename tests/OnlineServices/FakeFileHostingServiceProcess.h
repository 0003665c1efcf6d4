#pragma once

// Runs FakeFileHostingService.py (beside this file) in Debian's python3 for one test: HTTPS on
// 127.0.0.1 with the test authority's server certificate, on the port it chose and printed. The
// service ends when its standard input closes, which the destructor does (and a crashed test
// does by itself). Its /fake/ paths are reached through an HTTP client of the test's, running the
// main loop until the answer is in.

#include "../Network/TestCertificateAuthority.h"
#include "HTTPClient.h"
#include "NSJSONSerialization.h"
#include "RunLoop.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

class FakeFileHostingServiceProcess {
public:
    static constexpr const char* appKey = "fakeappkey";

    explicit FakeFileHostingServiceProcess(std::vector<std::string> extraArguments = {})
    {
        const auto& authority = TestCertificateAuthority::shared();
        const std::string script = (tavric::test::testDataDirectory() / "OnlineServices" / "FakeFileHostingService.py").string();
        std::vector<std::string> arguments { "/usr/bin/python3", script, "--certificate", authority.serverCertificate(),
                                             "--key", authority.serverKey(), "--app-key", appKey };
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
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
        platform::HTTPClientSettings settings;
        settings.certificateAuthorityFile = authority.authorityFile();
        m_control = std::make_unique<platform::HTTPClient>(settings);
    }

    ~FakeFileHostingServiceProcess()
    {
        m_control.reset();
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        }
    }

    FakeFileHostingServiceProcess(const FakeFileHostingServiceProcess&) = delete;
    FakeFileHostingServiceProcess& operator=(const FakeFileHostingServiceProcess&) = delete;

    bool isRunning() const { return m_port != 0; }
    uint16_t port() const { return m_port; }
    // The address of every part of the service (API, content and sign-in page).
    std::string root() const { return "https://127.0.0.1:" + std::to_string(m_port); }

    // A /fake/ path (query included) with the body; the answer's body, nothing when it failed.
    std::optional<platform::Data> control(const std::string& pathAndQuery, const platform::Data& body = {},
                                          const char* method = "POST")
    {
        platform::HTTPRequest request;
        request.url = root() + pathAndQuery;
        request.method = method;
        if (std::string(method) == "POST") {
            platform::HTTPRequestBody requestBody;
            requestBody.data = std::make_shared<const platform::Data>(body);
            request.body = std::move(requestBody);
        }
        std::optional<platform::HTTPResponse> response;
        bool done = false;
        m_control->dataTaskWithRequest(request, [&](platform::HTTPResponse answer, std::optional<platform::Error> error) {
            if (!error)
                response = std::move(answer);
            done = true;
        });
        const auto start = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            platform::RunLoop::main().runOnce(0.02);
        if (!response || response->statusCode != 200)
            return std::nullopt;
        return response->body;
    }
    // The JSON of a GET of a /fake/ path (the log, the peaks).
    platform::Value controlJSON(const std::string& pathAndQuery)
    {
        auto body = control(pathAndQuery, {}, "GET");
        auto value = body ? platform::NSJSONSerialization::JSONObjectWithData(*body) : std::nullopt;
        return value ? *value : platform::Value();
    }

private:
    // The first line the service prints; 0 when none comes within 30 s.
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
    std::unique_ptr<platform::HTTPClient> m_control;
};
