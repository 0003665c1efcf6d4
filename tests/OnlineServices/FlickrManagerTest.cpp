/*
 * Exercises the Flickr manager against a local mock service: the OAuth login from request token
 * through browser callback to access token, the watchdog alerts, the checks that keep or drop a
 * sign-in, the user name and buddy icon, photo upload with its privacy fields, and where tokens
 * and settings are stored. Most tests start the mock, build a manager, sign in when needed, then
 * drive it and either step the virtual clock with loop.advance or wait with runUntil and
 * callsEnded. Replies are steered per test through mockReply keys such as "request_token",
 * "access_token", "upload" and "rest:<method>". What the mock received is read back through
 * mockLog and the JSON records it writes under the uploads folder.
 */
#include "OnlineServicesTestSupport.h"

#include "AllocationProbe.h"
#include "BrellixErrors.h"
#include "FlickrPrivacySetting.h"
#include "ImageCache.h"
#include "KeychainStorage.h"
#include "NSStringAdditions.h"
#include "OpenGLUtils.h"
#include "UIImage.h"

#include <gtest/gtest.h>

#include <fstream>

#include <zlib.h>

using namespace tavric::test;
using platform::NSUserDefaults;
using platform::UIApplication;
using platform::Value;

namespace {

// The login watchdog's text, compared whole, so a change to the app's wording has to be copied
// here.
const std::string watchdogAlert
    = "Tavric tried to verify your permissions with Flickr but did not get a response.  Please try again in a few minutes.";
// The text shown when an upload is still running at FlickrManager::uploadWatchdogSeconds, also
// compared whole.
const std::string uploadWatchdogAlert = "The image upload could not be completed in the allotted time. It is possible the "
                                        "image was uploaded, but is missing data such as the title or description.";

// Reads the file byte for byte through its stream buffer into one string; used for the mock's JSON
// records.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fields the mock received with each photo, oldest first.
std::vector<nlohmann::json> uploadedRecords(const std::filesystem::path& folder)
{
    // Only the .json files count. directory_iterator gives no fixed order, so the sort below is
    // what gives the tests a stable order to match against their upload sequence.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> records;
    for (const auto& file : files)
        records.push_back(nlohmann::json::parse(readText(file)));
    return records;
}

// Whole-entry match, not a substring search: mockLog entries are compared as complete paths or
// method names.
bool contains(const std::vector<std::string>& entries, const std::string& entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

std::string bigEndian(uint32_t value)
{
    // Four bytes, most significant first, as PNG wants for lengths, sizes and CRCs; each char()
    // keeps the low eight bits of its shift, so 14000 (0x36B0) becomes 00 00 36 B0.
    return { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
}

// A whole PNG of `side` x `side` black grey pixels, compressed as far as deflate goes: for 14000
// a side, some 190 KB that a decoder takes for a good picture and turns into 784 MB of pixels.
std::string blackPNG(uint32_t side)
{
    // The eight-byte PNG signature, with the length given explicitly.
    std::string png("\x89PNG\r\n\x1A\n", 8);
    // Appends one chunk: the payload's length, then type and payload, then a CRC over type and
    // payload only, never over the length field.
    auto chunk = [&png](const char* type, const std::string& payload) {
        const std::string typed = type + payload;
        png += bigEndian(uint32_t(payload.size())) + typed
            + bigEndian(uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    };
    // Width, height, then bit depth 8, colour type 0 (greyscale), compression 0, filter 0 and
    // interlace 0; the explicit length 5 is needed because the literal holds NUL bytes that would
    // otherwise end it at the first one.
    chunk("IHDR", bigEndian(side) + bigEndian(side) + std::string("\x08\x00\x00\x00\x00", 5)); // 8-bit grey
    z_stream stream {};
    // Window bits 15 produce the zlib-wrapped stream IDAT requires; Z_RLE with the highest level
    // squeezes each all-zero row down to a few bytes.
    EXPECT_EQ(::deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
    // Filter byte 0 (None) followed by `side` zero pixels; the same row is fed in `side` times, so
    // for 14000 about 196 MB of input goes through deflate.
    std::string row(side + 1, '\0'); // the filter byte and the row's pixels
    std::string pixels;
    // Output is drained through this 64 KB buffer as many times as each row needs.
    char out[65536];
    // Each row is handed to deflate in turn; only the last call uses Z_FINISH, which writes the
    // stream's end and its checksum.
    for (uint32_t y = 0; y < side; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        // A completely filled output buffer means deflate may hold more output, so the loop calls
        // again until it leaves room free.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            ::deflate(&stream, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
            // Only the bytes deflate actually produced are kept: the buffer size minus what it
            // left unused.
            pixels.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    ::deflateEnd(&stream);
    // All compressed data goes into a single IDAT chunk, whose four-byte length easily holds the
    // roughly 190 KB.
    chunk("IDAT", pixels);
    // IEND has an empty payload, so its CRC covers just the four type letters.
    chunk("IEND", "");
    return png;
}

} // namespace

TEST_F(FlickrManagerTest, TheLoginGoesThroughItsStatesAndIsKeptAcrossALaunch)
{
    // The full login from the start, then a second manager reading what the first one stored.
    startService();
    makeManager();
    std::optional<bool> told;
    // Signed out.
    EXPECT_FALSE(manager->isAuthorizedForActivity(0));

    // Requesting: the overlay, one call.
    manager->flickrAuthorizationRequest();
    // Checked straight after the call, before the loop runs: the overlay and the single request
    // both exist synchronously.
    EXPECT_EQ(hudText(), "Contacting Flickr");
    EXPECT_EQ(manager->flickrRequests().size(), 1u);

    // Authorizing: the browser shows the service's page with the request token, which is kept.
    ASSERT_TRUE(runUntil([&] { return !UIApplication::sharedApplication().openedURLs().empty(); }));
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    const std::string page = UIApplication::sharedApplication().openedURLs().back();
    // The page sits on the configured web root and asks for write access, the only permission the
    // later verification test accepts.
    EXPECT_TRUE(page.starts_with("https://www.photos.test/services/oauth/authorize?")) << page;
    EXPECT_NE(page.find("perms=write"), std::string::npos);
    // The request token is kept in the keychain and matches the context's token, which later
    // callbacks are checked against.
    ASSERT_TRUE(keychain->stringForKey(FlickrManager::requestTokenKey));
    EXPECT_EQ(manager->flickrContext()->OAuthToken(), *keychain->stringForKey(FlickrManager::requestTokenKey));
    EXPECT_FALSE(manager->isAuthorizedForActivity(0)) << "a request token is no sign-in";
    // Nothing is left in flight while the browser shows the page.
    EXPECT_TRUE(callsEnded());

    // The menu's continuation waits for the callback; exchanging, then signed in.
    EXPECT_FALSE(manager->canHandleAuthorizationURL());
    const std::string callback = approvedCallback();
    // The exchange ends with the request-token pair removed and the access pair stored, as the
    // checks below show.
    manager->handleAuthorizationURL(callback);
    ASSERT_TRUE(callsEnded());
    EXPECT_TRUE(manager->isAuthorizedForActivity(0));
    EXPECT_TRUE(manager->isAuthorizedForActivity(1));
    EXPECT_FALSE(keychain->stringForKey(FlickrManager::requestTokenKey));
    EXPECT_FALSE(keychain->stringForKey(FlickrManager::requestTokenSecretKey));
    EXPECT_TRUE(keychain->stringForKey(FlickrManager::authTokenKey));
    EXPECT_TRUE(keychain->stringForKey(FlickrManager::authTokenSecretKey));
    (void)told;

    // A new launch reads the sign-in from the keychain; nothing of it is in the user defaults.
    makeManager();
    EXPECT_TRUE(manager->isAuthorizedForActivity(1));
    for (const char* key : { FlickrManager::authTokenKey, FlickrManager::authTokenSecretKey })
        EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(key).isNull()) << key;

    // The stored sign-in verifies at the service and names the user.
    manager->fetchUserData();
    // fetchUserData answers asynchronously, so the test waits until the name appears.
    ASSERT_TRUE(runUntil([&] { return manager->userName() == "jane tester"; }));
    EXPECT_EQ(manager->userNSID(), "12345678@N00");
    EXPECT_EQ(keychain->stringForKey(FlickrManager::userNameKey), "jane tester");
    // With the mock's default reply the stored sign-in survives verification, and the logout
    // counter stays at zero.
    manager->verifyAuthorization();
    ASSERT_TRUE(callsEnded());
    EXPECT_TRUE(manager->isAuthorizedForActivity(1));
    EXPECT_EQ(logouts, 0);
    // The icon download started by fetchUserData is allowed to finish and its results delivered
    // before the fixture tears down.
    manager->imageQueue()->waitUntilAllOperationsAreFinished();
    loop.runUntilIdle();
}

TEST_F(FlickrManagerTest, ARequestTokenReplyThatIsNotUsableEndsTheLoginWithTheRightWord)
{
    // Each case is one request-token reply and whether it should end with the "Received error"
    // alert rather than without it.
    struct Case {
        const char* name;
        std::string reply;
        bool alert;
    };
    const Case cases[] = {
        { "an empty token", "oauth_callback_confirmed=true&oauth_token=&oauth_token_secret=abc", false },
        { "no secret", "oauth_callback_confirmed=true&oauth_token=abc", true },
        { "a refusal", "oauth_problem=signature_invalid", true },
        // A token that cannot go into the Authorization header is refused, not kept.
        { "a token of 4097 characters",
          "oauth_callback_confirmed=true&oauth_token=" + std::string(4097, 't') + "&oauth_token_secret=def", true },
    };
    startService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case steers the reply and builds a fresh manager, so no login state carries over
        // from the previous case.
        mockReply("request_token", c.reply, "text/plain");
        makeManager();
        manager->flickrAuthorizationRequest();
        ASSERT_TRUE(callsEnded());
        EXPECT_FALSE(hud->isHUDBeingDisplayed());
        EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
        const std::string message = shownAlertMessage();
        // The flag decides whether the message must or must not begin with the error prefix; with
        // the empty token the login ends without it.
        EXPECT_EQ(message.starts_with("Flickr authorization request failed.  Received error:\n\n"), c.alert) << message;
        EXPECT_FALSE(manager->isAuthorizedForActivity(0));
        // The watchdog has been answered and says nothing more.
        modal->dismissAllPresented();
        loop.advance(11);
        EXPECT_EQ(shownAlertMessage(), "");
    }
}

TEST_F(FlickrManagerTest, TheLoginWatchdogSpeaksAfterTenSecondsAndALateTokenOpensNoBrowser)
{
    startService();
    makeManager();
    // The service keeps the token until the watchdog has spoken: the ten seconds pass on the
    // virtual clock in steps that each do a frame's work, which on a loaded machine takes long
    // enough for a prompt reply to end the login first.
    const auto holdTheToken = [&] { fetch(std::string(webRoot) + "mock/hold?key=request_token"); };
    const auto releaseTheToken = [&] { fetch(std::string(webRoot) + "mock/release"); };
    // Holding the token on the mock guarantees the watchdog fires first; advancing exactly
    // loginWatchdogSeconds is enough to trigger it.
    holdTheToken();
    manager->flickrAuthorizationRequest();
    loop.advance(FlickrManager::loginWatchdogSeconds);
    EXPECT_EQ(shownAlertMessage(), watchdogAlert);
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    // The held token now arrives late: it must open no browser and leave no login for a callback
    // to continue.
    releaseTheToken();
    ASSERT_TRUE(callsEnded());
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
    EXPECT_FALSE(manager->canHandleAuthorizationURL());

    // An error arriving after the watchdog still shows its own alert, on top.
    modal->dismissAllPresented();
    loop.advance(1);
    // Second round with a refusal as the held reply: the watchdog alert shows first, then the late
    // error is presented above it, which is what shownAlertMessage then reports.
    mockReply("request_token", "oauth_problem=signature_invalid", "text/plain");
    holdTheToken();
    manager->flickrAuthorizationRequest();
    loop.advance(FlickrManager::loginWatchdogSeconds);
    EXPECT_EQ(shownAlertMessage(), watchdogAlert);
    releaseTheToken();
    ASSERT_TRUE(callsEnded());
    EXPECT_TRUE(shownAlertMessage().starts_with("Flickr authorization request failed."));
}

TEST_F(FlickrManagerTest, ASecondStartWhileTheTokenIsOnItsWayIsIgnored)
{
    startService();
    makeManager();
    manager->flickrAuthorizationRequest();
    // A second start while the first token request runs adds no request and, in the end, only one
    // browser address.
    manager->flickrAuthorizationRequest();
    EXPECT_EQ(manager->flickrRequests().size(), 1u);
    ASSERT_TRUE(callsEnded());
    EXPECT_EQ(UIApplication::sharedApplication().openedURLs().size(), 1u);
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
}

TEST_F(FlickrManagerTest, OnlyTheCallbackOfTheWaitingLoginIsExchanged)
{
    startService();
    makeManager();
    // No login waits: any address is ignored.
    manager->handleAuthorizationURL("tavricipad://flickrauth?oauth_token=a&oauth_verifier=b");
    EXPECT_TRUE(manager->flickrRequests().empty());

    // Each case builds a callback from the approved one and the waiting token: a foreign token,
    // the right token without a verifier, or the right query under another path.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& callback, const std::string& token)> url;
    };
    const Case cases[] = {
        { "another token", [](const std::string&, const std::string&) {
             return std::string("tavricipad://flickrauth?oauth_token=forged&oauth_verifier=1234");
         } },
        { "no verifier", [](const std::string&, const std::string& token) {
             return "tavricipad://flickrauth?oauth_token=" + token;
         } },
        { "another path", [](const std::string& callback, const std::string&) {
             std::string url = callback;
             url.replace(0, std::string("tavricipad://flickrauth").size(), "tavricipad://elsewhere");
             return url;
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the opened addresses first makes runUntil wait for this round's browser rather
        // than the previous one's.
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        manager->flickrAuthorizationRequest();
        ASSERT_TRUE(runUntil([&] { return !UIApplication::sharedApplication().openedURLs().empty(); }));
        ASSERT_TRUE(callsEnded());
        const std::string token = manager->flickrContext()->OAuthToken();
        manager->handleAuthorizationURL(c.url(approvedCallback(), token));
        // A rejected callback starts no request and leaves the user signed out.
        EXPECT_TRUE(manager->flickrRequests().empty());
        EXPECT_FALSE(manager->isAuthorizedForActivity(0));
    }
    // Across all cases the mock never saw the access-token path, so none of them reached the
    // exchange.
    EXPECT_FALSE(contains(mockLog(), "/services/oauth/access_token"));

    // The right callback twice: one exchange.
    UIApplication::sharedApplication().clearOpenedURLsForTesting();
    manager->flickrAuthorizationRequest();
    ASSERT_TRUE(runUntil([&] { return !UIApplication::sharedApplication().openedURLs().empty(); }));
    ASSERT_TRUE(callsEnded());
    const std::string callback = approvedCallback();
    manager->handleAuthorizationURL(callback);
    // The repeat arrives while the first exchange is still in flight and adds no second request.
    manager->handleAuthorizationURL(callback);
    EXPECT_EQ(manager->flickrRequests().size(), 1u);
    ASSERT_TRUE(callsEnded());
    EXPECT_TRUE(manager->isAuthorizedForActivity(0));
}

// Any page can open one of our addresses while the browser shows the service's: a callback that
// is not the waiting login's leaves that login to its own callback.
TEST_F(FlickrManagerTest, AForgedCallbackLeavesTheWaitingLoginToTheGenuineOne)
{
    startService();
    makeManager();
    manager->flickrAuthorizationRequest();
    ASSERT_TRUE(runUntil([&] { return !UIApplication::sharedApplication().openedURLs().empty(); }));
    ASSERT_TRUE(callsEnded());
    const std::string token = manager->flickrContext()->OAuthToken();
    // Wrong token, empty token, no token, the right token under another path, and no query at all.
    const std::string forged[] = {
        "tavricipad://flickrauth?oauth_token=forged&oauth_verifier=1234",
        "tavricipad://flickrauth?oauth_token=&oauth_verifier=1234",
        "tavricipad://flickrauth?oauth_verifier=1234",
        "tavricipad://elsewhere?oauth_token=" + token + "&oauth_verifier=1234",
        "tavricipad://flickrauth",
    };
    for (const auto& url : forged) {
        SCOPED_TRACE(url);
        manager->handleAuthorizationURL(url);
        EXPECT_TRUE(manager->flickrRequests().empty());
        // The waiting token survives each forgery, which is what lets the genuine callback still
        // succeed afterwards.
        EXPECT_EQ(manager->flickrContext()->OAuthToken(), token);
    }
    EXPECT_FALSE(contains(mockLog(), "/services/oauth/access_token"));

    manager->handleAuthorizationURL(approvedCallback());
    EXPECT_EQ(manager->flickrRequests().size(), 1u);
    ASSERT_TRUE(callsEnded());
    EXPECT_TRUE(manager->isAuthorizedForActivity(0));
    EXPECT_TRUE(keychain->stringForKey(FlickrManager::authTokenKey));
}

TEST_F(FlickrManagerTest, AnAccessReplyLackingFieldsOrWithUnusableOnesLeavesTheUserSignedOut)
{
    // Secret absent; CR LF inside the token; LF inside the secret; a control byte, split into two
    // literals because a hex escape is greedy and "\x01bc" would be read as one out-of-range
    // escape; and a 4097-character secret.
    const std::string replies[] = {
        "oauth_token=abc&fullname=x",
        "oauth_token=ab\r\nc&oauth_token_secret=def",
        "oauth_token=abc&oauth_token_secret=d\nf",
        "oauth_token=a\x01" "bc&oauth_token_secret=def",
        "oauth_token=abc&oauth_token_secret=" + std::string(4097, 's'),
    };
    startService();
    makeManager();
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.substr(0, 60));
        // Only the access reply is steered; the request-token step runs as normal before each
        // case's callback.
        mockReply("access_token", reply, "text/plain");
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        manager->flickrAuthorizationRequest();
        ASSERT_TRUE(runUntil([&] { return !UIApplication::sharedApplication().openedURLs().empty(); }));
        ASSERT_TRUE(callsEnded());
        manager->handleAuthorizationURL(approvedCallback());
        ASSERT_TRUE(callsEnded());
        // Each unusable reply leaves the user signed out and stores neither half of the token
        // pair.
        EXPECT_FALSE(manager->isAuthorizedForActivity(0));
        EXPECT_FALSE(keychain->stringForKey(FlickrManager::authTokenKey));
        EXPECT_FALSE(keychain->stringForKey(FlickrManager::authTokenSecretKey));
    }
}

TEST_F(FlickrManagerTest, ALoginThatCannotStartSaysSoAtOnce)
{
    // With an empty web root no authorize address can be built, so the login fails before any
    // request is made.
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value(""), BrellixFlickrAPIContext::webRootDefaultsKey);
    makeManager();
    manager->flickrAuthorizationRequest();
    EXPECT_TRUE(manager->flickrRequests().empty());
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    EXPECT_TRUE(shownAlertMessage().starts_with("Flickr authorization request failed."));
    modal->dismissAllPresented();
    // 11 seconds covers the login watchdog, which stays silent because the failure already
    // answered it.
    loop.advance(11);
    EXPECT_EQ(shownAlertMessage(), "") << "the watchdog has nothing left to say";
}

TEST_F(FlickrManagerTest, LoggingOutDuringALoginCancelsItAndTakesItsOverlayDown)
{
    startService();
    makeManager();
    manager->flickrAuthorizationRequest();
    // Logging out straight after the start cancels the request, takes the overlay down and counts
    // as one logout.
    manager->logout();
    EXPECT_TRUE(manager->flickrRequests().empty());
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    EXPECT_EQ(logouts, 1);
    // The watchdog still speaks after the logout, and no browser opens even though the cancelled
    // login had begun.
    loop.advance(FlickrManager::loginWatchdogSeconds);
    EXPECT_EQ(shownAlertMessage(), watchdogAlert);
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
}

TEST_F(FlickrManagerTest, TheSignInIsKeptOnlyWhileTheServiceGrantsWrite)
{
    struct Case {
        const char* name;
        std::string reply;
        bool signedOut;
    };
    // Only "write" keeps the sign-in; "read", "delete" and an invalid-token failure sign out,
    // while malformed replies and other failures leave it alone.
    const Case cases[] = {
        { "write", rspOK("<oauth><perms>write</perms></oauth>"), false },
        { "read", rspOK("<oauth><perms>read</perms></oauth>"), true },
        { "delete", rspOK("<oauth><perms>delete</perms></oauth>"), true },
        { "no oauth element", rspOK("<other/>"), false },
        { "two perms", rspOK("<oauth><perms>read</perms><perms>read</perms></oauth>"), false },
        { "an invalid token", rspFail(98, "Invalid auth token"), true },
        { "another failure", rspFail(105, "Service currently unavailable"), false },
    };
    startService();
    makeManager();
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = logouts;
        mockReply("rest:flickr.auth.oauth.checkToken", c.reply);
        // A case that signed out leaves the manager unauthorized, so a fresh manager is built and
        // signed in again before the next check.
        if (!manager->isAuthorizedForActivity(2)) {
            makeManager();
            signIn();
        }
        manager->verifyAuthorization();
        ASSERT_TRUE(callsEnded());
        // Measured as a difference, since the counter keeps rising across cases.
        EXPECT_EQ(logouts - before, c.signedOut ? 1 : 0);
        EXPECT_EQ(manager->isAuthorizedForActivity(0), !c.signedOut);
    }
}

TEST_F(FlickrManagerTest, OnlyTheServicesOwnInvalidTokenErrorSignsOut)
{
    struct Case {
        const char* domain;
        int64_t code;
        const char* reason;
        bool signedOut;
    };
    // Only the service's own domain signs out, by code 98 or by the reason "Invalid auth token";
    // the same code or reason under another domain does not, nor does another service error.
    const Case cases[] = {
        { BrellixServiceErrorDomain, 98, "", true },
        { BrellixServiceErrorDomain, 1, "Invalid auth token", true },
        { BrellixServiceErrorDomain, 96, "Invalid signature", false },
        { BrellixErrorDomain, 98, "", false },
        { "NSURLErrorDomain", 98, "Invalid auth token", false },
    };
    // Seeding the keychain directly lets each makeManager start signed in without contacting the
    // service.
    keychain->setStringForKey("token", FlickrManager::authTokenKey);
    keychain->setStringForKey("secret", FlickrManager::authTokenSecretKey);
    for (const auto& c : cases) {
        makeManager();
        ASSERT_TRUE(manager->isAuthorizedForActivity(0));
        const int before = logouts;
        Value info;
        info.set(BrellixFailureReasonKey, Value(c.reason));
        manager->verifyAuthorizationUsingError(platform::Error::make(c.domain, c.code, "failure", info));
        EXPECT_EQ(logouts - before, c.signedOut ? 1 : 0) << c.domain << " " << c.code;
        // A sign-out removes the stored pair, so it is written again before the next case.
        keychain->setStringForKey("token", FlickrManager::authTokenKey);
        keychain->setStringForKey("secret", FlickrManager::authTokenSecretKey);
    }
}

TEST_F(FlickrManagerTest, TheBuddyIconAddressIsHttpsAndBuiltOnlyFromWellFormedParts)
{
    makeManager();
    const std::string fallback = "https://www.photos.test/images/buddyicon.jpg";
    struct Case {
        const char* farm;
        const char* server;
        const char* nsid;
        std::string expected;
    };
    // Farm and server must be plain digits and the server not "0", and the NSID must have digits
    // after "@N"; any other case falls back to the default icon.
    const Case cases[] = {
        { "7", "4242", "12345678@N00", "https://farm7.static.photos.test/4242/buddyicons/12345678@N00.jpg" },
        { "7", "0", "12345678@N00", fallback },
        { "1.evil", "4242", "12345678@N00", fallback },
        { "7", "42/../1", "12345678@N00", fallback },
        { "7", "4242", "../x", fallback },
        { "7", "4242", "12345678@N", fallback },
        { "", "4242", "12345678@N00", fallback },
    };
    for (const auto& c : cases) {
        Value person;
        person.set("iconfarm", Value(c.farm));
        person.set("iconserver", Value(c.server));
        person.set("nsid", Value(c.nsid));
        EXPECT_EQ(manager->buddyIconURLForPerson(person), c.expected) << c.farm << " " << c.server << " " << c.nsid;
    }
    Value numeric;
    numeric.set("iconfarm", Value(int64_t(7)));
    // A number where a string is expected, with the other fields absent, also gives the fallback.
    EXPECT_EQ(manager->buddyIconURLForPerson(numeric), fallback) << "a wrong type counts as absent";
}

TEST_F(FlickrManagerTest, TheBuddyIconIsCroppedShownAndCachedAndGoesWithTheLogout)
{
    startService();
    auto icon = writeTestJPEG(folder / "icon.jpg", 96, 64, smoothTestPicture(96, 64));
    ASSERT_TRUE(icon);
    const platform::Data bytes = readFileBytes(folder / "icon.jpg");
    // The mock serves a 96 x 64 JPEG at the icon address built from the farm, server and NSID that
    // signIn provides.
    mockReply("path:/4242/buddyicons/12345678@N00.jpg", std::string(bytes.begin(), bytes.end()), "image/jpeg");
    makeManager();
    signIn();
    const auto defaultIcon = manager->userThumbnail();
    int changes = 0;
    // Counts changes to userThumbnail, so the test can wait for the downloaded icon to be set.
    auto observation = manager->addObserverForKeyPath("userThumbnail", 0, [&](const std::string&, bool) { ++changes; });
    manager->fetchUserData();
    ASSERT_TRUE(runUntil([&] { return changes > 0; }));
    EXPECT_NE(manager->userThumbnail(), defaultIcon);
    const std::string path = FlickrManager::buddyIconPath();
    // The cache file is written asynchronously after the picture changes, so its existence is
    // awaited separately.
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(path); }));
    EXPECT_TRUE(path.starts_with((folder / "cache").string()));

    // A new launch shows the cached icon at once.
    makeManager();
    // The new manager shows the cached icon from the file before any request is made.
    manager->setHTTPClientForTesting(client.get());
    auto cached = manager->userThumbnail();
    ASSERT_TRUE(cached && cached->CGImage());
    // The 96 x 64 source ends up 80 pixels wide, so it was cropped and scaled, not merely decoded.
    EXPECT_EQ(cached->CGImage()->pixelWidth(), 80u) << "40 points at scale 2";

    // Logout forgets the user and removes the icon and both cache groups.
    for (const char* group : { "FlickrThumbs", "FlickrPrimaries" })
        std::filesystem::create_directories(ImageCache::cacheDirectoryForGroupName(group));
    manager->logout();
    EXPECT_FALSE(std::filesystem::exists(path));
    for (const char* group : { "FlickrThumbs", "FlickrPrimaries" })
        EXPECT_FALSE(std::filesystem::exists(ImageCache::cacheDirectoryForGroupName(group))) << group;
    EXPECT_EQ(manager->userName(), "");
    for (const char* key : { FlickrManager::authTokenKey, FlickrManager::authTokenSecretKey, FlickrManager::userNameKey,
                             FlickrManager::userNSIDKey })
        EXPECT_FALSE(keychain->stringForKey(key)) << key;
}

TEST_F(FlickrManagerTest, AnIconThatIsNoUsableImageLeavesThePictureAsItWas)
{
    struct Case {
        const char* name;
        std::string person;
        std::string path;
        std::string body;
        const char* contentType;
    };
    // A well-formed person whose icon address is the one each case replaces.
    const std::string goodPerson = rspOK("<person nsid=\"12345678@N00\" iconserver=\"4242\" iconfarm=\"7\"/>");
    // Just under the byte cap, its header claiming 14000 x 14000 pixels (about 800 MB decoded).
    ASSERT_TRUE(writeTestJPEG(folder / "small.jpg", 16, 16, smoothTestPicture(16, 16)));
    const platform::Data small = readFileBytes(folder / "small.jpg");
    std::string claimsHuge(small.begin(), small.end());
    // The SOF0 marker: after two marker bytes, two length bytes and one precision byte come the
    // height at +5 and the width at +7, each big-endian, so 14000 is written as 0x36 and 0xB0.
    const size_t frame = claimsHuge.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    for (size_t side : { frame + 5, frame + 7 }) {
        claimsHuge[side] = char(14000 >> 8);
        claimsHuge[side + 1] = char(14000 & 0xFF);
    }
    // Each comment segment is 65537 bytes: the FF FE marker, the length FF FF (65535, counting its
    // own two bytes) and 65533 payload bytes; segments are added while one more still keeps the
    // file under the cap.
    std::string padding;
    while (claimsHuge.size() + padding.size() + 65537 < FlickrManager::buddyIconMaximumBytes)
        padding += "\xFF\xFE\xFF\xFF" + std::string(65533, 'c');
    // Inserted at offset 2, straight after the start-of-image marker, so the file stays a valid
    // JPEG.
    claimsHuge.insert(2, padding);
    // Whole, within the byte cap and every limit of the decoder: only the icon's own bound on its
    // sides keeps it from being decoded.
    const std::string hugePNG = blackPNG(14000);
    // Staying under the cap proves only the side bound can refuse the PNG.
    ASSERT_LT(hugePNG.size(), FlickrManager::buddyIconMaximumBytes);
    const Case cases[] = {
        { "claims 14000 x 14000 pixels", goodPerson, "/4242/buddyicons/12345678@N00.jpg", claimsHuge, "image/jpeg" },
        { "a whole PNG of 14000 x 14000 pixels", goodPerson, "/4242/buddyicons/12345678@N00.jpg", hugePNG, "image/png" },
        { "not an image", goodPerson, "/4242/buddyicons/12345678@N00.jpg", "<html>hello</html>", "image/jpeg" },
        { "too large", goodPerson, "/4242/buddyicons/12345678@N00.jpg", std::string(2 * 1024 * 1024, 'x'), "image/jpeg" },
        { "iconserver 0, default icon missing", rspOK("<person nsid=\"12345678@N00\" iconserver=\"0\" iconfarm=\"7\"/>"),
          "/images/buddyicon.jpg", "nope", "text/plain" },
    };
    startService();
    makeManager();
    signIn();
    // Each icon is refused before its pixels are allocated: were one decoded, its pixels would
    // end the program here rather than take the memory first.
    AllocationProbe allocations;
    allocations.endProcessAtAllocationOf(64 << 20, "FlickrManagerTest: a buddy icon of more than 64 MB was decoded\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mockReply("rest:flickr.people.getInfo", c.person);
        mockReply("path:" + c.path, c.body, c.contentType);
        // Read before the fetch, so the case can confirm the picture did not change.
        const auto before = manager->userThumbnail();
        // Counted, as several cases fetch the same address: each case waits for its own fetch.
        const auto fetches = [&] { const auto log = mockLog(); return std::count(log.begin(), log.end(), c.path); };
        const auto fetchedBefore = fetches();
        manager->fetchUserData();
        ASSERT_TRUE(runUntil([&] { return fetches() > fetchedBefore; }));
        // The image queue and the loop are drained so that a decode, if one happened, would have
        // finished before the checks.
        manager->imageQueue()->waitUntilAllOperationsAreFinished();
        loop.runUntilIdle();
        EXPECT_EQ(manager->userThumbnail(), before);
        // No refused icon is ever written to the cache.
        EXPECT_FALSE(std::filesystem::exists(FlickrManager::buddyIconPath()));
    }
}

TEST_F(FlickrManagerTest, UserDataWithAnythingButOneWellFormedUserIsIgnored)
{
    struct Case {
        const char* name;
        std::string reply;
    };
    // Missing oauth element, two users, no NSID, an NSID containing an encoded line break, and an
    // NSID 65 characters long (61 digits plus "@N11").
    const Case cases[] = {
        { "no oauth", rspOK("<user nsid=\"1@N1\" username=\"x\"/>") },
        { "two users", rspOK("<oauth><user nsid=\"1@N1\" username=\"x\"/><user nsid=\"2@N2\" username=\"y\"/></oauth>") },
        { "no nsid", rspOK("<oauth><user username=\"x\"/></oauth>") },
        { "an nsid of another form", rspOK("<oauth><user nsid=\"1@N1&#13;&#10;x\" username=\"x\"/></oauth>") },
        { "an nsid of 65 characters", rspOK("<oauth><user nsid=\"" + std::string(61, '1') + "@N11\" username=\"x\"/></oauth>") },
    };
    startService();
    makeManager();
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user comes from the token check's reply, so each case steers just that method.
        mockReply("rest:flickr.auth.oauth.checkToken", c.reply);
        manager->fetchUserData();
        ASSERT_TRUE(callsEnded());
        EXPECT_EQ(manager->userName(), "");
        // The profile is never requested, so the manager stops at the malformed reply.
        EXPECT_FALSE(contains(mockLog(), "flickr.people.getInfo"));
    }
}

TEST_F(FlickrManagerTest, LongUserNamesAreKeptAtTheirFirst256Characters)
{
    // e256 collects 256 "é" and e300 the other 44; joining them gives 300 characters in 600 bytes.
    std::string e300, e256;
    for (int i = 0; i < 300; ++i)
        (i < 256 ? e256 : e300) += "\u00e9";
    e300 = e256 + e300;
    struct Case {
        const char* name;
        std::string userName;
        std::string expected;
    };
    const Case cases[] = {
        { "short", "jane tester", "jane tester" },
        { "300 two-byte characters", e300, e256 },
        { "10 000 letters", std::string(10000, 'j'), std::string(256, 'j') },
    };
    startService();
    makeManager();
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mockReply("rest:flickr.auth.oauth.checkToken",
                  rspOK("<oauth><perms>write</perms><user nsid=\"12345678@N00\" username=\"" + c.userName + "\"/></oauth>"));
        manager->fetchUserData();
        ASSERT_TRUE(callsEnded());
        EXPECT_EQ(manager->userName(), c.expected);
        // The keychain holds the shortened name as well.
        EXPECT_EQ(keychain->stringForKey(FlickrManager::userNameKey), c.expected);
    }
}

// ---- Upload ----

TEST_F(FlickrManagerTest, EachVisibilitySendsItsArgumentsWithTheTitleTagAndCaption)
{
    struct Case {
        int32_t visibility;
        const char* isPublic;
        const char* isFamily;
        const char* isFriend;
    };
    // 0 is public alone; 1 family and friends; 2 friends; 3 family; 4 private; and 7, outside the
    // range, is sent like 4.
    const Case cases[] = {
        { 0, "1", nullptr, nullptr }, { 1, "0", "1", "1" }, { 2, "0", "0", "1" },
        { 3, "0", "1", "0" },         { 4, "0", "0", "0" }, { 7, "0", "0", "0" },
    };
    startService();
    makeManager();
    signIn();
    auto privacy = FlickrPrivacySetting::init();
    for (const auto& c : cases) {
        privacy->setImageVisibility(c.visibility);
        // Set before each upload so that its clearing shows the upload counted as a save.
        picture->unsaved = true;
        manager->uploadImageTitled_privacy("Boats", privacy);
        EXPECT_EQ(hudText(), "Uploading");
        ASSERT_TRUE(callsEnded());
        EXPECT_TRUE(overlayShows("Image Uploaded"));
        EXPECT_FALSE(picture->unsaved);
        loop.advance(2);
    }
    // The mock keeps one record per upload, in upload order, so it lines up with the cases by
    // index.
    const auto records = uploadedRecords(folder / "uploads");
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].visibility);
        const auto& fields = records[i]["fields"];
        EXPECT_EQ(records[i]["filename"], "Tavric.jpg");
        EXPECT_EQ(fields["title"], "Boats");
        EXPECT_EQ(fields["tags"], "#tavricapp");
        EXPECT_EQ(fields["description"], FlickrManager::defaultImageCaption());
        EXPECT_EQ(records[i]["meta"]["title"], "Boats");
        // Yields "absent" when the mock did not receive the field; get<std::string> expects the
        // field to be a string.
        const auto field = [&](const char* name) { return fields.contains(name) ? fields[name].get<std::string>() : "absent"; };
        EXPECT_EQ(field("is_public"), cases[i].isPublic);
        EXPECT_EQ(field("is_family"), cases[i].isFamily ? cases[i].isFamily : "absent");
        EXPECT_EQ(field("is_friend"), cases[i].isFriend ? cases[i].isFriend : "absent");
    }
}

TEST_F(FlickrManagerTest, TitlesArriveAsTyped)
{
    // Empty, a question, 10000 letters, characters that are special in a query, and two non-ASCII
    // UTF-8 titles.
    const std::string titles[] = { "", "Give this image a title?", std::string(10000, 'a'), "~&=%",
                                   "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xf0\x9f\x9a\xa4 boats" };
    startService();
    makeManager();
    signIn();
    for (const auto& title : titles) {
        manager->uploadImageTitled_privacy(title, FlickrPrivacySetting::init());
        ASSERT_TRUE(callsEnded());
        loop.advance(2);
    }
    const auto records = uploadedRecords(folder / "uploads");
    ASSERT_EQ(records.size(), std::size(titles));
    for (size_t i = 0; i < records.size(); ++i) {
        // The upload field and the title sent afterwards as metadata both match the input byte for
        // byte.
        EXPECT_EQ(records[i]["fields"]["title"], titles[i]);
        EXPECT_EQ(records[i]["meta"]["title"], titles[i]);
    }
}

TEST_F(FlickrManagerTest, AnUploadReplyWithoutAPhotoIdOrAFailedCaptionStillSucceeds)
{
    struct Case {
        const char* name;
        const char* key;
        std::string reply;
        bool metadataCall;
    };
    // An upload reply with no photo id, or one that is not a number, skips the metadata call; a
    // failing metadata call still ends as a success.
    const Case cases[] = {
        { "no photoid", "upload", rspOK("<photo/>"), false },
        { "a photoid that is no number", "upload", rspOK("<photoid>../1</photoid>"), false },
        { "setMeta fails", "rest:flickr.photos.setMeta", rspFail(1, "Photo not found"), true },
    };
    startService();
    makeManager();
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mockReply(c.key, c.reply);
        // setMeta calls are counted before and after each upload, so the count stays correct
        // across cases.
        const auto before = mockLog();
        const size_t metaCalls = std::count(before.begin(), before.end(), "flickr.photos.setMeta");
        picture->unsaved = true;
        manager->uploadImageTitled_privacy("t", FlickrPrivacySetting::init());
        ASSERT_TRUE(callsEnded());
        EXPECT_TRUE(overlayShows("Image Uploaded"));
        EXPECT_FALSE(picture->unsaved);
        const auto log = mockLog();
        EXPECT_EQ(size_t(std::count(log.begin(), log.end(), "flickr.photos.setMeta")) - metaCalls, c.metadataCall ? 1u : 0u);
        mockReply(c.key, "");
        loop.advance(2);
    }
}

TEST_F(FlickrManagerTest, AFailedUploadShowsTheUploadErrorAndAnInvalidTokenSignsOut)
{
    startService();
    makeManager();
    signIn();
    // A general failure shows the upload alert, leaves the picture unsaved and keeps the user
    // signed in.
    mockReply("upload", rspFail(5, "Filetype was not recognised"));
    manager->uploadImageTitled_privacy("t", FlickrPrivacySetting::init());
    ASSERT_TRUE(callsEnded());
    EXPECT_NE(shownAlertMessage().find("We couldn't upload your image to Flickr"), std::string::npos);
    EXPECT_TRUE(picture->unsaved);
    EXPECT_EQ(logouts, 0);
    modal->dismissAllPresented();
    loop.advance(1);

    // The invalid-token code during upload signs the user out.
    mockReply("upload", rspFail(98, "Invalid auth token"));
    manager->uploadImageTitled_privacy("t", FlickrPrivacySetting::init());
    ASSERT_TRUE(callsEnded());
    EXPECT_EQ(logouts, 1);
}

TEST_F(FlickrManagerTest, TheUploadWatchdogCancelsAnUploadStillRunningAfterSixtySeconds)
{
    startService();
    makeManager();
    signIn();
    // Holding the upload reply keeps the request running until the watchdog fires.
    fetch(std::string(webRoot) + "mock/hold?key=upload");
    manager->uploadImageTitled_privacy("t", FlickrPrivacySetting::init());
    ASSERT_TRUE(runUntil([&] { return contains(mockLog(), "upload"); })) << "the photo's bytes reached the service";
    // One second short the upload still runs; the last second cancels it, shows the alert and
    // takes down the Uploading overlay.
    loop.advance(FlickrManager::uploadWatchdogSeconds - 1);
    EXPECT_EQ(manager->flickrRequests().size(), 1u);
    loop.advance(1);
    EXPECT_TRUE(manager->flickrRequests().empty());
    EXPECT_EQ(shownAlertMessage(), uploadWatchdogAlert);
    EXPECT_NE(hudText(), std::optional<std::string>("Uploading"));
    // Releasing the held reply afterwards leaves the picture unsaved, because the cancelled upload
    // doesn't count.
    fetch(std::string(webRoot) + "mock/release");
    EXPECT_TRUE(picture->unsaved);
}

TEST_F(FlickrManagerTest, AnUploadThatCannotStartOrMayNotTouchTheGPUShowsItAtOnceOrNotAtAll)
{
    startService();
    makeManager();
    signIn();
    OpenGLUtils::setOpenGLCallsProhibited(true);
    manager->uploadImageTitled_privacy("t", FlickrPrivacySetting::init());
    // Restored immediately so the rest of the test, and the tests after it, may use the GPU.
    OpenGLUtils::setOpenGLCallsProhibited(false);
    EXPECT_EQ(picture->composites, 0);
    EXPECT_TRUE(manager->flickrRequests().empty());
    // With the GPU off limits the upload is dropped without compositing, without a request and
    // without any alert.
    EXPECT_EQ(shownAlertMessage(), "");

    // Without a picture there is nothing to upload: no request and no overlay, only the upload
    // alert.
    picture->hasPicture = false;
    manager->uploadImageTitled_privacy("t", FlickrPrivacySetting::init());
    EXPECT_TRUE(manager->flickrRequests().empty());
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    EXPECT_NE(shownAlertMessage().find("We couldn't upload your image"), std::string::npos);
}

TEST_F(FlickrManagerTest, LoggingOutDuringAnUploadTakesItsOverlayDown)
{
    startService();
    makeManager();
    signIn();
    fetch(std::string(webRoot) + "mock/hold?key=upload");
    manager->uploadImageTitled_privacy("t", FlickrPrivacySetting::init());
    EXPECT_EQ(hudText(), "Uploading");
    // A logout during a held upload removes the request; within one virtual second the overlay is
    // down.
    manager->logout();
    EXPECT_TRUE(manager->flickrRequests().empty());
    loop.advance(1);
    EXPECT_FALSE(hud->isHUDBeingDisplayed());
    fetch(std::string(webRoot) + "mock/release");
}

// ---- Settings, caption and keychain ----

TEST_F(FlickrManagerTest, TheServiceIsConfiguredOnlyWithItsKeySecretAndFourRoots)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_TRUE(FlickrManager::isServiceConfigured(defaults));
    for (const char* key : { FlickrManager::APIKeyDefaultsKey, FlickrManager::sharedSecretDefaultsKey,
                             BrellixFlickrAPIContext::RESTRootDefaultsKey, BrellixFlickrAPIContext::uploadRootDefaultsKey,
                             BrellixFlickrAPIContext::webRootDefaultsKey, BrellixFlickrAPIContext::staticPhotosRootDefaultsKey }) {
        // Each key is blanked alone and restored, so every iteration shows that single key is
        // required.
        const Value kept = defaults.objectForKey(key);
        defaults.setObject_forKey(Value(""), key);
        EXPECT_FALSE(FlickrManager::isServiceConfigured(defaults)) << key;
        defaults.setObject_forKey(kept, key);
    }
}

TEST_F(FlickrManagerTest, TheCaptionLinksTheStorePageOrKeepsOnlyItsWords)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    // The device name the caption is expected to contain, expanded the same way the app does it.
    const std::string device = NSStringAdditions::stringByExpandingPlaceholders("{DEVICE}");
    EXPECT_EQ(FlickrManager::defaultImageCaption(), "Created using Tavric on my " + device + ".");
    // With a store page set, the app's name becomes a link to it and the rest of the sentence
    // stays the same.
    defaults.setObject_forKey(Value("https://store.example/tavric"), FlickrManager::storePageDefaultsKey);
    EXPECT_EQ(FlickrManager::defaultImageCaption(),
              "Created using <a href=\"https://store.example/tavric\">Tavric</a> on my " + device + ".");
}

TEST_F(FlickrManagerTest, StoredValuesMoveIntoTheKeychainOnlyWhenItTakesThem)
{
    auto& defaults = NSUserDefaults::standardUserDefaults();
    struct Case {
        const char* name;
        bool keychainRefuses;
        bool movedOut;
    };
    // A working keychain moves the stored values out of the user defaults; one refusing writes
    // leaves them in place.
    const Case cases[] = { { "a working keychain", false, true }, { "a locked keychain", true, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh in-memory keychain installed as the shared one, so no case sees
        // another's entries.
        keychain = std::make_shared<platform::InMemoryKeychain>();
        platform::Keychain::setShared(keychain);
        keychain->setRefusesWrites(c.keychainRefuses);
        defaults.setObject_forKey(Value("tok"), FlickrManager::authTokenKey);
        defaults.setObject_forKey(Value("sec"), FlickrManager::authTokenSecretKey);
        defaults.setObject_forKey(Value("jane"), FlickrManager::userNameKey);
        // The legacy values are written to the user defaults before the manager is built, since
        // the move happens when it starts.
        makeManager();
        // Either way the stored login still counts.
        EXPECT_TRUE(manager->isAuthorizedForActivity(0));
        EXPECT_EQ(manager->userName(), "jane");
        EXPECT_EQ(defaults.objectForKey(FlickrManager::authTokenKey).isNull(), c.movedOut);
        EXPECT_EQ(keychain->stringForKey(FlickrManager::authTokenKey).has_value(), c.movedOut);
        // Removal acts on both stores.
        manager->logout();
        EXPECT_TRUE(defaults.objectForKey(FlickrManager::authTokenKey).isNull());
        EXPECT_TRUE(defaults.objectForKey(FlickrManager::userNameKey).isNull());
        EXPECT_FALSE(KeychainStorage::keyExists(FlickrManager::authTokenKey));
    }

    // A number where a name belongs is no name, and goes.
    keychain->setRefusesWrites(false);
    keychain->setStringForKey("tok", FlickrManager::authTokenKey);
    keychain->setStringForKey("sec", FlickrManager::authTokenSecretKey);
    // An integer stored under the user-name key is treated as no name, and the key is removed.
    defaults.setObject_forKey(Value(int64_t(42)), FlickrManager::userNameKey);
    makeManager();
    EXPECT_EQ(manager->userName(), "");
    EXPECT_FALSE(KeychainStorage::keyExists(FlickrManager::userNameKey));
}

TEST_F(FlickrManagerTest, ARequestTokenLeftInTheUserDefaultsNoLongerKeepsTheUserSignedOut)
{
    startService();
    // With the keychain refusing writes at launch, the old request token stays in the user
    // defaults.
    keychain->setRefusesWrites(true);
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value("old"), FlickrManager::requestTokenKey);
    makeManager();
    keychain->setRefusesWrites(false);
    // keyExists still reports the leftover token once writes are allowed again.
    EXPECT_TRUE(KeychainStorage::keyExists(FlickrManager::requestTokenKey));
    // Signing in succeeds despite the leftover, and clears it from the user defaults.
    signIn();
    EXPECT_TRUE(manager->isAuthorizedForActivity(0));
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(FlickrManager::requestTokenKey).isNull());
}

TEST_F(FlickrManagerTest, NoNameOrIconArrivesAfterALogout)
{
    startService();
    makeManager();
    signIn();
    // The user data on its way when the user logs out.
    manager->fetchUserData();
    manager->logout();
    loop.runUntilIdle();
    EXPECT_EQ(manager->userName(), "");

    // The icon download waiting on its queue when the user logs out.
    signIn();
    // Suspending the image queue keeps the icon download queued until after the logout.
    manager->imageQueue()->setSuspended(true);
    manager->fetchUserData();
    ASSERT_TRUE(runUntil([&] { return manager->imageQueue()->operationCount() > 0; }));
    const auto defaultIcon = manager->userThumbnail();
    manager->logout();
    manager->imageQueue()->setSuspended(false);
    manager->imageQueue()->waitUntilAllOperationsAreFinished();
    loop.runUntilIdle();
    EXPECT_EQ(manager->userThumbnail(), defaultIcon);
    EXPECT_FALSE(std::filesystem::exists(FlickrManager::buddyIconPath()));
    // The mock never saw the icon address, so the queued download fetched nothing after the
    // logout.
    EXPECT_FALSE(contains(mockLog(), "/4242/buddyicons/12345678@N00.jpg"));
}
