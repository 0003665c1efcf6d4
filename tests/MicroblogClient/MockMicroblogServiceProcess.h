#pragma once

// MockMicroblogService.py (beside this file) for one test: HTTPS on 127.0.0.1 with the test
// authority's server certificate.

#include "../Network/TestCertificateAuthority.h"
#include "ServiceScriptProcess.h"
#include "TestSupport.h"

#include <string>

class MockMicroblogServiceProcess : public ServiceScriptProcess {
public:
    static constexpr const char* consumerKey = "TavricTestConsumerKey";
    static constexpr const char* consumerSecret = "tavric-test-consumer-secret";

    MockMicroblogServiceProcess()
        : ServiceScriptProcess((tavric::test::testDataDirectory() / "MicroblogClient" / "MockMicroblogService.py").string(),
                               { "--certificate", TestCertificateAuthority::shared().serverCertificate(), "--key",
                                 TestCertificateAuthority::shared().serverKey(), "--consumer-key", consumerKey,
                                 "--consumer-secret", consumerSecret })
    {
    }

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port()) + "/"; }
};
