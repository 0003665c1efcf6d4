/*
 * Drives the file-hosting client against a fake service started as a separate process, reached
 * over HTTPS signed by a test certificate authority. The fixture wires one HTTP client, an
 * in-memory keychain and a virtual clock into a FileHostingClientsManager, then shapes each reply
 * through the fake's /fake/ control routes: files, folders, faults, token expiry and a call log.
 * Each request helper starts a task and turns the main run loop until its handler has run. The
 * virtual clock moves only when a test advances it. The last tests call the reply parsers and
 * settings checks directly, with no service.
 */
#include "FakeFileHostingServiceProcess.h"
#include "FileHostingClientsManager.h"
#include "FileHostingReplies.h"
#include "FileHostingSession.h"
#include "JPEGTestSupport.h"
#include "NSUserDefaults.h"

#include "Clock.h"
#include "CryptoDigest.h"
#include "HTTPClient.h"
#include "Keychain.h"
#include "NSJSONSerialization.h"
#include "NSOperationQueue.h"
#include "NetworkErrors.h"
#include "RunLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>

using platform::Data;
using platform::RunLoop;
using platform::Value;
using tavric::test::bytesOf;
using tavric::test::textOf;
using namespace tavric::test;

namespace {

// Runs the main loop in real time (the virtual clock stands still) until the predicate holds.
template <typename Predicate>
bool runUntil(Predicate done)
{
    const auto start = std::chrono::steady_clock::now();
    // The predicate is checked before each turn, so a condition that already holds returns at
    // once; after thirty real seconds the function gives up and returns false, which callers wrap
    // in EXPECT or ASSERT.
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
            return false;
        RunLoop::main().runOnce(0.02);
    }
    return true;
}

// Percent-escapes every byte except ASCII letters, digits and / . - _, so paths and names can go
// into the fake's query strings; for example "A b" becomes "A%20b".
std::string encoded(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
            out.push_back(char(c));
        else {
            // Four bytes hold exactly '%', two hex digits and the terminator.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// What a response handler received, once or more.
template <typename Result>
struct Outcome {
    // Counting handler calls lets tests prove that a task answers once and never again.
    int calls = 0;
    std::optional<Result> result;
    std::optional<FileHostingRouteError> routeError;
    std::optional<FileHostingNetworkError> networkError;
    std::optional<Data> bytes;
    // Set by thumbnail handlers to whether they ran on the queue passed to the call.
    bool onQueue = false;
};

class FileHostingClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Keeps requests to the loopback fake away from any proxy set in the environment.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        // A write to a socket the fake has closed then fails with an error instead of ending the
        // test process.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(TestCertificateAuthority::shared().ready());
        // The virtual clock is installed before the manager is made, so sign-in lifetimes and
        // token expiry follow clock->advance rather than real time.
        platform::Clock::setCurrent(clock);
        service = std::make_unique<FakeFileHostingServiceProcess>();
        ASSERT_TRUE(service->isRunning()) << "the fake file-hosting service did not start";
        platform::HTTPClientSettings settings;
        // Points the client at the test authority's certificate file so that the fake's HTTPS
        // answers are accepted.
        settings.certificateAuthorityFile = TestCertificateAuthority::shared().authorityFile();
        http = std::make_unique<platform::HTTPClient>(settings);
        manager = std::make_unique<FileHostingClientsManager>();
        manager->setHTTPClient(http.get());
        manager->setKeychain(keychain);
        manager->setupWithSettings(serviceSettings());
    }

    // Order matters: the manager goes first, and the loop is drained while the HTTP client and the
    // service still exist, so callbacks its tasks left queued can still reach them.
    void TearDown() override
    {
        manager.reset();
        RunLoop::main().runUntilIdle();
        http.reset();
        service.reset();
        // Unsets the global clock so that later tests do not run on this fixture's virtual time.
        platform::Clock::setCurrent(nullptr);
    }

    FileHostingSettings serviceSettings() const
    {
        // The key, web root, API root and content root; the fake serves all three roots from one
        // address.
        return { FakeFileHostingServiceProcess::appKey, service->root(), service->root(), service->root() };
    }

    // Starts a sign-in and answers the page as the user's approval would: the redirect address.
    std::string startSignIn()
    {
        // The opener records the page and reports it as opened; a start that opens no page, or
        // more than one, returns an empty string.
        std::vector<std::string> opened;
        manager->authorizeFromControllerWithURLOpener([&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        if (opened.size() != 1)
            return {};
        lastSignInPage = opened[0];
        // Sends the page's path and query to the fake, which answers as an approving user would,
        // with the redirect address in its body.
        auto answer = service->control(opened[0].substr(service->root().size()), {}, "GET");
        return answer ? textOf(*answer) : std::string();
    }

    std::optional<FileHostingOAuthResult> redirect(const std::string& url)
    {
        bool done = false;
        std::optional<FileHostingOAuthResult> result;
        // The completion may run later on the main loop, so the loop is turned until it has; an
        // empty result means the manager did not take the address as its own redirect.
        manager->handleRedirectURL(url, [&](std::optional<FileHostingOAuthResult> answer) {
            EXPECT_FALSE(done) << "the completion ran twice";
            result = std::move(answer);
            done = true;
        });
        EXPECT_TRUE(runUntil([&] { return done; }));
        return result;
    }

    // Each ASSERT here ends only this helper, not the calling test.
    void signIn()
    {
        const std::string url = startSignIn();
        ASSERT_FALSE(url.empty());
        auto result = redirect(url);
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->isSuccess()) << result->errorCode() << " " << result->errorDescription();
        ASSERT_TRUE(manager->authorizedClient());
    }

    // `query` adds extra fields to the control call, such as "&taken=...", and so must begin with
    // '&'.
    void addFile(const std::string& path, const Data& bytes, const std::string& query = {})
    {
        ASSERT_TRUE(service->control("/fake/file?path=" + encoded(path) + query, bytes));
    }
    // Makes the fake answer `route` with the named kind of bad reply; `more` adds fields such as
    // "&times=1". The kind "none" is used to return the route to normal answers.
    void fault(const std::string& route, const std::string& kind, const std::string& more = {})
    {
        ASSERT_TRUE(service->control("/fake/fault?route=" + route + "&kind=" + kind + more));
    }

    // Keeps only the latest answer; a repeat overwrites the earlier one, so tests look at `calls`
    // to catch repeats.
    template <typename Result>
    static void record(Outcome<Result>& outcome, std::optional<Result> result, std::optional<FileHostingRouteError> route,
                       std::optional<FileHostingNetworkError> network)
    {
        ++outcome.calls;
        outcome.result = std::move(result);
        outcome.routeError = std::move(route);
        outcome.networkError = std::move(network);
    }

    // The `true` asks for media information, as the listing test's logged argument shows; each
    // helper below blocks on the run loop in the same way until its handler has run once.
    Outcome<FileHostingListFolderResult> list(const std::string& path)
    {
        Outcome<FileHostingListFolderResult> outcome;
        manager->authorizedClient()->listFolder(path, true)->setResponseHandler([&](auto result, auto route, auto network) {
            record(outcome, std::move(result), std::move(route), std::move(network));
        });
        EXPECT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    Outcome<FileHostingAccount> account()
    {
        Outcome<FileHostingAccount> outcome;
        manager->authorizedClient()->getCurrentAccount()->setResponseHandler([&](auto result, auto route, auto network) {
            record(outcome, std::move(result), std::move(route), std::move(network));
        });
        EXPECT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    // The handler also receives the body bytes, kept apart from the metadata; when asked for, the
    // progress handler appends triples of piece, running total and expected size.
    Outcome<FileHostingFileMetadata> download(const std::string& path,
                                              std::vector<std::array<int64_t, 3>>* progress = nullptr)
    {
        Outcome<FileHostingFileMetadata> outcome;
        auto task = manager->authorizedClient()->downloadData(path);
        task->setResponseHandler([&](auto metadata, auto route, auto network, auto bytes) {
            record(outcome, std::move(metadata), std::move(route), std::move(network));
            outcome.bytes = std::move(bytes);
        });
        if (progress)
            task->setProgressHandler([progress](int64_t piece, int64_t total, int64_t expected) {
                progress->push_back({ piece, total, expected });
            });
        EXPECT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    Outcome<FileHostingFileMetadata> upload(const std::string& path, FileHostingWriteMode mode, bool autorename,
                                            const Data& bytes)
    {
        Outcome<FileHostingFileMetadata> outcome;
        manager->authorizedClient()
            ->uploadData(path, mode, autorename, bytes)
            ->setResponseHandler([&](auto metadata, auto route, auto network) {
                record(outcome, std::move(metadata), std::move(route), std::move(network));
            });
        EXPECT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    // Every call the service received of the route, in order.
    std::vector<Value> logOf(const std::string& route)
    {
        // Fetches the whole log from the fake on every use, so counts include every call made
        // earlier in the same test.
        std::vector<Value> calls;
        Value log = service->controlJSON("/fake/log");
        for (size_t i = 0; i < log.count(); ++i) {
            if (log.at(i)["route"].stringValue() == route)
                calls.push_back(log.at(i));
        }
        return calls;
    }

    std::optional<FileHostingLink> storedLink()
    {
        // No keychain entry gives nullopt.
        auto text = keychain->stringForKey(FileHostingClientsManager::keychainItemKey);
        return text ? FileHostingLink::fromSerialised(*text) : std::nullopt;
    }

    // Writes a real JPEG of the given size into a folder that lives only for this call, and
    // returns the file's bytes.
    Data smallJPEG(uint32_t width = 64, uint32_t height = 48)
    {
        tavric::test::TemporaryFolder folder;
        const auto path = folder.path() / "small.jpg";
        EXPECT_TRUE(writeTestJPEG(path, width, height, smoothTestPicture(width, height)));
        return readFileBytes(path);
    }

    // Handed to Clock::setCurrent in SetUp, so advancing it moves the time the manager sees.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    // Shared with the manager, so tests can read the stored link and make the keychain's writes
    // fail.
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    std::unique_ptr<FakeFileHostingServiceProcess> service;
    std::unique_ptr<platform::HTTPClient> http;
    std::unique_ptr<FileHostingClientsManager> manager;
    // Kept by startSignIn so that tests can inspect the query of the page.
    std::string lastSignInPage;
};

} // namespace

// ---- Sign-in ----

TEST_F(FileHostingClientTest, SignInSendsAnS256ChallengeAndNoSecretAndKeepsTheTokensOnlyInTheKeychain)
{
    ASSERT_FALSE(manager->authorizedClient());
    signIn();
    // The page asks for a code with an S256 challenge of 43 characters, a state and our scheme.
    EXPECT_EQ(lastSignInPage.rfind(service->root() + "/oauth2/authorize?", 0), 0u) << lastSignInPage;
    // The redirect_uri part is matched in its percent-escaped form.
    for (const char* part : { "client_id=fakeappkey", "response_type=code", "code_challenge_method=S256", "&state=",
                              "redirect_uri=db-fakeappkey%3A%2F%2F" })
        EXPECT_NE(lastSignInPage.find(part), std::string::npos) << part;
    // Nothing named secret is sent; the flow relies on the code challenge instead.
    EXPECT_EQ(lastSignInPage.find("secret"), std::string::npos);

    auto link = storedLink();
    ASSERT_TRUE(link);
    // The fake's access tokens start with "at-" and its refresh tokens with "rt-"; the link keeps
    // both, along with an expiry time.
    EXPECT_EQ(link->accessToken.rfind("at-", 0), 0u);
    EXPECT_EQ(link->refreshToken.rfind("rt-", 0), 0u);
    EXPECT_TRUE(link->expiresAt);
    // The user defaults hold nothing of it.
    for (const char* key : { "DropboxLink", "DropboxAccessToken", "access_token" })
        EXPECT_TRUE(platform::NSUserDefaults::standardUserDefaults().objectForKey(key).isNull());

    // A new manager finds the link in the keychain; unlinking removes it.
    FileHostingClientsManager next;
    next.setHTTPClient(http.get());
    next.setKeychain(keychain);
    next.setupWithSettings(serviceSettings());
    ASSERT_TRUE(next.authorizedClient());
    EXPECT_TRUE(next.authorizedClient()->isAuthorized());
    auto client = next.authorizedClient();
    // Unlinking also disables a client handed out earlier, as the check on `client` shows, and
    // deletes the keychain entry.
    next.unlinkAndResetClients();
    EXPECT_FALSE(next.authorizedClient());
    EXPECT_FALSE(client->isAuthorized());
    EXPECT_FALSE(keychain->stringForKey(FileHostingClientsManager::keychainItemKey));
}

TEST_F(FileHostingClientTest, OnlyTheRedirectOfARecentSignInOfOursLinksAnAccount)
{
    // The scheme is "db-" followed by the fake's app key.
    const std::string scheme = "db-fakeappkey://oauth2/redirect";
    struct Case {
        const char* name;
        // The redirect made from the approved one ("{state}" and "{code}" are filled in).
        std::string redirect;
        enum { none, cancel, error } expected;
    };
    // Cases marked none are not taken as a redirect of ours at all, so the result is empty; cancel
    // and error cases are recognised but link nothing.
    const Case cases[] = {
        { "another scheme", "db-otherkey://oauth2/redirect?code={code}&state={state}", Case::none },
        { "an https page", "https://example.test/?code={code}&state={state}", Case::none },
        { "no state", scheme + "?code={code}", Case::none },
        { "a wrong state", scheme + "?code={code}&state=AAAAAAAAAAAAAAAAAAAAAA", Case::none },
        { "an empty state", scheme + "?code={code}&state=", Case::none },
        { "access denied", scheme + "?error=access_denied&state={state}", Case::cancel },
        { "another error", scheme + "?error=server_error&error_description=down&state={state}", Case::error },
        { "no code", scheme + "?state={state}", Case::error },
        { "a code the service never issued", scheme + "?code=forged&state={state}", Case::error },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string approved = startSignIn();
        ASSERT_NE(approved.find("state="), std::string::npos) << approved;
        // The approved address ends with the state, so the state is everything after "state="; the
        // code runs from after "code=" to the first '&'. For "...?code=c1&state=s1", the state is
        // "s1" and the code "c1".
        const std::string state = approved.substr(approved.find("state=") + 6);
        const std::string code = approved.substr(approved.find("code=") + 5, approved.find('&') - approved.find("code=") - 5);
        std::string url = c.redirect;
        // Only the first occurrence of each placeholder is replaced; a case without one keeps its
        // fixed text, such as the all-'A' state.
        for (auto [field, value] : { std::pair<std::string, std::string> { "{state}", state }, { "{code}", code } }) {
            if (auto at = url.find(field); at != std::string::npos)
                url.replace(at, field.size(), value);
        }
        auto result = redirect(url);
        switch (c.expected) {
        case Case::none:
            EXPECT_FALSE(result);
            break;
        case Case::cancel:
            ASSERT_TRUE(result);
            EXPECT_TRUE(result->isCancel());
            break;
        case Case::error:
            ASSERT_TRUE(result);
            EXPECT_TRUE(result->isError());
            break;
        }
        // Whatever the result, no case leaves a client or a keychain entry behind.
        EXPECT_FALSE(manager->authorizedClient());
        EXPECT_FALSE(keychain->stringForKey(FileHostingClientsManager::keychainItemKey));
    }

    // A state is good for one redirect, and for ten minutes.
    std::string approved = startSignIn();
    // The same approved redirect twice: the first links an account, the second is not recognised
    // because its state has been used up.
    ASSERT_TRUE(redirect(approved));
    EXPECT_FALSE(redirect(approved));
    // Unlinks, starts a fresh sign-in, then lets that sign-in's state outlive
    // signInLifetimeSeconds by one second of virtual time.
    manager->unlinkAndResetClients();
    approved = startSignIn();
    clock->advance(FileHostingClientsManager::signInLifetimeSeconds + 1);
    EXPECT_FALSE(redirect(approved));
    EXPECT_FALSE(manager->authorizedClient());
}

TEST_F(FileHostingClientTest, AFailedTokenExchangeLinksNothing)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* code;
    };
    // Each arrange spoils a single token reply (times=1) or makes the keychain refuse writes;
    // `code` is the errorCode the result must carry.
    const Case cases[] = {
        { "a reply without a token", [&] { fault("token", "no-token", "&times=1"); }, "invalid_reply" },
        { "an error reply", [&] { fault("token", "error", "&times=1"); }, "invalid_grant" },
        { "a server failure", [&] { fault("token", "500", "&times=1"); }, "http_500" },
        { "a keychain that refuses", [&] { keychain->setRefusesWrites(true); }, "keychain" },
        // A token that cannot go into an Authorization header would leave every call unsigned.
        { "a token with a line break", [&] { fault("token", "crlf-token", "&times=1"); }, "invalid_reply" },
        { "a token with a blank", [&] { fault("token", "blank-token", "&times=1"); }, "invalid_reply" },
        { "a token with a control character", [&] { fault("token", "control-token", "&times=1"); }, "invalid_reply" },
        { "a token beyond ASCII", [&] { fault("token", "non-ascii-token", "&times=1"); }, "invalid_reply" },
        { "a token of 4097 characters", [&] { fault("token", "long-token", "&times=1"); }, "invalid_reply" },
        { "a refresh token with a line break", [&] { fault("token", "crlf-refresh-token", "&times=1"); }, "invalid_reply" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string approved = startSignIn();
        c.arrange();
        auto result = redirect(approved);
        // Writes are allowed again before the checks, so a failing ASSERT cannot leave the
        // keychain refusing writes for later cases.
        keychain->setRefusesWrites(false);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->isError());
        EXPECT_EQ(result->errorCode(), c.code);
        EXPECT_FALSE(manager->authorizedClient());
        EXPECT_FALSE(keychain->stringForKey(FileHostingClientsManager::keychainItemKey));
    }
}

TEST_F(FileHostingClientTest, AnIncompleteConfigurationFetchesNothing)
{
    // Each change leaves the settings unusable: an empty key or web root, an API root that is not
    // https, a content root that carries a user, or a key containing a blank.
    for (auto change : std::vector<std::function<void(FileHostingSettings&)>> {
             [](FileHostingSettings& s) { s.appKey.clear(); },
             [](FileHostingSettings& s) { s.webRoot.clear(); },
             [](FileHostingSettings& s) { s.APIRoot = "http://127.0.0.1:1"; },
             [](FileHostingSettings& s) { s.contentRoot = "https://user@127.0.0.1/"; },
             [](FileHostingSettings& s) { s.appKey = "key with space"; },
         }) {
        FileHostingSettings settings = serviceSettings();
        change(settings);
        // The same manager is reconfigured each time; no page may be opened and no client may
        // appear.
        manager->setupWithSettings(settings);
        EXPECT_FALSE(manager->isConfigured());
        std::vector<std::string> opened;
        manager->authorizeFromControllerWithURLOpener([&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        EXPECT_TRUE(opened.empty());
        EXPECT_FALSE(manager->authorizedClient());
    }
    // No case ever reached the fake's token route.
    EXPECT_TRUE(logOf("token").empty());
}

TEST_F(FileHostingClientTest, VersionOneTokenMigrationAnswersNoUnlessScripted)
{
    bool completed = false;
    // Without a scripted migration, the check returns false and never calls the completion.
    EXPECT_FALSE(manager->checkAndPerformV1TokenMigration([&](bool) { completed = true; }, "key", "secret"));
    EXPECT_FALSE(completed);
    // The scripted migration calls the completion with true, which reaches the caller as its retry
    // flag.
    manager->setTokenMigrationForTesting([](FileHostingClientsManager::TokenMigrationCompletion completion) {
        completion(true);
        return true;
    });
    std::optional<bool> retry;
    EXPECT_TRUE(manager->checkAndPerformV1TokenMigration([&](bool shouldRetry) { retry = shouldRetry; }, "key", "secret"));
    EXPECT_EQ(retry, true);
}

// ---- Renewal of the access token ----

TEST_F(FileHostingClientTest, AnExpiredAccessTokenIsRenewedOnceBeforeARefusalCounts)
{
    signIn();
    const std::string firstToken = storedLink()->accessToken;

    // Refused by the service: renewed, and the call is sent again with the new token.
    ASSERT_TRUE(service->control("/fake/expire"));
    auto answer = account();
    ASSERT_TRUE(answer.result) << (answer.networkError ? answer.networkError->description() : "");
    auto calls = logOf("get_current_account");
    // The first call carries the old bearer and is refused; the second carries the renewed token.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["bearer"].stringValue(), firstToken);
    const std::string renewed = storedLink()->accessToken;
    EXPECT_NE(renewed, firstToken);
    EXPECT_EQ(calls[1]["bearer"].stringValue(), renewed);
    EXPECT_EQ(logOf("token").size(), 2u); // the sign-in's and the renewal's

    // Expired by its time: renewed before the call, which goes out once.
    clock->advance(24 * 3600);
    answer = account();
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(logOf("get_current_account").size(), 3u);
    EXPECT_EQ(logOf("token").size(), 3u);

    // Refused again after the renewal: the authentication error, after exactly one renewal.
    fault("get_current_account", "401");
    answer = account();
    EXPECT_FALSE(answer.result);
    ASSERT_TRUE(answer.networkError);
    EXPECT_TRUE(answer.networkError->isAuthError());
    EXPECT_EQ(answer.networkError->statusCode(), 401);
    EXPECT_EQ(logOf("get_current_account").size(), 5u);
    EXPECT_EQ(logOf("token").size(), 4u);
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(FileHostingClientTest, ARenewalThatBringsAnUnusableTokenKeepsTheOldOneAndFails)
{
    signIn();
    const std::string firstToken = storedLink()->accessToken;
    // The next token reply carries a line break; the renewal forced by the day of virtual time
    // below receives it.
    fault("token", "crlf-token", "&times=1");
    clock->advance(24 * 3600);
    auto answer = account();
    EXPECT_FALSE(answer.result);
    ASSERT_TRUE(answer.networkError);
    EXPECT_EQ(answer.networkError->kind(), FileHostingNetworkError::Kind::badReply);
    // The unusable token never replaces the stored one, and no account call goes out at all.
    EXPECT_EQ(storedLink()->accessToken, firstToken);
    EXPECT_TRUE(logOf("get_current_account").empty());
}

TEST_F(FileHostingClientTest, CallsWaitingOnOneRenewalShareIt)
{
    signIn();
    // Both kinds of expiry at once, with four calls started before the loop turns.
    ASSERT_TRUE(service->control("/fake/expire"));
    clock->advance(24 * 3600);
    int answered = 0, succeeded = 0;
    std::vector<std::shared_ptr<FileHostingTask>> tasks;
    for (int i = 0; i < 4; ++i) {
        auto task = manager->authorizedClient()->getCurrentAccount();
        task->setResponseHandler([&](auto result, auto, auto) {
            ++answered;
            succeeded += result.has_value();
        });
        tasks.push_back(task);
    }
    ASSERT_TRUE(runUntil([&] { return answered == 4; }));
    EXPECT_EQ(succeeded, 4);
    // One renewal serves all four calls: the sign-in's token call plus one more.
    EXPECT_EQ(logOf("token").size(), 2u);
}

// ---- Listing ----

TEST_F(FileHostingClientTest, ListingReadsEveryShapeAndSkipsEntriesLackingAField)
{
    signIn();
    const Data photo = smallJPEG();
    // B carries both a time taken and a modified time; A's modified time is no date, so it reads
    // as absent (checked below).
    addFile("/Photos/B.jpg", photo, "&taken=2024-07-01T10:00:00Z&modified=2024-07-02T11:00:00Z");
    addFile("/Photos/A.JPG", photo, "&modified=not-a-date");
    ASSERT_TRUE(service->control("/fake/folder?path=/Photos/Sub"));
    // Raw entries added to the /Photos listing. The first seven each lack a needed field or have
    // one of the wrong type; m1 to m4 spoil only optional fields.
    const char* raw = R"([
        {"name": "no-tag.jpg", "path_lower": "/photos/no-tag.jpg", "rev": "1"},
        {".tag": "file", "name": "no-path.jpg", "rev": "2"},
        {".tag": "file", "name": "no-rev.jpg", "path_lower": "/photos/no-rev.jpg"},
        {".tag": "file", "name": "rev-number.jpg", "path_lower": "/photos/rev-number.jpg", "rev": 3},
        {".tag": 7, "name": "tag-number.jpg"},
        {".tag": "folder", "name": "no-display", "path_lower": "/photos/no-display"},
        "not an object",
        {".tag": "file", "name": "m1.jpg", "path_lower": "/photos/m1.jpg", "rev": "4", "size": "big",
         "client_modified": 20240101, "media_info": "photo"},
        {".tag": "file", "name": "m2.jpg", "path_lower": "/photos/m2.jpg", "rev": "5",
         "media_info": {".tag": "pending"}},
        {".tag": "file", "name": "m3.jpg", "path_lower": "/photos/m3.jpg", "rev": "6",
         "media_info": {".tag": "metadata", "metadata": {".tag": "photo", "time_taken": "2024-02-30T00:00:00Z"}}},
        {".tag": "file", "name": "m4.jpg", "path_lower": "/photos/m4.jpg", "rev": "7",
         "media_info": {".tag": "metadata", "metadata": ["time_taken"]}},
        {".tag": "folder", "name": "..", "path_lower": "/photos/..", "path_display": "/Photos/.."},
        {".tag": "deleted", "name": "gone.jpg", "path_lower": "/photos/gone.jpg"}
    ])";
    ASSERT_TRUE(service->control("/fake/entries?path=/Photos", bytesOf(raw)));

    auto outcome = list("/Photos");
    ASSERT_TRUE(outcome.result) << (outcome.networkError ? outcome.networkError->description() : "");
    std::vector<std::string> names;
    for (const auto& entry : outcome.result->entries)
        std::visit([&](const auto& e) { names.push_back(e.name); }, entry);
    // The service's order; every entry lacking a needed field, or with one of the wrong type, left
    // out; a folder named ".." is passed on for the browser to judge.
    EXPECT_EQ(names, (std::vector<std::string> { "A.JPG", "B.jpg", "Sub", "m1.jpg", "m2.jpg", "m3.jpg", "m4.jpg", "..",
                                                 "gone.jpg" }));
    const auto& a = std::get<FileHostingFileMetadata>(outcome.result->entries[0]);
    EXPECT_EQ(a.pathLower, "/photos/a.jpg");
    EXPECT_EQ(a.pathDisplay, "/Photos/A.JPG");
    EXPECT_EQ(a.size, photo.size());
    EXPECT_FALSE(a.clientModified);
    EXPECT_FALSE(a.timeTaken);
    const auto& b = std::get<FileHostingFileMetadata>(outcome.result->entries[1]);
    EXPECT_EQ(b.clientModified, FileHostingReplies::parseDate("2024-07-02T11:00:00Z"));
    EXPECT_EQ(b.timeTaken, FileHostingReplies::parseDate("2024-07-01T10:00:00Z"));
    EXPECT_FALSE(b.rev.empty());
    const auto& sub = std::get<FileHostingFolderMetadata>(outcome.result->entries[2]);
    EXPECT_EQ(sub.pathDisplay, "/Photos/Sub");
    // m1 to m4 sit at indexes 3 to 6; their bad size, date and media fields read as absent or zero
    // instead of dropping the entry.
    for (size_t i = 3; i < 7; ++i) {
        const auto& m = std::get<FileHostingFileMetadata>(outcome.result->entries[i]);
        EXPECT_FALSE(m.timeTaken) << m.name;
        EXPECT_FALSE(m.clientModified) << m.name;
        EXPECT_EQ(m.size, 0u) << m.name;
    }
    // Index 7 is the ".." folder; index 8 is the deleted entry, kept under its tag as other
    // metadata.
    EXPECT_EQ(std::get<FileHostingOtherMetadata>(outcome.result->entries[8]).tag, "deleted");

    // The call asked for the media information of the folder.
    auto calls = logOf("list_folder");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["arg"], Value::dictionary({ { "path", "/Photos" }, { "include_media_info", true } }));
}

TEST_F(FileHostingClientTest, ListingRepliesThatAreNoListing)
{
    signIn();
    struct Case {
        const char* kind;
        FileHostingNetworkError::Kind error;
        std::optional<long> status;
    };
    // Replies that are no listing come out as network errors and never as route errors; the fault
    // "none" then lets the fake's own not-found reply come through as a route error.
    for (const Case& c : { Case { "not-json", FileHostingNetworkError::Kind::badReply, 200 },
                           Case { "no-entries", FileHostingNetworkError::Kind::badReply, 200 },
                           Case { "500", FileHostingNetworkError::Kind::httpStatus, 500 } }) {
        SCOPED_TRACE(c.kind);
        fault("list_folder", c.kind);
        auto outcome = list("");
        EXPECT_FALSE(outcome.result);
        EXPECT_FALSE(outcome.routeError);
        ASSERT_TRUE(outcome.networkError);
        EXPECT_EQ(outcome.networkError->kind(), c.error);
        EXPECT_EQ(outcome.networkError->statusCode(), c.status);
        EXPECT_FALSE(outcome.networkError->isAuthError());
    }
    fault("list_folder", "none");
    auto missing = list("/Nowhere");
    ASSERT_TRUE(missing.routeError);
    EXPECT_EQ(missing.routeError->tags, (std::vector<std::string> { "path", "not_found" }));
    EXPECT_FALSE(missing.networkError);

    // A single page of 100000 entries is read whole, and its hasMore flag is kept.
    fault("list_folder", "many");
    auto many = list("");
    ASSERT_TRUE(many.result);
    EXPECT_EQ(many.result->entries.size(), 100000u);
    EXPECT_TRUE(many.result->hasMore);
}

// ---- Thumbnails ----

TEST_F(FileHostingClientTest, ThumbnailsArriveOnTheirQueueAndBadOnesFail)
{
    signIn();
    const Data photo = smallJPEG();
    addFile("/Photos/A.jpg", photo);
    auto queue = std::make_shared<platform::NSOperationQueue>();
    // Each call makes a fresh outcome. The handler runs on `queue`, so `done` is atomic, and the
    // queue is drained before the outcome is returned.
    auto thumbnail = [&] {
        Outcome<FileHostingFileMetadata> outcome;
        std::atomic<bool> done = false;
        manager->authorizedClient()
            ->getThumbnail("/photos/a.jpg", queue)
            ->setResponseHandler([&](auto metadata, auto route, auto network, auto bytes) {
                outcome.onQueue = platform::NSOperationQueue::currentQueue() == queue.get();
                record(outcome, std::move(metadata), std::move(route), std::move(network));
                outcome.bytes = std::move(bytes);
                done = true;
            });
        EXPECT_TRUE(runUntil([&] { return done.load(); }));
        // Waiting on the queue ensures the handler has fully returned before `outcome` is copied
        // out.
        queue->waitUntilAllOperationsAreFinished();
        return outcome;
    };

    auto good = thumbnail();
    EXPECT_TRUE(good.onQueue);
    ASSERT_TRUE(good.result);
    EXPECT_EQ(good.result->pathLower, "/photos/a.jpg");
    EXPECT_EQ(good.bytes, photo);
    auto calls = logOf("get_thumbnail_v2");
    ASSERT_EQ(calls.size(), 1u);
    // The client asks for a JPEG fitted within 640 by 480.
    EXPECT_EQ(calls[0]["arg"]["format"], Value("jpeg"));
    EXPECT_EQ(calls[0]["arg"]["size"], Value("w640h480"));
    EXPECT_EQ(calls[0]["arg"]["mode"], Value("bestfit"));

    struct Case {
        const char* kind;
        std::optional<FileHostingNetworkError::Kind> error;
        bool routeError;
    };
    // Bad bodies and headers are bad replies, 409 is a route error and 401 an authentication
    // error; each answers once, on the queue, with no bytes.
    for (const Case& c : { Case { "not-jpeg", FileHostingNetworkError::Kind::badReply, false },
                           Case { "huge-header", FileHostingNetworkError::Kind::badReply, false },
                           Case { "empty", FileHostingNetworkError::Kind::badReply, false },
                           Case { "no-result-header", FileHostingNetworkError::Kind::badReply, false },
                           Case { "409", std::nullopt, true },
                           Case { "401", FileHostingNetworkError::Kind::authentication, false } }) {
        SCOPED_TRACE(c.kind);
        fault("get_thumbnail_v2", c.kind);
        auto outcome = thumbnail();
        EXPECT_TRUE(outcome.onQueue);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.result);
        EXPECT_FALSE(outcome.bytes);
        EXPECT_EQ(outcome.routeError.has_value(), c.routeError);
        EXPECT_EQ(outcome.networkError ? std::optional(outcome.networkError->kind()) : std::nullopt, c.error);
    }

    // A picture larger than a thumbnail may be is refused by its header.
    fault("get_thumbnail_v2", "none");
    // At 1100 pixels, the picture is wider than the 640 asked for; with the fault lifted, the fake
    // serves it normally.
    addFile("/Photos/A.jpg", smallJPEG(1100, 40));
    auto wide = thumbnail();
    ASSERT_TRUE(wide.networkError);
    EXPECT_EQ(wide.networkError->kind(), FileHostingNetworkError::Kind::badReply);
}

// ---- Downloads ----

TEST_F(FileHostingClientTest, DownloadsReportProgressAndRefuseWhatIsNotTheFile)
{
    signIn();
    // 300000 bytes following i*7 mod 256, so any byte out of place changes the comparison.
    Data big(300000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    addFile("/Photos/Big.raw", big);

    std::vector<std::array<int64_t, 3>> progress;
    auto good = download("/Photos/Big.raw", &progress);
    ASSERT_TRUE(good.result);
    EXPECT_EQ(good.bytes, big);
    EXPECT_EQ(good.result->name, "Big.raw");
    ASSERT_FALSE(progress.empty());
    int64_t sum = 0, last = 0;
    // Each report's total equals the sum of the pieces so far and strictly grows; `expected` is
    // the whole size every time.
    for (const auto& [piece, total, expected] : progress) {
        sum += piece;
        EXPECT_GT(total, last);
        EXPECT_EQ(total, sum);
        EXPECT_EQ(expected, int64_t(big.size()));
        last = total;
    }
    EXPECT_EQ(last, int64_t(big.size()));

    struct Case {
        const char* kind;
        FileHostingNetworkError::Kind error;
        std::optional<int64_t> systemCode;
    };
    // past-cap must carry the system code for data beyond the maximum length; for the other cases
    // only the kind is checked. The good download plus these four make the five logged calls
    // below.
    for (const Case& c : { Case { "no-result-header", FileHostingNetworkError::Kind::badReply, std::nullopt },
                           Case { "past-cap", FileHostingNetworkError::Kind::system,
                                  platform::NSURLErrorDataLengthExceedsMaximum },
                           Case { "short-body", FileHostingNetworkError::Kind::system, std::nullopt },
                           Case { "redirect-http", FileHostingNetworkError::Kind::system, std::nullopt } }) {
        SCOPED_TRACE(c.kind);
        fault("download", c.kind);
        auto outcome = download("/Photos/Big.raw");
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.result);
        EXPECT_FALSE(outcome.bytes);
        ASSERT_TRUE(outcome.networkError);
        EXPECT_EQ(outcome.networkError->kind(), c.error);
        if (c.systemCode) {
            ASSERT_TRUE(outcome.networkError->systemError());
            EXPECT_EQ(outcome.networkError->systemError()->code, *c.systemCode);
        }
    }
    // The redirect to http was never followed.
    EXPECT_EQ(logOf("download").size(), 5u);
}

TEST_F(FileHostingClientTest, ACancelledCallAnswersOnceAsCancelled)
{
    signIn();
    addFile("/Photos/A.jpg", smallJPEG());
    // The fake holds upload replies until released, so the cancel lands while the request is out.
    fault("upload", "stall");
    Outcome<FileHostingFileMetadata> outcome;
    auto task = manager->authorizedClient()->uploadData("/Photos/B.jpg", FileHostingWriteMode::add, false, smallJPEG());
    task->setResponseHandler([&](auto metadata, auto route, auto network) {
        record(outcome, std::move(metadata), std::move(route), std::move(network));
    });
    // The upload reaches the service and stalls there.
    ASSERT_TRUE(runUntil([&] { return logOf("upload").size() == 1; }));
    task->cancel();
    // A second cancel must not produce a second answer.
    task->cancel();
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    // Releasing the held reply and draining the loop shows that a late answer does not reach the
    // handler again.
    ASSERT_TRUE(service->control("/fake/release"));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.networkError);
    EXPECT_TRUE(outcome.networkError->isCancelled());
    EXPECT_FALSE(outcome.result);

    // Cancelled before it starts: nothing goes out.
    Outcome<FileHostingFileMetadata> early;
    auto second = manager->authorizedClient()->downloadData("/Photos/A.jpg");
    second->setResponseHandler([&](auto metadata, auto route, auto network, auto) {
        record(early, std::move(metadata), std::move(route), std::move(network));
    });
    second->cancel();
    ASSERT_TRUE(runUntil([&] { return early.calls > 0; }));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(early.calls, 1);
    EXPECT_TRUE(early.networkError && early.networkError->isCancelled());
    EXPECT_TRUE(logOf("download").empty());
}

// ---- Uploads ----

TEST_F(FileHostingClientTest, UploadsAddOverwriteAndReportEveryRefusal)
{
    signIn();
    const Data first = smallJPEG(32, 32), second = smallJPEG(40, 30);
    // In add mode without autorename, the first write succeeds and the same path again is a
    // path/conflict route error.
    auto added = upload("/Photos/Tavric/Tavric001.jpg", FileHostingWriteMode::add, false, first);
    ASSERT_TRUE(added.result);
    EXPECT_EQ(added.result->pathLower, "/photos/tavric/tavric001.jpg");

    auto conflict = upload("/Photos/Tavric/Tavric001.jpg", FileHostingWriteMode::add, false, second);
    EXPECT_FALSE(conflict.result);
    ASSERT_TRUE(conflict.routeError);
    EXPECT_EQ(conflict.routeError->tags, (std::vector<std::string> { "path", "conflict" }));

    // With autorename, the fake stores the upload under "Tavric001 (1).jpg" instead.
    auto renamed = upload("/Photos/Tavric/Tavric001.jpg", FileHostingWriteMode::add, true, second);
    ASSERT_TRUE(renamed.result);
    EXPECT_EQ(renamed.result->name, "Tavric001 (1).jpg");

    // Overwrite replaces the bytes at the original path and yields a new rev.
    auto replaced = upload("/Photos/Tavric/Tavric001.jpg", FileHostingWriteMode::overwrite, false, second);
    ASSERT_TRUE(replaced.result);
    EXPECT_NE(replaced.result->rev, added.result->rev);
    EXPECT_EQ(service->control("/fake/get?path=/Photos/Tavric/Tavric001.jpg", {}, "GET"), second);

    auto calls = logOf("upload");
    // Four uploads are logged: add, conflict, renamed add and overwrite; the log also records the
    // byte count of each.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["arg"], Value::dictionary({ { "path", "/Photos/Tavric/Tavric001.jpg" }, { "mode", "add" },
                                                   { "autorename", false } }));
    EXPECT_EQ(calls[3]["arg"]["mode"], Value("overwrite"));
    EXPECT_EQ(calls[3]["bytes"].integerValue(), int64_t(second.size()));

    struct Case {
        const char* kind;
        bool routeError;
        std::optional<long> status;
    };
    // 409 is a route error with no status; 507 and an HTML 500 are network errors that carry their
    // status.
    for (const Case& c : { Case { "409", true, std::nullopt }, Case { "507", false, 507 }, Case { "500-html", false, 500 } }) {
        SCOPED_TRACE(c.kind);
        fault("upload", c.kind);
        auto outcome = upload("/Photos/Tavric/Tavric002.jpg", FileHostingWriteMode::add, false, first);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.routeError.has_value(), c.routeError);
        EXPECT_EQ(outcome.networkError ? outcome.networkError->statusCode() : std::nullopt, c.status);
    }
}

TEST_F(FileHostingClientTest, UploadProgressCountsTheBytesSent)
{
    signIn();
    // 2 << 20 is 2097152 bytes, all of one value.
    const Data bytes(2 << 20, 0x5a);
    std::vector<std::array<int64_t, 3>> progress;
    Outcome<FileHostingFileMetadata> outcome;
    auto task = manager->authorizedClient()->uploadData("/big.bin", FileHostingWriteMode::add, false, bytes);
    task->setResponseHandler([&](auto metadata, auto route, auto network) {
        record(outcome, std::move(metadata), std::move(route), std::move(network));
    });
    // The pieces must sum to the whole body, and `expected` is the body's size in every report.
    task->setProgressHandler([&](int64_t piece, int64_t total, int64_t expected) { progress.push_back({ piece, total, expected }); });
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.result);
    ASSERT_FALSE(progress.empty());
    int64_t sum = 0;
    for (const auto& [piece, total, expected] : progress) {
        sum += piece;
        EXPECT_EQ(total, sum);
        EXPECT_EQ(expected, int64_t(bytes.size()));
    }
    EXPECT_EQ(sum, int64_t(bytes.size()));
}

TEST_F(FileHostingClientTest, ArgumentsWithLettersBeyondASCIIGoOutEscaped)
{
    signIn();
    const std::string path = "/Fotos/caf\xc3\xa9 \xe2\x98\x80.jpg";
    auto outcome = upload(path, FileHostingWriteMode::add, false, smallJPEG());
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->pathDisplay, path);
    auto calls = logOf("upload");
    ASSERT_EQ(calls.size(), 1u);
    const std::string header = calls[0]["argHeader"].stringValue();
    EXPECT_NE(header.find("caf\\u00e9 \\u2600.jpg"), std::string::npos) << header;
    EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; }));
}

// ---- The account ----

TEST_F(FileHostingClientTest, AccountNamesOfEveryShape)
{
    signIn();
    struct Case {
        const char* kind;
        std::optional<size_t> nameLength;
    };
    // "none" leaves the fake's default name of 14 bytes; a very long name is cut to 256; a
    // missing, numeric or unreadable name is a bad reply and not an authentication error.
    for (const Case& c : { Case { "none", 14 }, Case { "display-name-10k", 256 }, Case { "no-display-name", std::nullopt },
                           Case { "display-name-number", std::nullopt }, Case { "not-json", std::nullopt } }) {
        SCOPED_TRACE(c.kind);
        fault("get_current_account", c.kind);
        auto outcome = account();
        EXPECT_EQ(outcome.result ? std::optional(outcome.result->name.displayName.size()) : std::nullopt, c.nameLength);
        if (!c.nameLength) {
            ASSERT_TRUE(outcome.networkError);
            EXPECT_EQ(outcome.networkError->kind(), FileHostingNetworkError::Kind::badReply);
            EXPECT_FALSE(outcome.networkError->isAuthError());
        }
    }
}

TEST_F(FileHostingClientTest, LongAccountNamesAreCutAtACharacterBoundary)
{
    signIn();
    // The first character is three bytes in UTF-8 and the second two, so the cases test cuts next
    // to multi-byte characters. The bound counts characters: 255 'a' plus the two-byte one make
    // 256, so the character after them is dropped whole.
    const std::string sun = "\u2600", e = "\u00e9";
    auto repeated = [](const std::string& piece, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    struct Case {
        const char* name;
        std::string displayName;
        std::string expected;
    };
    const Case cases[] = {
        { "short", "Ann " + sun, "Ann " + sun },
        { "256 characters of three bytes", repeated(sun, 256), repeated(sun, 256) },
        { "257 characters of three bytes", repeated(sun, 257), repeated(sun, 256) },
        { "a two-byte character last inside the bound", std::string(255, 'a') + e + sun, std::string(255, 'a') + e },
        { "ASCII far past the bound", std::string(5000, 'J'), std::string(256, 'J') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the fake's account name through its control route, percent-escaped.
        ASSERT_TRUE(service->control("/fake/account?name=" + encoded(c.displayName)));
        auto outcome = account();
        ASSERT_TRUE(outcome.result);
        EXPECT_EQ(outcome.result->name.displayName, c.expected);
    }
}

// ---- Reading replies without the service ----

TEST(FileHostingReplies, DatesParseOnlyInTheServicesForm)
{
    // The first text reads as 0, so results count seconds from that instant; the second text, a
    // leap day in a leap year, is 730902615 seconds later.
    EXPECT_EQ(FileHostingReplies::parseDate("2001-01-01T00:00:00Z"), 0.0);
    EXPECT_EQ(FileHostingReplies::parseDate("2024-02-29T12:30:15Z"), 730902615.0);
    // Rejected: empty text, a day past the month's end, a leap day in a year without one, month
    // 13, hour 24, a space for T, no Z, a sign before the year, an offset, and full-width digits.
    for (const char* bad : { "", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                             "2024-01-01T24:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "+024-01-01T00:00:00Z",
                             "2024-01-01T00:00:00+01:00", "２０24-01-01T00:00:00Z" })
        EXPECT_FALSE(FileHostingReplies::parseDate(bad)) << bad;
}

// RFC 7636, appendix B.
TEST(FileHostingSignIn, CodeChallengeIsTheS256OfTheVerifier)
{
    // The challenge is the unpadded base64url form of the SHA-256 of the verifier.
    EXPECT_EQ(fileHostingCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(FileHostingSettings, RootsMustBeHTTPSAndTheKeyPlain)
{
    // checkedRoot lowers the host, drops port 443 and trailing slashes, and refuses http, user
    // info, a query, a fragment, a blank and empty text.
    const std::pair<const char*, std::optional<std::string>> roots[] = {
        { "https://API.Example.test/", "https://api.example.test" },
        { "https://api.example.test:443/base//", "https://api.example.test/base" },
        { "https://127.0.0.1:8443", "https://127.0.0.1:8443" },
        { "http://api.example.test", std::nullopt },
        { "https://user:pw@api.example.test", std::nullopt },
        { "https://api.example.test/?q", std::nullopt },
        { "https://api.example.test/#f", std::nullopt },
        { "https://api.example.test/a b", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [root, expected] : roots)
        EXPECT_EQ(FileHostingSettings::checkedRoot(root), expected) << root;
    // Keys of letters and digits are accepted; empty keys and keys with a dash, colon, blank or
    // slash are refused.
    for (const char* key : { "abc123xyz", "A1" })
        EXPECT_TRUE(FileHostingSettings::isUsableAppKey(key)) << key;
    for (const char* key : { "", "a-b", "a:b", "a b", "a/b" })
        EXPECT_FALSE(FileHostingSettings::isUsableAppKey(key)) << key;
}
