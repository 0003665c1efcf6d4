/*
 * Checks the shared AlertManager and the error page through a fixture that shows a base controller
 * in a key window and sends alerts through a ModalManager built on it. The alert tests present
 * through the manager's simple, error and upload-error calls, or fill translated strings, then
 * advance the loop so the presentation ends and read the top alert. The error page tests lay out
 * an ErrorView, tap its link and settings button with synthetic touches, and compare the URLs the
 * application recorded. The last test checks the popover size the page asks its menu manager for.
 * SetUp points the shared AlertManager at this test's ModalManager, and TearDown detaches it
 * before dismissing, so no test leaves alerts or a manager behind for the next.
 */
#include "ToolkitFixture.h"

#include "../UIKit/TouchTestSupport.h"

#include "AlertManager.h"
#include "AutoMenuManager.h"
#include "ErrorView.h"
#include "ErrorViewController.h"
#include "MenuManager.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSLayoutConstraint.h"
#include "NSLocale.h"
#include "PopoverResizer.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UIAlertController.h"
#include "UIApplication.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImageView.h"
#include "UINavigationController.h"
#include "UIPopoverController.h"
#include "UIWindow.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// English key of the upload-failure message. Both %@ markers take the service name, and the
// translation test uses the same text to look up its German entry.
const std::string uploadFailure = "We couldn't upload your image to %@. This could be your internet connection or a "
                                  "problem with your %@ account. Please try again later.";

class ErrorPageAndAlertsTest : public tavric::test::ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        base = UIViewController::init();
        window = tavric::test::keyWindowShowing(base);
        // ModalManager is built on the base controller only after keyWindowShowing has put that
        // controller on screen, making it the bottom of the modal chain.
        modal = ModalManager::initWithBaseController(base);
        // AlertManager is a shared singleton. Pointing it at this test's ModalManager is what
        // makes the alerts below land in this window.
        AlertManager::sharedAlertManager().setModalManager(modal);
        // Opened URLs are recorded application-wide. Clearing them lets the link and settings taps
        // be compared against exactly what this test opened.
        UIApplication::sharedApplication().clearOpenedURLsForTesting();
    }
    void TearDown() override
    {
        // Detaching first keeps the singleton from holding this test's ModalManager after the
        // fixture releases it. Only then are the screens dismissed, the modal chain before the
        // base's own presented controller.
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        modal->dismissAllPresented();
        base->dismissViewControllerAnimated_completion(false, nullptr);
        window.reset();
        ToolkitTest::TearDown();
    }
    // The alert on top of the modal chain, once its fade has ended.
    std::shared_ptr<UIAlertController> shownAlert()
    {
        // Half a second lets the presentation animation end so the alert is on top of the chain.
        // The cast gives null when the top controller is not an alert, and the callers'
        // ASSERT_TRUE turns that into a failure.
        loop.advance(0.5);
        return std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController());
    }
    static std::vector<std::string> actionTitles(const UIAlertController& alert)
    {
        std::vector<std::string> titles;
        for (const auto& action : alert.actions())
            titles.push_back(action->title());
        return titles;
    }

    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<ModalManager> modal;
};

TEST_F(ErrorPageAndAlertsTest, ASimpleAlertIsTitledErrorUnlessGivenATitleAndHasOneOKButton)
{
    struct Case {
        std::optional<std::string> title;
        std::string shown;
    };
    // A missing title and an empty one both fall back to Error. Only a non-empty title is shown as
    // given.
    for (const auto& c : std::vector<Case> { { std::nullopt, "Error" }, { "", "Error" }, { "Careful", "Careful" } }) {
        AlertManager::sharedAlertManager().presentSimpleAlertWithTitle_message(c.title, "Something went wrong.");
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.shown);
        EXPECT_EQ(alert->message(), "Something went wrong.");
        EXPECT_EQ(actionTitles(*alert), (std::vector<std::string> { "OK" }));
        // Tapping OK and letting the dismissal run must leave nothing presented, or the next
        // case's alert would stack on this one.
        EXPECT_TRUE(alert->tapButtonForTesting("OK"));
        loop.advance(0.5);
        EXPECT_EQ(base->presentedViewController(), nullptr);
    }
}

TEST_F(ErrorPageAndAlertsTest, AlertsGoOnTheTopModalScreenAndAPopoverMenuDoesNotCount)
{
    auto sheet = UIViewController::init();
    // A sheet presented through the manager becomes the top modal, so the error alert must be
    // presented by the sheet, not by the base.
    modal->presentViewController_animated_completion(sheet, false, nullptr);
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage("Over the sheet");
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->presentingViewController(), sheet);
    modal->dismissAllPresented();

    auto menu = UIViewController::init();
    auto popover = UIPopoverController::initWithContentViewController(menu);
    // A popover menu is not part of the modal chain. While it shows, the alert is still presented
    // by the base controller.
    popover->presentPopoverFromRect_inView_permittedArrowDirections_animated({ 10, 30, 40, 40 }, base->view(),
                                                                            UIPopoverArrowDirectionAny, false);
    AlertManager::sharedAlertManager().presentErrorAlertWithMessage("Over the menu");
    alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->presentingViewController(), base);
}

TEST_F(ErrorPageAndAlertsTest, TheUploadFailureNamesItsServiceAndUnknownServicesGetNothing)
{
    // Service 1 has a name, which fills both %@ markers of the upload-failure text under the
    // default Error title.
    AlertManager::sharedAlertManager().presentUploadErrorForService(1);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "We couldn't upload your image to Dropbox. This could be your internet connection or "
                                "a problem with your Dropbox account. Please try again later.");
    alert->tapButtonForTesting("OK");
    loop.advance(0.5);

    // Service 2 has no name, so nothing is presented at all, not even a message with blanks.
    AlertManager::sharedAlertManager().presentUploadErrorForService(2);
    loop.advance(0.5);
    EXPECT_EQ(base->presentedViewController(), nullptr);

    // Nothing to present on yet: no alert, no failure.
    AlertManager::sharedAlertManager().setModalManager(nullptr);
    AlertManager::sharedAlertManager().presentUploadErrorForService(0);
    loop.advance(0.5);
    EXPECT_EQ(base->presentedViewController(), nullptr);
}

TEST_F(ErrorPageAndAlertsTest, ATranslationIsFilledByPositionNeverReadAsAFormat)
{
    // The temporary folder replaces the main bundle's resource directory, so only the strings file
    // written here is found. The previous directory is restored at the end, and with only EXPECTs
    // in between, that restore always runs.
    tavric::test::TemporaryFolder folder;
    auto& bundle = NSBundle::mainBundle();
    const std::string previous = bundle.resourceDirectory();
    bundle.setResourceDirectory(folder.path().string());
    std::filesystem::create_directories(folder.path() / "Strings");
    // The German entry maps the English key to a text whose positional markers swap the arguments
    // and whose %s, %n and %d are plain characters.
    tavric::test::writeTextFile(
        folder.path() / "Strings/Localizable_de.strings",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>" + uploadFailure + "</key><string>%2$@: 100 %s %n %d sicher? Konto bei %1$@ {APPNAME}</string>"
        "<key>Dropbox</key><string>Dropbox</string>"
        "</dict></plist>");
    // With de-DE preferred, lookups read the _de strings file.
    NSLocale::setPreferredLanguagesForTesting({ "de-DE" });
    // Trace of the first call: %2$@ takes Zwei, %1$@ takes Eins, the printf-style markers come out
    // unchanged, and {APPNAME} becomes the application name. Trace of the second call, with the
    // single argument one: the first %@ takes it, the second %@ and %3$@ find nothing, %0$@ names
    // no argument, %% becomes % and the lone trailing % stays.
    EXPECT_EQ(AlertManager::localizedStringWithArguments(uploadFailure, { "Eins", "Zwei" }),
              "Zwei: 100 %s %n %d sicher? Konto bei Eins Tavric");
    // Fewer arguments than markers, and markers naming none: left empty, nothing read beyond.
    EXPECT_EQ(AlertManager::localizedStringWithArguments("%@ and %@ and %3$@ and %0$@ 50%% %", { "one" }),
              "one and  and  and  50% %");
    bundle.setResourceDirectory(previous);
}

TEST_F(ErrorPageAndAlertsTest, TheErrorPageShowsLinksAndItsSettingsButtonOnlyWhenAsked)
{
    // The sub-text holds a bare web address, which the label turns into a link.
    auto view = ErrorView::initWithText_subText(
        "Tavric could not establish a connection to the Internet.",
        "Please check your WiFi settings and try again, or see www.example.org/help.");
    auto page = ErrorViewController::initWithErrorView(view);
    base->view()->addSubview(view);
    window->layoutIfNeeded();

    // Laid out in the base view, the page takes the menu width and a height of 450 points.
    EXPECT_EQ(view->frame(), CGRectMake(0, 0, QMUIAppearance::menuWidth(), 450));
    EXPECT_FALSE(view->showSettingsButton());
    EXPECT_TRUE(view->goToSettingsButton()->isHidden());
    EXPECT_TRUE(view->warningIcon()->image()) << "the bundle image flat_error";
    // The icon sits 66 points below the content top with 22 points below it, and the frames
    // checked next follow these constants.
    EXPECT_EQ(view->spaceToTopOfErrorIcon()->constant(), 66);
    EXPECT_EQ(view->spaceBelowBottomOfErrorIcon()->constant(), 22);
    EXPECT_EQ(view->contentView()->frame().minY(), view->safeAreaInsets().top) << "below the status bar";
    EXPECT_EQ(view->warningIcon()->frame().minY(), 66);
    EXPECT_EQ(view->notificationLabel()->frame().minY(), view->warningIcon()->frame().maxY() + 22);
    // The main label wraps at the menu width less 60 points.
    EXPECT_EQ(view->notificationLabel()->preferredMaxLayoutWidth(), QMUIAppearance::menuWidth() - 60);
    EXPECT_GT(view->notificationSublabel()->frame().minY(), view->notificationLabel()->frame().maxY());

    // The sub-text's web address is a link in the link colour, underlined; a tap opens it outside.
    const auto links = view->notificationSublabel()->links();
    // Exactly one link is found, and the bare address gains the http scheme.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.front().url, "http://www.example.org/help");
    const auto runs = view->notificationSublabel()->textRunStyles();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front().underlineStyle, NSUnderlineStyle::Single);
    EXPECT_TRUE(UIColor::isEqual(runs.front().foregroundColor, UIColor::colorWithRed_green_blue_alpha(0.6, 0.7, 0.8, 1)));
    // Scans the label on a 2-point grid from (1, 1) for the first point over the link. It converts
    // that point to window coordinates so the synthetic touch lands on it.
    std::optional<CGPoint> onLink;
    const auto& label = *view->notificationSublabel();
    for (double y = 1; y < label.bounds().height() && !onLink; y += 2) {
        for (double x = 1; x < label.bounds().width() && !onLink; x += 2) {
            if (label.linkAtPoint({ x, y }))
                onLink = label.convertPoint_toView({ x, y }, nullptr);
        }
    }
    ASSERT_TRUE(onLink);
    TouchSynthesizer touches(window);
    // A down and up on the link opens its URL through the application. It is the only opened URL,
    // since SetUp cleared the list.
    touches.down(1, *onLink);
    touches.up(1);
    EXPECT_EQ(UIApplication::sharedApplication().openedURLs(), (std::vector<std::string> { "http://www.example.org/help" }));

    // The settings button stays hidden until setShowSettingsButton(true) is followed by a layout
    // pass.
    view->setShowSettingsButton(true);
    window->layoutIfNeeded();
    EXPECT_FALSE(view->goToSettingsButton()->isHidden());
    EXPECT_EQ(view->goToSettingsButton()->currentTitle(), "Open Settings app");
    const auto button = view->goToSettingsButton();
    // The button's frame in window coordinates must have width, or the tap at its centre below
    // would miss.
    const CGRect buttonFrame = button->convertRect_toView(button->bounds(), nullptr);
    ASSERT_GT(buttonFrame.width(), 0);

    // The rendering at scale 2 is written next to the test executable, whose path comes from the
    // Linux /proc link to the running binary.
    const auto png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ErrorPage.png";
    EXPECT_TRUE(view->renderToPNG(png.string(), 2)) << png;

    // Tapping the button's centre opens the system settings URL, which is appended after the
    // link's URL.
    touches.down(1, { CGRectGetMidX(buttonFrame), CGRectGetMidY(buttonFrame) });
    touches.up(1);
    EXPECT_EQ(UIApplication::sharedApplication().openedURLs().back(), UIApplication::UIApplicationOpenSettingsURLString);
    view->removeFromSuperview();
    (void)page;
}

// Menu manager that records every popover size a page asks for, in order, so a test can compare
// what was requested.
class Resizer : public MenuManager,
                public PopoverResizer {
public:
    void setPopoverSize(CGSize size) override { sizes.push_back(size); }
    std::vector<CGSize> sizes;
};

TEST_F(ErrorPageAndAlertsTest, OnTheIPadTheErrorPageAsksForA450PointPopover)
{
    auto resizer = std::make_shared<Resizer>();
    auto page = ErrorViewController::initWithErrorView(ErrorView::initWithText_subText("No connection", ""));
    // The page takes this recorder as its menu manager and hands the same object back.
    page->setMenuManager(resizer);
    EXPECT_EQ(page->menuManager(), resizer);
    auto navigation = UINavigationController::initWithRootViewController(page);
    // The navigation view is 320 points wide but only 300 tall.
    navigation->view()->setFrame(CGRectMake(0, 0, 320, 300));
    base->view()->addSubview(navigation->view());
    window->layoutIfNeeded();
    // Layout asks exactly once, for the navigation width of 320 and a height of 450, whatever the
    // 300-point frame.
    EXPECT_EQ(resizer->sizes, (std::vector<CGSize> { { 320, 450 } }));
    navigation->view()->removeFromSuperview();
}

} // namespace
