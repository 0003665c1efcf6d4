/*
 * Drives LFHTTPRequest against LocalHTTPServer instances on the loopback address, which use TLS by
 * default with certificates from the test authority. RecordingDelegate records every delegate call
 * as a short text. Each fixture installs a virtual clock before building its HTTPClient, so the
 * request's watchdogs move only when a test calls advance, while runUntil and drain pump the main
 * run loop in real time. Gate holds a server thread at a chosen point and releases it one pass at
 * a time; GateCloser and TearDown close it so no server thread is left waiting. The cases cover
 * body delivery, upload framing, time-outs, caps, redirects, refused starts and restarts.
 */
#include "Clock.h"
#include "HTTPClient.h"
#include "LFHTTPRequest.h"
#include "LocalHTTPServer.h"
#include "NSInputStream.h"
#include "RunLoop.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>

using platform::Clock;
using platform::RunLoop;

namespace {

// Serves as the mask of all operations; the delegate's default clears only the bit for writing
// received bytes, so the request collects the body itself unless a test restores this value.
constexpr unsigned everyOperation = 0x7f;

// Records every call in order, as short texts, and can act inside the status call.
struct RecordingDelegate : LFHTTPRequestDelegate {
    unsigned operations = everyOperation & ~LFHTTPRequestWriteReceivedBytes;
    std::vector<std::string> events;
    std::vector<std::pair<uint64_t, uint64_t>> sent;
    // One size per write or progress call, so a test can bound each piece by the read buffer size.
    std::vector<size_t> pieces;
    std::string written;
    uint64_t received = 0;
    int64_t status = -1;
    std::string url;
    platform::HTTPResponse header;
    std::function<void(LFHTTPRequest&)> onStatus;
    std::function<void(LFHTTPRequest&)> onComplete;
    bool ended = false;
    std::string failure;

    unsigned answeredOperations() const override { return operations; }
    void httpRequest_didReceiveStatusCode_URL_responseHeader(LFHTTPRequest& request, int64_t statusCode,
                                                             const std::string& finalURL,
                                                             const platform::HTTPResponse& responseHeader) override
    {
        events.push_back("status");
        status = statusCode;
        url = finalURL;
        header = responseHeader;
        // The hook runs after the status, URL and header are stored, so a hook that cancels or
        // reads expectedDataLength sees the request as it was at the status.
        if (onStatus)
            onStatus(request);
    }
    void httpRequest_writeReceivedBytes_size_expectedTotal(LFHTTPRequest&, const uint8_t* bytes, size_t size,
                                                           uint64_t) override
    {
        pieces.push_back(size);
        written.append(reinterpret_cast<const char*>(bytes), size);
    }
    void httpRequest_receivedBytes_expectedTotal(LFHTTPRequest& request, uint64_t receivedBytes, uint64_t) override
    {
        // A run of progress calls is recorded as one "bytes" event, so the event list does not
        // depend on how many pieces arrive.
        if (events.empty() || events.back() != "bytes")
            events.push_back("bytes");
        // Progress reports give a running total, so the piece is its growth since the last call:
        // totals 5000 then 10000 give pieces 5000 and 5000.
        pieces.push_back(size_t(receivedBytes - received));
        received = receivedBytes;
        (void)request;
    }
    void httpRequest_sentBytes_total(LFHTTPRequest&, uint64_t sentBytes, uint64_t total) override
    {
        sent.emplace_back(sentBytes, total);
    }
    void httpRequestDidComplete(LFHTTPRequest& request) override
    {
        events.push_back("complete");
        ended = true;
        if (onComplete)
            onComplete(request);
    }
    void httpRequest_didFailWithError(LFHTTPRequest&, const std::string& error) override
    {
        events.push_back("fail");
        failure = error;
        ended = true;
    }
    void httpRequestDidCancel(LFHTTPRequest&) override
    {
        events.push_back("cancel");
        ended = true;
    }
};

// A gate a server thread waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Set at the first arrival and never cleared.
    bool reached = false;
    // arrivals counts calls to pass, opened counts calls to open, and passed counts callers let
    // through. Each open lets one caller through, and opens made before an arrival are kept: two
    // opens then three arrivals let two pass and hold the third.
    size_t arrivals = 0;
    size_t opened = 0;
    size_t passed = 0;
    bool closing = false;

    // Returns false once the test ends.
    bool pass()
    {
        std::unique_lock lock(mutex);
        reached = true;
        ++arrivals;
        changed.notify_all();
        // Wakes when an open is still unspent or the gate is closing; with opened 2 and passed 1,
        // one more caller goes through.
        changed.wait(lock, [this] { return opened > passed || closing; });
        // Once closing is set, every waiting or later caller returns false at once instead of
        // waiting.
        if (closing)
            return false;
        ++passed;
        return true;
    }
    void open()
    {
        std::lock_guard lock(mutex);
        ++opened;
        changed.notify_all();
    }
    void close()
    {
        std::lock_guard lock(mutex);
        closing = true;
        changed.notify_all();
    }
    bool wasReached()
    {
        std::lock_guard lock(mutex);
        return reached;
    }
    // True while the server waits at the gate.
    bool isWaiting()
    {
        std::lock_guard lock(mutex);
        // Arrivals not yet matched by an open: three arrivals and two opens mean one caller is
        // held.
        return arrivals > opened;
    }
};

// Closes the gate when the test leaves, before the server (declared earlier) ends: a server
// thread waiting at the gate would otherwise keep the server's end waiting for ever.
struct GateCloser {
    Gate& gate;
    ~GateCloser() { gate.close(); }
};

// Letters follow (7i + i/251) mod 26, so i = 0, 1, 2 give a, h, o. The i/251 term shifts the cycle
// every 251 bytes so the 26-letter period does not repeat exactly, and a piece delivered twice or
// out of order shows up in a comparison.
std::string patterned(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i * 7 + i / 251) % 26);
    return text;
}

class LFHTTPRequestTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Keeps any proxy set in the environment from intercepting the loopback servers.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        // A write to a socket the server has reset would otherwise raise SIGPIPE and end the test
        // process.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(TestCertificateAuthority::shared().ready());
        // The clock is installed before the client and request exist, so their timers run on the
        // virtual clock.
        Clock::setCurrent(clock);
        platform::HTTPClientSettings settings;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        client = std::make_unique<platform::HTTPClient>(settings);
        request = LFHTTPRequest::initWithHTTPClient(*client);
        request->setDelegate(delegate);
    }

    void TearDown() override
    {
        // Releases any server thread still held at the fixture's gate before the request and
        // client go.
        gate.close();
        request.reset();
        client.reset();
        // Runs whatever the teardown left queued on the main loop, so none of it spills into the
        // next test.
        RunLoop::main().runUntilIdle();
    }

    // Runs the main loop in real time (the virtual clock stands still) until the predicate holds.
    template<typename Predicate>
    bool runUntil(Predicate done)
    {
        auto start = std::chrono::steady_clock::now();
        while (!done()) {
            // Twenty real seconds bound each wait; returning false lets the caller's ASSERT end
            // the test instead of hanging.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
                return false;
            RunLoop::main().runOnce(0.02);
        }
        return true;
    }
    // Runs the main loop for a short real while, for events that must not come.
    void drain()
    {
        auto start = std::chrono::steady_clock::now();
        // 300 ms of real time lets late callbacks arrive, so an event list checked afterwards is
        // final.
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300))
            RunLoop::main().runOnce(0.02);
    }
    // Moves the virtual clock in quarter seconds until the request ends; the seconds it took.
    double advanceUntilEnded(double limit = 40)
    {
        const double start = clock->uptime();
        while (!delegate->ended && clock->uptime() - start < limit) {
            // Quarter-second steps make the returned time exact to 0.25 s, which fits inside the
            // one-second window the time-out test allows.
            RunLoop::main().advance(0.25);
            RunLoop::main().runOnce(0);
        }
        return clock->uptime() - start;
    }

    std::unique_ptr<LocalHTTPServer> serve(LocalHTTPServer::Handler handler, bool tls = true)
    {
        const auto& authority = TestCertificateAuthority::shared();
        // With tls the server presents a certificate the client trusts through the authority file
        // set in SetUp; without it the server speaks plain HTTP.
        auto server = tls ? std::make_unique<LocalHTTPServer>(handler, authority.serverCertificate(), authority.serverKey())
                          : std::make_unique<LocalHTTPServer>(handler);
        EXPECT_TRUE(server->isRunning());
        return server;
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::unique_ptr<platform::HTTPClient> client;
    std::shared_ptr<LFHTTPRequest> request;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    Gate gate;
};

TEST_F(LFHTTPRequestTest, GetCollectsTheBodyInPiecesOfTheReadBufferAfterTheStatus)
{
    const std::string body = patterned(40000);
    std::string head;
    auto server = serve([&](const LocalHTTPRequest& incoming) {
        head = incoming.head;
        LocalHTTPReply reply;
        reply.headers["Content-Type"] = "text/plain; charset=utf-8";
        reply.headers["X-Answer"] = "42";
        reply.body = body;
        return reply;
    });
    // 40000 bytes through a 5000-byte buffer need at least 8 pieces, and each is checked below to
    // be no larger.
    request->setReadBufferSize(5000);
    request->setUserAgent("Tavric-Test/1");
    request->setContentType("text/plain");
    // The lower-case content-type entry must replace the field that setContentType would make, so
    // only application/json goes out.
    request->setRequestHeader({ { "content-type", "application/json" }, { "X-Extra", "yes" } });
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/photo?x=1"), std::nullopt));
    EXPECT_TRUE(request->isRunning());
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));

    // The status comes once before any bytes, the many progress calls fold into one bytes event,
    // and completion ends the list.
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "status", "bytes", "complete" }));
    EXPECT_EQ(delegate->status, 200);
    EXPECT_EQ(delegate->url, server->url("/photo?x=1"));
    // Response field names are looked up in lower case, though the server sent X-Answer.
    EXPECT_EQ(delegate->header.headers["x-answer"], "42");
    EXPECT_EQ(std::string(request->receivedData().begin(), request->receivedData().end()), body);
    EXPECT_EQ(request->receivedContentType(), "text/plain; charset=utf-8");
    for (size_t piece : delegate->pieces)
        EXPECT_LE(piece, 5000u);
    EXPECT_FALSE(request->isRunning());
    // The caller's entry wins over the field made from contentType, whatever its case.
    EXPECT_NE(head.find("User-Agent: Tavric-Test/1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("content-type: application/json\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("text/plain"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Extra: yes\r\n"), std::string::npos) << head;

    // Detaching hands the body over and clears both the data and its content type on the request.
    platform::Data taken = request->getReceivedDataAndDetachFromRequest();
    EXPECT_EQ(taken.size(), body.size());
    EXPECT_TRUE(request->receivedData().empty());
    EXPECT_TRUE(request->receivedContentType().empty());
}

TEST_F(LFHTTPRequestTest, ADelegateThatWritesTheBytesItselfGetsThemAllAndNothingIsCollected)
{
    const std::string body = patterned(100000);
    auto server = serve([&](const LocalHTTPRequest&) {
        LocalHTTPReply reply;
        reply.body = body;
        return reply;
    });
    // With every operation answered, the bytes go to the write call; the request keeps none and
    // makes no progress call, so no bytes event appears.
    delegate->operations = everyOperation;
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/"), std::nullopt));
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    // The written pieces must join, in order, into the whole 100000-byte body.
    EXPECT_EQ(delegate->written, body);
    EXPECT_TRUE(request->receivedData().empty());
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "status", "complete" }));
}

// Every way of giving a body: what the server reads, how it was framed, and upload progress.
TEST_F(LFHTTPRequestTest, BodiesGoOutWhole_ChunkedWhenTheirLengthIsNotGiven)
{
    tavric::test::TemporaryFolder folder;
    const std::string body = patterned(300000);
    const std::string path = (folder / "body").string();
    std::ofstream(path, std::ios::binary) << body;
    // Data, and streams or files of known size, go out with Content-Length. A stream of size 0 or
    // unknownLength goes chunked, and its first upload report gives unknownLength as the total.
    constexpr uint64_t unknown = LFHTTPRequest::unknownLength;
    enum class Kind { data, stream, file };
    struct Case {
        const char* name;
        Kind kind;
        uint64_t size;
        bool chunked;
        uint64_t total;
    } cases[] = {
        { "data", Kind::data, body.size(), false, body.size() },
        { "stream of known size", Kind::stream, body.size(), false, body.size() },
        { "stream of size 0", Kind::stream, 0, true, unknown },
        { "stream of size all bits", Kind::stream, unknown, true, unknown },
        { "file of known size", Kind::file, body.size(), false, body.size() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new delegate per case, so events and upload reports start empty.
        delegate = std::make_shared<RecordingDelegate>();
        request->setDelegate(delegate);
        Gate release;
        LocalHTTPRequest seen;
        std::atomic<bool> read { false };
        auto server = serve([&](const LocalHTTPRequest& incoming) {
            seen = incoming;
            read = true;
            // The server thread holds here, after reading the whole body, until the test opens
            // release.
            release.pass();
            LocalHTTPReply reply;
            reply.body = "ok";
            return reply;
        });
        GateCloser closer { release };
        bool started = false;
        if (test.kind == Kind::data)
            started = request->performMethod_onURL_withData("POST", server->url("/up"), platform::Data(body.begin(), body.end()));
        else if (test.kind == Kind::stream)
            started = request->performMethod_onURL_withInputStream_knownContentSize(
                "POST", server->url("/up"), platform::NSInputStream::inputStreamWithData(platform::Data(body.begin(), body.end())),
                test.size);
        else
            started = request->performMethod_onURL_withFileAtPath_knownContentSize("POST", server->url("/up"), path, test.size);
        ASSERT_TRUE(started);
        ASSERT_TRUE(runUntil([&] { return read.load(); }));
        // The server holds its reply while a tick reports the bytes gone out.
        RunLoop::main().advance(1.0);
        release.open();
        ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
        release.close();
        EXPECT_EQ(delegate->events, (std::vector<std::string> { "status", "bytes", "complete" }));
        EXPECT_EQ(seen.body.size(), body.size());
        EXPECT_TRUE(seen.body == body);
        EXPECT_EQ(seen.chunked, test.chunked);
        EXPECT_EQ(seen.hasField("Content-Length"), !test.chunked);
        // With no Expect field, the body goes out without waiting for a 100 Continue.
        EXPECT_FALSE(seen.hasField("Expect"));
        ASSERT_GE(delegate->sent.size(), 2u);
        // The server has read every byte before the tick, so the first report already counts the
        // whole body, paired with the total as known at the start.
        EXPECT_EQ(delegate->sent.front(), std::make_pair(uint64_t(body.size()), test.total));
        // The last report before the reply gives the whole body as the total.
        EXPECT_EQ(delegate->sent.back(), std::make_pair(uint64_t(body.size()), uint64_t(body.size())));
    }
}

// A response without a body never brings bytes; its status goes out from the end.
TEST_F(LFHTTPRequestTest, AnEmptyResponseReachesTheDelegateWithItsStatus)
{
    // A 204 carries no body, and a HEAD response brings none either.
    auto server = serve([](const LocalHTTPRequest&) {
        LocalHTTPReply reply;
        reply.status = 204;
        return reply;
    });
    for (const char* method : { "GET", "HEAD" }) {
        SCOPED_TRACE(method);
        // The same request and delegate run twice, so the record is reset by hand.
        delegate->events.clear();
        delegate->ended = false;
        ASSERT_TRUE(request->performMethod_onURL_withData(method, server->url("/"), std::nullopt));
        ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
        EXPECT_EQ(delegate->events, (std::vector<std::string> { "status", "complete" }));
        EXPECT_EQ(delegate->status, 204);
    }
}

// A cancel inside the status call is a cancel only, on the path of the first bytes and on the
// path of the end alike.
TEST_F(LFHTTPRequestTest, ACancelInsideTheStatusCallEndsTheResponseThere)
{
    for (const char* body : { "some bytes", "" }) {
        SCOPED_TRACE(std::string("body \"") + body + "\"");
        delegate = std::make_shared<RecordingDelegate>();
        // The cancel comes from inside the status call; with the empty body, the status itself is
        // delivered only at the end of the response.
        delegate->onStatus = [](LFHTTPRequest& running) { running.cancel(); };
        request->setDelegate(delegate);
        auto server = serve([&](const LocalHTTPRequest&) {
            LocalHTTPReply reply;
            reply.body = body;
            return reply;
        });
        ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/"), std::nullopt));
        ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
        // Gives any complete or fail call that might follow the cancel time to arrive before the
        // events are checked.
        drain();
        EXPECT_EQ(delegate->events, (std::vector<std::string> { "status", "cancel" }));
        EXPECT_FALSE(request->isRunning());
    }
}

// The watchdogs run on the main loop's clock: the time-out comes timeoutInterval to
// timeoutInterval + 1 s after the last byte moved, whatever stage the server stalls at.
TEST_F(LFHTTPRequestTest, AStallTimesOutWithinASecondOfTheTimeoutInterval)
{
    const std::string body = patterned(200000);
    struct Case {
        const char* name;
        bool upload;
        std::function<void(LocalHTTPReply&)> stall;
        // statusSent marks the one case whose status reaches the delegate before the stall: the
        // mid-body case, which has already delivered 1000 bytes.
        bool statusSent;
    } cases[] = {
        { "no answer", false, [](LocalHTTPReply& reply) { reply.stall = true; }, false },
        { "after the head", false, [](LocalHTTPReply& reply) { reply.stallAfterHead = true; }, false },
        { "mid-body", false, [](LocalHTTPReply& reply) { reply.stallAfterBodyBytes = 1000; }, true },
        { "after an upload's last byte", true, [](LocalHTTPReply& reply) { reply.stall = true; }, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        delegate = std::make_shared<RecordingDelegate>();
        request->setDelegate(delegate);
        // The same request is reused across cases, so the 15 s time-out is set again for each.
        request->setTimeoutInterval(15);
        std::atomic<bool> answered { false };
        auto server = serve([&](const LocalHTTPRequest&) {
            LocalHTTPReply reply;
            reply.body = body;
            test.stall(reply);
            answered = true;
            return reply;
        });
        const bool started = test.upload
            ? request->performMethod_onURL_withData("POST", server->url("/"), platform::Data(body.begin(), body.end()))
            : request->performMethod_onURL_withData("GET", server->url("/"), std::nullopt);
        ASSERT_TRUE(started);
        // The handler has run, so the request reached the server; in the upload case that includes
        // its last byte.
        ASSERT_TRUE(runUntil([&] { return answered.load(); }));
        if (test.statusSent) {
            ASSERT_TRUE(runUntil([&] { return delegate->received == 1000; }));
        }
        // Real-time activity settles before the virtual clock moves, so the measured wait starts
        // after the last byte moved.
        drain();
        const double waited = advanceUntilEnded();
        EXPECT_EQ(delegate->failure, LFHTTPRequest::timeoutError);
        EXPECT_GE(waited, 15.0);
        EXPECT_LE(waited, 16.0);
        EXPECT_EQ(!delegate->events.empty() && delegate->events.front() == "status", test.statusSent);
        EXPECT_FALSE(request->isRunning());
    }
}

// A server trickling a byte a (virtual) second never lets the download watchdog fire.
TEST_F(LFHTTPRequestTest, ABodyDrippingAByteASecondNeverTimesOut)
{
    auto server = serve([&](const LocalHTTPRequest&) {
        LocalHTTPReply reply;
        reply.body = patterned(40);
        reply.dripBytes = 1;
        // The server waits at the gate before each one-byte piece and is handed the gate's answer.
        reply.beforeDripPiece = [&](size_t) { return gate.pass(); };
        return reply;
    });
    GateCloser closer { gate };
    request->setTimeoutInterval(5);
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/"), std::nullopt));
    // Each pass lets one byte out, waits until it is counted, then moves the clock 1 s. That makes
    // 40 virtual seconds in all against a 5 s time-out, which the request survives only if every
    // byte restarts the watchdog.
    for (uint64_t byte = 1; byte <= 40; ++byte) {
        gate.open();
        ASSERT_TRUE(runUntil([&] { return delegate->received == byte; }));
        RunLoop::main().advance(1.0);
    }
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(request->receivedData().size(), 40u);
}

// An upload the server takes 4 MiB a (virtual) second never lets the upload watchdog fire,
// however long it takes in all. (The connection holds megabytes in flight, so the server must
// take more than that within each time-out for the count of bytes written to move.)
TEST_F(LFHTTPRequestTest, AnUploadThatKeepsMovingNeverTimesOut)
{
    tavric::test::TemporaryFolder folder;
    const std::string path = (folder / "body").string();
    // 64 MiB, written as 64 copies of a 1 MiB block.
    constexpr size_t size = 64 << 20;
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block = patterned(1 << 20);
        for (size_t written = 0; written < size; written += block.size())
            out << block;
    }
    std::atomic<bool> answered { false };
    auto server = serve([&](const LocalHTTPRequest& incoming) {
        answered = true;
        LocalHTTPReply reply;
        reply.body = std::to_string(incoming.bodyLength);
        return reply;
    });
    // The server counts the body's length instead of keeping 64 MiB.
    server->keepsRequestBodies = false;
    size_t reads = 0;
    server->beforeBodyRead = [&] {
        // On every 64th body read the server thread waits at the gate, which lets the test meter
        // how much is taken between clock ticks.
        if (reads++ % 64 == 0)
            gate.pass();
    };
    GateCloser closer { gate };
    const double start = clock->uptime();
    ASSERT_TRUE(request->performMethod_onURL_withFileAtPath_knownContentSize("POST", server->url("/"), path, size));
    // Each round checks the server is held and the request still alive, then lets the server take
    // one stretch of 64 reads. It waits until the server is held again, then moves the clock 1 s.
    while (!answered) {
        ASSERT_TRUE(runUntil([&] { return gate.isWaiting() || answered; }));
        ASSERT_FALSE(delegate->ended) << delegate->failure << " after " << clock->uptime() - start << " s";
        gate.open();
        ASSERT_TRUE(runUntil([&] { return gate.isWaiting() || answered; }));
        RunLoop::main().advance(1.0);
    }
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    EXPECT_EQ(delegate->events.back(), "complete") << delegate->failure;
    EXPECT_EQ(std::string(request->receivedData().begin(), request->receivedData().end()), std::to_string(size));
    // More than 15 virtual seconds exceeds the default 15 s time-out, so a watchdog that counted
    // total time instead of progress would have fired.
    EXPECT_GT(clock->uptime() - start, 15.0);
}

// What a server says about its body's length sets expectedDataLength only as a plain decimal; a
// negative or unreadable length, or one longer than the body, is a lost connection, never a
// wrapped total.
TEST_F(LFHTTPRequestTest, OnlyAPlainDecimalContentLengthIsBelieved)
{
    // A length of "50" promises more than the five bytes sent, so the connection ends early and
    // fails. An empty length yields unknownLength. "-5" wrapped would read as all bits minus 4,
    // the value ruled out below.
    struct Case {
        const char* length;
        const char* outcome;
        uint64_t expected;
    } cases[] = {
        { "5", "complete", 5 },
        { "-5", "fail", 0 },
        { "abc", "fail", 0 },
        { "", "complete", LFHTTPRequest::unknownLength },
        { "50", "fail", 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("Content-Length \"") + test.length + "\"");
        delegate = std::make_shared<RecordingDelegate>();
        request->setDelegate(delegate);
        auto server = serve([&](const LocalHTTPRequest&) {
            LocalHTTPReply reply;
            reply.body = "hello";
            reply.contentLength = test.length;
            return reply;
        });
        uint64_t expected = 0;
        // Read inside the status call, where expectedDataLength first holds the server's length.
        delegate->onStatus = [&](LFHTTPRequest& running) { expected = running.expectedDataLength(); };
        ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/"), std::nullopt));
        ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
        EXPECT_EQ(delegate->events.back(), test.outcome);
        if (std::string(test.outcome) == "complete") {
            EXPECT_EQ(expected, test.expected);
            EXPECT_EQ(request->receivedData().size(), 5u);
        } else {
            EXPECT_EQ(delegate->failure, LFHTTPRequest::connectionLostError);
            EXPECT_NE(expected, LFHTTPRequest::unknownLength - 4);
        }
    }
}

TEST_F(LFHTTPRequestTest, AnEndlessBodyFailsAtTheCapInsteadOfGrowingWithoutBound)
{
    auto server = serve([](const LocalHTTPRequest&) {
        LocalHTTPReply reply;
        reply.chunked = true;
        reply.body = patterned(64 << 10);
        // 100000 chunked repeats of 64 KiB run far past the 1 MiB cap, so only the cap can end the
        // request.
        reply.bodyRepeat = 100000;
        return reply;
    });
    request->setMaximumReceivedDataLength(1 << 20);
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/"), std::nullopt));
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    EXPECT_EQ(delegate->failure, LFHTTPRequest::responseTooLargeError);
    // The bytes kept never exceed the cap, even at the moment of failure.
    EXPECT_LE(request->receivedData().size(), size_t(1 << 20));
    EXPECT_FALSE(request->isRunning());
}

// Hostile or broken servers end as failures, with no status for a response never received.
TEST_F(LFHTTPRequestTest, BrokenAndUntrustedServersFail)
{
    const auto& authority = TestCertificateAuthority::shared();
    // Its certificate does not come from the test authority, so the connection fails before any
    // status.
    LocalHTTPServer rogue([](const LocalHTTPRequest&) { return LocalHTTPReply {}; }, authority.untrustedServerCertificate(),
                          authority.untrustedServerKey());
    // Plain HTTP, used only as a redirect target; its request count must stay zero.
    LocalHTTPServer plain([](const LocalHTTPRequest&) { return LocalHTTPReply {}; });
    auto server = serve([&](const LocalHTTPRequest& incoming) {
        LocalHTTPReply reply;
        reply.body = patterned(100000);
        if (incoming.path == "/huge-head")
            reply.fillerHeaderBytes = 1 << 20;
        else if (incoming.path == "/reset")
            reply.resetAfterBodyBytes = 5000;
        else if (incoming.path == "/to-http") {
            reply.status = 302;
            reply.headers["Location"] = plain.url("/");
        }
        return reply;
    });
    // A reset may discard what the connection had not yet read, so the status may or may not
    // have come.
    enum class Status { none, sent, either };
    struct Case {
        std::string url;
        const char* failure;
        Status status;
    } cases[] = {
        { rogue.url("/"), LFHTTPRequest::connectionLostError, Status::none },
        { server->url("/huge-head"), LFHTTPRequest::responseTooLargeError, Status::none },
        { server->url("/reset"), LFHTTPRequest::connectionLostError, Status::either },
        { server->url("/to-http"), LFHTTPRequest::connectionLostError, Status::none },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        delegate = std::make_shared<RecordingDelegate>();
        request->setDelegate(delegate);
        ASSERT_TRUE(request->performMethod_onURL_withData("GET", test.url, std::nullopt));
        ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
        EXPECT_EQ(delegate->events.back(), "fail");
        EXPECT_EQ(delegate->failure, test.failure);
        if (test.status != Status::either) {
            EXPECT_EQ(delegate->events.front() == "status", test.status == Status::sent);
        }
    }
    // Zero requests at the plain server show that the redirect from TLS to HTTP was not followed.
    EXPECT_EQ(plain.requestCount(), 0);
}

// A 307 asks for the same body again: a file is read again from its start; a stream cannot be.
TEST_F(LFHTTPRequestTest, ARedirectOfAnUploadSendsAFileBodyAgain)
{
    tavric::test::TemporaryFolder folder;
    const std::string body = patterned(70000);
    const std::string path = (folder / "body").string();
    std::ofstream(path, std::ios::binary) << body;
    std::mutex mutex;
    std::vector<LocalHTTPRequest> seen;
    std::unique_ptr<LocalHTTPServer> server;
    server = serve([&](const LocalHTTPRequest& incoming) {
        std::lock_guard lock(mutex);
        seen.push_back(incoming);
        LocalHTTPReply reply;
        if (incoming.path == "/first") {
            reply.status = 307;
            // A relative location, resolved against the first URL, as the final URL checked below
            // shows.
            reply.headers["Location"] = "/second";
        } else {
            reply.body = "stored";
        }
        return reply;
    });
    ASSERT_TRUE(request->performMethod_onURL_withFileAtPath_knownContentSize("POST", server->url("/first"), path, body.size()));
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "status", "bytes", "complete" }));
    EXPECT_EQ(delegate->status, 200);
    EXPECT_EQ(delegate->url, server->url("/second"));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 2u);
        // Both requests carry the whole file body, so the file was read again from its start for
        // the second.
        EXPECT_TRUE(seen[0].body == body);
        EXPECT_TRUE(seen[1].body == body);
        seen.clear();
    }

    delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    // A stream over the same file cannot be read again, so the 307 ends in failure with no status
    // at all.
    ASSERT_TRUE(request->performMethod_onURL_withInputStream_knownContentSize(
        "POST", server->url("/first"), platform::NSInputStream::inputStreamWithFileAtPath(path), body.size()));
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "fail" }));
    EXPECT_EQ(delegate->failure, LFHTTPRequest::connectionLostError);
}

// A refused start returns false, calls no one and leaves the request idle.
TEST_F(LFHTTPRequestTest, UnsafeFieldsAndUnusableAddressesRefuseTheStart)
{
    auto server = serve([](const LocalHTTPRequest&) { return LocalHTTPReply {}; });
    const std::string url = server->url("/");
    // CR, LF or NUL in a value, and a line break or colon in a name, would let text go out as a
    // field of its own. An empty address, a non-HTTP scheme and a method that is not plain
    // capitals are refused too.
    struct Case {
        const char* name;
        std::function<void(LFHTTPRequest&)> set;
        std::string method;
        std::string url;
    } cases[] = {
        { "CR in userAgent", [](LFHTTPRequest& r) { r.setUserAgent("a\r\nX-Injected: 1"); }, "GET", url },
        { "LF in contentType", [](LFHTTPRequest& r) { r.setContentType("text/plain\nX-Injected: 1"); }, "GET", url },
        { "NUL in a field value", [](LFHTTPRequest& r) { r.setRequestHeader({ { "X-A", std::string("a\0b", 3) } }); }, "GET", url },
        { "line break in a field name", [](LFHTTPRequest& r) { r.setRequestHeader({ { "X-A\r\nX-B", "1" } }); }, "GET", url },
        { "colon in a field name", [](LFHTTPRequest& r) { r.setRequestHeader({ { "X-A: b", "1" } }); }, "GET", url },
        { "no address", [](LFHTTPRequest&) { }, "GET", "" },
        { "another scheme", [](LFHTTPRequest&) { }, "GET", "ftp://127.0.0.1/" },
        { "a method not of capitals", [](LFHTTPRequest&) { }, "get", url },
        { "a method with a blank", [](LFHTTPRequest&) { }, "GET /x", url },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh request per case, so a refusal cannot come from state left by an earlier case.
        auto fresh = LFHTTPRequest::initWithHTTPClient(*client);
        fresh->setDelegate(delegate);
        test.set(*fresh);
        EXPECT_FALSE(fresh->performMethod_onURL_withData(test.method, test.url, std::nullopt));
        EXPECT_FALSE(fresh->isRunning());
    }
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", url, std::nullopt));
    // A second start while the first runs is refused and does not disturb it: only one request
    // reaches the server.
    EXPECT_FALSE(request->performMethod_onURL_withData("GET", url, std::nullopt)) << "a running request starts again";
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "status", "complete" }));
    EXPECT_EQ(server->requestCount(), 1);
}

// A finished request starts again with an empty body; one waiting until done returns finished;
// one dropped by its delegate in the completion call lives until the call has returned.
TEST_F(LFHTTPRequestTest, RestartsWaitsAndDropsInsideTheCompletion)
{
    auto server = serve([](const LocalHTTPRequest& incoming) {
        LocalHTTPReply reply;
        reply.body = incoming.path == "/one" ? "first body" : "2nd";
        return reply;
    });
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/one"), std::nullopt));
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    delegate->ended = false;
    // With waiting on, the start returns only after the response has ended, so the delegate has
    // already seen the end.
    request->setShouldWaitUntilDone(true);
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/two"), std::nullopt));
    EXPECT_FALSE(request->isRunning());
    EXPECT_TRUE(delegate->ended);
    EXPECT_EQ(std::string(request->receivedData().begin(), request->receivedData().end()), "2nd");

    delegate->ended = false;
    request->setShouldWaitUntilDone(false);
    // The hook drops the fixture's reference from inside the completion call; the request must
    // still answer there, holding the 10-byte "first body".
    delegate->onComplete = [this](LFHTTPRequest& finished) {
        request.reset();
        EXPECT_FALSE(finished.isRunning());
        EXPECT_EQ(finished.receivedData().size(), 10u);
    };
    ASSERT_TRUE(request->performMethod_onURL_withData("GET", server->url("/one"), std::nullopt));
    ASSERT_TRUE(runUntil([&] { return delegate->ended; }));
    EXPECT_EQ(request, nullptr);
}

TEST_F(LFHTTPRequestTest, TheReadBufferSizeIsClamped)
{
    // The default is 16384, and set values are clamped to at least 1024 and at most 1 MiB.
    EXPECT_EQ(request->readBufferSize(), 16384u);
    request->setReadBufferSize(0);
    EXPECT_EQ(request->readBufferSize(), 1024u);
    request->setReadBufferSize(size_t(1) << 30);
    EXPECT_EQ(request->readBufferSize(), size_t(1) << 20);
    EXPECT_EQ(request->timeoutInterval(), 15.0);
}

TEST(LFHTTPFormExtensions, PairsAreEscapedAndJoined)
{
    // Spaces become %20, & = and + are escaped, ~ is kept, and an empty value still gives "z=".
    // Pairs come out ordered by their raw key bytes, not as written, so the two-byte key follows
    // z.
    const platform::Data form = dataAsWWWURLEncodedFormFromDictionary({ { "a b", "c&d=e" }, { "\xC3\xA9", "~x+" }, { "z", "" } });
    EXPECT_EQ(std::string(form.begin(), form.end()), "a%20b=c%26d%3De&z=&%C3%A9=~x%2B");
    EXPECT_TRUE(dataAsWWWURLEncodedFormFromDictionary({}).empty());
}

} // namespace
