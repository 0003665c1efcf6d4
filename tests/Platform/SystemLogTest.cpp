#include "CrashReporter.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace platform {
void PrintTo(const SystemLogEntry& entry, std::ostream* out)
{
    *out << SystemLog::severityName(entry.severity) << " [" << entry.category << "] " << entry.message;
}
} // namespace platform

TEST(SystemLogTest, URLsKeepSchemeHostAndPathAndCredentialsNeverReachTheLog)
{
    struct Case {
        const char* name;
        std::string written;
        std::string logged;
    };
    const std::vector<Case> cases {
        { "no URL", "ImageDecoder: cannot read /photos/a?b.jpg: too short", "ImageDecoder: cannot read /photos/a?b.jpg: too short" },
        { "URL without query", "GET https://api.example.com/v2/photos/17 failed", "GET https://api.example.com/v2/photos/17 failed" },
        { "query", "GET https://api.example.com/upload?oauth_token=abc&size=3 failed",
          "GET https://api.example.com/upload?<redacted> failed" },
        { "fragment", "callback tavric-auth://done#access_token=xyz&expires=3600",
          "callback tavric-auth://done#<redacted>" },
        { "query and fragment", "http://h/p?q=1#f", "http://h/p?<redacted>" },
        { "query without a path", "https://h.example?key=1", "https://h.example?<redacted>" },
        { "user and password", "fetch https://me:hunter2@host.example/path", "fetch https://<redacted>@host.example/path" },
        { "several URLs, one quoted",
          "redirect from \"https://a.example/x?t=1\" to https://b.example/y?t=2, then https://c.example/z",
          "redirect from \"https://a.example/x?<redacted>\" to https://b.example/y?<redacted> then https://c.example/z" },
        { "URL inside a query", "https://a.example/cb?next=https://b.example/?t=1 done", "https://a.example/cb?<redacted> done" },
        { "URL on a later line", "request:\nhttps://a.example/p?t=1\nreply: 401", "request:\nhttps://a.example/p?<redacted>\nreply: 401" },
        { "not a scheme", "ratio 3://4?x", "ratio 3://4?x" },
        { "form body", "body oauth_token=abc&oauth_verifier=v1&name=Ann&password=p%20w",
          "body oauth_token=<redacted>&oauth_verifier=<redacted>&name=Ann&password=<redacted>" },
        { "OAuth header", "Authorization: OAuth oauth_token=\"t\", oauth_signature=\"s\"\nHost: a.example",
          "Authorization: <redacted>\nHost: a.example" },
        { "quoted parameters", "signing oauth_signature=\"a b\", oauth_nonce=\"n\"", "signing oauth_signature=\"<redacted>\", oauth_nonce=\"n\"" },
        { "header names in any case", "proxy-authorization: Basic dXNlcg==; Set-Cookie: s=1",
          "proxy-authorization: <redacted>" },
        { "parameter names are whole words", "my_password=shown codes=shown statement=shown",
          "my_password=shown codes=shown statement=shown" },
    };
    for (const Case& c : cases) {
        SystemLogCapture log;
        SystemLog::write(c.written);
        EXPECT_EQ(log.lines(), std::vector<std::string> { c.logged }) << c.name;
        EXPECT_EQ(SystemLog::redact(c.written), c.logged) << c.name;
    }
}

// Addresses as people type them and browsers hand them over: with or without "//", without a
// scheme, in any case, escaped inside another, broken by a space; and the parameters of a sign-in
// wherever they stand.
TEST(SystemLogTest, AddressesInAnyFormLoseTheirQueriesAndSignInParametersTheirValues)
{
    struct Case {
        const char* name;
        std::string written;
        std::string logged;
    };
    const std::vector<Case> cases {
        { "scheme without slashes", "tavric 'db-x:1/connect?code=SECRET&state=s'", "tavric 'db-x:1/connect?<redacted>'" },
        { "upper case", "DB-X://1/connect?CODE=SECRET", "DB-X://1/connect?<redacted>" },
        { "custom scheme", "TavricIPad:authorize?oauth_token=SECRET&oauth_verifier=SECRET",
          "TavricIPad:authorize?<redacted>" },
        { "fragment without slashes", "db-x:1/connect#access_token=SECRET&state=s", "db-x:1/connect#<redacted>" },
        { "no scheme", "opened www.example.com/cb?code=SECRET&x=1 in the browser",
          "opened www.example.com/cb?<redacted> in the browser" },
        { "path alone", "/connect?state=SECRET&code=SECRET", "/connect?<redacted>" },
        { "escaped inside another", "next=https%3A%2F%2Fx.example%2Fcb%3Fcode%3DSECRET",
          "next=https%3A%2F%2Fx.example%2Fcb%3F<redacted>" },
        { "query broken by spaces", "callback db-x:1/connect?state=my state&code=SECRET and more",
          "callback db-x:1/connect?<redacted> and more" },
        { "scheme URL broken by a space", "https://a.example/cb?x=1 &code=SECRET done", "https://a.example/cb?<redacted> done" },
        { "a line break ends it", "db-x:1/cb?c=SECRET\nstate of the art", "db-x:1/cb?<redacted>\nstate of the art" },
        { "space after the mark", "db-x:1/connect? code=SECRET", "db-x:1/connect? code=<redacted>" },
        { "bare form", "code=SECRET&state=SECRET&name=Ann", "code=<redacted>&state=<redacted>&name=Ann" },
        { "any token or secret", "X-Upload-Token=SECRET appSecret=SECRET sessionTokenId=SECRET oauth_token_secret=SECRET",
          "X-Upload-Token=<redacted> appSecret=<redacted> sessionTokenId=<redacted> oauth_token_secret=<redacted>" },
        { "questions stay", "why? #3 of a=b", "why? #3 of a=b" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemLog::redact(c.written), c.logged) << c.name;
        EXPECT_EQ(SystemLog::redact(c.written).find("SECRET"), std::string::npos) << c.name;
    }
}

TEST(SystemLogTest, LinesCarrySeverityAndCategoryAndSecretsAreWrittenAsPrivate)
{
    SystemLogCapture log;
    SystemLog::write("plain line");
    SystemLog::error("network", "upload of ", std::string("a.jpg"), " refused for token ", SystemLog::secret("s3cr3t"));
    SystemLog::fault("photos", "https://host/", SystemLog::secret("user-id"), "/feed?page=2");
    SystemLog::debug("imaging", "scaled");

    const std::vector<SystemLogEntry> expected {
        { LogSeverity::notice, "general", "plain line" },
        { LogSeverity::error, "network", "upload of a.jpg refused for token <private>" },
        { LogSeverity::fault, "photos", "https://host/<private>/feed?<redacted>" },
        { LogSeverity::debug, "imaging", "scaled" },
    };
    EXPECT_EQ(log.entries(), expected);
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "plain line", "upload of a.jpg refused for token <private>",
                                                         "https://host/<private>/feed?<redacted>", "scaled" }));
    EXPECT_EQ(log.count("s3cr3t"), 0u);
    EXPECT_EQ(log.count("user-id"), 0u);
}

TEST(SystemLogTest, TheCrashReportKeepsLinesAsTheLogWroteThem)
{
    CrashReporter& reporter = CrashReporter::shared();
    reporter.reset();
    reporter.log("sign-in https://auth.example/token?code=42 failed");
    EXPECT_EQ(reporter.logLines(), std::vector<std::string> { "sign-in https://auth.example/token?<redacted> failed" });
    reporter.reset();
}

TEST(SystemLogTest, CapturesSeeOnlyWhatIsWrittenWhileTheyLiveFromEveryThread)
{
    SystemLog::write("before");
    SystemLogCapture outer;
    {
        SystemLogCapture inner;
        std::thread writer([] { SystemLog::info("imaging", "from a queue"); });
        writer.join();
        EXPECT_EQ(inner.lines(), std::vector<std::string> { "from a queue" });
    }
    SystemLog::write("after");
    EXPECT_EQ(outer.lines(), (std::vector<std::string> { "from a queue", "after" }));
}
