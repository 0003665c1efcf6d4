/*
 * Tests the microblog client against a mock OAuth service that runs as a Python process over
 * HTTPS, using test certificates. The fixture gives each test a temporary folder, an in-memory
 * keychain behind the session store, and a client whose URL opener records URLs instead of opening
 * a browser. startService must run before any call that reaches the service. startSignIn then
 * plays the browser: it fetches the authorise page with the shared HTTP client and returns the
 * callback address the page answers with. The tests follow the calls the service logs, the errors
 * for refused signatures and missing settings, the refusal of tokens unfit for a header, and a
 * keychain that refuses writes.
 */
#include "../Network/SharedClientTrust.h"
#include "MockMicroblogServiceProcess.h"

#include "HTTPClient.h"
#include "Keychain.h"
#include "MicroblogClient.h"
#include "NSFileManager.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;

namespace tavric::test {
namespace {

// Not a real JPEG: the service checks only the start marker, the client never looks inside.
Data fakeJPEG(size_t size)
{
    // Every byte is 0x5a except the first three, which are overwritten with the start marker.
    // Callers pass sizes of at least three; the smallest here is 10.
    Data data(size, 0x5a);
    data[0] = 0xff, data[1] = 0xd8, data[2] = 0xff;
    return data;
}

// A text that OAuth, the form body and UTF-8 each treat in their own way.
const std::string awkwardStatus = "Created with #Tavric & caf\xc3\xa9 ~ 100% + more";

// Filled by one assignment in the sign-in completion, so a test can wait on finished and then read
// the session or the error set with it.
struct SignInResult {
    bool finished = false;
    std::optional<MicroblogSession> session;
    std::optional<Error> error;
};

class MicroblogClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The HTTPS fetches to the mock service need the trust SharedClientTrust sets up; without
        // it the test stops in SetUp.
        ASSERT_TRUE(trust.ready()) << "the openssl command line could not make the test certificates";
        // Points the temporary directory at this test's folder, so bodyFilesLeft sees any upload
        // body file the client writes there. TearDown sets it back to "".
        setTemporaryDirectoryForTesting(folder.path().string());
        keychain = std::make_shared<InMemoryKeychain>();
        // The store reads and writes only this keychain, so tests can check stored tokens directly
        // through keychain.
        client = MicroblogClient::initWithSessionStore(std::make_shared<MicroblogSessionStore>(keychain));
        // Stands in for the browser: records the URL and reports success, so startSignIn finds the
        // authorise page in openedURLs.
        client->setURLOpener([this](const std::string& url) {
            openedURLs.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        // Drains callbacks still queued on the main loop before the temporary directory is reset
        // and the fixture's members are destroyed.
        RunLoop::main().runUntilIdle();
        setTemporaryDirectoryForTesting("");
    }

    void startService()
    {
        // A new service process on each call; assigning to the unique_ptr destroys any earlier
        // one.
        service = std::make_unique<MockMicroblogServiceProcess>();
        ASSERT_TRUE(service->isRunning()) << "the mock service did not start (python3-oauthlib?)";
        // The same key and secret the mock was started with, so its signature check accepts the
        // client's calls. A test can call this again afterwards with other values, as
        // CallsTheServiceRefusesEndInErrors does.
        client->startWithConsumerKey_consumerSecret(MockMicroblogServiceProcess::consumerKey,
                                                    MockMicroblogServiceProcess::consumerSecret);
        // The port is known only once the process runs, so the base URL is set after the service
        // starts.
        client->setAPIBaseURL(service->baseURL());
        ASSERT_TRUE(client->isConfigured());
    }

    // Starts a sign-in and plays the user's approval in the browser: the callback address the
    // authorise page sends the browser to.
    std::string startSignIn(SignInResult& result)
    {
        // Cleared so that the wait below reacts only to this sign-in's page.
        openedURLs.clear();
        client->signInWithCompletion([&result](std::optional<MicroblogSession> session, std::optional<Error> error) {
            EXPECT_FALSE(result.finished) << "a sign-in reports once";
            result = { true, std::move(session), std::move(error) };
        });
        // Ends either when the page opens (a request token was obtained) or when the sign-in
        // finishes early (the request token was refused). The second case returns "".
        EXPECT_TRUE(runMainLoopUntil([&] { return !openedURLs.empty() || result.finished; }));
        if (openedURLs.empty())
            return {};
        // The mock's request tokens begin with "rt-", and the page must carry one.
        EXPECT_TRUE(openedURLs.front().starts_with(service->baseURL() + "oauth/authorize?oauth_token=rt-")) << openedURLs.front();
        // The mock's authorise page answers with the callback address as its body. A failed fetch
        // gives "", which callers treat as no callback.
        return fetchWithSharedClient(openedURLs.front());
    }

    std::vector<std::string> bodyFilesLeft() const
    {
        std::vector<std::string> names;
        // Counts every entry under the folder, directories included, by name only, so a failed
        // expectation can print what is left.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    SharedClientTrust trust;
    TemporaryFolder folder;
    std::shared_ptr<InMemoryKeychain> keychain;
    std::shared_ptr<MicroblogClient> client;
    std::unique_ptr<MockMicroblogServiceProcess> service;
    std::vector<std::string> openedURLs;
};

// The whole road: the sign-in in the browser, its callback (only the right one), the session in
// the keychain, then the upload and the status, every call verified by oauthlib at the service.
TEST_F(MicroblogClientTest, SignInThroughTheBrowserThenThePhotoAndTheStatusGoOutSigned)
{
    startService();
    SystemLogCapture log;
    // The scheme is "twitterkit-" followed by the consumer key in lower case.
    const std::string expectedCallbackPrefix = "twitterkit-tavrictestconsumerkey://callback?";
    // True means the URL is the client's to handle, not that it finished anything. The token here
    // belongs to no running sign-in.
    EXPECT_TRUE(client->handleCallbackURL(expectedCallbackPrefix + "oauth_token=rt-x&oauth_verifier=v"))
        << "the client's scheme is the client's even with no sign-in running";
    // Another app's scheme is not the client's, so the call returns false.
    EXPECT_FALSE(client->handleCallbackURL("tavricipad://flickrauth?oauth_token=a&oauth_verifier=b"));

    SignInResult result;
    const std::string callback = startSignIn(result);
    ASSERT_TRUE(callback.starts_with(expectedCallbackPrefix)) << callback;

    // Callbacks the running sign-in did not ask for: another token, no verifier, another scheme
    // suffix. Each is refused and the sign-in goes on waiting.
    const std::string token = callback.substr(callback.find("oauth_token=") + 12, callback.find('&') - callback.find("oauth_token=") - 12);
    // The token was cut from the callback: the text after "oauth_token=" (12 characters) up to the
    // first '&'. For "...?oauth_token=rt-7&oauth_verifier=v" that gives "rt-7". The three
    // forgeries are a wrong token, the right token with no verifier, and the right token under
    // another scheme suffix.
    for (const std::string& forged : { expectedCallbackPrefix + "oauth_token=rt-0000&oauth_verifier=123",
                                       expectedCallbackPrefix + "oauth_token=" + token,
                                       "twitterkit-otherkey://callback?oauth_token=" + token + "&oauth_verifier=1" }) {
        // All three return true, so the return value does not show whether a callback was
        // accepted. Only isSigningIn and result show that.
        EXPECT_TRUE(client->handleCallbackURL(forged));
        // A short spin lets any reaction to a wrongly accepted callback happen before the checks
        // below.
        RunLoop::main().runOnce(0.05);
        EXPECT_TRUE(client->isSigningIn()) << forged;
        EXPECT_FALSE(result.finished) << forged;
    }

    EXPECT_TRUE(client->handleCallbackURL(callback));
    ASSERT_TRUE(runMainLoopUntil([&] { return result.finished; }));
    ASSERT_TRUE(result.session) << (result.error ? result.error->description : "");
    EXPECT_EQ(result.session->userName, "jane_tester");
    // Both halves of the session are in the keychain under the store's keys, matching what the
    // completion received.
    EXPECT_EQ(keychain->stringForKey(MicroblogSessionStore::tokenKey), result.session->token);
    EXPECT_EQ(keychain->stringForKey(MicroblogSessionStore::tokenSecretKey), result.session->tokenSecret);
    EXPECT_TRUE(client->hasLoggedInUser());

    // The spent callback again: nothing more happens.
    EXPECT_TRUE(client->handleCallbackURL(callback));
    // No second exchange starts. A second report would also trip the EXPECT_FALSE inside the
    // completion.
    EXPECT_FALSE(client->isSigningIn());

    const Data jpeg = fakeJPEG(70000);
    std::optional<std::string> statusID;
    std::optional<Error> postError;
    bool posted = false;
    // The completion must run once. A second report fails the EXPECT_FALSE inside it.
    client->postStatus_withJPEGData(awkwardStatus, jpeg, [&](std::optional<std::string> id, std::optional<Error> error) {
        EXPECT_FALSE(posted) << "a post reports once";
        posted = true;
        statusID = id;
        postError = error;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return posted; }));
    ASSERT_TRUE(statusID) << (postError ? postError->description : "");

    // Fetched from the mock's log over the shared client. For this run it must hold exactly the
    // access-token exchange, the upload and the status update, in that order.
    const Value calls = service->callLog();
    ASSERT_EQ(calls.count(), 3u) << calls.description();
    EXPECT_EQ(calls.at(0)["path"].stringValue(), "/oauth/access_token");
    EXPECT_EQ(calls.at(1)["path"].stringValue(), "/media/upload");
    EXPECT_EQ(calls.at(1)["type"].stringValue(), "image/jpeg");
    // The service saw the upload at the full 70000 bytes the client was given.
    EXPECT_EQ(calls.at(1)["size"].integerValue(), int64_t(jpeg.size()));
    EXPECT_TRUE(calls.at(1)["jpeg"].boolValue());
    EXPECT_EQ(calls.at(2)["path"].stringValue(), "/statuses/update");
    EXPECT_EQ(calls.at(2)["status"].stringValue(), awkwardStatus);
    // The mock forms the status ID as "9" followed by the upload's media ID, so this ties the
    // status to this upload.
    EXPECT_EQ("9" + calls.at(2)["media_ids"].stringValue(), *statusID);
    EXPECT_TRUE(bodyFilesLeft().empty()) << "the upload's body file is gone";

    // No captured log line may contain the request token, the access token or its secret.
    for (const std::string& line : log.lines()) {
        for (const std::string& secret : { token, result.session->token, result.session->tokenSecret })
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// A client whose signature the service refuses (a wrong consumer secret): the sign-in and the
// post each end with an error, once, and leave no session and no body file behind.
TEST_F(MicroblogClientTest, CallsTheServiceRefusesEndInErrors)
{
    startService();
    // Replaces the secret with a wrong one, while the base URL from startService stays. The client
    // is still configured, so the service itself refuses the signature.
    client->startWithConsumerKey_consumerSecret(MockMicroblogServiceProcess::consumerKey, "not-the-secret");
    SignInResult result;
    // The request token is refused, so the completion runs before any page opens and startSignIn
    // returns "".
    EXPECT_EQ(startSignIn(result), "");
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, MicroblogClientBadReplyError);
    EXPECT_TRUE(openedURLs.empty()) << "no page opens without a request token";
    EXPECT_FALSE(client->isSigningIn());

    // A stored session with a token the service does not know: the post is configured and signed,
    // yet refused.
    client->sessionStore().saveSession({ "at-unknown", "secret", "someone" });
    int reports = 0;
    std::optional<Error> postError;
    client->postStatus_withJPEGData("text", fakeJPEG(1000), [&](std::optional<std::string> id, std::optional<Error> error) {
        ++reports;
        EXPECT_FALSE(id);
        postError = error;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return reports > 0; }));
    // An extra spin after the first report, so a second report would be counted.
    RunLoop::main().runOnce(0.05);
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(postError);
    EXPECT_EQ(postError->code, MicroblogClientBadReplyError);
    EXPECT_TRUE(bodyFilesLeft().empty());
}

// While any setting is empty (or the address is not https), nobody counts as signed in, even with
// a session in the keychain, and nothing leaves the machine.
TEST_F(MicroblogClientTest, WithoutItsSettingsTheClientIsNotConfiguredAndSendsNothing)
{
    // A session already sits in the keychain. A false hasLoggedInUser below therefore comes from
    // the settings alone.
    keychain->setStringForKey("token", MicroblogSessionStore::tokenKey);
    keychain->setStringForKey("secret", MicroblogSessionStore::tokenSecretKey);
    struct Case {
        const char* key;
        const char* secret;
        const char* base;
    };
    // The cases are: everything empty; each of key, secret and base missing; plain http; a user
    // name in the URL; and a query in the URL.
    for (const Case& c : { Case { "", "", "" }, Case { "", "s", "https://127.0.0.1:9/" }, Case { "k", "", "https://127.0.0.1:9/" },
                           Case { "k", "s", "" }, Case { "k", "s", "http://127.0.0.1:9/" },
                           Case { "k", "s", "https://user@127.0.0.1:9/" }, Case { "k", "s", "https://127.0.0.1:9/?a=b" } }) {
        SCOPED_TRACE(std::string(c.key) + " " + c.secret + " " + c.base);
        client->startWithConsumerKey_consumerSecret(c.key, c.secret);
        client->setAPIBaseURL(c.base);
        EXPECT_FALSE(client->isConfigured());
        EXPECT_FALSE(client->hasLoggedInUser());
        std::optional<Error> signInError, postError;
        client->signInWithCompletion([&](auto, std::optional<Error> error) { signInError = error; });
        client->postStatus_withJPEGData("t", fakeJPEG(10), [&](auto, std::optional<Error> error) { postError = error; });
        // Checked without running the main loop, so both completions must have run before their
        // calls returned.
        ASSERT_TRUE(signInError && postError);
        EXPECT_EQ(signInError->code, MicroblogClientNotConfiguredError);
        EXPECT_EQ(postError->code, MicroblogClientNotConfiguredError);
        EXPECT_TRUE(openedURLs.empty());
    }
    client->startWithConsumerKey_consumerSecret("k", "s");
    // Given without a trailing slash, stored with one, as the next check shows.
    client->setAPIBaseURL("https://127.0.0.1:9");
    EXPECT_TRUE(client->hasLoggedInUser()) << "configured, with the session the keychain holds";
    EXPECT_EQ(client->APIBaseURL(), "https://127.0.0.1:9/");
}

// A token that cannot go into the Authorization header ends the sign-in with an error and is
// not kept; a long screen name is kept at its first 256 characters.
TEST_F(MicroblogClientTest, TokensThatCannotBeSentAreRefusedAndLongNamesCut)
{
    startService();
    std::string sun300, sun256;
    // sun300 is U+2600 percent-encoded (three UTF-8 bytes) 300 times. sun256 is the same character
    // decoded 256 times, so the cut is by characters, not bytes: 256 characters are 768 bytes.
    for (int i = 0; i < 300; ++i) {
        sun300 += "%E2%98%80";
        if (i < 256)
            sun256 += "\u2600";
    }
    struct Case {
        const char* name;
        const char* step;
        std::string fields;
        std::optional<std::string> userName; // nothing: refused
    };
    const Case cases[] = {
        { "a request token with a line break", "request", "oauth_token=rt-ab%0D%0Ac", std::nullopt },
        { "a request secret beyond ASCII", "request", "oauth_token_secret=s%C3%A9", std::nullopt },
        { "an access token with a line break", "access", "oauth_token=at-a%0D%0AX-Injected%3A%201", std::nullopt },
        { "an access secret with a blank", "access", "oauth_token_secret=a%20b", std::nullopt },
        { "an access token with a control character", "access", "oauth_token=at-%01", std::nullopt },
        { "an access token of 4097 characters", "access", "oauth_token=" + std::string(4097, 't'), std::nullopt },
        { "a screen name of 300 characters", "access", "screen_name=" + sun300, sun256 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the next reply of that step carries these fields. Later sign-ins get the mock's own
        // replies again.
        service->overrideNextReply(c.step, c.fields);
        SignInResult result;
        const std::string callback = startSignIn(result);
        // A refused request-step reply ends the sign-in before any page opens, so there is no
        // callback. The access-step cases need the callback to reach that step.
        if (!callback.empty()) {
            EXPECT_TRUE(client->handleCallbackURL(callback));
        }
        ASSERT_TRUE(runMainLoopUntil([&] { return result.finished; }));
        if (!c.userName) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code, MicroblogClientBadReplyError);
            EXPECT_FALSE(result.session);
            EXPECT_FALSE(keychain->stringForKey(MicroblogSessionStore::tokenKey));
            EXPECT_FALSE(client->hasLoggedInUser());
        } else {
            ASSERT_TRUE(result.session) << (result.error ? result.error->description : "");
            EXPECT_EQ(result.session->userName, *c.userName);
            EXPECT_EQ(keychain->stringForKey(MicroblogSessionStore::userNameKey), *c.userName);
        }
    }
}

// A keychain that refuses the session keeps none of it, so a half-stored token never signs.
TEST_F(MicroblogClientTest, ASessionTheKeychainRefusesIsNotKept)
{
    // Uses the store alone, without a client.
    MicroblogSessionStore store(keychain);
    keychain->setRefusesWrites(true);
    // A refused write leaves saveSession false and no token in the keychain, not even a partial
    // one.
    EXPECT_FALSE(store.saveSession({ "token", "secret", "name" }));
    EXPECT_FALSE(store.hasLoggedInUser());
    EXPECT_FALSE(keychain->stringForKey(MicroblogSessionStore::tokenKey));

    keychain->setRefusesWrites(false);
    ASSERT_TRUE(store.saveSession({ "token", "secret", "name" }));
    // A second store on the same keychain reads the saved session back, as a later run of the app
    // would.
    MicroblogSessionStore nextRun(keychain);
    EXPECT_EQ(nextRun.session(), (MicroblogSession { "token", "secret", "name" }));
    // logOut clears the keychain, so a fresh store finds nobody signed in.
    nextRun.logOut();
    EXPECT_FALSE(MicroblogSessionStore(keychain).hasLoggedInUser());
}

} // namespace
} // namespace tavric::test
