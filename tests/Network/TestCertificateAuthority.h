#pragma once

// Certificates for the HTTPS tests, made once per test program with the openssl command line in a
// folder of its own: a test authority and a server certificate it signed for 127.0.0.1, localhost
// and the photo-sharing service's test hosts (*.photos.test, and *.static.photos.test for the
// numbered photo farms; a client setting sends those names to 127.0.0.1), and a second, untrusted
// authority with a server certificate of its own. The client is given the test authority's file;
// the system's trust store is never touched.

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class TestCertificateAuthority {
public:
    static const TestCertificateAuthority& shared()
    {
        static TestCertificateAuthority authority;
        return authority;
    }

    bool ready() const { return m_ready; }
    std::string authorityFile() const { return path("ca.pem"); }
    std::string serverCertificate() const { return path("server.pem"); }
    std::string serverKey() const { return path("server.key"); }
    std::string untrustedServerCertificate() const { return path("rogue-server.pem"); }
    std::string untrustedServerKey() const { return path("rogue-server.key"); }

private:
    TestCertificateAuthority()
    {
        std::string dir = m_folder.path().string();
        std::string script = "set -e; cd '";
        script.append(dir);
        script.append("'; printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.photos.test,"
                      "DNS:*.static.photos.test\\nbasicConstraints=CA:FALSE\\n' > ext.cnf; ");
        for (std::string_view p : { std::string_view(), std::string_view("rogue-") }) {
            auto add = [&script](std::initializer_list<std::string_view> parts) {
                for (auto part : parts)
                    script.append(part);
            };
            add({ "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ",
                  "-subj '/CN=Tavric Test Authority' -addext basicConstraints=critical,CA:TRUE ",
                  "-addext keyUsage=critical,keyCertSign,cRLSign -keyout ", p, "ca.key -out ", p, "ca.pem; " });
            add({ "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' ",
                  "-keyout ", p, "server.key -out ", p, "server.csr; " });
            add({ "openssl x509 -req -in ", p, "server.csr -CA ", p, "ca.pem -CAkey ", p, "ca.key ",
                  "-CAcreateserial -days 2 -extfile ext.cnf -out ", p, "server.pem; " });
        }
        std::string command = "sh -c \"";
        command.append(script);
        command.append("\" >/dev/null 2>&1");
        m_ready = std::system(command.c_str()) == 0;
    }

    std::string path(const char* name) const { return (m_folder.path() / name).string(); }

    tavric::test::TemporaryFolder m_folder;
    bool m_ready = false;
};
