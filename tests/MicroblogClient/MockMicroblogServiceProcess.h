#pragma once

// MockMicroblogService.py (beside this file) for one test: HTTPS on 127.0.0.1 with the test
// authority's server certificate.

#include "../Network/TestCertificateAuthority.h"
#include "HTTPClient.h"
#include "NSJSONSerialization.h"
#include "RunLoop.h"
#include "ScriptServiceProcess.h"
#include "TestSupport.h"

#include <chrono>
#include <optional>
#include <string>

// Runs the main loop in real time (the service answers in real time) until the predicate holds;
// false after 30 s.
template<typename Predicate>
bool runMainLoopUntil(Predicate done)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
            return false;
        platform::RunLoop::main().runOnce(0.02);
    }
    return true;
}

// A GET through the shared client in the test's own name (the user's browser, a look at the
// service's log): the body, empty on a failure.
inline std::string fetchWithSharedClient(const std::string& url)
{
    std::optional<std::string> body;
    platform::HTTPRequest request;
    request.url = url;
    platform::HTTPClient::shared().dataTaskWithRequest(request, [&](platform::HTTPResponse response,
                                                                    std::optional<platform::Error> error) {
        body = error ? std::string() : std::string(response.body.begin(), response.body.end());
    });
    runMainLoopUntil([&] { return body.has_value(); });
    return body.value_or("");
}

class MockMicroblogServiceProcess : public ScriptServiceProcess {
public:
    static constexpr const char* consumerKey = "TavricTestConsumerKey";
    static constexpr const char* consumerSecret = "tavric-test-consumer-secret";

    MockMicroblogServiceProcess()
        : ScriptServiceProcess({ "/usr/bin/python3", (tavric::test::testDataDirectory() / "MicroblogClient" / "MockMicroblogService.py").string(),
                                 "--certificate", TestCertificateAuthority::shared().serverCertificate(), "--key",
                                 TestCertificateAuthority::shared().serverKey(), "--consumer-key", consumerKey,
                                 "--consumer-secret", consumerSecret })
    {
    }

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port()) + "/"; }
    // Every accepted call, in order (see the script).
    platform::Value callLog() const
    {
        const std::string text = fetchWithSharedClient(baseURL() + "mock/log");
        return platform::NSJSONSerialization::JSONObjectWithData(
                   std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
            .value_or(platform::Value());
    }
    // The next reply of the step ("request" or "access" token) carries these fields (an
    // URL-encoded query) in place of its own.
    void overrideNextReply(const std::string& step, const std::string& fields) const
    {
        fetchWithSharedClient(baseURL() + "mock/override?step=" + step + "&" + fields);
    }
};
