// The help screen's newsletter sign-up against an https server on 127.0.0.1: the dialog, the
// settings it needs, the request it sends and what each kind of reply shows.
#include "ServerServicesFixture.h"

#include "AlertManager.h"
#include "CADisplayLink.h"
#include "HelpViewController.h"
#include "ModalManager.h"
#include "SystemLog.h"
#include "UIAlertAction.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIKeyCommand.h"
#include "UITextField.h"

#include <nlohmann/json.hpp>

#include <filesystem>

using namespace platform;
using namespace tavric::test;

namespace {

// Ten characters long. The settings test refuses an eleven-character id, so this length is the
// accepted one.
constexpr const char* listID = "a1b2c3d4e5";
// Thirty-two hex characters, a dash and a suffix. The settings cases break each of these parts in
// turn.
constexpr const char* apiKey = "0123456789abcdef0123456789ABCDEF-us21";
// base64 of "user:" + apiKey.
constexpr const char* expectedAuthorization =
    "Basic dXNlcjowMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OUFCQ0RFRi11czIx";
// Members path under the /3.0/ base for listID. Replies are served and requests counted under it.
constexpr const char* membersPath = "/3.0/lists/a1b2c3d4e5/members/";
constexpr const char* thanks =
    "You should receive an email very soon.\nPlease click the link in that email to confirm your subscription.";

// JSON reply with the given status, used for both success and error bodies.
LocalHTTPReply jsonReply(int status, std::string body)
{
    return textReply(std::move(body), "application/json", status);
}

class NewsletterSignupTest : public ServerServicesTest {
protected:
    void SetUp() override
    {
        ServerServicesTest::SetUp();
        base = UIViewController::init();
        window = keyWindowShowing(base);
        modal = ModalManager::initWithBaseController(base);
        AlertManager::sharedAlertManager().setModalManager(modal);
        help = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
        // The help screen uses the fixture's HTTP client, set before the screen is presented.
        help->setHTTPClient(&client);
        modal->presentViewController_animated_completion(help, false, nullptr);
        // A second of loop lets the presentation finish before tests present alerts over the
        // screen.
        loop.advance(1);
        // Defaults point at the fixture's https server. Tests that need the request body or other
        // settings call configure again.
        configure(server.url("/3.0/"), listID, apiKey);
    }
    void TearDown() override
    {
        modal->dismissAllPresented();
        loop.advance(1);
        // Running until idle lets pending request callbacks finish while AlertManager still has a
        // ModalManager and the help screen still exists.
        loop.runUntilIdle();
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        help.reset();
        window.reset();
        ServerServicesTest::TearDown();
    }

    // The help screen reads its base URL, list id and API key from standard user defaults, so each
    // call replaces all three.
    static void configure(const std::string& baseURL, const std::string& list, const std::string& key)
    {
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObject_forKey(Value(baseURL), HelpViewController::newsletterBaseURLDefaultsKey);
        defaults.setObject_forKey(Value(list), HelpViewController::newsletterListIDDefaultsKey);
        defaults.setObject_forKey(Value(key), HelpViewController::newsletterAPIKeyDefaultsKey);
    }

    // The alert the help screen (or, once it is gone, the top of the screen stack) shows.
    std::shared_ptr<UIAlertController> alertOn(const std::shared_ptr<UIViewController>& presenter) const
    {
        // Null when nothing is presented or the presented controller is not an alert.
        return std::dynamic_pointer_cast<UIAlertController>(presenter->presentedViewController());
    }
    // Signs the address up and waits for the result's alert on the help screen.
    std::shared_ptr<UIAlertController> signUp(const std::string& address)
    {
        help->mailingListSignupEmail(address);
        std::shared_ptr<UIAlertController> alert;
        // runUntil waits for the asynchronous reply. EXPECT_TRUE leaves the caller's ASSERT to
        // stop on a missing alert, and the extra second lets the alert's presentation end.
        EXPECT_TRUE(runUntil([&] { return (alert = alertOn(help)) != nullptr; }));
        loop.advance(1);
        return alert;
    }
    static std::string pngPath(const char* name)
    {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    }
    LocalHTTPRequest lastRequest()
    {
        // The server handler writes received on its own thread, so reads take the same mutex and
        // return a copy.
        std::lock_guard lock(mutex);
        return received;
    }

    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<ModalManager> modal;
    std::shared_ptr<HelpViewController> help;
    LocalHTTPRequest received;
    // Second https server, using the test certificate authority's certificate, that stores the
    // last request and always answers 200 pending. Tests point the settings at it when they
    // inspect the request.
    LocalHTTPServer recordingServer {
        [this](const LocalHTTPRequest& request) {
            std::lock_guard lock(mutex);
            received = request;
            return jsonReply(200, R"({"id":"1","status":"pending"})");
        },
        TestCertificateAuthority::shared().serverCertificate(), TestCertificateAuthority::shared().serverKey()
    };
};

TEST_F(NewsletterSignupTest, TheRequestPostsTheAddressWithTheKeyAsBasicAuthentication)
{
    configure(recordingServer.url("/3.0/"), listID, apiKey);
    // The hardware identifier set here is what the body's DEVICE field must carry.
    UIDevice::currentDevice().setHardwareIdentifierForTesting("iPad13,4");
    // A quoted local part with a quote in it arrives as typed.
    const std::string address = R"("jo\"e"@example.com)";
    SystemLogCapture log;
    auto alert = signUp(address);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Thank you!");
    EXPECT_EQ(alert->message(), thanks);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "OK");

    const LocalHTTPRequest request = lastRequest();
    // The method is the request head up to its first space.
    EXPECT_EQ(request.head.substr(0, request.head.find(' ')), "POST");
    EXPECT_EQ(request.path, membersPath);
    EXPECT_EQ(request.field("Accept"), "application/json");
    EXPECT_EQ(request.field("Content-Type"), "application/json");
    EXPECT_EQ(request.field("Authorization"), expectedAuthorization);
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // The body must match exactly: the address as typed, pending status, a fixed SOURCE and DEVICE
    // from the identifier set above.
    const nlohmann::json expected = {
        { "email_address", address },
        { "status", "pending" },
        { "merge_fields", { { "SOURCE", "Tavric for iPad" }, { "DEVICE", "iPad13,4" } } },
    };
    EXPECT_EQ(body, expected) << request.body;
    // Every captured log line is searched for the key's leading characters.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << "the key is never logged: " << line;
    UIDevice::currentDevice().resetForTesting();
}

TEST_F(NewsletterSignupTest, EachFailedReplyEndsInTheSignupFailedAlert)
{
    const std::string address = "sam@example.com";
    // A 400 whose detail is 10 << 20 bytes long, meant to exceed what the client accepts.
    LocalHTTPReply tenMegabytes = jsonReply(400, R"({"detail":")" + std::string(10 << 20, 'x') + R"("})");
    // A 200 whose connection is reset after 100 of its more than 4000 body bytes.
    LocalHTTPReply reset = jsonReply(200, R"({"id":"1","status":"pending","padding":")" + std::string(4000, 'p') + R"("})");
    reset.resetAfterBodyBytes = 100;
    // Redirects to the same https server and to plain http. Neither target may ever be requested.
    LocalHTTPReply toHTTPS = textReply("", "text/plain", 301);
    toHTTPS.headers["Location"] = server.url("/3.0/moved/");
    LocalHTTPReply toHTTP = textReply("", "text/plain", 301);
    toHTTP.headers["Location"] = "http://127.0.0.1:1/3.0/moved/";
    struct Case {
        const char* name;
        LocalHTTPReply reply;
        std::string message; // the message, or a part of it after "~"
    };
    // Only the first case, whose detail is a string, gets the already-subscribed text. Missing,
    // null, number and array details fall back to the status line.
    const std::vector<Case> cases = {
        { "already a member", jsonReply(400, R"({"title":"Member Exists","detail":"sam@example.com is already a list member."})"),
          "It appears you are actually subscribed already!" },
        { "detail absent", jsonReply(400, R"({"title":"Member Exists","status":400})"), "Request failed: status 400" },
        { "detail null", jsonReply(400, R"({"detail":null})"), "Request failed: status 400" },
        { "detail a number", jsonReply(400, R"({"detail":1})"), "Request failed: status 400" },
        { "detail an array saying already", jsonReply(400, R"({"detail":["already"]})"), "Request failed: status 400" },
        { "detail 10 MB long", tenMegabytes, "~larger than the client accepts" },
        { "401", jsonReply(401, R"({"title":"API Key Invalid"})"), "Request failed: status 401" },
        { "200 with HTML", textReply("<html><body>Welcome</body></html>", "text/html"), "~unacceptable content-type: text/html" },
        { "200 empty", jsonReply(200, ""), "~" },
        { "200 with an array", jsonReply(200, "[1,2]"), "The server's reply could not be read." },
        { "301 to https", toHTTPS, "Request failed: status 301" },
        { "301 to http", toHTTP, "Request failed: status 301" },
        { "reset mid-body", reset, "~network connection was lost" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // serve replaces the reply on the members path for this case. The count taken before
        // signUp lets each case check that exactly one request went out.
        serve(membersPath, c.reply);
        const int before = requestsFor(membersPath);
        auto alert = signUp(address);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Signup failed");
        // With ~ the rest is matched as a substring. For 200 empty the rest is empty and matches
        // any message, leaving the non-empty check to do the work.
        if (c.message.starts_with("~"))
            EXPECT_NE(alert->message().find(c.message.substr(1)), std::string::npos) << alert->message();
        else
            EXPECT_EQ(alert->message(), c.message);
        EXPECT_FALSE(alert->message().empty());
        EXPECT_EQ(requestsFor(membersPath), before + 1);
        EXPECT_EQ(requestsFor("/3.0/moved/"), 0) << "a redirect is never followed";
        // Dismissing the alert lets the next case's alert be presented on the help screen.
        alert->tapButtonForTesting("OK");
        loop.advance(1);
    }
}

TEST_F(NewsletterSignupTest, TheLoggedReplyIsShortAndLeavesTheAddressOut)
{
    const std::string address = "sam.o'neil@example.com";
    // The reply echoes the address twice and adds 5000 padding bytes, so the logged line must be
    // both redacted and shortened.
    serve(membersPath, jsonReply(400, R"({"detail":"sam.o'neil@example.com looks fake","echo":")" + address + R"(","pad":")"
                                          + std::string(5000, 'p') + R"("})"));
    SystemLogCapture log;
    auto alert = signUp(address);
    ASSERT_TRUE(alert);
    const auto lines = log.lines();
    auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("JSON error response: "); });
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->find(address), std::string::npos) << *line;
    EXPECT_NE(line->find(SystemLog::redactedText), std::string::npos);
    // The limit of 1100 characters is far below the reply's length of over 5000.
    EXPECT_LE(line->size(), 1100u);
}

TEST_F(NewsletterSignupTest, MissingOrMalformedSettingsSayNotAvailableAndSendNothing)
{
    const std::string good = server.url("/3.0/");
    const std::string hostAndPort = good.substr(std::string("https://").size());
    struct Case {
        const char* name;
        std::string base, list, key;
    };
    // Each case breaks one setting: the scheme, user info, a query, the path ending, the list id's
    // shape or length, the key's length, the missing part after the dash, or a slash in it.
    const std::vector<Case> cases = {
        { "all empty", "", "", "" },
        { "http base", "http://" + hostAndPort, listID, apiKey },
        { "base with user info", "https://me:pw@" + hostAndPort, listID, apiKey },
        { "base with a query", good + "?x=1/3.0/", listID, apiKey },
        { "base not ending in /3.0/", good + "lists/", listID, apiKey },
        { "list id ../x", good, "../x", apiKey },
        { "list id of eleven", good, "a1b2c3d4e5f", apiKey },
        { "key of 31 digits", good, listID, "123456789abcdef0123456789abcdef-us21" },
        { "key without data centre", good, listID, "0123456789abcdef0123456789abcdef-" },
        { "key with a slash", good, listID, "0123456789abcdef0123456789abcdef-us/21" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.base, c.list, c.key);
        // Opening the offer is counted in the user statistics even when the settings are refused.
        const uint64_t actions = UserActionStatistics::sharedUserActionStatistics().occurrencesOfUserAction("newsletterSignup");
        help->offerMailingListSignup();
        loop.advance(1);
        EXPECT_EQ(UserActionStatistics::sharedUserActionStatistics().occurrencesOfUserAction("newsletterSignup"), actions + 1);
        EXPECT_FALSE(help->signupDialog());
        auto alert = alertOn(help);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Not available");
        alert->tapButtonForTesting("OK");
        loop.advance(1);
        // Calling the sign-up directly with bad settings must not send anything either. Any alert
        // it shows is closed before the next case.
        help->mailingListSignupEmail("sam@example.com");
        loop.advance(1);
        if (auto again = alertOn(help)) {
            again->tapButtonForTesting("OK");
            loop.advance(1);
        }
    }
    // No case reached the server.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(NewsletterSignupTest, SignMeUpIsEnabledByAValidAddressAndSendsIt)
{
    configure(recordingServer.url("/3.0/"), listID, apiKey);
    help->offerMailingListSignup();
    loop.advance(1);
    auto dialog = help->signupDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(alertOn(help), dialog);
    EXPECT_EQ(dialog->title(), "Newsletter Signup");
    EXPECT_EQ(dialog->message(), "Your email address will only be used to send you our infrequent newsletter.");
    ASSERT_EQ(dialog->textFields().size(), 1u);
    auto field = dialog->textFields().front();
    EXPECT_EQ(field->placeholder(), "My email address");
    EXPECT_EQ(field->keyboardType(), UIKeyboardType::EmailAddress);
    // The field takes focus as soon as the dialog appears.
    EXPECT_TRUE(field->isFirstResponder());
    ASSERT_EQ(dialog->actions().size(), 2u);
    EXPECT_EQ(dialog->actions()[0]->title(), "Cancel");
    auto signUpAction = dialog->actions()[1];
    EXPECT_EQ(signUpAction->title(), "Sign me up");
    // Sign me up is the preferred action, so Return triggers it, but only while it is enabled.
    EXPECT_EQ(dialog->preferredAction(), signUpAction);
    EXPECT_FALSE(signUpAction->isEnabled());
    window->layoutIfNeeded();
    EXPECT_TRUE(window->renderToPNG(pngPath("NewsletterSignupEmpty.png"), 1));

    // The action follows each edit: sam@example keeps it disabled, adding .com enables it, and
    // four deletions take it back to disabled.
    field->insertText("sam@example");
    EXPECT_FALSE(signUpAction->isEnabled());
    field->insertText(".com");
    EXPECT_TRUE(signUpAction->isEnabled());
    window->layoutIfNeeded();
    EXPECT_TRUE(window->renderToPNG(pngPath("NewsletterSignupTyped.png"), 1));
    field->deleteBackward();
    field->deleteBackward();
    field->deleteBackward();
    field->deleteBackward();
    EXPECT_FALSE(signUpAction->isEnabled());
    field->insertText("\n");
    loop.advance(1);
    EXPECT_EQ(alertOn(help), dialog) << "Return does nothing while the preferred action is disabled";

    // Typing .com again with Return submits, and the dialog closes before the reply arrives.
    field->insertText(".com\n");
    loop.advance(1);
    EXPECT_FALSE(help->signupDialog());
    std::shared_ptr<UIAlertController> result;
    // Waits for an alert other than the dialog, which is the request's result.
    ASSERT_TRUE(runUntil([&] { return (result = alertOn(help)) && result != dialog; }));
    EXPECT_EQ(result->title(), "Thank you!");
    EXPECT_EQ(nlohmann::json::parse(lastRequest().body, nullptr, false)["email_address"], "sam@example.com");
}

TEST_F(NewsletterSignupTest, EscapeCancelsTheDialogWithoutARequest)
{
    help->offerMailingListSignup();
    loop.advance(1);
    auto dialog = help->signupDialog();
    ASSERT_TRUE(dialog);
    dialog->textFields().front()->insertText("sam@example.com");
    // sendKeyInput must report the Escape key as taken.
    EXPECT_TRUE(UIApplication::sharedApplication().sendKeyInput(UIKeyInputEscape, 0));
    loop.advance(1);
    // Both the dialog and any alert are gone, and the server saw nothing.
    EXPECT_FALSE(alertOn(help));
    EXPECT_FALSE(help->signupDialog());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(NewsletterSignupTest, AResultForAClosedScreenShowsOnTheScreenBeneath)
{
    // The reply is sent in 1 << 20 byte pieces, and the hook spins until release, so the response
    // stays unfinished while the screen closes. The flag is atomic because the server thread reads
    // it.
    LocalHTTPReply slow = jsonReply(200, R"({"id":"1"})");
    std::atomic<bool> release { false };
    slow.dripBytes = 1 << 20;
    slow.beforeDripPiece = [&release](size_t) {
        while (!release)
            std::this_thread::yield();
        return true;
    };
    serve(membersPath, slow);
    help->mailingListSignupEmail("sam@example.com");
    help->dismiss();
    loop.advance(1);
    // Once the help screen is dismissed and its last shared_ptr dropped, the expired weak pointer
    // shows the pending request holds no strong reference.
    std::weak_ptr<HelpViewController> gone = help;
    help.reset();
    EXPECT_TRUE(gone.expired()) << "the request does not hold the screen";
    release = true;
    std::shared_ptr<UIAlertController> alert;
    // The result alert then appears as the modal manager's presented controller, beneath where the
    // closed screen was.
    ASSERT_TRUE(runUntil([&] { return (alert = std::dynamic_pointer_cast<UIAlertController>(modal->presentedViewController())) != nullptr; }));
    EXPECT_EQ(alert->title(), "Thank you!");
    EXPECT_EQ(alert->message(), thanks);
}

TEST_F(NewsletterSignupTest, AStalledServerNeverHoldsUpTheMainLoop)
{
    LocalHTTPReply stalled = jsonReply(200, R"({"id":"1"})");
    // With stall set, the server accepts the request and never answers.
    stalled.stall = true;
    // A unique_ptr owns the server so the test can destroy it while the request is pending.
    auto stalling = std::make_unique<LocalHTTPServer>([&stalled](const LocalHTTPRequest&) { return stalled; },
                                                      TestCertificateAuthority::shared().serverCertificate(),
                                                      TestCertificateAuthority::shared().serverKey());
    configure(stalling->url("/3.0/"), listID, apiKey);
    int ticks = 0;
    // The display link counts frames run by the test loop.
    auto link = CADisplayLink::displayLinkWithBlock([&ticks](CADisplayLink&) { ++ticks; });
    link->addToRunLoop(loop);
    help->mailingListSignupEmail("sam@example.com");
    ASSERT_TRUE(runUntil([&] { return stalling->requestCount() == 1; }));
    loop.advance(1);
    // One second of loop gives 60 ticks, so frames keep running while the request waits.
    EXPECT_EQ(ticks, 60);
    EXPECT_FALSE(alertOn(help)) << "no answer yet";
    link->invalidate();
    // The server goes away: the sign-up fails and says so.
    stalling.reset();
    // Destroying the server ends the connection, which turns the pending request into the failure
    // alert.
    std::shared_ptr<UIAlertController> alert;
    ASSERT_TRUE(runUntil([&] { return (alert = alertOn(help)) != nullptr; }));
    EXPECT_EQ(alert->title(), "Signup failed");
}

} // namespace
