// The web view against an https server on 127.0.0.1 with the test authority: the page history,
// clicked links and what happens to them, and pages a hostile server might send.

#include "ServerServicesFixture.h"

#include "NSBundle.h"
#include "NetworkErrors.h"
#include "SystemLog.h"
#include "TouchSynthesizer.h"
#include "UIApplication.h"
#include "URLScheme.h"
#include "UIWebView.h"
#include "UIWebViewDelegate.h"
#include "UIViewController.h"
#include "UIWindow.h"
#include "WebDocumentContainer.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>

using namespace platform;
using namespace tavric::test;

namespace {

// A page whose only link fills its top: a tap at (20, 20) follows it.
std::string pageLinkingTo(const std::string& href, const std::string& title = "page")
{
    // Both strings are pasted in without escaping, so callers pass hrefs and titles that hold no
    // quotes or markup of their own.
    return "<html><head><title>" + title + "</title></head><body style=\"margin:0\"><a href=\"" + href
        + "\" style=\"display:block;height:100px\">next</a></body></html>";
}

// Records every question and answer the web view gives its delegate.
class WebViewRecorder : public UIWebViewDelegate {
public:
    // This is returned to every shouldStartLoad question; tests set it to false to refuse the next
    // navigation.
    bool allow = true;
    // Each question is kept in order as URL and navigation type; tests read it by index or through
    // back().
    std::vector<std::pair<std::string, UIWebViewNavigationType>> asked;
    int started = 0;
    int finished = 0;
    // Load errors are kept in the order reported; lastFailure() reads the newest and needs at
    // least one.
    std::vector<Error> failures;

    bool webView_shouldStartLoadWithRequest_navigationType(UIWebView&, const std::string& url,
                                                           UIWebViewNavigationType type) override
    {
        asked.emplace_back(url, type);
        return allow;
    }
    void webViewDidStartLoad(UIWebView&) override { ++started; }
    void webViewDidFinishLoad(UIWebView&) override { ++finished; }
    void webView_didFailLoadWithError(UIWebView&, const Error& error) override { failures.push_back(error); }
};

class WebViewTest : public ServerServicesTest {
protected:
    void SetUp() override
    {
        ServerServicesTest::SetUp();
        // Clearing the application's opened URLs lets a test check that none of its links was
        // handed to the application.
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        web = UIWebView::initWithFrame(CGRectMake(0, 0, 600, 400));
        web->setDelegate(&delegate);
        web->setHTTPClient(&client);
    }
    void TearDown() override
    {
        // The view goes first, then queued work is drained, and only then does the base fixture
        // tear down.
        web.reset();
        loop.runUntilIdle();
        ServerServicesTest::TearDown();
    }

    void servePage(const std::string& path, std::string html)
    {
        serve(path, textReply(std::move(html), "text/html; charset=utf-8"));
    }
    // Loads and waits for the load to end, whichever way.
    void load(const std::string& url, double timeout = UIWebView::defaultTimeout)
    {
        web->loadRequest(url, timeout);
        // A fatal assertion inside a helper only leaves the helper; the calling test carries on
        // after a time-out.
        ASSERT_TRUE(runUntil([this] { return !web->isLoading(); }));
    }
    void settle() { ASSERT_TRUE(runUntil([this] { return !web->isLoading(); })); }
    void tapLink()
    {
        // Layout gives the link its frame, so the tap at (20, 20) lands on it.
        web->layoutIfNeeded();
        web->tapAtPoint(CGPointMake(20, 20));
        settle();
    }
    const Error& lastFailure() const { return delegate.failures.back(); }

    WebViewRecorder delegate;
    std::shared_ptr<UIWebView> web;
};

TEST_F(WebViewTest, GoingBackAsksTheDelegateAndANewPageDropsTheForwardOnes)
{
    servePage("/h/1.html", pageLinkingTo("2.html", "one"));
    servePage("/h/2.html", pageLinkingTo("/h/3.html", "two"));
    servePage("/h/3.html", pageLinkingTo("1.html", "three"));
    servePage("/h/4.html", pageLinkingTo("1.html", "four"));

    EXPECT_FALSE(web->canGoBack());
    web->goBack();
    EXPECT_TRUE(delegate.asked.empty());

    // Page one links to "2.html" relative to /h/, page two to the absolute "/h/3.html", and page
    // three back to "1.html".
    load(server.url("/h/1.html"));
    EXPECT_FALSE(web->canGoBack()); // the first page is the history's first entry
    tapLink();
    tapLink();
    EXPECT_EQ(web->pageTitle(), "three");
    EXPECT_TRUE(web->canGoBack());
    // Index 1, because the direct load of page one was the first question asked.
    EXPECT_EQ(delegate.asked[1], std::pair(server.url("/h/2.html"), UIWebViewNavigationType::LinkClicked));

    // Refused: nothing happens.
    delegate.allow = false;
    // The request count taken before the refused step shows that the refusal fetched nothing from
    // the server.
    const int requests = requestsFor("/h/2.html");
    web->goBack();
    EXPECT_EQ(delegate.asked.back(), std::pair(server.url("/h/2.html"), UIWebViewNavigationType::BackForward));
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(web->currentURL(), server.url("/h/3.html"));
    EXPECT_EQ(requestsFor("/h/2.html"), requests);

    delegate.allow = true;
    web->goBack();
    settle();
    EXPECT_EQ(web->pageTitle(), "two");
    EXPECT_EQ(web->currentURL(), server.url("/h/2.html"));
    // Page one is still behind page two, so going back is still possible.
    EXPECT_TRUE(web->canGoBack());

    // A new page after going back: the way back leads to page two, then one, and ends there.
    load(server.url("/h/4.html"));
    std::vector<std::string> wayBack;
    while (web->canGoBack()) {
        web->goBack();
        settle();
        wayBack.push_back(web->pageTitle());
    }
    EXPECT_EQ(wayBack, (std::vector<std::string> { "two", "one" }));
    // Each step back is asked as BackForward, not as a clicked link.
    EXPECT_EQ(delegate.asked.back().second, UIWebViewNavigationType::BackForward);
    EXPECT_TRUE(delegate.failures.empty());
}

TEST_F(WebViewTest, StoppingOrReplacingALoadReportsItCancelled)
{
    LocalHTTPReply stalled;
    // A stalled reply never answers, so the load stays in progress until it is stopped or
    // replaced.
    stalled.stall = true;
    serve("/stall.html", stalled);
    servePage("/page.html", pageLinkingTo("x.html"));

    web->stopLoading(); // nothing in progress: nothing to report
    EXPECT_TRUE(delegate.failures.empty());

    web->loadRequest(server.url("/stall.html"));
    EXPECT_TRUE(web->isLoading());
    web->stopLoading();
    EXPECT_FALSE(web->isLoading());
    ASSERT_EQ(delegate.failures.size(), 1u);
    // Stopping reports a cancellation in the URL error domain, and it does so at once, within
    // stopLoading.
    EXPECT_EQ(lastFailure().code, NSURLErrorCancelled);
    EXPECT_EQ(lastFailure().domain, NSURLErrorDomain);

    // The next load cancels the one in progress, which then reports nothing more.
    web->loadRequest(server.url("/stall.html"));
    load(server.url("/page.html"));
    // The second failure is the replaced stalled load; the page itself finished once.
    ASSERT_EQ(delegate.failures.size(), 2u);
    EXPECT_EQ(lastFailure().code, NSURLErrorCancelled);
    EXPECT_EQ(delegate.finished, 1);
    loop.runUntilIdle();
    // Draining the loop brings no late report from either cancelled load.
    EXPECT_EQ(delegate.failures.size(), 2u);
    EXPECT_FALSE(web->canGoBack()); // neither stalled page is in the history
}

// Checks link resolution case by case. A URL with a scheme is kept as written. A relative
// reference is resolved against the base after surrounding whitespace is trimmed. Dot segments
// stop at the root: five ".." from /opt/tavric/Resources/help climb past its four folders and land
// on /etc/passwd. "//" takes the base's scheme, a space is percent-encoded, and an empty base or
// an invalid scheme gives an empty result.
TEST(WebViewLinkResolutionTest, Table)
{
    const std::string page = "https://help.example/a/b/page.html";
    const std::string bundle = "file:///opt/tavric/Resources/help/help.html";
    struct Case {
        const char* href;
        std::string base;
        std::string expected;
    };
    // "../x.html?q=1#f" on /a/b/page.html drops "b" and keeps the query and the fragment, giving
    // /a/x.html?q=1#f.
    const Case cases[] = {
        { "tutorialslides:", page, "tutorialslides:" },
        { "mailto:someone@example.com?subject=Hi", page, "mailto:someone@example.com?subject=Hi" },
        { "MailingListSignup:x", bundle, "MailingListSignup:x" },
        { "http://other.example/x", bundle, "http://other.example/x" },
        { "second.html", bundle, "file:///opt/tavric/Resources/help/second.html" },
        { "  second.html\n", bundle, "file:///opt/tavric/Resources/help/second.html" },
        { "../../../../../etc/passwd", bundle, "file:///etc/passwd" },
        { "../x.html?q=1#f", page, "https://help.example/a/x.html?q=1#f" },
        { "/top.html", page, "https://help.example/top.html" },
        { "//cdn.example/p.html", page, "https://cdn.example/p.html" },
        { "#section", page, "https://help.example/a/b/page.html#section" },
        { "with space.html", page, "https://help.example/a/b/with%20space.html" },
        { "1abc:x", page, "" }, // no scheme (it starts with a digit), and no relative reference
        { "second.html", "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebDocumentContainer::resolveReference(c.href, c.base), c.expected) << c.href << " on " << c.base;
    // The scheme is lowercased, and after its first letter it may hold letters, digits, '+', '-'
    // and '.'.
    EXPECT_EQ(urlScheme("A+b-c.d9:rest"), "a+b-c.d9");
    // There is no scheme when the colon comes first, when a '/' comes before the colon, or when
    // there is no colon at all.
    EXPECT_EQ(urlScheme(":x"), "");
    EXPECT_EQ(urlScheme("a/b:c"), "");
    EXPECT_EQ(urlScheme("noscheme"), "");
}

TEST_F(WebViewTest, AnAllowedLinkLoadsWhenHttpsOrABundleFileAndOtherwiseOnlyLogs)
{
    const std::string helpFolder = NSBundle::mainBundle().resourceDirectory() + "/help";
    const std::string other = server.url("/elsewhere/page.html");
    servePage("/elsewhere/page.html", pageLinkingTo("x.html", "elsewhere"));
    struct Case {
        std::string href;
        bool loads;
    };
    // Only the https page on the test server and the bundle page help.html load. The http, mailto,
    // outside file, data and javascript links are each logged once and go nowhere.
    const Case cases[] = {
        { other, true },
        { "help.html", true }, // relative to the bundle page below
        { "http://127.0.0.1:1/plain.html?token=secret", false },
        { "mailto:someone@example.com", false },
        { "file:///etc/hostname", false },
        { "data:text/html,<b>x</b>", false },
        { "javascript:alert(1)", false },
    };
    for (const auto& c : cases) {
        // Each case restarts from a fresh page titled "start", so a changed title shows that the
        // link loaded.
        web->loadHTMLString_baseURL(pageLinkingTo(c.href, "start"), "file://" + helpFolder + "/start.html");
        SystemLogCapture log;
        // Every tap must add exactly one question to the delegate, whether or not the link then
        // loads.
        const size_t asked = delegate.asked.size();
        web->layoutIfNeeded();
        web->tapAtPoint(CGPointMake(20, 20));
        settle();
        ASSERT_EQ(delegate.asked.size(), asked + 1) << c.href;
        EXPECT_EQ(delegate.asked.back().second, UIWebViewNavigationType::LinkClicked);
        EXPECT_EQ(web->pageTitle() != "start", c.loads) << c.href;
        EXPECT_EQ(log.count("is not shown here"), c.loads ? 0u : 1u) << c.href;
        // The token in the http case's query must not show up in anything logged.
        EXPECT_FALSE(log.contains("secret"));
    }
    // No link, not even mailto, was passed to the application to open.
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
    EXPECT_TRUE(delegate.failures.empty());
}

TEST_F(WebViewTest, LinksOfHostilePagesAreCappedOrResolvedAsWritten)
{
    // An href of 1 MiB is not followed.
    servePage("/a/b/long.html", pageLinkingTo("https://x.example/" + std::string(1 << 20, 'a')));
    load(server.url("/a/b/long.html"));
    ASSERT_EQ(delegate.finished, 1);
    {
        SystemLogCapture log;
        web->layoutIfNeeded();
        web->tapAtPoint(CGPointMake(20, 20));
        // The one question is the load of long.html itself; the over-long link asks nothing.
        EXPECT_EQ(delegate.asked.size(), 1u);
        EXPECT_EQ(log.count("longer than 64 KiB"), 1u);
    }

    // "../" may leave the page's folder: the address is asked as it resolves, on the same host.
    servePage("/a/b/up.html", pageLinkingTo("../../../x.html"));
    load(server.url("/a/b/up.html"));
    delegate.allow = false;
    web->layoutIfNeeded();
    web->tapAtPoint(CGPointMake(20, 20));
    // From /a/b/, three ".." climb past both folders and stop at the root, so the question is for
    // /x.html on the same server.
    EXPECT_EQ(delegate.asked.back(), std::pair(server.url("/x.html"), UIWebViewNavigationType::LinkClicked));

    // From a bundle page it leaves the bundle; let through, it still does not load.
    delegate.allow = true;
    const std::string helpFolder = NSBundle::mainBundle().resourceDirectory() + "/help";
    web->loadHTMLString_baseURL(pageLinkingTo("../../../../../../../../../../../../etc/passwd", "start"),
                                "file://" + helpFolder + "/start.html");
    web->layoutIfNeeded();
    web->tapAtPoint(CGPointMake(20, 20));
    // The delegate sees the resolved outside file and allows it, yet the title stays "start" and
    // nothing loads.
    EXPECT_EQ(delegate.asked.back().first, "file:///etc/passwd");
    EXPECT_EQ(web->pageTitle(), "start");
    EXPECT_FALSE(web->isLoading());
}

// Builds a PNG whose header claims width × height pixels but whose compressed data holds far
// fewer.
std::string pngClaiming(uint32_t width, uint32_t height)
{
    // Bitwise CRC-32 over type and data, as PNG chunks carry. The mask 0u − (c & 1) is all ones
    // only when the low bit is set, so the polynomial is mixed in only then.
    auto crc = [](const std::string& bytes) {
        uint32_t c = 0xffffffffu;
        for (unsigned char byte : bytes) {
            c ^= byte;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    auto be32 = [](uint32_t v) {
        // Big-endian, with the most significant byte first, as PNG lengths and sizes are written.
        return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        // A chunk is its data's length, then its type, its data, and the CRC of type and data.
        return be32(uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    // The width and height are followed by the header's five fixed fields.
    std::string ihdr = be32(width) + be32(height) + std::string { 8, 2, 0, 0, 0 };
    // A little zlib stream that ends long before the claimed pixels would.
    const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    // The signature comes first, then the header, the data, and an empty closing chunk.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST_F(WebViewTest, BadPagesFailTheLoadAndReachTheDelegate)
{
    // Served with a certificate the client does not trust, so any page from it must fail.
    LocalHTTPServer rogue([](const LocalHTTPRequest&) { return textReply("<p>rogue</p>", "text/html"); },
                          TestCertificateAuthority::shared().untrustedServerCertificate(),
                          TestCertificateAuthority::shared().untrustedServerKey());
    ASSERT_TRUE(rogue.isRunning());
    std::string nested;
    for (int i = 0; i < 100'000; ++i)
        nested += "<div>";
    servePage("/nested.html", "<html><body>" + nested + "deep</body></html>");
    // With "<p>" and "</p>" around maximumPageBytes of text, the page is 7 bytes over the limit.
    servePage("/huge.html", "<p>" + std::string(UIWebView::maximumPageBytes, 'x') + "</p>");
    LocalHTTPReply toHttp;
    toHttp.status = 302;
    // The redirect leaves https for plain http on the same port.
    toHttp.headers["Location"] = "http://127.0.0.1:" + std::to_string(server.port()) + "/nested.html";
    serve("/redirect.html", toHttp);
    LocalHTTPReply stalled;
    stalled.stall = true;
    serve("/stall.html", stalled);

    struct Case {
        std::string url;
        double timeout;
        // A code of 0 means any failure other than a cancellation is accepted.
        int64_t code;
    };
    const Case cases[] = {
        { server.url("/nested.html"), 10, NSURLErrorCannotDecodeContentData },
        { server.url("/huge.html"), 10, NSURLErrorDataLengthExceedsMaximum },
        { server.url("/redirect.html"), 10, 0 },
        { rogue.url("/page.html"), 10, 0 },
        // The time-out counts time without a byte: a short one stands for the ten seconds.
        { server.url("/stall.html"), 0.3, NSURLErrorTimedOut },
    };
    for (const auto& c : cases) {
        const size_t failures = delegate.failures.size();
        load(c.url, c.timeout);
        // Each bad page must fail exactly once and never finish.
        ASSERT_EQ(delegate.failures.size(), failures + 1) << c.url;
        EXPECT_EQ(lastFailure().domain, NSURLErrorDomain) << c.url;
        if (c.code)
            EXPECT_EQ(lastFailure().code, c.code) << c.url;
        else
            EXPECT_NE(lastFailure().code, NSURLErrorCancelled) << c.url;
    }
    // failures[0] comes from the first case, the 100,000 nested divs.
    EXPECT_NE(delegate.failures[0].description.find("too deeply nested"), std::string::npos);
    EXPECT_EQ(delegate.finished, 0);
    // No failed page enters the history.
    EXPECT_FALSE(web->canGoBack());

    // Nesting below the cap shows.
    std::string shallow;
    // This adds maximumElementDepth − 3 divs, so with html and body the depth is
    // maximumElementDepth − 1, just below the cap.
    for (size_t i = 0; i + 3 < WebDocumentContainer::maximumElementDepth; ++i)
        shallow += "<div>";
    servePage("/shallow.html", "<html><body>" + shallow + "fine</body></html>");
    load(server.url("/shallow.html"));
    EXPECT_EQ(delegate.finished, 1);
}

TEST_F(WebViewTest, AnImageClaimingTwoHundredMegapixelsIsNotDrawnAndThePageLoads)
{
    // 20,000 × 10,000 is 200 million pixels.
    serve("/big.png", textReply(pngClaiming(20'000, 10'000), "image/png"));
    servePage("/picture.html", "<html><body style=\"margin:0\"><img src=\"big.png\"><p>text</p></body></html>");
    load(server.url("/picture.html"));
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_TRUE(delegate.failures.empty());
    // The image is fetched once and then dropped rather than waited on, so the page still
    // finishes.
    EXPECT_EQ(requestsFor("/big.png"), 1);
    EXPECT_EQ(web->pendingImageCount(), 0u);
    // The claimed 10,000-pixel height takes no part in the layout.
    EXPECT_LT(web->contentHeight(), 200); // laid out without the picture's size
}

} // namespace

namespace {

// Checks that elementDepth follows the parser's own rules. A p or an li closes the one before it.
// Closed elements and void elements add nothing. Script text and comments are not markup. html and
// body count as two even when only implied, which is why 300 comments give depth 2.
TEST(WebViewNestingTest, DepthIsTheParsersAndStopsAtTheCap)
{
    auto repeat = [](const std::string& piece, int times) {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += piece;
        return result;
    };
    struct Case {
        std::string html;
        size_t depth;
    };
    const Case cases[] = {
        { "<html><body><div><div>x</div></div></body></html>", 4 },
        { repeat("<p>x", 300), 3 }, // each p closes the one before
        { "<ul>" + repeat("<li>x", 300) + "</ul>", 4 },
        { repeat("<div>x</div>", 300) + repeat("<br><img src=a.png>", 300), 3 },
        { "<script>" + repeat("<div>", 300) + "</script><p>x", 3 },
        { repeat("<!-- <div> -->", 300), 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebDocumentContainer::elementDepth(c.html), c.depth) << c.html.substr(0, 60);
    // Formatting elements left open nest, however they are written.
    EXPECT_GT(WebDocumentContainer::elementDepth(repeat("<b>", 300)), WebDocumentContainer::maximumElementDepth);
    EXPECT_GT(WebDocumentContainer::elementDepth(repeat("<div>", 100'000)), WebDocumentContainer::maximumElementDepth);
    EXPECT_GT(WebDocumentContainer::elementDepth(repeat("<span><i>", 200)), WebDocumentContainer::maximumElementDepth);
}

} // namespace

TEST_F(WebViewTest, ATallPageScrollsWithTheWheelAndByDraggingAndItsLinksFollowTheScroll)
{
    const std::string helpFolder = NSBundle::mainBundle().resourceDirectory() + "/help";
    // 1000 points of text, then a link 100 points tall: the page is 1100 tall in a 400-point view.
    const std::string page = "<html><head><title>tall</title></head><body style=\"margin:0\">"
                             "<div style=\"height:1000px\">top</div><a href=\"help.html\" style=\"display:block;height:100px\">"
                             "next</a></body></html>";
    // The view sits in a window so the touch synthesizer can deliver touches to it.
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 600, 400));
    window->addSubview(web);
    web->loadHTMLString_baseURL(page, "file://" + helpFolder + "/start.html");
    web->layoutIfNeeded();
    // The page is 1000 + 100 = 1100 tall, so in a 400-point view the offset can reach 700.
    ASSERT_EQ(web->contentHeight(), 1100);
    EXPECT_EQ(web->contentOffsetY(), 0);

    // The wheel: a notch towards the user scrolls down; the offset stays within the page.
    EXPECT_TRUE(web->scrollWheelWithNotches(-2));
    EXPECT_EQ(web->contentOffsetY(), 2 * UIWebView::scrollStep);
    web->scrollWheelWithNotches(-100);
    // 100 notches would go far past the end, so the offset is clamped at 1100 − 400 = 700.
    EXPECT_EQ(web->contentOffsetY(), 700);
    web->scrollWheelWithNotches(100);
    EXPECT_EQ(web->contentOffsetY(), 0);

    // A drag moves the page with the finger and follows no link, even when it ends on one.
    TouchSynthesizer touches(window);
    touches.down(1, CGPointMake(20, 380));
    touches.move(1, CGPointMake(20, 200));
    touches.move(1, CGPointMake(20, 80));
    touches.up(1);
    // The finger moved from 380 to 80, 300 points up, so the page moved 300 points.
    EXPECT_EQ(web->contentOffsetY(), 300);
    EXPECT_TRUE(delegate.asked.empty());

    // Scrolled to the end, the link sits at the view's bottom 100 points: a tap there follows it,
    // and the new page starts at its top.
    web->scrollWheelWithNotches(-100);
    // At offset 700 the link spans page 1000–1100, which is view 300–400, so y = 350 lands on it.
    touches.down(1, CGPointMake(20, 350));
    touches.up(1);
    settle();
    ASSERT_EQ(delegate.asked.size(), 1u);
    EXPECT_NE(delegate.asked.back().first.find("/help/help.html"), std::string::npos);
    // The followed link's new page starts again at offset 0.
    EXPECT_EQ(web->contentOffsetY(), 0);
    // A page no taller than the view leaves the wheel to others.
    web->loadHTMLString_baseURL(pageLinkingTo("help.html", "short"), "file://" + helpFolder + "/start.html");
    web->layoutIfNeeded();
    // A page that fits its view returns false, leaving the wheel to others.
    EXPECT_FALSE(web->scrollWheelWithNotches(-1));
    EXPECT_EQ(web->contentOffsetY(), 0);
    // The view is taken out of the window before the window goes away at the end of the test.
    web->removeFromSuperview();
}

// A page on the screen in front takes the paging keys as a list does; a page that fits its view
// leaves them to others.
TEST_F(WebViewTest, ATallPageInFrontScrollsWithTheKeys)
{
    const std::string helpFolder = NSBundle::mainBundle().resourceDirectory() + "/help";
    // 1100 points of page in a 400-point view: a page of keys is 400 - 48 points.
    const std::string page = "<html><body style=\"margin:0\"><div style=\"height:1100px\">top</div></body></html>";
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 600, 400));
    auto screen = UIViewController::init();
    window->setRootViewController(screen);
    // Making the window key lets the application's key input reach this screen.
    window->makeKeyAndVisible();
    screen->view()->setFrame(window->bounds());
    web->setFrame(screen->view()->bounds());
    screen->view()->addSubview(web);
    web->loadHTMLString_baseURL(page, "file://" + helpFolder + "/start.html");
    web->layoutIfNeeded();
    ASSERT_EQ(web->contentHeight(), 1100);

    const struct {
        const char* key;
        UIKeyModifierFlags modifiers;
        CGFloat offset;
    } presses[] = {
        { UIKeyInputDownArrow, 0, 48 },  { UIKeyInputPageDown, 0, 400 }, { " ", 0, 700 },        { UIKeyInputUpArrow, 0, 652 },
        { " ", UIKeyModifierShift, 300 }, { UIKeyInputPageUp, 0, 0 },    { UIKeyInputEnd, 0, 700 }, { UIKeyInputHome, 0, 0 },
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(std::string(press.key) + (press.modifiers ? " with Shift" : ""));
        // true means the key was used for scrolling.
        EXPECT_TRUE(UIApplication::sharedApplication().sendKeyInput(press.key, press.modifiers));
        EXPECT_EQ(web->contentOffsetY(), press.offset);
    }

    web->loadHTMLString_baseURL(pageLinkingTo("help.html", "short"), "file://" + helpFolder + "/start.html");
    web->layoutIfNeeded();
    // The short page leaves Page Down unused, so sendKeyInput returns false.
    EXPECT_FALSE(UIApplication::sharedApplication().sendKeyInput(UIKeyInputPageDown, 0));
    EXPECT_EQ(web->contentOffsetY(), 0);
    web->removeFromSuperview();
    // The root controller is cleared so the screen leaves the window before both go.
    window->setRootViewController(nullptr);
}
