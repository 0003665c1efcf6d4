/*
 * Tests HTTPClient, HTTPRequestOperation and NSJSONSerialization against in-process
 * LocalHTTPServer instances, plain and TLS, with certificates from TestCertificateAuthority.
 * Completions arrive on the main thread, so each test drives the main run loop with
 * runMainLoopUntil until a flag a completion sets turns true. HTTPClientTest bypasses proxies for
 * the local host, ignores SIGPIPE and builds settings that trust the test authority.
 * HTTPRequestOperationTest adds an operation queue and a server with fixed routes.
 * ImageRequestTest adds a JPEG body, a recorder of progress and completion calls, and a throttled
 * reply that waits until the main loop has seen each piece.
 */
#include "AllocationProbe.h"
#include "HTTPClient.h"
#include "HTTPRequestOperation.h"
#include "JPEGTestSupport.h"
#include "LocalHTTPServer.h"
#include "NSJSONSerialization.h"
#include "NSOperationQueue.h"
#include "NetworkErrors.h"
#include "RunLoop.h"
#include "TestCertificateAuthority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace platform;

namespace {

// Runs the main loop in real time until `done` holds; false when it still does not after a
// generous limit (the transfers here take milliseconds, the time-outs one second).
template<typename Predicate>
bool runMainLoopUntil(Predicate done)
{
    // Polls done between 50 ms slices of the main loop. It gives up after 20 s, so a missing
    // completion fails the test instead of hanging it.
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
            return false;
        RunLoop::main().runOnce(0.05);
    }
    return true;
}

// What one completion delivered. finished stays false if the wait ran out.
struct Outcome {
    bool finished = false;
    HTTPResponse response;
    std::optional<Error> error;
};

class HTTPClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A proxy from the developer's environment must not swallow requests to this machine.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        // A write to a socket the peer already closed then returns an error instead of ending the
        // test process.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(authority().ready()) << "the openssl command line could not make the test certificates";
    }

    static const TestCertificateAuthority& authority() { return TestCertificateAuthority::shared(); }

    // With the test authority's file as the CA file, servers holding its certificate pass
    // verification, while the untrusted certificate's server fails with
    // NSURLErrorServerCertificateUntrusted.
    HTTPClientSettings trustingTestAuthority() const
    {
        HTTPClientSettings settings;
        settings.certificateAuthorityFile = authority().authorityFile();
        return settings;
    }

    Outcome fetch(HTTPClient& client, HTTPRequest request)
    {
        Outcome outcome;
        client.dataTaskWithRequest(request, [&outcome](HTTPResponse response, std::optional<Error> error) {
            // Every completion must arrive on the main thread.
            EXPECT_TRUE(RunLoop::isMainThread());
            outcome.response = std::move(response);
            outcome.error = std::move(error);
            outcome.finished = true;
        });
        // If the limit passes, the outcome comes back unfinished and the test fails here.
        EXPECT_TRUE(runMainLoopUntil([&outcome] { return outcome.finished; }));
        return outcome;
    }

    // The timeout defaults to 10 s; the stall cases pass shorter ones.
    Outcome fetch(HTTPClient& client, const std::string& url, double timeout = 10)
    {
        HTTPRequest request;
        request.url = url;
        request.timeoutInterval = timeout;
        return fetch(client, request);
    }
};

LocalHTTPReply textReply(std::string body, std::string type = "text/plain; charset=utf-8")
{
    LocalHTTPReply reply;
    reply.headers["Content-Type"] = std::move(type);
    reply.body = std::move(body);
    return reply;
}

TEST_F(HTTPClientTest, FetchesOverHTTPAndOverHTTPSWithTheTestAuthority)
{
    std::string head;
    std::mutex headMutex;
    // Both servers share this handler. head is written on the servers' threads and read by the
    // test, hence the mutex.
    auto handler = [&head, &headMutex](const LocalHTTPRequest& request) {
        std::lock_guard lock(headMutex);
        head = request.head;
        std::string body = "hello ";
        body.append(request.path);
        return textReply(body);
    };
    LocalHTTPServer plain(handler);
    LocalHTTPServer secure(handler, authority().serverCertificate(), authority().serverKey());
    ASSERT_TRUE(plain.isRunning() && secure.isRunning());
    HTTPClient client(trustingTestAuthority());

    for (const LocalHTTPServer* server : { &plain, &secure }) {
        SCOPED_TRACE(server->url("/"));
        HTTPRequest request = HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
            server->url("/greeting?x=1"), NSURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, 10);
        request.headers["X-Client-Test"] = "kept";
        // A CR LF inside a header value. The final check finds no "Injected" anywhere in the head
        // the server received.
        request.headers["X-Smuggled"] = "a\r\nInjected: yes";
        Outcome outcome = fetch(client, request);
        ASSERT_FALSE(outcome.error) << outcome.error->description;
        EXPECT_EQ(outcome.response.statusCode, 200);
        EXPECT_EQ(std::string(outcome.response.body.begin(), outcome.response.body.end()), "hello /greeting?x=1");
        // MIMEType and textEncodingName come from splitting the Content-Type "text/plain;
        // charset=utf-8".
        EXPECT_EQ(outcome.response.MIMEType(), "text/plain");
        EXPECT_EQ(outcome.response.textEncodingName(), "utf-8");
        // The response URL is the one the server answered at, here the same as requested.
        EXPECT_EQ(outcome.response.url, server->url("/greeting?x=1"));
        std::lock_guard lock(headMutex);
        // ReloadIgnoringLocalAndRemoteCacheData reaches the server as "Cache-Control: no-cache".
        EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos) << head;
        EXPECT_NE(head.find("X-Client-Test: kept"), std::string::npos) << head;
        EXPECT_EQ(head.find("Injected"), std::string::npos) << head;
    }
}

TEST_F(HTTPClientTest, FollowsARedirectToHTTPS)
{
    LocalHTTPServer secure(
        [](const LocalHTTPRequest& request) {
            // Only /target answers with a body. Any other path gets a relative redirect to
            // /target.
            if (request.path == "/target")
                return textReply("arrived");
            LocalHTTPReply reply;
            reply.status = 302;
            reply.headers["Location"] = "/target";
            reply.body = "moved";
            return reply;
        },
        authority().serverCertificate(), authority().serverKey());
    HTTPClient client(trustingTestAuthority());

    Outcome outcome = fetch(client, secure.url("/start"));
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    EXPECT_EQ(std::string(outcome.response.body.begin(), outcome.response.body.end()), "arrived");
    // The relative Location is resolved against the request URL, and the response reports the
    // final address.
    EXPECT_EQ(outcome.response.url, secure.url("/target"));
    EXPECT_EQ(outcome.response.MIMEType(), "text/plain");
}

TEST_F(HTTPClientTest, CredentialsGoAsBasicAuthenticationAndARedirectMayBeLeftUnfollowed)
{
    std::vector<std::string> seen; // path and Authorization of each request
    std::mutex seenMutex;
    LocalHTTPServer secure(
        [&](const LocalHTTPRequest& request) {
            std::lock_guard lock(seenMutex);
            seen.push_back(request.path + " " + request.field("Authorization"));
            if (request.path == "/target")
                return textReply("arrived");
            LocalHTTPReply reply;
            reply.status = 301;
            reply.headers["Location"] = "/target";
            return reply;
        },
        authority().serverCertificate(), authority().serverKey());
    HTTPClient client(trustingTestAuthority());

    HTTPRequest request;
    request.url = secure.url("/start");
    // A colon in the password is accepted, since Basic authentication splits user and password at
    // the first colon only.
    request.basicCredentials = HTTPRequest::BasicCredentials { "user", "pass:word" };
    // With following turned off, the 301 itself is the result, and the server sees /start only.
    request.followsRedirects = false;
    Outcome outcome = fetch(client, request);
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    EXPECT_EQ(outcome.response.statusCode, 301) << "the redirect is the answer";
    {
        std::lock_guard lock(seenMutex);
        // base64 of "user:pass:word"
        EXPECT_EQ(seen, (std::vector<std::string> { "/start Basic dXNlcjpwYXNzOndvcmQ=" }));
    }

    // A colon in the user name, or a NUL in either part, cannot be sent as Basic credentials. Each
    // fails with NSURLErrorUserAuthenticationRequired.
    for (const auto& refused : { HTTPRequest::BasicCredentials { "us:er", "x" },
                                 HTTPRequest::BasicCredentials { std::string("us\0er", 5), "x" },
                                 HTTPRequest::BasicCredentials { "user", std::string("x\0y", 3) } }) {
        request.basicCredentials = refused;
        outcome = fetch(client, request);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, NSURLErrorUserAuthenticationRequired);
    }
    std::lock_guard lock(seenMutex);
    // seen still holds only the first request, so refused credentials never reached the server.
    EXPECT_EQ(seen.size(), 1u) << "refused credentials send nothing";
}

// Every way a transfer must fail, each with the code callers tell apart.
TEST_F(HTTPClientTest, RefusesUntrustedServersInsecureRedirectsOversizedBodiesAndStalls)
{
    LocalHTTPServer plain([](const LocalHTTPRequest& request) {
        if (request.path == "/stall") {
            LocalHTTPReply reply;
            reply.stall = true;
            return reply;
        }
        if (request.path == "/long-header-line") {
            // Longer than any line libcurl takes (100 KiB), shorter than the header cap.
            LocalHTTPReply reply = textReply("short");
            // 150 KiB in a single header line.
            reply.headers["X-Long"] = std::string(150 * 1024, 'h');
            return reply;
        }
        if (request.path == "/drip") {
            // Two bytes every 50 ms: never idle for the time-out, far below the rate floor.
            LocalHTTPReply reply = textReply(std::string(3000, 'd'));
            // 2 bytes every 50 ms is 40 bytes a second, so the whole 3000-byte body would take 75
            // s.
            reply.dripBytes = 2;
            reply.dripInterval = std::chrono::milliseconds(50);
            return reply;
        }
        // 5000 bytes is over the 4096 cap set below. /big announces its length and /big-chunked
        // does not, so both the announced and the counted path hit the cap.
        LocalHTTPReply reply = textReply(std::string(5000, 'x'));
        reply.chunked = request.path == "/big-chunked";
        return reply;
    });
    LocalHTTPServer untrusted([](const LocalHTTPRequest&) { return textReply("secret"); },
                              authority().untrustedServerCertificate(), authority().untrustedServerKey());
    std::string plainTarget = plain.url("/landing");
    // Redirects from HTTPS to the plain server's http address.
    LocalHTTPServer downgrading(
        [plainTarget](const LocalHTTPRequest&) {
            LocalHTTPReply reply;
            reply.status = 301;
            reply.headers["Location"] = plainTarget;
            return reply;
        },
        authority().serverCertificate(), authority().serverKey());
    HTTPClientSettings settings = trustingTestAuthority();
    // Matches the 4096 the /big cases exceed.
    settings.maximumResponseBytes = 4096;
    // The floor's window, a second instead of half a minute.
    settings.lowSpeedSeconds = 1;
    HTTPClient client(settings);

    struct Case {
        std::string url;
        double timeout;
        int64_t code;
    };
    const Case cases[] = {
        { untrusted.url("/"), 10, NSURLErrorServerCertificateUntrusted },
        { downgrading.url("/"), 10, NSURLErrorAppTransportSecurityRequiresSecureConnection },
        { plain.url("/big"), 10, NSURLErrorDataLengthExceedsMaximum },
        { plain.url("/big-chunked"), 10, NSURLErrorDataLengthExceedsMaximum },
        { plain.url("/stall"), 1, NSURLErrorTimedOut },
        { plain.url("/long-header-line"), 10, NSURLErrorBadServerResponse },
        { plain.url("/drip"), 5, NSURLErrorTimedOut },
        { "ftp://127.0.0.1/file", 10, NSURLErrorUnsupportedURL },
        { "file:///etc/passwd", 10, NSURLErrorUnsupportedURL },
        { "not a url", 10, NSURLErrorBadURL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Outcome outcome = fetch(client, c.url, c.timeout);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, NSURLErrorDomain);
        EXPECT_EQ(outcome.error->code, c.code) << outcome.error->description;
        EXPECT_TRUE(outcome.response.body.empty());
    }
    // The refused redirect never reached the plain server.
    EXPECT_EQ(plain.requestCount(), 5);
}

// A body close to the cap must not cost more than the cap: neither when its length is announced
// nor when it comes in chunks of unknown total.
TEST_F(HTTPClientTest, ABodyNearTheCapIsHeldInNoLargerBlockThanTheCap)
{
    // The probe needs the AddressSanitizer's allocation hooks; without them the test is skipped.
    if (!tavric::test::AllocationProbe::available())
        GTEST_SKIP() << "needs the AddressSanitizer's allocation hooks";
    // The cap is 3 MiB, 3145728 bytes. The body is 3144728 bytes, past 2 MiB, so a buffer that
    // doubled from below would reach 4 MiB.
    constexpr uint64_t cap = 3 << 20;
    // Past the last power of two below the cap, where a doubling buffer would take 4 MiB.
    const std::string body(cap - 1000, 'b');
    LocalHTTPServer server([&body](const LocalHTTPRequest& request) {
        LocalHTTPReply reply = textReply(body);
        reply.chunked = request.path == "/chunked";
        return reply;
    });
    HTTPClientSettings settings;
    settings.maximumResponseBytes = cap;
    HTTPClient client(settings);
    for (const char* path : { "/announced", "/chunked" }) {
        SCOPED_TRACE(path);
        size_t largest = 0;
        Outcome outcome;
        {
            // The probe records only the allocations made during this fetch.
            tavric::test::AllocationProbe probe;
            outcome = fetch(client, server.url(path));
            largest = probe.largestAllocation();
        }
        ASSERT_FALSE(outcome.error) << outcome.error->description;
        EXPECT_EQ(outcome.response.body.size(), body.size());
        // No single block larger than the cap, whether the length was announced or not.
        EXPECT_LE(largest, cap);
    }
}

// The test-only connect-to setting sends a named host to the local server, which then sees the
// request under that host's name.
TEST_F(HTTPClientTest, AConnectToEntrySendsANamedHostToTheLocalServer)
{
    // Extended with .photos.test, so a proxy from the environment does not take the request for
    // the made-up host.
    setenv("no_proxy", "127.0.0.1,localhost,.photos.test", 1);
    std::string host;
    LocalHTTPServer server([&host](const LocalHTTPRequest& request) {
        host = request.field("Host");
        LocalHTTPReply reply;
        reply.body = "farm";
        return reply;
    });
    ASSERT_TRUE(server.isRunning());
    HTTPClientSettings settings;
    // In libcurl's connect-to form, host:port:connect-host:connect-port. The named host on port 80
    // goes to the local server.
    settings.connectToForTesting = { "farm7.photos.test:80:127.0.0.1:" + std::to_string(server.port()) };
    HTTPClient client(settings);
    Outcome outcome = fetch(client, "http://farm7.photos.test/photo.jpg");
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    EXPECT_EQ(std::string(outcome.response.body.begin(), outcome.response.body.end()), "farm");
    // The Host header keeps the requested name, not the address actually dialled.
    EXPECT_EQ(host, "farm7.photos.test");
}

TEST_F(HTTPClientTest, AClientEndingUnderARunningTaskNeverCallsItsCompletion)
{
    LocalHTTPServer stalling([](const LocalHTTPRequest&) {
        LocalHTTPReply reply;
        reply.stall = true;
        return reply;
    });
    bool called = false;
    {
        HTTPClient client;
        HTTPRequest request;
        request.url = stalling.url("/stall");
        client.dataTaskWithRequest(request, [&called](HTTPResponse, std::optional<Error>) { called = true; });
        // Waits until the server holds the request, so the transfer is really running when the
        // client goes out of scope.
        ASSERT_TRUE(runMainLoopUntil([&stalling] { return stalling.requestCount() == 1; }));
    }
    // Any completion already queued on the main loop would run here.
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(called);
}

class HTTPRequestOperationTest : public HTTPClientTest {
protected:
    struct Result {
        bool finished = false;
        std::optional<HTTPResponseObject> object;
        std::optional<Error> error;
    };

    Result run(const std::shared_ptr<HTTPRequestOperation>& operation)
    {
        Result result;
        // Either block marks the result finished, so run's wait ends on success or failure.
        operation->setCompletionBlockWithSuccess_failure(
            [&result](HTTPResponseObject& object) {
                result.object = object;
                result.finished = true;
            },
            [&result](const HTTPResponse&, const Error& error) {
                result.error = error;
                result.finished = true;
            });
        queue.addOperation(operation);
        EXPECT_TRUE(runMainLoopUntil([&result] { return result.finished; }));
        return result;
    }

    std::shared_ptr<HTTPRequestOperation> operation(const std::string& url, HTTPResponseKind kind)
    {
        HTTPRequest request;
        request.url = url;
        request.timeoutInterval = 10;
        // The operation uses the fixture's client, which outlives every operation a test creates.
        return HTTPRequestOperation::operationWithRequest(request, kind, &client);
    }

    HTTPClient client;
    NSOperationQueue queue;
    // Routes the operation tests use. Any other path, such as /page.html or /late, gets "{}" typed
    // text/html.
    LocalHTTPServer server { [](const LocalHTTPRequest& request) {
        if (request.path == "/params.json")
            return textReply(R"({"a": [1, 2.5], "b": "text"})", "application/json");
        if (request.path == "/list.plist")
            return textReply(R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)",
                             "text/plain");
        if (request.path == "/missing") {
            LocalHTTPReply reply = textReply("{}", "application/json");
            reply.status = 404;
            return reply;
        }
        if (request.path == "/stall") {
            LocalHTTPReply reply;
            reply.stall = true;
            return reply;
        }
        return textReply("{}", "text/html");
    } };
};

TEST_F(HTTPRequestOperationTest, ReadsJSONAndPropertyListsOfAcceptedTypes)
{
    Result json = run(operation(server.url("/params.json"), HTTPResponseKind::JSON));
    ASSERT_TRUE(json.object) << json.error->description;
    EXPECT_EQ(json.object->value, Value::dictionary({ { "a", Value::array({ 1, 2.5 }) }, { "b", "text" } }));

    // A property list served as text/plain is refused until the caller accepts that type.
    auto strict = operation(server.url("/list.plist"), HTTPResponseKind::PropertyList);
    // The default accepted types for a property list exclude text/plain, so the decode is refused
    // with NSURLErrorCannotDecodeContentData.
    Result refused = run(strict);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, NSURLErrorCannotDecodeContentData);

    auto lenient = operation(server.url("/list.plist"), HTTPResponseKind::PropertyList);
    // Once text/plain is accepted, the same body decodes into an array.
    lenient->addAcceptableContentTypes({ "text/plain", "text/xml", "application/octet-stream" });
    Result plist = run(lenient);
    ASSERT_TRUE(plist.object) << plist.error->description;
    EXPECT_EQ(plist.object->value, Value::array({ "x" }));
}

TEST_F(HTTPRequestOperationTest, FailsOnAnErrorStatusOrAnUnacceptableType)
{
    struct Case {
        const char* path;
        int64_t code;
    };
    // A 404 fails as a bad server response even with a JSON body. A text/html type fails to decode
    // even though "{}" is valid JSON.
    for (const Case& c : { Case { "/missing", NSURLErrorBadServerResponse },
                           Case { "/page.html", NSURLErrorCannotDecodeContentData } }) {
        SCOPED_TRACE(c.path);
        Result result = run(operation(server.url(c.path), HTTPResponseKind::JSON));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, c.code);
    }
}

TEST_F(HTTPRequestOperationTest, ProcessesOffTheMainThreadBeforeSuccess)
{
    auto request = operation(server.url("/params.json"), HTTPResponseKind::JSON);
    bool processedOnMain = true;
    // Runs off the main thread, and whatever it writes into the object is what the success block
    // receives.
    request->setProcessingBlock([&processedOnMain](HTTPResponseObject& object) {
        processedOnMain = RunLoop::isMainThread();
        object.value = Value("processed");
    });
    Result result = run(request);
    ASSERT_TRUE(result.object);
    EXPECT_FALSE(processedOnMain);
    EXPECT_EQ(result.object->value, Value("processed"));
}

TEST_F(HTTPRequestOperationTest, ACancelledOperationEndsItsTransferAndReportsNothing)
{
    auto stalled = operation(server.url("/stall"), HTTPResponseKind::Data);
    bool called = false;
    stalled->setCompletionBlockWithSuccess_failure([&called](HTTPResponseObject&) { called = true; },
                                                   [&called](const HTTPResponse&, const Error&) { called = true; });
    queue.addOperation(stalled);
    // Waits until the request has reached the server, so the cancellation hits a running transfer.
    ASSERT_TRUE(runMainLoopUntil([this] { return server.requestCount() == 1; }));
    stalled->cancel();
    // Waiting for the operation and then draining the main loop gives any queued completion the
    // chance to run before the check.
    stalled->waitUntilFinished();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(called);
}

TEST_F(HTTPRequestOperationTest, ACancelledOperationsTransferNeverGoesOutOnceTheClientGetsToIt)
{
    // The client's worker is held inside another transfer's progress, so the operation's transfer
    // waits for it; the cancellation must reach that waiting transfer before the worker does.
    std::promise<void> release;
    // Shared so that the progress callback, running on the client's worker, can wait on it.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding = false;
    std::atomic<bool> heldOneEnded = false;
    HTTPRequest held;
    held.url = server.url("/params.json");
    client.startTransfer(
        held, [&heldOneEnded](HTTPResponse, std::optional<Error>) { heldOneEnded = true; },
        [&holding, released](uint64_t, int64_t) {
            // Only the first progress call blocks; exchange lets later calls through. The worker
            // stays held until release.
            if (!holding.exchange(true))
                released.wait();
        });
    ASSERT_TRUE(runMainLoopUntil([&holding] { return holding.load(); }));

    // /late falls to the default route. Had it been sent, the server's count would reach 2.
    auto late = operation(server.url("/late"), HTTPResponseKind::Data);
    queue.addOperation(late);
    ASSERT_TRUE(runMainLoopUntil([&late] { return late->isExecuting(); }));
    // Past the operation's first look at its flag, into its wait for the transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    late->cancel();
    // Released only after the cancellation, so when the worker resumes, the operation's transfer
    // is already cancelled.
    release.set_value();
    late->waitUntilFinished();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(runMainLoopUntil([&heldOneEnded] { return heldOneEnded.load(); }));
    // Only the held request reached the server.
    EXPECT_EQ(server.requestCount(), 1);
}

// Photo downloads: image requests that keep the body undecoded, report progress, carry their own
// size limit and report a cancellation, against a TLS server under the test authority.
class ImageRequestTest : public HTTPClientTest {
protected:
    // 256 MiB, far above the photo, so the request's limit never stops the normal downloads.
    static constexpr uint64_t photoLimit = 256ull << 20;

    struct Recorder {
        std::vector<std::pair<uint64_t, int64_t>> progress;
        bool progressOffMain = false;
        int successes = 0;
        int failures = 0;
        std::optional<HTTPResponseObject> object;
        std::optional<Error> error;
        // True once either block has run.
        bool ended() const { return successes + failures > 0; }
    };

    void SetUp() override
    {
        HTTPClientTest::SetUp();
        // The folder is removed when SetUp returns; by then the photo's bytes are in memory.
        tavric::test::TemporaryFolder folder;
        ASSERT_TRUE(tavric::test::writeTestJPEG(folder / "photo.jpg", 96, 96, tavric::test::smoothTestPicture(96, 96)));
        std::ifstream file(folder / "photo.jpg", std::ios::binary);
        photo.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // Larger than the client's own limit, so every download that succeeds here does so by the
        // limit on its request.
        ASSERT_GT(photo.size(), client.settings().maximumResponseBytes);
        // The servers already run during construction, but they are asked for the photo only from
        // the tests, after it is loaded.
        ASSERT_TRUE(secure.isRunning() && plain.isRunning());
    }

    // Sets a photo download's request options: no cookies, pipelining allowed, the request's own
    // limit, the body left undecoded and the cancellation reported.
    std::shared_ptr<HTTPRequestOperation> download(const std::string& url, uint64_t limit = photoLimit)
    {
        HTTPRequest request = HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
            url, NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, 10);
        request.httpShouldHandleCookies = false;
        request.httpShouldUsePipelining = true;
        request.maximumResponseBytes = limit;
        auto operation = HTTPRequestOperation::operationWithRequest(request, HTTPResponseKind::Image, &client);
        // With decoding off, object.image stays empty, while bodyIsImage still says whether the
        // body is an image.
        operation->setDecodesImage(false);
        // With this set, a cancel reaches the failure block with NSURLErrorCancelled.
        // HTTPRequestOperationTest's cancelled operation, without it, reports nothing.
        operation->setReportsCancellation(true);
        return operation;
    }

    // Records every call the operation makes; `onProgress` runs after each progress call.
    void watch(const std::shared_ptr<HTTPRequestOperation>& operation, Recorder& recorder,
               std::function<void()> onProgress = {})
    {
        // Publishes the latest count under seenMutex and wakes waitUntilSeen, which runs on the
        // server's thread.
        operation->setDownloadProgressBlock([this, &recorder, onProgress](uint64_t bytes, int64_t total) {
            // Accumulates over all calls; run expects it to stay false.
            recorder.progressOffMain |= !RunLoop::isMainThread();
            recorder.progress.emplace_back(bytes, total);
            {
                std::lock_guard lock(seenMutex);
                seenBytes = bytes;
            }
            seenChanged.notify_all();
            if (onProgress)
                onProgress();
        });
        operation->setCompletionBlockWithSuccess_failure(
            [&recorder](HTTPResponseObject& object) {
                ++recorder.successes;
                recorder.object = object;
            },
            [&recorder](const HTTPResponse&, const Error& error) {
                ++recorder.failures;
                recorder.error = error;
            });
    }

    Recorder run(const std::shared_ptr<HTTPRequestOperation>& operation)
    {
        Recorder recorder;
        watch(operation, recorder);
        queue.addOperation(operation);
        EXPECT_TRUE(runMainLoopUntil([&recorder] { return recorder.ended(); }));
        // Waiting for the operation and draining the main loop lets any late second call be
        // counted.
        operation->waitUntilFinished();
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(recorder.successes + recorder.failures, 1);
        EXPECT_FALSE(recorder.progressOffMain);
        return recorder;
    }

    // The server sends the next piece of a throttled body only once the main loop has seen the
    // bytes before it, so that each piece is a progress call of its own.
    bool waitUntilSeen(uint64_t bytes)
    {
        // Returns false if the main loop has not seen that many bytes within 10 s.
        std::unique_lock lock(seenMutex);
        return seenChanged.wait_for(lock, std::chrono::seconds(10), [this, bytes] { return seenBytes >= bytes; });
    }

    // Shared by plain, secure and any untrusted server a test makes. The path picks how the photo,
    // or another body, is sent.
    LocalHTTPReply reply(const LocalHTTPRequest& request)
    {
        LocalHTTPReply reply = textReply(std::string(photo.begin(), photo.end()), "image/jpeg");
        if (request.path == "/throttled.jpg") {
            // Splits the body into at most four pieces. For a 4000-byte photo, pieces are 1001
            // bytes: 1001, 1001, 1001 and 997.
            reply.dripBytes = photo.size() / 4 + 1;
            // Before piece index i, waits until the main loop has seen i times the piece size.
            // Piece 0 waits for 0 bytes and goes at once.
            reply.beforeDripPiece = [this, piece = reply.dripBytes](size_t index) { return waitUntilSeen(index * piece); };
        } else if (request.path == "/chunked.jpg") {
            reply.chunked = true;
        } else if (request.path == "/endless") {
            // 64 KiB chunks repeated SIZE_MAX times, chunked, so the body has no length and no
            // end.
            reply.body = std::string(64 << 10, 'e');
            reply.chunked = true;
            reply.bodyRepeat = SIZE_MAX;
        } else if (request.path == "/page.html") {
            reply = textReply("<html><body>Sign in</body></html>", "text/html; charset=utf-8");
        } else if (request.path == "/fake.jpg") {
            reply = textReply(std::string(notAPhoto), "image/jpeg");
        } else if (request.path == "/gzipped-fake.jpg") {
            // notAPhoto, gzipped.
            reply = textReply(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\x28\xc9\xcd\xb1\xcb\xcb\x2f\x51"
                                          "\x48\x54\x28\xc8\xc8\x2f\xc9\xb7\xd1\x07\x8b\x00\x00\xaa\x66\x9d\x03\x18\x00\x00\x00",
                                          41),
                              "image/jpeg");
            // The client undoes the gzip. The announced length counts the coded bytes.
            reply.headers["Content-Encoding"] = "gzip";
        } else if (request.path == "/to-http" || request.path == "/to-file") {
            reply.status = 302;
            // Both redirects leave HTTPS: one to the plain server, one to a file URL.
            reply.headers["Location"] = request.path == "/to-http" ? plain.url("/throttled.jpg") : "file:///etc/passwd";
        } else if (request.path == "/stalls") {
            // Sends half the photo, then nothing more.
            reply.stallAfterBodyBytes = photo.size() / 2;
        }
        return reply;
    }

    static constexpr std::string_view notAPhoto = "<html>not a photo</html>";
    std::vector<uint8_t> photo;
    std::mutex seenMutex;
    std::condition_variable seenChanged;
    uint64_t seenBytes = 0;
    // Its 1024-byte limit is below the photo's size, as SetUp asserts.
    HTTPClient client { [] {
        HTTPClientSettings settings;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        settings.maximumResponseBytes = 1024;
        return settings;
    }() };
    NSOperationQueue queue;
    // Declared after the members the handler reads, so the servers are destroyed before them.
    LocalHTTPServer plain { [this](const LocalHTTPRequest& request) { return reply(request); } };
    LocalHTTPServer secure { [this](const LocalHTTPRequest& request) { return reply(request); },
                             authority().serverCertificate(), authority().serverKey() };
};

TEST_F(ImageRequestTest, AThrottledPhotoIsSeenInSeveralProgressCallsEndingAtItsLength)
{
    struct Case {
        const char* path;
        int64_t expected; // the total every progress call reports
    };
    // The throttled body has a Content-Length, so the total is the photo's size. The chunked body
    // has none, so the total is -1.
    for (const Case& c : { Case { "/throttled.jpg", int64_t(photo.size()) }, Case { "/chunked.jpg", -1 } }) {
        SCOPED_TRACE(c.path);
        {
            std::lock_guard lock(seenMutex);
            // Reset so that the last case's count cannot let waitUntilSeen pass early.
            seenBytes = 0;
        }
        Recorder recorder = run(download(secure.url(c.path)));
        ASSERT_EQ(recorder.successes, 1) << recorder.error->description;
        EXPECT_TRUE(recorder.object->bodyIsImage);
        EXPECT_FALSE(recorder.object->image);
        EXPECT_EQ(recorder.object->data, photo);
        ASSERT_FALSE(recorder.progress.empty());
        if (c.expected > 0) {
            // The four throttled pieces each give a call of their own.
            EXPECT_GE(recorder.progress.size(), 4u);
        }
        for (size_t i = 0; i < recorder.progress.size(); ++i) {
            EXPECT_EQ(recorder.progress[i].second, c.expected);
            if (i > 0) {
                // Counts only grow between calls.
                EXPECT_GT(recorder.progress[i].first, recorder.progress[i - 1].first);
            }
        }
        EXPECT_EQ(recorder.progress.back().first, photo.size());
    }

    // Pieces that arrive while the main loop is busy wait there as one call with the latest count.
    auto busy = download(secure.url("/chunked.jpg"));
    Recorder recorder;
    watch(busy, recorder);
    queue.addOperation(busy);
    // Blocking the main thread until the download ends makes every progress call queue up while it
    // runs.
    busy->waitUntilFinished();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder.successes, 1);
    // The queued calls collapse into one, with the full size.
    EXPECT_EQ(recorder.progress, (std::vector<std::pair<uint64_t, int64_t>> { { photo.size(), -1 } }));
}

// What a photo download must not accept, each ending in the failure block with its code.
TEST_F(ImageRequestTest, RefusedDownloadsEndInTheFailureBlock)
{
    LocalHTTPServer untrusted([this](const LocalHTTPRequest& request) { return reply(request); },
                              authority().untrustedServerCertificate(), authority().untrustedServerKey());
    struct Case {
        std::string url;
        int64_t code;
    };
    // An empty URL is a bad URL, and the file and ftp schemes are unsupported.
    const Case cases[] = {
        { secure.url("/page.html"), NSURLErrorCannotDecodeContentData },
        { untrusted.url("/throttled.jpg"), NSURLErrorServerCertificateUntrusted },
        { secure.url("/to-http"), NSURLErrorAppTransportSecurityRequiresSecureConnection },
        { secure.url("/to-file"), NSURLErrorAppTransportSecurityRequiresSecureConnection },
        { "", NSURLErrorBadURL },
        { "file:///etc/passwd", NSURLErrorUnsupportedURL },
        { "ftp://127.0.0.1/photo.jpg", NSURLErrorUnsupportedURL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Recorder recorder = run(download(c.url));
        ASSERT_EQ(recorder.failures, 1);
        EXPECT_EQ(recorder.error->domain, NSURLErrorDomain);
        EXPECT_EQ(recorder.error->code, c.code) << recorder.error->description;
    }
    // Neither refused redirect was followed.
    EXPECT_EQ(plain.requestCount(), 0);
}

// The caller tells the user of such a body itself. A coded body's announced length counts coded
// bytes, so its progress has no total.
TEST_F(ImageRequestTest, AnImageTypedBodyThatIsNoImageSucceedsWithoutAnImage)
{
    struct Case {
        const char* path;
        int64_t total;
    };
    // notAPhoto is 24 bytes, announced as such for /fake.jpg. The gzipped body announces its coded
    // length, so its total is -1.
    for (const Case& c : { Case { "/fake.jpg", int64_t(notAPhoto.size()) }, Case { "/gzipped-fake.jpg", -1 } }) {
        SCOPED_TRACE(c.path);
        Recorder recorder = run(download(secure.url(c.path)));
        ASSERT_EQ(recorder.successes, 1) << recorder.error->description;
        // An image content type alone does not make bodyIsImage true.
        EXPECT_FALSE(recorder.object->bodyIsImage);
        EXPECT_FALSE(recorder.object->image);
        EXPECT_EQ(tavric::test::textOf(recorder.object->data), notAPhoto);
        ASSERT_FALSE(recorder.progress.empty());
        EXPECT_EQ(recorder.progress.back(), std::make_pair(uint64_t(notAPhoto.size()), c.total));
    }
}

// A body without end and without a length fails as soon as it passes the request's limit, and no
// more than the limit is ever held.
TEST_F(ImageRequestTest, AnEndlessBodyFailsAtTheRequestsLimit)
{
    // 1 MiB, which is the request's limit; the client's own limit is 1024.
    constexpr uint64_t limit = 1 << 20;
    Recorder recorder = run(download(secure.url("/endless"), limit));
    ASSERT_EQ(recorder.failures, 1);
    EXPECT_EQ(recorder.error->code, NSURLErrorDataLengthExceedsMaximum) << recorder.error->description;
    ASSERT_FALSE(recorder.progress.empty());
    // Held up to the request's limit, not the client's.
    EXPECT_LE(recorder.progress.back().first, limit);
    // The last progress falls between half the limit and the limit. Counts stop once the limit is
    // passed.
    EXPECT_GT(recorder.progress.back().first, limit / 2);
    EXPECT_EQ(recorder.progress.back().second, -1);
}

// A cancellation, while the body arrives or while the operation still waits its turn, ends in the
// failure block with NSURLErrorCancelled, once, and with no progress after it.
TEST_F(ImageRequestTest, ACancelledDownloadEndsInTheFailureBlock)
{
    // One operation at a time, so waiting is still queued when the cancellation comes.
    queue.setMaxConcurrentOperationCount(1);
    auto running = download(secure.url("/stalls"));
    auto waiting = download(secure.url("/throttled.jpg"));
    Recorder first, second;
    // The first progress call of the running download cancels both: running in mid-body, waiting
    // still queued.
    watch(running, first, [this, &first] {
        if (first.progress.size() == 1)
            queue.cancelAllOperations();
    });
    watch(waiting, second);
    queue.addOperation(running);
    queue.addOperation(waiting);
    ASSERT_TRUE(runMainLoopUntil([&] { return first.ended() && second.ended(); }));
    running->waitUntilFinished();
    waiting->waitUntilFinished();
    RunLoop::main().runUntilIdle();
    for (const Recorder* recorder : { &first, &second }) {
        EXPECT_EQ(recorder->successes, 0);
        ASSERT_EQ(recorder->failures, 1);
        EXPECT_EQ(recorder->error->code, NSURLErrorCancelled);
    }
    // No progress is reported after the cancellation.
    EXPECT_EQ(first.progress.size(), 1u);
    EXPECT_TRUE(second.progress.empty());
    // The queued download never reached the server.
    EXPECT_EQ(secure.requestCount(), 1);

    // A cancellation after the outcome was delivered tells nothing more.
    auto done = download(secure.url("/fake.jpg"));
    Recorder recorder = run(done);
    // Cancelled after its success was delivered. The recorder must show no failure.
    done->cancel();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder.successes, 1);
    EXPECT_EQ(recorder.failures, 0);
}

TEST(NSJSONSerializationTest, ReadsJSONIntoValuesAndRefusesWhatIsNotJSON)
{
    struct Case {
        std::string text;
        std::optional<Value> expected;
    };
    // deep nests one level past maximumDepth; deepest nests exactly maximumDepth.
    std::string deep(NSJSONSerialization::maximumDepth + 1, '[');
    deep.append(std::string(NSJSONSerialization::maximumDepth + 1, ']'));
    std::string deepest(NSJSONSerialization::maximumDepth, '[');
    deepest.append(std::string(NSJSONSerialization::maximumDepth, ']'));
    // The cases cover: duplicate keys, where the last wins; UINT64_MAX, which comes back as a
    // double; brackets inside a string, which must not count as nesting; both depth limits; a
    // missing value; empty input; and a byte that is no UTF-8.
    const Case cases[] = {
        { R"({"k": null, "t": true, "n": -3, "r": 0.5, "s": "\u00e9"})",
          Value::dictionary({ { "k", Value() }, { "t", true }, { "n", -3 }, { "r", 0.5 }, { "s", "\xc3\xa9" } }) },
        { "18446744073709551615", Value(18446744073709551615.0) },
        { R"({"a": 1, "a": 2})", Value::dictionary({ { "a", 2 } }) },
        { R"("[{ not a bracket")", Value("[{ not a bracket") },
        { deepest, std::nullopt }, // checked below: accepted
        { deep, std::nullopt },
        { "{\"a\": }", std::nullopt },
        { "", std::nullopt },
        { "\xff", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Error error;
        auto value = NSJSONSerialization::JSONObjectWithData(tavric::test::bytesOf(c.text), &error);
        // The deepest case is checked only for being accepted; its value is not compared.
        if (&c == &cases[4]) {
            EXPECT_TRUE(value);
            continue;
        }
        EXPECT_EQ(value, c.expected);
        if (!c.expected) {
            // Every refusal reports code 3840.
            EXPECT_EQ(error.code, 3840);
        }
    }
}

} // namespace
