#pragma once

// Runs MockPhotoService.py (beside this file) in Debian's python3 for one test: HTTPS on
// 127.0.0.1 with the test authority's server certificate, on the port it chose and printed. The
// service ends when its standard input closes, which the destructor does (and a crashed test
// does by itself).

#include "../Network/TestCertificateAuthority.h"
#include "ScriptServiceProcess.h"
#include "TestSupport.h"

#include <string>

class MockPhotoServiceProcess : public ScriptServiceProcess {
public:
    static constexpr const char* consumerKey = "tavric-test-consumer-key";
    static constexpr const char* consumerSecret = "tavric-test-consumer-secret";

    explicit MockPhotoServiceProcess(const std::string& uploadFolder)
        : ScriptServiceProcess({ "/usr/bin/python3",
                                 (tavric::test::testDataDirectory() / "Brellix" / "MockPhotoService.py").string(),
                                 "--certificate", TestCertificateAuthority::shared().serverCertificate(), "--key",
                                 TestCertificateAuthority::shared().serverKey(), "--consumer-key", consumerKey,
                                 "--consumer-secret", consumerSecret, "--upload-dir", uploadFolder })
    {
    }
};
