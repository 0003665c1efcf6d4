#include "BrellixErrors.h"
#include "BrellixFlickrAPIContext.h"
#include "BrellixFlickrAPIRequest.h"
#include "BrellixReplyReader.h"
#include "BrellixXMLMapper.h"
#include "Clock.h"
#include "DispatchQueue.h"
#include "HTTPClient.h"
#include "JPEGTestSupport.h"
#include "LocalHTTPServer.h"
#include "MockPhotoServiceProcess.h"
#include "NSFileManager.h"
#include "NSInputStream.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

using platform::Error;
using platform::RunLoop;
using platform::Value;

namespace {

// The service's hosts, which the client sends to the mock service on 127.0.0.1.
const BrellixServiceRoots serviceRoots { "https://api.photos.test/", "https://up.photos.test/",
                                         "https://www.photos.test/", "https://static.photos.test/" };
// Every character a title escapes in its own way: the tilde, a space, the ampersand and a letter
// of two UTF-8 bytes.
const std::string awkwardTitle = "Boats ~ harbour & caf\xc3\xa9";

// Runs the main loop in real time (the virtual clock stands still, so no watchdog fires however
// slow the machine) until the predicate holds.
template<typename Predicate>
bool runUntil(Predicate done)
{
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
            return false;
        RunLoop::main().runOnce(0.02);
    }
    return true;
}

// What a request told its delegate and its completion block, in order.
struct Recorder final : BrellixFlickrAPIRequestDelegate {
    unsigned answeredOperations() const override { return ~0u; }
    void flickrAPIRequest_didCompleteWithResponse(BrellixFlickrAPIRequest&, const Value&) override
    {
        calls.push_back("didComplete");
    }
    void flickrAPIRequest_didFailWithError(BrellixFlickrAPIRequest&, const Error&) override
    {
        calls.push_back("didFail");
    }
    void flickrAPIRequest_imageUploadSentBytes_totalBytes(BrellixFlickrAPIRequest&, uint64_t sent, uint64_t total) override
    {
        progress.emplace_back(sent, total);
    }
    void flickrAPIRequest_didObtainOAuthRequestToken_secret(BrellixFlickrAPIRequest&, const std::string& token,
                                                            const std::string& secret) override
    {
        calls.push_back("didObtainRequestToken");
        tokenFields = { token, secret };
    }
    void flickrAPIRequest_didObtainOAuthAccessToken_secret_userFullName_userName_userNSID(
        BrellixFlickrAPIRequest&, const std::string& token, const std::string& secret, const std::string& fullName,
        const std::string& userName, const std::string& userNSID) override
    {
        calls.push_back("didObtainAccessToken");
        tokenFields = { token, secret, fullName, userName, userNSID };
    }

    // Installs the completion block, which records after the delegate and, like the account
    // manager, drops the request when told to.
    void watch(std::shared_ptr<BrellixFlickrAPIRequest>& request, bool dropRequest = false)
    {
        request->setDelegate(self);
        request->setCompletionBlock([this, &request, dropRequest](std::optional<Value> result, std::optional<Error> failure) {
            calls.push_back("completion");
            response = std::move(result);
            error = std::move(failure);
            finished = true;
            if (dropRequest)
                request.reset();
        });
    }

    std::weak_ptr<Recorder> self;
    std::vector<std::string> calls;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    std::vector<std::string> tokenFields;
    std::optional<Value> response;
    std::optional<Error> error;
    bool finished = false;
};

std::shared_ptr<Recorder> makeRecorder()
{
    auto recorder = std::make_shared<Recorder>();
    recorder->self = recorder;
    return recorder;
}

// The value of each <arg> of a "flickr.test.echo" reply, by name.
std::map<std::string, std::string> echoedArguments(const Value& rsp)
{
    std::map<std::string, std::string> arguments;
    const Value& args = rsp["arg"];
    for (size_t i = 0; i < (args.isArray() ? args.count() : 1); ++i) {
        const Value& arg = args.isArray() ? args.at(i) : args;
        arguments[arg["name"].stringValue()] = BrellixTextContent(arg);
    }
    return arguments;
}

class BrellixFlickrAPIRequestTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A proxy from the developer's environment must not swallow requests to this machine.
        setenv("no_proxy", "127.0.0.1,localhost,.photos.test", 1);
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(TestCertificateAuthority::shared().ready()) << "the openssl command line could not make the test certificates";
        platform::Clock::setCurrent(clock);
        std::filesystem::create_directories(temporary());
        std::filesystem::create_directories(uploads());
        platform::setTemporaryDirectoryForTesting(temporary().string());
    }

    void TearDown() override
    {
        platform::setTemporaryDirectoryForTesting("");
        RunLoop::main().runUntilIdle();
    }

    std::filesystem::path temporary() const { return folder / "tmp"; }
    std::filesystem::path uploads() const { return folder / "uploads"; }
    std::vector<std::string> bodyFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Starts the mock service and a client that trusts the test authority and sends the
    // service's hosts to it.
    void startService()
    {
        service = std::make_unique<MockPhotoServiceProcess>(uploads().string());
        ASSERT_TRUE(service->isRunning()) << "the mock service did not start (python3-oauthlib and python3-multipart?)";
        platform::HTTPClientSettings settings;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        for (const char* host : { "api.photos.test", "up.photos.test", "www.photos.test", "farm7.static.photos.test" })
            settings.connectToForTesting.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(service->port()));
        client = std::make_unique<platform::HTTPClient>(settings);
        context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots(
            MockPhotoServiceProcess::consumerKey, MockPhotoServiceProcess::consumerSecret, serviceRoots);
    }

    // A client that trusts the test authority, and a context whose every root is `server`, for
    // replies the mock service would never send.
    void useLocalServer(const LocalHTTPServer& server)
    {
        platform::HTTPClientSettings settings;
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        client = std::make_unique<platform::HTTPClient>(settings);
        const std::string root = server.url("/");
        context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots("key", "secret", { root, root, root, root });
    }

    std::shared_ptr<BrellixFlickrAPIRequest> newRequest()
    {
        return BrellixFlickrAPIRequest::initWithAPIContext_HTTPClient(context, *client);
    }

    // Signs in through the whole login: request token, the user's approval, access token.
    void signIn()
    {
        auto recorder = makeRecorder();
        auto request = newRequest();
        recorder->watch(request);
        ASSERT_TRUE(request->fetchOAuthRequestTokenWithCallbackURL("tavricipad://flickrauth"));
        ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
        ASSERT_EQ(recorder->calls, (std::vector<std::string> { "didObtainRequestToken", "completion" }));
        ASSERT_TRUE(recorder->response);
        const std::string requestToken = recorder->tokenFields.at(0);
        EXPECT_EQ((*recorder->response)["oauth_token"], Value(requestToken));
        EXPECT_EQ((*recorder->response)["oauth_token_secret"], Value(recorder->tokenFields.at(1)));
        context->setOAuthToken(requestToken);
        context->setOAuthTokenSecret(recorder->tokenFields.at(1));

        auto page = context->userAuthorizationURLWithRequestToken_requestedPermission(requestToken, "write");
        ASSERT_TRUE(page);
        std::string callback = textOf(fetch(*page));
        std::string token, verifier;
        ASSERT_TRUE(BrellixExtractOAuthCallback(callback, "tavricipad://flickrauth", token, verifier)) << callback;
        EXPECT_EQ(token, requestToken);

        recorder = makeRecorder();
        request = newRequest();
        recorder->watch(request);
        ASSERT_TRUE(request->fetchOAuthAccessTokenWithRequestToken_verifier(token, verifier));
        ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
        ASSERT_EQ(recorder->calls, (std::vector<std::string> { "didObtainAccessToken", "completion" }));
        // The values as the service sent them, escaped.
        EXPECT_EQ(std::vector<std::string>(recorder->tokenFields.begin() + 2, recorder->tokenFields.end()),
                  (std::vector<std::string> { "Jane%20Q.%20Tester", "jane%20tester", "12345678%40N00" }));
        context->setOAuthToken(recorder->tokenFields.at(0));
        context->setOAuthTokenSecret(recorder->tokenFields.at(1));
    }

    platform::Data fetch(const std::string& url)
    {
        platform::HTTPRequest request;
        request.url = url;
        std::optional<platform::HTTPResponse> response;
        client->dataTaskWithRequest(request, [&](platform::HTTPResponse answer, std::optional<Error> error) {
            EXPECT_FALSE(error) << url;
            response = std::move(answer);
        });
        EXPECT_TRUE(runUntil([&] { return response.has_value(); }));
        return response && response->statusCode == 200 ? response->body : platform::Data {};
    }

    static std::string textOf(const platform::Data& data) { return std::string(data.begin(), data.end()); }

    platform::Data writePhoto(int width, int height)
    {
        auto path = folder / "photo.jpg";
        EXPECT_TRUE(tavric::test::writeTestJPEG(path, width, height, tavric::test::smoothTestPicture(width, height)));
        return tavric::test::readFileBytes(path);
    }

    tavric::test::TemporaryFolder folder;
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::unique_ptr<MockPhotoServiceProcess> service;
    std::unique_ptr<platform::HTTPClient> client;
    std::shared_ptr<BrellixFlickrAPIContext> context;
};

TEST_F(BrellixFlickrAPIRequestTest, TheLoginAndSignedRESTCallsVerifyAtTheService)
{
    startService();
    signIn();

    for (bool post : { false, true }) {
        auto recorder = makeRecorder();
        auto request = newRequest();
        recorder->watch(request);
        const BrellixFormPairs arguments { { "title", awkwardTitle }, { "Upper", "a=b&c=d" } };
        ASSERT_TRUE(post ? request->callAPIMethodWithPOST_arguments("flickr.test.echo", arguments)
                         : request->callAPIMethodWithGET_arguments("flickr.test.echo", arguments));
        ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
        ASSERT_EQ(recorder->calls, (std::vector<std::string> { "didComplete", "completion" })) << post;
        ASSERT_TRUE(recorder->response);
        EXPECT_EQ(BrellixTextContent((*recorder->response)["http"]), post ? "POST" : "GET");
        EXPECT_EQ(echoedArguments(*recorder->response),
                  (std::map<std::string, std::string> {
                      { "Upper", "a=b&c=d" }, { "method", "flickr.test.echo" }, { "title", awkwardTitle } }));
    }
}

TEST_F(BrellixFlickrAPIRequestTest, AnUploadStreamsThePhotoFromItsBodyFileAndTheFarmHostServesIt)
{
    startService();
    signIn();
    const platform::Data photo = writePhoto(1200, 900);
    auto stream = platform::NSInputStream::inputStreamWithData(photo);
    auto recorder = makeRecorder();
    auto request = newRequest();
    recorder->watch(request);
    ASSERT_TRUE(request->uploadImageStream_suggestedFilename_MIMEType_arguments(
        *stream, "harbour.jpg", "image/jpeg", { { "title", awkwardTitle }, { "description", "one\r\ntwo" } }));
    // The body goes out from a file of its own, with the file's size as its length.
    ASSERT_EQ(bodyFiles().size(), 1u);
    EXPECT_EQ((temporary() / bodyFiles()[0]).string(), request->uploadTempFilename());
    const uint64_t bodySize = std::filesystem::file_size(request->uploadTempFilename());
    EXPECT_GT(bodySize, photo.size());

    ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
    ASSERT_EQ(recorder->calls, (std::vector<std::string> { "didComplete", "completion" }));
    ASSERT_FALSE(recorder->progress.empty());
    EXPECT_EQ(recorder->progress.back(), std::make_pair(bodySize, bodySize));
    EXPECT_TRUE(bodyFiles().empty());
    EXPECT_TRUE(request->uploadTempFilename().empty());

    // What the service received: the photo byte for byte, the fields as sent.
    const std::string photoID = BrellixTextContent((*recorder->response)["photoid"]);
    ASSERT_FALSE(photoID.empty());
    EXPECT_EQ(tavric::test::readFileBytes(uploads() / (photoID + ".jpg")), photo);
    std::ifstream fieldsFile(uploads() / (photoID + ".json"));
    auto received = nlohmann::json::parse(fieldsFile);
    EXPECT_EQ(received["filename"], "harbour.jpg");
    EXPECT_EQ(received["fields"], nlohmann::json({ { "title", awkwardTitle }, { "description", "one\r\ntwo" } }));

    // Its image address is on a numbered farm host, which the test certificate names.
    recorder = makeRecorder();
    request = newRequest();
    recorder->watch(request);
    ASSERT_TRUE(request->callAPIMethodWithGET_arguments("flickr.photos.getInfo", { { "photo_id", photoID } }));
    ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
    ASSERT_TRUE(recorder->response);
    auto url = context->photoSourceURLFromDictionary_size((*recorder->response)["photo"], "b");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with("https://farm7.static.photos.test/4242/" + photoID + "_")) << *url;
    EXPECT_EQ(fetch(*url), photo);
}

TEST_F(BrellixFlickrAPIRequestTest, TheBodyFileIsGoneAfterEveryOutcome)
{
    startService();
    signIn();
    const platform::Data photo = writePhoto(64, 64);

    // The service's error (the photo is no JPEG): the file is gone before the caller hears of it,
    // though the caller keeps the request.
    {
        auto notAPhoto = platform::NSInputStream::inputStreamWithData(platform::Data(5000, 'x'));
        auto recorder = makeRecorder();
        auto request = newRequest();
        recorder->watch(request);
        ASSERT_TRUE(request->uploadImageStream_suggestedFilename_MIMEType_arguments(*notAPhoto, "", "image/jpeg"));
        ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
        EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didFail", "completion" }));
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->domain, BrellixServiceErrorDomain);
        EXPECT_EQ(recorder->error->code, 5);
        EXPECT_EQ(recorder->error->description, "Filetype was not recognised");
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->uploadTempFilename().empty());
        EXPECT_TRUE(bodyFiles().empty());
    }

    // A cancel: the file goes at once, and nobody hears of the upload again.
    auto cancelled = makeRecorder();
    auto cancelledRequest = newRequest();
    cancelled->watch(cancelledRequest);
    auto stream = platform::NSInputStream::inputStreamWithData(photo);
    ASSERT_TRUE(cancelledRequest->uploadImageStream_suggestedFilename_MIMEType_arguments(*stream, "p.jpg", "image/jpeg"));
    cancelledRequest->cancel();
    EXPECT_FALSE(cancelledRequest->isRunning());
    EXPECT_TRUE(cancelledRequest->uploadTempFilename().empty());
    EXPECT_TRUE(bodyFiles().empty());

    // The request dropped while it uploads: the same, silently.
    auto dropped = makeRecorder();
    auto droppedRequest = newRequest();
    dropped->watch(droppedRequest);
    stream = platform::NSInputStream::inputStreamWithData(photo);
    ASSERT_TRUE(droppedRequest->uploadImageStream_suggestedFilename_MIMEType_arguments(*stream, "p.jpg", "image/jpeg"));
    droppedRequest.reset();
    EXPECT_TRUE(bodyFiles().empty());

    // A transport failure (nothing listens where the upload goes): the file goes at once.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(listener);
    context->setUploadEndpoint("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/services/upload/");
    auto recorder = makeRecorder();
    auto request = newRequest();
    recorder->watch(request);
    stream = platform::NSInputStream::inputStreamWithData(photo);
    ASSERT_TRUE(request->uploadImageStream_suggestedFilename_MIMEType_arguments(*stream, "p.jpg", "image/jpeg"));
    ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didFail", "completion" }));
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain, BrellixErrorDomain);
    EXPECT_EQ(recorder->error->code, BrellixNetworkConnectionError);
    EXPECT_EQ(recorder->error->userInfo[BrellixFailureReasonKey], Value("Network connection error"));
    EXPECT_TRUE(request->uploadTempFilename().empty());
    EXPECT_TRUE(bodyFiles().empty());

    // By the time a later call to the service has completed, the cancelled and the dropped upload
    // would have had their answers; none came.
    recorder = makeRecorder();
    request = newRequest();
    recorder->watch(request);
    ASSERT_TRUE(request->callAPIMethodWithGET_arguments("flickr.test.login"));
    ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
    EXPECT_TRUE(cancelled->calls.empty());
    EXPECT_TRUE(cancelled->progress.empty());
    EXPECT_TRUE(dropped->calls.empty());
}

// Holds a serial queue until released (at the latest when it goes).
class HeldQueue {
public:
    HeldQueue()
    {
        queue->async([this] {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    ~HeldQueue() { release(); }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // Runs the main loop until what the queue's earlier blocks posted to it has run.
    bool drain()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        queue->async([done] { RunLoop::main().post([done] { done->store(true); }); });
        return runUntil([&] { return done->load(); });
    }

    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::makeSerial("held mapping");

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

TEST_F(BrellixFlickrAPIRequestTest, ACancelWhileTheReplyIsMappedIsNeverDelivered)
{
    startService();
    signIn();
    for (bool cancel : { true, false }) {
        HeldQueue mapping;
        auto recorder = makeRecorder();
        auto request = newRequest();
        recorder->watch(request);
        request->setReplyMappingQueueForTesting(mapping.queue);
        ASSERT_TRUE(request->callAPIMethodWithGET_arguments("flickr.test.login"));
        // The transport has ended and the reply waits on the mapping queue.
        ASSERT_TRUE(runUntil([&] { return !request->isRunning(); }));
        if (cancel)
            request->cancel();
        mapping.release();
        ASSERT_TRUE(mapping.drain());
        if (cancel) {
            EXPECT_TRUE(recorder->calls.empty());
        } else {
            EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didComplete", "completion" }));
            EXPECT_EQ((*recorder->response)["user"]["id"], Value("12345678@N00"));
        }
    }
}

TEST_F(BrellixFlickrAPIRequestTest, TheServiceRefusesWhatIsNotSignedWithTheRightSecrets)
{
    startService();
    signIn();

    // A token secret that is not the token's: the service's error, with its message.
    context->setOAuthTokenSecret("0123456789abcdef");
    auto recorder = makeRecorder();
    auto request = newRequest();
    recorder->watch(request);
    ASSERT_TRUE(request->callAPIMethodWithPOST_arguments("flickr.test.login"));
    ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didFail", "completion" }));
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain, BrellixServiceErrorDomain);
    EXPECT_EQ(recorder->error->code, 96);
    EXPECT_EQ(recorder->error->userInfo[BrellixFailureReasonKey], Value("Invalid signature"));

    // A consumer secret that is not the application's: the token reply lacks its fields. The
    // reply is kept in the error, marked secret, and the log names the domain and code only.
    context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret_serviceRoots(MockPhotoServiceProcess::consumerKey,
                                                                               "not-the-secret", serviceRoots);
    platform::SystemLogCapture log;
    recorder = makeRecorder();
    request = newRequest();
    recorder->watch(request);
    ASSERT_TRUE(request->fetchOAuthRequestTokenWithCallbackURL("tavricipad://flickrauth"));
    ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didFail", "completion" }));
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain, BrellixErrorDomain);
    EXPECT_EQ(recorder->error->code, BrellixOAuthTokenReplyError);
    EXPECT_EQ(recorder->error->userInfo[BrellixOAuthErrorKey], Value("oauth_problem=signature_invalid"));
    EXPECT_EQ(recorder->error->userInfo[BrellixSecretUserInfoKeysKey], Value::array({ BrellixOAuthErrorKey }));
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "Token reply failed: org.varnoth.Brellix 2147418116" }));
}

// Replies the service would never send, from a server of the test's own, through the whole
// request: the caps of token and XML replies, and bodies that are no reply at all.
TEST_F(BrellixFlickrAPIRequestTest, RepliesPastTheirCapsOrNotTheServicesEndInTheLibrarysErrors)
{
    std::mutex mutex;
    LocalHTTPReply next;
    LocalHTTPRequest received;
    LocalHTTPServer server(
        [&](const LocalHTTPRequest& request) {
            std::lock_guard lock(mutex);
            received = request;
            return next;
        },
        TestCertificateAuthority::shared().serverCertificate(), TestCertificateAuthority::shared().serverKey());
    ASSERT_TRUE(server.isRunning());
    useLocalServer(server);
    context->setOAuthToken("token");
    context->setOAuthTokenSecret("token-secret");

    auto padded = [](std::string head, size_t size, const std::string& tail) {
        head.resize(size - tail.size(), 'x');
        return head + tail;
    };
    const std::string tokenAtCap = padded("oauth_token=t&oauth_token_secret=", BrellixTokenReplyCap, "");
    const std::string xmlAtCap = padded("<rsp stat=\"ok\"><pad>", BrellixXMLReplyCap, "</pad></rsp>");
    const std::string failure = "<rsp stat=\"fail\"><err code=\"105\" msg=\"Service currently unavailable\"/></rsp>";
    enum Call { requestToken, restGET, upload };
    struct Case {
        const char* name;
        Call call;
        LocalHTTPReply reply;
        int64_t code; // 0: a response
        const char* domain = BrellixErrorDomain;
    };
    auto reply = [](std::string body, int status = 200, size_t repeat = 1) {
        LocalHTTPReply r;
        r.status = status;
        r.body = std::move(body);
        r.bodyRepeat = repeat;
        r.chunked = repeat > 1;
        return r;
    };
    const Case cases[] = {
        { "token reply at its cap", requestToken, reply(tokenAtCap), 0 },
        { "token reply past its cap", requestToken, reply(tokenAtCap + "x"), BrellixUnknownError },
        { "token reply of invalid UTF-8", requestToken, reply("oauth_token=t\xff&oauth_token_secret=s"),
          BrellixOAuthTokenReplyError },
        { "XML reply at its cap", restGET, reply(xmlAtCap), 0 },
        { "XML reply past its cap", restGET, reply(xmlAtCap + " "), BrellixUnknownError },
        { "endless body", restGET, reply(std::string(65536, ' '), 200, 1 << 20), BrellixUnknownError },
        { "an error page", restGET, reply("<html><body>Bad gateway</body></html>", 502), BrellixFaultyXMLResponseError },
        { "the service's error under an error status", restGET, reply(failure, 500), 105, BrellixServiceErrorDomain },
        { "upload reply past its cap", upload, reply(xmlAtCap + " "), BrellixUnknownError },
        { "upload reply that is no XML", upload, reply("OK"), BrellixFaultyXMLResponseError },
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex);
            next = c.reply;
        }
        auto recorder = makeRecorder();
        auto request = newRequest();
        recorder->watch(request);
        auto photo = platform::NSInputStream::inputStreamWithData(platform::Data(3000, 0xff));
        bool started = c.call == requestToken ? request->fetchOAuthRequestTokenWithCallbackURL("tavricipad://flickrauth")
            : c.call == restGET               ? request->callAPIMethodWithGET_arguments("flickr.test.login")
                                              : request->uploadImageStream_suggestedFilename_MIMEType_arguments(
                                                  *photo, "p.jpg", "image/jpeg");
        ASSERT_TRUE(started) << c.name;
        const std::string bodyFile = request->uploadTempFilename();
        const uint64_t bodySize = bodyFile.empty() ? 0 : std::filesystem::file_size(bodyFile);
        ASSERT_TRUE(runUntil([&] { return recorder->finished; })) << c.name;
        {
            // Token requests and REST GET calls have no body and no content type; an upload sends
            // its multipart body with the file's length.
            std::lock_guard lock(mutex);
            const std::string requestLine = received.head.substr(0, received.head.find(' '));
            EXPECT_EQ(requestLine, c.call == upload ? "POST" : "GET") << c.name;
            if (c.call == upload) {
                EXPECT_TRUE(received.field("Content-Type").starts_with("multipart/form-data; boundary=")) << c.name;
                EXPECT_EQ(received.field("Content-Length"), std::to_string(bodySize)) << c.name;
                EXPECT_EQ(received.body.size(), bodySize) << c.name;
            } else {
                EXPECT_EQ(received.field("Content-Type"), "") << c.name;
                EXPECT_TRUE(received.body.empty()) << c.name;
            }
        }
        if (!c.code) {
            EXPECT_TRUE(recorder->response) << c.name;
            EXPECT_FALSE(recorder->error) << c.name;
            continue;
        }
        ASSERT_TRUE(recorder->error) << c.name;
        EXPECT_EQ(recorder->error->domain, c.domain) << c.name;
        EXPECT_EQ(recorder->error->code, c.code) << c.name;
        EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didFail", "completion" })) << c.name;
        if (c.code == BrellixOAuthTokenReplyError) {
            EXPECT_EQ(recorder->error->userInfo[BrellixOAuthErrorKey],
                      Value("oauth_token=t\xef\xbf\xbd&oauth_token_secret=s"));
        }
        if (c.code == BrellixUnknownError) {
            EXPECT_EQ(recorder->error->userInfo[BrellixFailureReasonKey], Value("Unknown error")) << c.name;
            EXPECT_TRUE(bodyFiles().empty()) << c.name;
        }
    }
}

TEST_F(BrellixFlickrAPIRequestTest, StartsAreRefusedWithoutTheirAddressOrWhileACallRuns)
{
    // No roots configured: every call refuses, with one line naming the address it lacks.
    client = std::make_unique<platform::HTTPClient>();
    context = BrellixFlickrAPIContext::initWithAPIKey_sharedSecret(MockPhotoServiceProcess::consumerKey,
                                                                   MockPhotoServiceProcess::consumerSecret);
    context->setOAuthToken("token");
    context->setOAuthTokenSecret("secret");
    auto request = newRequest();
    auto photo = platform::NSInputStream::inputStreamWithData(platform::Data(10, 0xff));
    const std::pair<const char*, std::function<bool()>> starts[] = {
        { "OAuth token", [&] { return request->fetchOAuthRequestTokenWithCallbackURL("tavricipad://flickrauth"); } },
        { "OAuth token", [&] { return request->fetchOAuthAccessTokenWithRequestToken_verifier("t", "v"); } },
        { "REST", [&] { return request->callAPIMethodWithGET_arguments("flickr.test.login"); } },
        { "REST", [&] { return request->callAPIMethodWithPOST_arguments("flickr.test.login"); } },
        { "upload", [&] { return request->uploadImageStream_suggestedFilename_MIMEType_arguments(*photo, "p", "image/jpeg"); } },
    };
    for (const auto& [address, start] : starts) {
        platform::SystemLogCapture log;
        EXPECT_FALSE(start()) << address;
        EXPECT_EQ(log.lines(), (std::vector<std::string> { std::string("No ") + address + " address is configured." }));
    }
    EXPECT_TRUE(bodyFiles().empty());

    // While an upload runs, no start changes anything: the upload keeps its body file and ends as
    // it would have.
    startService();
    signIn();
    auto recorder = makeRecorder();
    request = newRequest();
    recorder->watch(request);
    auto jpeg = platform::NSInputStream::inputStreamWithData(writePhoto(64, 64));
    ASSERT_TRUE(request->uploadImageStream_suggestedFilename_MIMEType_arguments(*jpeg, "a.jpg", "image/jpeg"));
    const std::string bodyFile = request->uploadTempFilename();
    for (const auto& [address, start] : starts) {
        photo = platform::NSInputStream::inputStreamWithData(platform::Data(10, 0xff));
        EXPECT_FALSE(start()) << address;
        EXPECT_EQ(request->uploadTempFilename(), bodyFile);
    }
    EXPECT_EQ(bodyFiles().size(), 1u);
    ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didComplete", "completion" }));
    EXPECT_TRUE(bodyFiles().empty());
}

// Without an OAuth token the calls carry the older signature, "api_sig", which the mock service
// does not speak: what goes on the wire is checked here.
TEST_F(BrellixFlickrAPIRequestTest, WithoutATokenCallsCarryTheOlderSignature)
{
    std::mutex mutex;
    LocalHTTPRequest received;
    LocalHTTPServer server(
        [&](const LocalHTTPRequest& request) {
            std::lock_guard lock(mutex);
            received = request;
            LocalHTTPReply reply;
            reply.body = "<rsp stat=\"ok\"/>";
            return reply;
        },
        TestCertificateAuthority::shared().serverCertificate(), TestCertificateAuthority::shared().serverKey());
    ASSERT_TRUE(server.isRunning());
    useLocalServer(server);

    // MD5 of the secret followed by every name and value in name order.
    const std::string query = "api_key=key&method=flickr.test.echo&title=a%20%26%20b&api_sig="
        + md5_hex_string("secretapi_keykeymethodflickr.test.echotitlea & b");
    for (bool post : { false, true }) {
        auto recorder = makeRecorder();
        auto request = newRequest();
        recorder->watch(request);
        ASSERT_TRUE(post ? request->callAPIMethodWithPOST_arguments("flickr.test.echo", { { "title", "a & b" } })
                         : request->callAPIMethodWithGET_arguments("flickr.test.echo", { { "title", "a & b" } }));
        ASSERT_TRUE(runUntil([&] { return recorder->finished; }));
        EXPECT_EQ(recorder->calls, (std::vector<std::string> { "didComplete", "completion" }));
        std::lock_guard lock(mutex);
        if (post) {
            EXPECT_EQ(received.path, "/services/rest/");
            EXPECT_EQ(received.field("Content-Type"), "application/x-www-form-urlencoded");
            EXPECT_EQ(received.body, query);
        } else {
            EXPECT_EQ(received.path, "/services/rest/?" + query);
        }
    }
    // An upload needs the older scheme's token, which nothing in the program sets.
    auto request = newRequest();
    auto photo = platform::NSInputStream::inputStreamWithData(platform::Data(10, 0xff));
    EXPECT_FALSE(request->uploadImageStream_suggestedFilename_MIMEType_arguments(*photo, "p.jpg", "image/jpeg"));
    EXPECT_TRUE(bodyFiles().empty());
}

} // namespace
