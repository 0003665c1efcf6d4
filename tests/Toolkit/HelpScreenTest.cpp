/*
 * Tests the help screen controller against a temporary bundle. SetUp points the main bundle at a
 * temporary folder that holds three help pages, a page outside the help folder and the back-arrow
 * images copied from the real resources. It then shows a plain base controller in a key window,
 * routes the shared alert manager through a modal manager and stores a store page address in user
 * defaults. Each test presents the screen with present(), asks for link decisions with tap(), and
 * advances the test loop so that animations and delayed link actions can finish. TearDown undoes
 * this setup in roughly reverse order.
 */
#include "ToolkitFixture.h"

#include "AlertManager.h"
#include "Error.h"
#include "FileURL.h"
#include "HelpViewController.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSUserDefaults.h"
#include "NetworkErrors.h"
#include "SKStoreReviewController.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UIActivityIndicatorView.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UINavigationBar.h"
#include "UINavigationItem.h"
#include "UIWebView.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The store page the store cases expect an itms-apps link, or the review link, to open instead of
// the address that was tapped.
constexpr const char* storePage = "https://store.example.com/app/tavric";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so the link
// checks that search it then fail instead of crashing.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A help screen presented over a plain controller, on a bundle of its own whose "help" folder holds
// three pages (one linking the next) and whose top folder holds a page outside it.
class HelpScreenTest : public tavric::test::ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // The real resource directory is kept for three uses: copying the arrow images from it,
        // the bundle-pages test, and restoring it in TearDown.
        previousResources = NSBundle::mainBundle().resourceDirectory();
        NSBundle::mainBundle().setResourceDirectory(bundle.path().string());
        std::filesystem::create_directories(bundle / "help");
        for (const char* name : { "first", "second", "third" })
            tavric::test::writeTextFile(bundle / "help" / (std::string(name) + ".html"),
                                        std::string("<html><body><h1>") + name + "</h1><p>A page.</p></body></html>");
        tavric::test::writeTextFile(bundle / "outside.html", "<html><body>Not a help page.</body></html>");
        std::filesystem::create_directories(bundle / "Images");
        // The back button test expects an image for the normal state, and the redirected bundle
        // has these images only because of this copy.
        for (const char* image : { "flat_icon_arrow_left.png", "flat_icon_arrow_left@2x.png" })
            std::filesystem::copy_file(std::filesystem::path(previousResources) / "Images" / image, bundle / "Images" / image);
        base = UIViewController::init();
        window = tavric::test::keyWindowShowing(base);
        modal = ModalManager::initWithBaseController(base);
        // Alerts raised by the screen go through this manager, so shownAlert() can find them at
        // the top of its chain.
        AlertManager::sharedAlertManager().setModalManager(modal);
        // Clears the list of addresses the application was asked to open, so opened() reports only
        // what this test causes.
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value(std::string(storePage)),
                                                                SKStoreReviewController::storePageURLSettingKey);
    }
    void TearDown() override
    {
        help.reset();
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        // Dismisses any alert and the screen. The one-second advance then lets dismissals and any
        // waiting delayed link action run before the window is released.
        modal->dismissAllPresented();
        base->dismissViewControllerAnimated_completion(false, nullptr);
        loop.advance(1);
        window.reset();
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value(std::string()),
                                                                SKStoreReviewController::storePageURLSettingKey);
        NSBundle::mainBundle().setResourceDirectory(previousResources);
        ToolkitTest::TearDown();
    }

    // The name is joined as given, so "../outside.html" leaves the help folder and
    // "../help/third.html" comes back into it. Either way the dotted segment stays in the URL the
    // policy sees.
    std::string page(const std::string& name) const { return fileURLWithPath((bundle / "help" / name).string()); }

    // Presents the screen on `url` and lets its presentation end.
    void present(const std::string& url)
    {
        // A fresh controller on each call. Assigning it releases any earlier one, which the store
        // test relies on when it presents again after each dismissal.
        help = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
        ASSERT_TRUE(help);
        help->setContentURL(url);
        help->setPageTitle("Help");
        // Counts post-dismiss runs. Tests expect zero when a store link leaves, and one after Done
        // is triggered twice.
        help->setPostDismissBlock([this] { ++postDismissRuns; });
        base->presentViewController_animated_completion(help, false, nullptr);
        // One second lets the presentation and the load of a local page finish before the test
        // looks at the web view.
        loop.advance(1);
        ASSERT_TRUE(help->webView());
    }
    // A link tapped in the page: whether the web view may load it.
    bool tap(const std::string& url)
    {
        // The delegate's answer: true lets the web view load the address. False covers three
        // outcomes: a refusal, an address handed to the application, or an action the screen runs
        // itself.
        return help->webView_shouldStartLoadWithRequest_navigationType(*help->webView(), url,
                                                                       UIWebViewNavigationType::LinkClicked);
    }
    // The alert on top of the modal chain, once its fade has ended.
    std::shared_ptr<UIAlertController> shownAlert()
    {
        // Advancing time is a side effect of every call. The result is null when the top
        // controller is not an alert, which is how EXPECT_FALSE(shownAlert()) checks that no alert
        // appeared.
        loop.advance(0.5);
        return std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController());
    }
    static const std::vector<std::string>& opened() { return UIApplication::sharedApplication().openedURLs(); }

    tavric::test::TemporaryFolder bundle;
    std::string previousResources;
    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<ModalManager> modal;
    std::shared_ptr<HelpViewController> help;
    int postDismissRuns = 0;
};

TEST_F(HelpScreenTest, TheScreenShowsItsPageUnderItsBarAndTurnsOnlyWhenAllowed)
{
    present(page("first.html"));
    EXPECT_EQ(help->webView()->currentURL(), page("first.html"));
    EXPECT_EQ(help->navItem()->title(), "Help");
    // The bar across the top, the page under it, the indicator stopped once the page is there.
    EXPECT_EQ(help->navBar()->frame().origin.y, 0);
    EXPECT_EQ(help->navBar()->frame().size.width, help->view()->bounds().size.width);
    // The web view starts exactly at the bar's bottom edge, with no gap and no overlap.
    EXPECT_EQ(help->webView()->frame().origin.y, CGRectGetMaxY(help->navBar()->frame()));
    EXPECT_FALSE(help->loadingIndicator()->isAnimating());
    EXPECT_FALSE(UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
    auto done = help->navItem()->rightBarButtonItem();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title(), "Done");
    // The loaded page is opaque on the dark grey.
    EXPECT_TRUE(help->webView()->isOpaque());
    double white = 0, alpha = 0;
    ASSERT_TRUE(help->webView()->backgroundColor()->getWhite_alpha(white, alpha));
    // A tolerance is used because the colour's white component is a floating-point value.
    EXPECT_NEAR(white, 0.15, 1e-6);
    EXPECT_EQ(alpha, 1);

    // Only portrait is allowed until setAllowRotation(true) opens up the other orientations.
    EXPECT_TRUE(help->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::Portrait));
    EXPECT_FALSE(help->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::LandscapeLeft));
    help->setAllowRotation(true);
    EXPECT_TRUE(help->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::LandscapeLeft));
}

TEST_F(HelpScreenTest, TheBundlesHelpPagesLinkToEachOtherAndToTheLinkActions)
{
    // This test reads the real help pages, so the main bundle goes back to the real resources.
    // TearDown restores the same directory anyway.
    NSBundle::mainBundle().setResourceDirectory(previousResources);
    const std::string helpPage = fileURLWithPath(previousResources + "/help/help.html");
    const std::string shortcuts = fileURLWithPath(previousResources + "/help/shortcuts.html");
    present(helpPage);
    // A content height above 600 shows that the real page rendered with substance rather than as
    // an empty document.
    EXPECT_GT(help->webView()->contentHeight(), 600);
    EXPECT_FALSE(shownAlert());
    loop.advance(1);
    window->layoutIfNeeded();
    // Writes a screenshot at scale 1 next to the test executable, which is located through
    // /proc/self/exe.
    EXPECT_TRUE(window->renderToPNG(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "HelpScreen.png").string(), 1));
    EXPECT_TRUE(tap(shortcuts));
    // tap() only asks for a decision, so the navigation itself is done explicitly before the
    // current URL is checked.
    help->webView()->loadRequest(shortcuts);
    EXPECT_EQ(help->webView()->currentURL(), shortcuts);
    EXPECT_FALSE(shownAlert());
    EXPECT_TRUE(tap(helpPage));
    const std::string html = fileText(previousResources + "/help/help.html");
    // The help page must link to the shortcuts page and to each custom action scheme that the
    // screen routes.
    for (const char* link : { "href=\"shortcuts.html\"", "href=\"tutorialslides:", "href=\"mailinglistsignup:",
                              "href=\"appstorereview:", "href=\"supportemail:" })
        EXPECT_NE(html.find(link), std::string::npos) << link;
    EXPECT_NE(fileText(previousResources + "/help/shortcuts.html").find("href=\"help.html\""),
              std::string::npos);
}

TEST_F(HelpScreenTest, BeforeItsFirstPageTheWebViewIsClearAndALoadSpinsBothIndicators)
{
    // Created but never presented. The call to view() loads the interface, so the web view exists
    // with no page loaded.
    help = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
    help->view(); // loads it, without a page
    auto web = help->webView();
    // Before any page has loaded the web view is transparent, whereas after a load the first test
    // expects it to be opaque.
    EXPECT_FALSE(web->isOpaque());
    EXPECT_EQ(web->backgroundColor()->alpha(), 0);
    help->webViewDidStartLoad(*web);
    EXPECT_TRUE(help->loadingIndicator()->isAnimating());
    EXPECT_TRUE(UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
    // A cancelled load stops both indicators and leaves the web view transparent.
    help->webView_didFailLoadWithError(*web, Error::make(NSURLErrorDomain, NSURLErrorCancelled, "cancelled"));
    EXPECT_FALSE(help->loadingIndicator()->isAnimating());
    EXPECT_FALSE(UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
    EXPECT_FALSE(web->isOpaque());
    // Leaving the screen turns the indicator off even when a load was still going.
    help->webViewDidStartLoad(*web);
    help->viewWillDisappear(false);
    EXPECT_FALSE(UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
}

TEST_F(HelpScreenTest, TheBackArrowShowsWhileThereIsAPageToGoBackTo)
{
    present(page("first.html"));
    auto item = help->navItem();
    auto web = help->webView();
    EXPECT_FALSE(item->leftBarButtonItem());
    web->loadRequest(page("second.html"));
    loop.advance(0.5);
    EXPECT_EQ(web->currentURL(), page("second.html"));
    auto back = item->leftBarButtonItem();
    ASSERT_TRUE(back);
    auto button = std::dynamic_pointer_cast<UIButton>(back->customView());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->frame().size.width, 26);
    EXPECT_EQ(button->frame().size.height, 27);
    EXPECT_TRUE(button->imageForState(UIControlStateNormal));
    web->loadRequest(page("third.html"));
    loop.advance(0.5);
    EXPECT_EQ(item->leftBarButtonItem(), back);

    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    loop.advance(0.5);
    EXPECT_EQ(web->currentURL(), page("second.html"));
    EXPECT_EQ(item->leftBarButtonItem(), back);
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    loop.advance(0.5);
    EXPECT_EQ(web->currentURL(), page("first.html"));
    // Back on the first page there is nothing left to go back to, so the item is removed.
    EXPECT_FALSE(item->leftBarButtonItem());
    EXPECT_FALSE(shownAlert());
}

TEST_F(HelpScreenTest, AFailedLoadShowsItsReasonAndACancelledOneNothing)
{
    // A missing local file fails to load. The alert joins a fixed prefix and the reason with a
    // newline.
    present(page("missing.html"));
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Sorry, loading the page failed:\nThe page could not be read.");
    alert->tapButtonForTesting("OK");
    loop.advance(0.5);

    // A cancelled error raises no alert, and the help screen stays on top of the modal chain.
    help->webView_didFailLoadWithError(*help->webView(), Error::make(NSURLErrorDomain, NSURLErrorCancelled, "cancelled"));
    EXPECT_FALSE(shownAlert());
    EXPECT_EQ(modal->topModalViewController(), help);
}

TEST_F(HelpScreenTest, LinksFollowTheLinkPolicyFromBundleAndFromWebPages)
{
    const std::string https = "https://example.com/page.html";
    const std::string helpPage = page("second.html");
    struct Case {
        std::string url;
        bool loadsFromBundle;
        bool loadsFromWeb;
        bool openedOutside;
    } cases[] = {
        { https, true, true, false },
        { "http://example.com/page.html", false, false, true },
        { "mailto:someone@example.com", false, false, true },
        { helpPage, true, false, false },
        { page("../help/third.html"), true, false, false },
        { page("../outside.html"), false, false, false },
        { page("missing.html"), false, false, false },
        { "file:///etc/passwd", false, false, false },
        { "data:text/html,<h1>x</h1>", false, false, false },
        { "javascript:alert(1)", false, false, false },
        { "about:blank", false, false, false },
        { "gopher://example.com/", false, false, false },
    };
    present(page("first.html"));
    for (const bool fromWeb : { false, true }) {
        if (fromWeb)
            help->webView()->loadHTMLString_baseURL("<p>A web page.</p>", https);
        for (const auto& c : cases) {
            UIApplication::sharedApplication().clearOpenedURLsForTesting();
            SystemLogCapture log;
            EXPECT_EQ(tap(c.url), fromWeb ? c.loadsFromWeb : c.loadsFromBundle) << c.url << (fromWeb ? " from the web" : "");
            EXPECT_EQ(opened(), c.openedOutside ? std::vector<std::string> { c.url } : std::vector<std::string> {})
                << c.url;
            // A refusal means the address was neither loaded nor opened outside, and each refusal
            // logs exactly one line. For example, http from a bundle page is (false, opened) and
            // logs nothing, while outside.html is (false, not opened) and logs once.
            const bool refused = !(fromWeb ? c.loadsFromWeb : c.loadsFromBundle) && !c.openedOutside;
            EXPECT_EQ(log.count("refused to load a link"), refused ? 1u : 0u) << c.url;
        }
    }
    // The refusal's log line leaves the query out.
    SystemLogCapture log;
    EXPECT_FALSE(tap("gopher://example.com/find?secret=1"));
    EXPECT_FALSE(log.contains("secret"));
    // The screen's own page is shown as its caller gave it; the history goes back to the pages it let in.
    EXPECT_TRUE(help->webView_shouldStartLoadWithRequest_navigationType(*help->webView(), page("first.html"),
                                                                        UIWebViewNavigationType::BackForward));
    EXPECT_TRUE(help->webView_shouldStartLoadWithRequest_navigationType(*help->webView(), helpPage,
                                                                        UIWebViewNavigationType::BackForward));
    EXPECT_FALSE(help->webView_shouldStartLoadWithRequest_navigationType(*help->webView(), page("../outside.html"),
                                                                         UIWebViewNavigationType::BackForward));
    EXPECT_FALSE(shownAlert());
}

TEST_F(HelpScreenTest, StoreLinksLeaveOnlyForTheWebOrTheProductPage)
{
    struct Case {
        const char* url;
        const char* opens; // null: the screen stays and says "not available"
    } cases[] = {
        { "https://itunes.apple.com/app/id1", "https://itunes.apple.com/app/id1" },
        { "https://phobos.apple.com/x", "https://phobos.apple.com/x" },
        { "itms-apps://itunes.apple.com/app/id1", storePage },
        { "itms-apps://apps.example.com/app/id1", storePage },
        { "http://itunes.apple.com/app/id1", nullptr },
        { "itmss://itunes.apple.com/app/id1", nullptr },
    };
    // The address leaves only once the screen is gone.
    int openedWhileShown = 0;
    // The hook records whether the base was still presenting anything when an address was opened.
    // The final count of zero shows the address leaves only after the dismissal.
    UIApplication::sharedApplication().setURLOpener([this, &openedWhileShown](const std::string&) {
        openedWhileShown += base->presentedViewController() != nullptr;
        return true;
    });
    for (const auto& c : cases) {
        present(page("first.html"));
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        // The screen never loads store links itself. It either dismisses and opens, or it alerts.
        EXPECT_FALSE(tap(c.url)) << c.url;
        if (c.opens) {
            EXPECT_TRUE(help->isDismissing());
            loop.advance(1);
            EXPECT_FALSE(base->presentedViewController()) << c.url;
            EXPECT_EQ(opened(), std::vector<std::string> { c.opens }) << c.url;
        } else {
            auto alert = shownAlert();
            ASSERT_TRUE(alert) << c.url;
            EXPECT_EQ(alert->title(), "Not available");
            EXPECT_TRUE(opened().empty()) << c.url;
            EXPECT_FALSE(help->isDismissing());
            alert->tapButtonForTesting("OK");
            loop.advance(0.5);
            EXPECT_EQ(base->presentedViewController(), help) << c.url;
            // On the alert path the screen stays up, so the test dismisses it before the next row
            // presents a new one.
            base->dismissViewControllerAnimated_completion(false, nullptr);
            loop.advance(1);
        }
    }
    // Leaving for a store link does not run the post-dismiss block.
    EXPECT_EQ(postDismissRuns, 0);
    EXPECT_EQ(openedWhileShown, 0);
    UIApplication::sharedApplication().setURLOpener(nullptr);

    // Without a product page the store's scheme and "Rate Tavric" have nowhere to go, and say so
    // as the newsletter link does.
    NSUserDefaults::standardUserDefaults().setObject_forKey(Value(std::string()), SKStoreReviewController::storePageURLSettingKey);
    for (const char* url : { "itms-apps://itunes.apple.com/app/id1", "appstorereview:rate", "mailinglistsignup:join" }) {
        SCOPED_TRACE(url);
        present(page("first.html"));
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
        EXPECT_FALSE(tap(url));
        // 0.2 seconds covers the tenth-of-a-second delay of the review action. shownAlert() then
        // adds half a second for the fade.
        loop.advance(0.2);
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Not available");
        EXPECT_EQ(alert->message(), "This is not set up in this copy of Tavric.");
        EXPECT_TRUE(opened().empty());
        alert->tapButtonForTesting("OK");
        loop.advance(0.5);
        EXPECT_EQ(base->presentedViewController(), help);
        base->dismissViewControllerAnimated_completion(false, nullptr);
        loop.advance(1);
    }
}

TEST_F(HelpScreenTest, TheRoutingOrderHandlesHostlessStoreSchemesSupportAddressesAndDelayedLinks)
{
    present(page("first.html"));
    // No host: not a store link, and an unknown scheme after that.
    EXPECT_FALSE(tap("itms-apps:id123"));
    EXPECT_FALSE(help->isDismissing());
    // "supportemail" anywhere in the address writes to support instead of loading.
    for (const char* url : { "https://example.com/supportemail/page.html", "https://example.com/page?to=supportemail",
                             "supportemail:contact" })
        EXPECT_FALSE(tap(url)) << url;
    // None of these hands an address to the application, and none of them dismisses the screen.
    loop.advance(1);
    EXPECT_TRUE(opened().empty());

    // The review link acts a tenth of a second later, once however often it was tapped meanwhile.
    EXPECT_FALSE(tap("appstorereview:rate"));
    EXPECT_FALSE(tap("appstorereview:rate"));
    // At 0.09 seconds the delayed action has not run yet. After another 0.02 seconds (0.11 in all)
    // it has run once, although it was tapped twice.
    loop.advance(0.09);
    EXPECT_TRUE(opened().empty());
    loop.advance(0.02);
    EXPECT_EQ(opened(), std::vector<std::string> { storePage });

    SystemLogCapture log;
    // The tutorial action is also deferred, so its log line appears only after the loop advances.
    EXPECT_FALSE(tap("tutorialslides:show"));
    EXPECT_FALSE(log.contains("tutorial"));
    loop.advance(0.2);
    EXPECT_TRUE(log.contains("tutorial"));
    EXPECT_FALSE(tap("mailinglistsignup:join"));
    loop.advance(0.2);
    // The mailing list link adds nothing to the opened addresses and leaves the screen presented.
    EXPECT_EQ(opened(), std::vector<std::string> { storePage });
    EXPECT_EQ(base->presentedViewController(), help);
}

TEST_F(HelpScreenTest, DoneRunsThePostDismissActionOnceAndCancelsAWaitingLinkAction)
{
    present(page("first.html"));
    EXPECT_FALSE(tap("appstorereview:rate"));
    auto done = help->navItem()->rightBarButtonItem();
    // Triggering Done twice must still run the post-dismiss block only once.
    done->action()(*done);
    done->action()(*done);
    EXPECT_TRUE(help->isDismissing());
    loop.advance(1);
    EXPECT_EQ(postDismissRuns, 1);
    EXPECT_FALSE(base->presentedViewController());
    // The review tap was still waiting out its delay, and Done cancelled it, so nothing was
    // opened.
    EXPECT_TRUE(opened().empty());

    // A link action waiting on a screen that is gone does nothing.
    present(page("first.html"));
    EXPECT_FALSE(tap("appstorereview:rate"));
    base->dismissViewControllerAnimated_completion(false, nullptr);
    // The screen is dismissed and released before the delay ends, so the waiting action finds
    // nothing to act on.
    help.reset();
    loop.advance(1);
    EXPECT_TRUE(opened().empty());
}

} // namespace
