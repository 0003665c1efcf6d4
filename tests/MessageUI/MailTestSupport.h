#pragma once

// What the mail tests share: the SMTP test servers (SMTPTestServer.py) and a look into the
// maildir the sink delivers to.
#include "ScriptServiceProcess.h"
#include "TestSupport.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tavric::test {

// One of SMTPTestServer.py's servers, ended with its test (ScriptServiceProcess): aiosmtpd as a
// child of the script, or one of the script's misbehaving servers.
class SMTPServerProcess : public ScriptServiceProcess {
public:
    explicit SMTPServerProcess(std::vector<std::string> arguments)
        : ScriptServiceProcess(withScript(std::move(arguments)))
    {
    }

private:
    static std::vector<std::string> withScript(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { "/usr/bin/python3", (testDataDirectory() / "MessageUI" / "SMTPTestServer.py").string() });
        return arguments;
    }
};

inline std::map<std::string, std::string> inspectMaildir(const std::string& maildir)
{
    std::string command = "/usr/bin/python3 '" + (testDataDirectory() / "MessageUI" / "SMTPTestServer.py").string() + "' inspect '" + maildir + "'";
    std::map<std::string, std::string> facts;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return facts;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ::pclose(pipe);
    return facts;
}

} // namespace tavric::test
