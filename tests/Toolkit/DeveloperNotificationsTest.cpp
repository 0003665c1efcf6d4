// Developer notices: the applicability rule, the fetch and the pending notice, showing an alert or
// a page in the help screen once, and the web view that shows the page.

#include "ServerServicesFixture.h"

#include "AlertManager.h"
#include "HelpViewController.h"
#include "Image.h"
#include "ImageEncoder.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "SystemLog.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UINavigationItem.h"
#include "UIViewController.h"
#include "UIWebView.h"
#include "UIWebViewDelegate.h"
#include "WebNotificationManager.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace tavric::test;

namespace {

Value entry(std::initializer_list<std::pair<const std::string, Value>> items)
{
    return Value::dictionary(items);
}

// Builds the context the table is judged against: identifier "7" already shown, build "3.10", OS
// "13.3", model "iPad7,3", language prefix "de", the clock at 700000000 and 5 launches. It sets no
// newsletter signups and no first launch date, so the rows that use those keys meet their unset
// defaults.
NotificationContext sampleContext()
{
    NotificationContext context;
    context.displayedIdentifiers = { "7" };
    context.buildVersion = "3.10";
    context.systemVersion = "13.3";
    context.hardwareIdentifier = "iPad7,3";
    context.languagePrefix = "de";
    context.now = 700'000'000;
    context.launches = 5;
    return context;
}

TEST(NotificationApplicabilityTest, Table)
{
    const NotificationContext context = sampleContext();
    // Dates one unit on either side of now, so a min or max date row lands just inside or just
    // outside its bound.
    const Date before { context.now - 1 }, after { context.now + 1 };
    // Each row carries a name so that a failing EXPECT_EQ in the loop below reports which row it
    // was.
    struct Case {
        const char* name;
        Value entry;
        bool applicable;
    } cases[] = {
        { "uid only", entry({ { "uid", 1 } }), true },
        { "no uid", entry({ { "type", "alert" } }), false },
        { "uid of another type", entry({ { "uid", Value::array({ 1 }) } }), false },
        { "shown, as text", entry({ { "uid", "7" } }), false },
        { "shown, as number", entry({ { "uid", 7 } }), false },
        { "not a dictionary", Value::array({ 1 }), false },
        { "minVersion 3.2 numeric", entry({ { "uid", 1 }, { "minVersion", "3.2" } }), true },
        { "maxVersion inclusive", entry({ { "uid", 1 }, { "maxVersion", "3.10" } }), true },
        { "maxVersion below", entry({ { "uid", 1 }, { "maxVersion", "3.9" } }), false },
        { "version bound of another type", entry({ { "uid", 1 }, { "minVersion", 3.2 } }), false },
        { "minOSVersion above", entry({ { "uid", 1 }, { "minOSVersion", "13.3.1" } }), false },
        { "OS range", entry({ { "uid", 1 }, { "minOSVersion", "13" }, { "maxOSVersion", "13.3" } }), true },
        { "dates around now", entry({ { "uid", 1 }, { "minDate", Value(before) }, { "maxDate", Value(after) } }), true },
        { "maxDate passed", entry({ { "uid", 1 }, { "maxDate", Value(before) } }), false },
        { "date as text", entry({ { "uid", 1 }, { "minDate", "2020-01-01" } }), false },
        { "device listed", entry({ { "uid", 1 }, { "exclusiveDeviceModels", Value::array({ "iPad6,1", "iPad7,3" }) } }), true },
        { "device not listed", entry({ { "uid", 1 }, { "exclusiveDeviceModels", Value::array({ "iPad6,1" }) } }), false },
        { "devices as text", entry({ { "uid", 1 }, { "exclusiveDeviceModels", "iPad7,3" } }), false },
        { "language de", entry({ { "uid", 1 }, { "exclusiveCountryCodes", Value::array({ "de" }) } }), true },
        { "region AT", entry({ { "uid", 1 }, { "exclusiveCountryCodes", Value::array({ "AT" }) } }), false },
        { "first launch unknown", entry({ { "uid", 1 }, { "minFirstLaunchDate", Value(after) } }), true },
        { "launches in range", entry({ { "uid", 1 }, { "minLaunches", 5 }, { "maxLaunches", 5 } }), true },
        { "too few launches", entry({ { "uid", 1 }, { "minLaunches", 6 } }), false },
        { "too many launches", entry({ { "uid", 1 }, { "maxLaunches", 4 } }), false },
        { "negative bound", entry({ { "uid", 1 }, { "minLaunches", -1 } }), false },
        { "bound past 2^31-1", entry({ { "uid", 1 }, { "maxLaunches", int64_t(1) << 31 } }), false },
        { "bound of another type", entry({ { "uid", 1 }, { "maxLaunches", Value::array() } }), false },
        { "newsletter flag false", entry({ { "uid", 1 }, { "neverSignedUpForNewsletter", false } }), true },
    };
    // The table pins several rules. The number 7 and the text "7" both count as already shown. A
    // bound of the wrong type refuses the entry instead of being skipped. Version bounds compare
    // numerically and inclusively, so "3.10" passes minVersion "3.2" and maxVersion "3.10" but not
    // "3.9". Country codes are matched against the language prefix "de", so "AT" fails. A launch
    // bound of -1 or 2^31 refuses the entry even though 5 would satisfy it.
    for (const auto& test : cases)
        EXPECT_EQ(WebNotificationManager::isNotificationApplicable_inContext(test.entry, context), test.applicable) << test.name;

    // A copy with one newsletter signup and a first launch date equal to now. The flag entry the
    // table accepted is now refused, even with the value false. With first launch known, a
    // minFirstLaunchDate after now fails, while a before/after window around it passes.
    NotificationContext signedUp = context;
    signedUp.newsletterSignups = 1;
    signedUp.firstLaunchDate = context.now;
    EXPECT_FALSE(WebNotificationManager::isNotificationApplicable_inContext(
        entry({ { "uid", 1 }, { "neverSignedUpForNewsletter", false } }), signedUp));
    EXPECT_FALSE(WebNotificationManager::isNotificationApplicable_inContext(
        entry({ { "uid", 1 }, { "minFirstLaunchDate", Value(after) } }), signedUp));
    EXPECT_TRUE(WebNotificationManager::isNotificationApplicable_inContext(
        entry({ { "uid", 1 }, { "minFirstLaunchDate", Value(before) }, { "maxFirstLaunchDate", Value(after) } }), signedUp));
}

// Versions compare component by component as numbers. "1.9" sorts below "1.10" since 9 < 10, and
// "1.010" equals "1.10" because leading zeros drop out. "2" beats "1.99" on the first component,
// and "1.2" sorts below "1.2.1". identifierOf gives the same text for the number 1 and the string
// "1", and an empty result for a boolean.
TEST(NotificationApplicabilityTest, VersionsCompareNumerically)
{
    EXPECT_LT(WebNotificationManager::compareVersions("1.9", "1.10"), 0);
    EXPECT_EQ(WebNotificationManager::compareVersions("1.010", "1.10"), 0);
    EXPECT_GT(WebNotificationManager::compareVersions("2", "1.99"), 0);
    EXPECT_LT(WebNotificationManager::compareVersions("1.2", "1.2.1"), 0);
    EXPECT_EQ(WebNotificationManager::identifierOf(Value(1)), "1");
    EXPECT_EQ(WebNotificationManager::identifierOf(Value("1")), "1");
    EXPECT_FALSE(WebNotificationManager::identifierOf(Value(true)));
}

// Records what the web view asks and is told.
class RecordingWebDelegate : public UIWebViewDelegate {
public:
    // Sets the answer to every navigation question; tests flip it to refuse or allow the next
    // load.
    bool allow = true;
    // Holds every URL the view asked about, in order; the tap loop reads its last element.
    std::vector<std::string> asked;
    int finished = 0;
    int failed = 0;
    // Records the URL before answering, so refused navigations are counted too.
    bool webView_shouldStartLoadWithRequest_navigationType(UIWebView&, const std::string& url, UIWebViewNavigationType) override
    {
        asked.push_back(url);
        return allow;
    }
    void webViewDidFinishLoad(UIWebView&) override { ++finished; }
    void webView_didFailLoadWithError(UIWebView&, const Error&) override { ++failed; }
};

// Each test gets a window showing a base controller and a modal manager that the shared alert
// manager also uses. It also gets a notification manager that fetches the plist from the local
// test server through the fixture's HTTP client.
class DeveloperNotificationsTest : public ServerServicesTest {
protected:
    void SetUp() override
    {
        ServerServicesTest::SetUp();
        // The "de-AT" preference is why the first test expects the title_de text "Zweite" rather
        // than "Second".
        NSLocale::setPreferredLanguagesForTesting({ "de-AT" });
        // Cleared here so the navigation test can assert that nothing was opened outside the view.
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        base = UIViewController::init();
        window = keyWindowShowing(base);
        modal = ModalManager::initWithBaseController(base);
        AlertManager::sharedAlertManager().setModalManager(modal);
        manager = WebNotificationManager::initWithModalManager(modal);
        manager->setHTTPClient(&client);
        manager->setNotificationsURL(server.url("/notifications/tavric_ipad.plist"));
        // A 120×60 RGBA buffer of opaque red (220, 30, 30), served as a PNG for the page's img
        // tag; the webpage test later counts these red pixels in the rendered view.
        auto pixels = std::vector<uint8_t>(120 * 60 * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 220;
            pixels[i + 1] = 30;
            pixels[i + 2] = 30;
            pixels[i + 3] = 255;
        }
        auto png = ImageEncoder::PNGRepresentation(pixels.data(), 120, 60, 120 * 4, EncoderPixelLayout::RGBAPremultipliedLast, 6);
        serve("/img/red.png", textReply(std::string(png->begin(), png->end()), "image/png"));
        // The page's script would replace the whole body with "script ran", removing the heading
        // and the image. The later height and red-pixel checks therefore expect the body as
        // written.
        serve("/page.html", textReply(R"(<html><head><title>News</title></head><body>
            <h1>What is new in Tavric</h1>
            <p>Brushes now follow the pencil's pressure, and saved sessions open faster than before.</p>
            <p><img src="/img/red.png" width="120" height="60"></p>
            <p><a href="https://example.invalid/more">Read more on the web</a></p>
            <script>document.body.innerHTML = "script ran";</script>
            </body></html>)",
                                      "text/html; charset=utf-8"));
    }
    // Releases the manager first. Anything still presented is then dismissed and the loop advanced
    // and drained, before the alert manager lets go of the shared modal manager and the language
    // override is cleared.
    void TearDown() override
    {
        manager.reset();
        modal->dismissAllPresented();
        loop.advance(1);
        loop.runUntilIdle();
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        NSLocale::setPreferredLanguagesForTesting({});
        window.reset();
        ServerServicesTest::TearDown();
    }

    // Wraps the entries under a "notifications" key and serves them as a 200 plist at the URL the
    // manager was given in SetUp.
    void serveList(std::initializer_list<Value> entries)
    {
        serve("/notifications/tavric_ipad.plist",
              plistReply(Value::dictionary({ { "notifications", Value(platform::ValueArray(entries)) } }), 200, "text/xml"));
    }
    // Starts one background check, waits for the manager's queue, then drains the main loop, so
    // any pending notification is set on return.
    void fetch()
    {
        manager->backgroundNotificationCheck();
        manager->waitForQueueForTesting();
        loop.runUntilIdle();
    }
    // The condition lambda returns answer. False stands for a moment when nothing may show, and
    // the pending notice must then survive.
    void present(bool answer = true)
    {
        manager->presentPendingNotificationOnCondition([answer] { return answer; });
        manager->waitForQueueForTesting();
        loop.runUntilIdle();
    }
    std::shared_ptr<UIAlertController> shownAlert() const
    {
        return std::dynamic_pointer_cast<UIAlertController>(modal->presentedViewController());
    }
    void dismissPresented()
    {
        modal->dismissAllPresented();
        loop.advance(1);
        loop.runUntilIdle();
    }
    // Snapshots are written beside the running test binary, located through the /proc/self/exe
    // link.
    std::string pngPath(const char* name) const
    {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    }

    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<ModalManager> modal;
    std::shared_ptr<WebNotificationManager> manager;
};

TEST_F(DeveloperNotificationsTest, TheLaterEntryShowsFirstAndEachShowsOnce)
{
    serveList({ entry({ { "uid", 1 }, { "type", "alert" }, { "title", "First" }, { "message", "one" } }),
                entry({ { "uid", "2" }, { "type", "alert" }, { "title", "Second" }, { "title_de", "Zweite" },
                        { "message", "Brushes are faster now." }, { "buttonTitle", "Fine" } }) });
    // Both entries apply, yet the pending one is "2", the later entry in the list.
    fetch();
    ASSERT_TRUE(manager->notification());
    EXPECT_EQ((*manager->notification())["uid"], Value("2"));

    // The user is painting: nothing shows, it stays pending.
    present(false);
    EXPECT_FALSE(shownAlert());
    EXPECT_TRUE(manager->notification());
    present(true);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Zweite");
    EXPECT_EQ(alert->message(), "Brushes are faster now.");
    loop.advance(1);
    window->layoutIfNeeded();
    EXPECT_TRUE(window->renderToPNG(pngPath("DeveloperNoticeAlert.png"), 1));
    // Presenting clears the pending notice and stores its identifier, as the text "2", under
    // displayedNotificationIDsKey.
    EXPECT_FALSE(manager->notification());
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey(WebNotificationManager::displayedNotificationIDsKey),
              Value::array({ "2" }));
    dismissPresented();

    // The earlier one still applies and comes with the next download.
    fetch();
    ASSERT_TRUE(manager->notification());
    EXPECT_EQ((*manager->notification())["uid"], Value(1));
    present();
    ASSERT_TRUE(shownAlert());
    EXPECT_EQ(shownAlert()->title(), "First");
    dismissPresented();
    // With 1 and 2 both shown, a third fetch of the same list leaves nothing pending.
    fetch();
    EXPECT_FALSE(manager->notification());

    // A relaunch remembers both, 1 as the same identifier as "1".
    auto relaunched = WebNotificationManager::initWithModalManager(modal);
    EXPECT_EQ(relaunched->displayedNotifications(), (std::set<std::string> { "1", "2" }));
    // Entry 1 was stored as "1", so an entry with uid "1" is refused as already shown.
    EXPECT_FALSE(relaunched->isNotificationApplicable(entry({ { "uid", "1" } })));
}

TEST_F(DeveloperNotificationsTest, ProhibitionAndFailuresChangeNothing)
{
    serveList({ entry({ { "uid", 3 }, { "type", "alert" }, { "title", "Hi" } }) });
    manager->setProhibitNotificationDisplay(true);
    // While display is prohibited, the background check makes no request for the plist.
    fetch();
    EXPECT_EQ(requestsFor("/notifications/tavric_ipad.plist"), 0);
    manager->setProhibitNotificationDisplay(false);
    fetch();
    // Prohibition set after a successful fetch also blocks presenting the notice it left pending.
    manager->setProhibitNotificationDisplay(true);
    present();
    EXPECT_FALSE(shownAlert());
    manager->setProhibitNotificationDisplay(false);

    SystemLogCapture log;
    // A 500 reply is logged as an error and does not clear the notice already pending.
    serve("/notifications/tavric_ipad.plist", plistReply(Value::dictionary(), 500));
    fetch();
    EXPECT_TRUE(log.contains("ERROR getting plist: "));
    EXPECT_TRUE(manager->notification()); // the earlier pending one stays
    present();
    EXPECT_TRUE(shownAlert());
}

TEST_F(DeveloperNotificationsTest, UnsafeOrUnknownEntriesShowNothingButAreRecorded)
{
    // Each entry is set directly as pending: webpages whose URL is refused or missing, and a type
    // that is neither alert nor webpage. None may present anything, yet each is recorded as
    // displayed, so later fetches treat it as shown.
    for (const Value& shown : { entry({ { "uid", 10 }, { "type", "webpage" }, { "url", "http://127.0.0.1/page.html" } }),
                                entry({ { "uid", 11 }, { "type", "webpage" }, { "url", "javascript:alert(1)" } }),
                                entry({ { "uid", 12 }, { "type", "webpage" }, { "url", "file:///etc/passwd" } }),
                                entry({ { "uid", 13 }, { "type", "webpage" } }),
                                entry({ { "uid", 14 }, { "type", "banner" } }) }) {
        manager->setNotification(shown);
        present();
        EXPECT_FALSE(modal->presentedViewController()) << shown.description();
        EXPECT_FALSE(manager->notification());
    }
    EXPECT_EQ(manager->displayedNotifications(), (std::set<std::string> { "10", "11", "12", "13", "14" }));
}

TEST_F(DeveloperNotificationsTest, StoredIdentifiersOfOtherTypesAreIgnored)
{
    // The stored list mixes a number, a string, a nested array and a date. Only the number and the
    // string yield identifiers, as "1" and "2".
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value::array({ 1, "2", Value::array({ 3 }), Value(Date { 0 }) }),
                                                            WebNotificationManager::displayedNotificationIDsKey);
    EXPECT_EQ(WebNotificationManager::initWithModalManager(modal)->displayedNotifications(), (std::set<std::string> { "1", "2" }));
    // A stored value that is not an array yields no identifiers at all.
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value("1"), WebNotificationManager::displayedNotificationIDsKey);
    EXPECT_TRUE(WebNotificationManager::initWithModalManager(modal)->displayedNotifications().empty());
}

TEST_F(DeveloperNotificationsTest, AWebpageNoticeShowsTheServedPageInTheHelpScreen)
{
    serveList({ entry({ { "uid", 20 }, { "type", "webpage" }, { "title", "News from the studio" },
                        { "url", server.url("/page.html") } }) });
    fetch();
    present();
    // The notice appears as a HelpViewController in page-sheet style, titled with the entry's
    // title rather than the page's own title.
    auto help = std::dynamic_pointer_cast<HelpViewController>(modal->presentedViewController());
    ASSERT_TRUE(help);
    EXPECT_EQ(help->pageTitle(), "News from the studio");
    EXPECT_EQ(help->navigationItem()->title(), "News from the studio");
    EXPECT_EQ(help->modalPresentationStyle(), UIModalPresentationStyle::PageSheet);
    auto web = help->webView();
    ASSERT_TRUE(web);
    // Title, image and height are read only after loading has ended.
    ASSERT_TRUE(runUntil([&web] { return !web->isLoading(); }));
    EXPECT_EQ(web->pageTitle(), "News");
    EXPECT_EQ(web->pendingImageCount(), 0u);
    EXPECT_GT(web->contentHeight(), 150);
    loop.advance(1);
    window->layoutIfNeeded();
    EXPECT_TRUE(window->renderToPNG(pngPath("DeveloperNoticeWebpage.png"), 1));

    // The picture is drawn: some of the page's pixels are its red.
    auto image = web->renderToImage(1);
    ASSERT_TRUE(image);
    size_t red = 0;
    const auto& pixels = image->pixels();
    // Counts pixels near the served red. The bound is 120*60*9/10 = 6480 of the picture's 7200
    // pixels, so at least nine tenths of its area must be drawn.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        red += pixels[i] > 200 && pixels[i + 1] < 60 && pixels[i + 2] < 60;
    EXPECT_GE(red, 120u * 60u * 9 / 10);

    // Done dismisses and runs the post-dismiss action.
    bool afterDismiss = false;
    help->setPostDismissBlock([&afterDismiss] { afterDismiss = true; });
    {
        // The right bar item is the Done button; calling its action stands in for a tap.
        auto done = help->navigationItem()->rightBarButtonItem();
        done->action()(*done);
    }
    loop.advance(1);
    loop.runUntilIdle();
    EXPECT_TRUE(afterDismiss);
    EXPECT_FALSE(modal->presentedViewController());
}

TEST_F(DeveloperNotificationsTest, TheWebViewAsksBeforeEveryNavigation)
{
    RecordingWebDelegate delegate;
    auto web = UIWebView::initWithFrame(CGRectMake(0, 0, 600, 400));
    web->setDelegate(&delegate);
    web->setHTTPClient(&client);
    // Each of these five URLs is refused without starting a load: the delegate is still asked once
    // for each and told of one failure for each.
    for (const char* refused : { "http://127.0.0.1/page.html", "file:///etc/passwd", "data:text/html,<h1>x</h1>",
                                 "javascript:alert(1)", "about:blank" }) {
        web->loadRequest(refused);
        EXPECT_FALSE(web->isLoading()) << refused;
    }
    EXPECT_EQ(delegate.failed, 5);
    EXPECT_EQ(delegate.asked.size(), 5u);

    // A delegate refusal stops the load before any request reaches the server.
    delegate.allow = false;
    web->loadRequest(server.url("/page.html"));
    EXPECT_EQ(requestsFor("/page.html"), 0);
    delegate.allow = true;
    web->loadRequest(server.url("/page.html"));
    ASSERT_TRUE(runUntil([&web] { return !web->isLoading(); }));
    EXPECT_EQ(delegate.finished, 1);

    // The link is the page's last line; a tap along its height finds it. The delegate decides
    // what leaves the application: the view itself opens nothing outside.
    delegate.allow = false;
    web->layoutIfNeeded();
    // Steps down the page 4 points at a time at x = 40 until the last asked URL is the link. asked
    // already holds the earlier loads, so back() is defined on the first pass. With allow false
    // the tap is refused, so nothing loads.
    for (CGFloat y = 0; y < web->contentHeight() && delegate.asked.back() != "https://example.invalid/more"; y += 4)
        web->tapAtPoint(CGPointMake(40, y));
    EXPECT_EQ(delegate.asked.back(), "https://example.invalid/more");
    EXPECT_FALSE(web->isLoading());
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
    // A file path built from the resource directory that climbs out with ../.. is not loadable
    // either.
    EXPECT_FALSE(UIWebView::isLoadableURL("file://" + NSBundle::mainBundle().resourceDirectory() + "/../../etc/passwd"));
}

} // namespace
