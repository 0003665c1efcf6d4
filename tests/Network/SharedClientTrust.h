#pragma once

// For one test: the shared HTTP client trusts the test authority (TestCertificateAuthority) and
// goes to 127.0.0.1 without a proxy, and a server that hangs up on a write does not end the
// program. The client's settings are put back afterwards.

#include "HTTPClient.h"
#include "TestCertificateAuthority.h"

#include <csignal>
#include <cstdlib>

class SharedClientTrust {
public:
    SharedClientTrust()
        : m_previous(platform::HTTPClient::shared().settings())
    {
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        platform::HTTPClientSettings settings = m_previous;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        platform::HTTPClient::shared().setSettings(settings);
    }
    ~SharedClientTrust() { platform::HTTPClient::shared().setSettings(m_previous); }
    SharedClientTrust(const SharedClientTrust&) = delete;
    SharedClientTrust& operator=(const SharedClientTrust&) = delete;

    bool ready() const { return TestCertificateAuthority::shared().ready(); }

private:
    const platform::HTTPClientSettings m_previous;
};
