#pragma once

// Runs FakeFileHostingService.py (beside this file) in Debian's python3 for one test: HTTPS on
// 127.0.0.1 with the test authority's server certificate, on the port it chose. Its /fake/ paths
// are reached through an HTTP client of the test's, running the main loop until the answer is in.

#include "../Network/TestCertificateAuthority.h"
#include "HTTPClient.h"
#include "NSJSONSerialization.h"
#include "RunLoop.h"
#include "ScriptServiceProcess.h"
#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FakeFileHostingServiceProcess {
public:
    static constexpr const char* appKey = "fakeappkey";

    explicit FakeFileHostingServiceProcess(const std::vector<std::string>& extraArguments = {})
        : m_process(arguments(extraArguments))
    {
        platform::HTTPClientSettings settings;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        m_control = std::make_unique<platform::HTTPClient>(settings);
    }

    FakeFileHostingServiceProcess(const FakeFileHostingServiceProcess&) = delete;
    FakeFileHostingServiceProcess& operator=(const FakeFileHostingServiceProcess&) = delete;

    bool isRunning() const { return m_process.isRunning(); }
    uint16_t port() const { return m_process.port(); }
    // The address of every part of the service (API, content and sign-in page).
    std::string root() const { return "https://127.0.0.1:" + std::to_string(port()); }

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
    static std::vector<std::string> arguments(const std::vector<std::string>& extra)
    {
        const auto& authority = TestCertificateAuthority::shared();
        std::vector<std::string> all { "/usr/bin/python3",
                                       (tavric::test::testDataDirectory() / "OnlineServices" / "FakeFileHostingService.py").string(),
                                       "--certificate", authority.serverCertificate(), "--key", authority.serverKey(),
                                       "--app-key", appKey };
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    ScriptServiceProcess m_process;
    std::unique_ptr<platform::HTTPClient> m_control;
};
