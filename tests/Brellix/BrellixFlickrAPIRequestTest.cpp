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

} // namespace
