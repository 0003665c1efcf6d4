#pragma once

// A CUPS scheduler of the test's own (CUPSTestServer.py): cupsd with the one queue "Photo" (default
// paper A4), reached on 127.0.0.1 at its port or through its socket, and ended with the test
// (ScriptServiceProcess).

#include "ScriptServiceProcess.h"
#include "TestSupport.h"

#include <cups/cups.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/socket.h>

namespace tavric::test {

class CUPSServerProcess : public ScriptServiceProcess {
public:
    static constexpr const char* queue = "Photo";

    explicit CUPSServerProcess(const std::filesystem::path& folder)
        : ScriptServiceProcess({ "/usr/bin/python3", (testDataDirectory() / "support" / "CUPSTestServer.py").string(), folder.string() })
        , m_folder(folder)
    {
    }

    // What CUPS_SERVER is set to for each way of reaching the server.
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string socketPath() const { return (m_folder / "cups.sock").string(); }
    // The queue named by its own address, as a queue of another machine's server is.
    std::string queueURI() const { return "ipp://127.0.0.1:" + std::to_string(port()) + "/printers/" + queue; }

    // The document of a job as it reached the queue.
    std::filesystem::path documentOfJob(int job) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "d%05d-001", job);
        return m_folder / "spool" / name;
    }
    // A job's attributes as the scheduler keeps them, each value as IPP writes it ("2",
    // "iso_a4_210x297mm"); empty when the scheduler does not answer.
    std::map<std::string, std::string> jobAttributes(int job) const
    {
        std::map<std::string, std::string> attributes;
        http_t* http = httpConnect2(socketPath().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (!http)
            return attributes;
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, (std::string("ipp://localhost/printers/") + queue).c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
        ipp_t* response = cupsDoRequest(http, request, "/jobs/");
        for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute; attribute = ippNextAttribute(response)) {
            if (!ippGetName(attribute))
                continue;
            char value[1024];
            ippAttributeString(attribute, value, sizeof value);
            attributes[ippGetName(attribute)] = value;
        }
        ippDelete(response);
        httpClose(http);
        return attributes;
    }

private:
    std::filesystem::path m_folder;
};

} // namespace tavric::test
