/*
 * Runs the editor's email and message export rows end to end in a GL fixture. Each row's action is
 * run against a menu whose closing the test holds back, so the "Preparing image" overlay can be
 * checked before any composer appears. Factories installed on the email composer build fake
 * composers that the test can end with a chosen result. Afterwards the test reads the overlay
 * labels, the alert text, the unsaved-changes flag and the recorded events. Other tests cover a
 * render that yields nothing, GL calls prohibited mid-flow, which rows the Save/Share menu offers,
 * a drawn composer page, and the user-facing texts that must carry the program's name.
 */
#include "EditorAnalyticsTestSupport.h"

#include "AlertManager.h"
#include "EmailComposer.h"
#include "FlickrManager.h"
#include "HUDManager.h"
#include "HelpViewController.h"
#include "MFMailComposeViewController.h"
#include "MFMessageComposeViewController.h"
#include "MenuManager.h"
#include "MenuSection.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSStringAdditions.h"
#include "NSUserDefaults.h"
#include "OpenGLUtils.h"
#include "ProgressOverlayView.h"
#include "TavricEditSession.h"
#include "UIAlertController.h"
#include "UIDevice.h"

using namespace platform;
using namespace tavric::test;

namespace {

// A menu whose closing finishes only when the test says so, so the overlay shown before it can
// be seen.
class HeldMenuManager : public MenuManager {
public:
    // Gives the menu a navigation controller rooted in a bare view controller before any action
    // block receives it.
    static std::shared_ptr<HeldMenuManager> make()
    {
        auto menu = std::make_shared<HeldMenuManager>();
        menu->setUpNavigationControllerWithRootBlock([] { return UIViewController::init(); });
        return menu;
    }
    // Records the animation flag and parks the completion instead of running it, so the export
    // flow's next step waits in pending until the test calls finishClosing.
    void dismissAnimated_completion(bool animated, std::function<void()> completion) override
    {
        dismissedAnimated = animated;
        pending = std::move(completion);
    }
    // std::exchange empties pending before the call, so a second finishClosing, or a completion
    // that closes the menu again, never runs the same completion twice.
    void finishClosing()
    {
        if (auto completion = std::exchange(pending, nullptr))
            completion();
    }
    std::function<void()> pending;
    bool dismissedAnimated = false;
};

// Composers that stand in for the user: the test ends them with the result it wants.
class TestMailComposer : public MFMailComposeViewController {
public:
    // Every test mail composer is put on the Account road before the flow receives it.
    static std::shared_ptr<TestMailComposer> make()
    {
        std::shared_ptr<TestMailComposer> composer(new TestMailComposer);
        composer->setRoad(Road::Account);
        return composer;
    }
    using MFMailComposeViewController::finishWithResult;
};

class TestMessageComposer : public MFMessageComposeViewController {
public:
    static std::shared_ptr<TestMessageComposer> make() { return std::shared_ptr<TestMessageComposer>(new TestMessageComposer); }
};

// Each test starts launched with a photo loaded. Every composer the flow asks for is kept in
// mailComposer or messageComposer, so a test can reach the exact instance the controller
// presented.
class EditorEmailExportGLTest : public EditorAnalyticsGLTest {
protected:
    void SetUp() override
    {
        EditorAnalyticsGLTest::SetUp();
        launch();
        loadPhoto();
        // Each factory call overwrites the stored pointer, so the field holds the composer built
        // by the latest tap.
        composer()->setMailComposerFactory([this] {
            mailComposer = TestMailComposer::make();
            return mailComposer;
        });
        composer()->setMessageComposerFactory([this] {
            messageComposer = TestMessageComposer::make();
            return messageComposer;
        });
    }
    // Dismisses any alert a test left up, then advances 5 s of loop time so overlays and dismissal
    // animations run out before the base fixture tears down.
    void TearDown() override
    {
        if (auto modal = AlertManager::sharedAlertManager().modalManager())
            modal->dismissAllPresented();
        loop.advance(5);
        EditorAnalyticsGLTest::TearDown();
    }

    // A reference to the controller's own composer: setters called through it change the flow for
    // every later tap in the test.
    const std::shared_ptr<EmailComposer>& composer() const { return controller->emailComposer(); }
    // Collects the label of each ProgressOverlayView directly under the HUD display view, in
    // subview order; an empty vector means no overlay is up.
    std::vector<std::string> overlayTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& view : controller->hudManager()->displayView()->subviews())
            if (auto overlay = std::dynamic_pointer_cast<ProgressOverlayView>(view))
                texts.push_back(overlay->labelText());
        return texts;
    }
    // Yields nullopt when there is no modal manager or the top modal is not an alert controller,
    // so tests compare against std::nullopt to mean "no alert".
    std::optional<std::string> alertMessage() const
    {
        auto modal = AlertManager::sharedAlertManager().modalManager();
        auto alert = modal ? std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController()) : nullptr;
        return alert ? std::optional<std::string>(alert->message()) : std::nullopt;
    }
    // Taps a row through the seam the Save/Share menu calls, with the overlay checked while the
    // menu is still closing, and returns once the flow has run.
    void tapRow(ExportActionSeam::Family family)
    {
        // Running the row's action must dismiss the held menu animated and show the overlay, yet
        // present nothing. Only finishClosing lets the flow render and present, and the half
        // second of loop time lets it get there.
        auto menu = HeldMenuManager::make();
        controller->exportSeam(family)->actionBlock()(menu);
        EXPECT_TRUE(menu->dismissedAnimated);
        EXPECT_EQ(overlayTexts(), std::vector<std::string> { "Preparing image" });
        EXPECT_FALSE(controller->presentedViewController()) << "nothing before the menu has closed";
        menu->finishClosing();
        loop.advance(0.5);
    }

    std::shared_ptr<TestMailComposer> mailComposer;
    std::shared_ptr<TestMessageComposer> messageComposer;
};

// Each way a mail composer ends: what the user sees afterwards, whether the work counts as saved
// and what is logged. Only a sent mail clears the flag; a draft leaves it set.
TEST_F(EditorEmailExportGLTest, MailComposerResultsDecideOverlayAlertFlagAndEvent)
{
    // Each result maps to the overlays left once the composer ends, the alert text if any, whether
    // unsaved changes remain, and whether exactly one emailSent event is added.
    struct Case {
        MFMailComposeResult result;
        std::vector<std::string> overlays;
        std::optional<std::string> alert;
        bool unsavedAfter;
        bool logged;
    } cases[] = {
        { MFMailComposeResult::Sent, { "Email sent" }, std::nullopt, false, true },
        { MFMailComposeResult::Saved, { "Email saved" }, std::nullopt, true, false },
        { MFMailComposeResult::Failed, {}, "Unable to send email.", true, false },
        { MFMailComposeResult::Cancelled, {}, std::nullopt, true, false },
    };
    // The flag is set again and prior emailSent events are counted in each case, because the
    // recorded events accumulate across iterations.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.result));
        controller->editSession()->setHasUnsavedChanges(true);
        const auto before = recordedEvents();
        const size_t eventsBefore = size_t(std::count(before.begin(), before.end(), "emailSent"));
        tapRow(ExportActionSeam::Email);
        ASSERT_TRUE(mailComposer);
        EXPECT_EQ(controller->presentedViewController(), mailComposer);
        EXPECT_TRUE(overlayTexts().empty()) << "the overlay goes before the composer shows";
        // The attachment must look like a JPEG: one file with the JPEG MIME type whose data opens
        // with the JPEG start-of-image marker; the body is the HTML default text.
        const MIMEMailMessage message = mailComposer->message();
        ASSERT_EQ(message.attachments.size(), 1u);
        EXPECT_EQ(message.attachments[0].fileName, "Tavric_image.jpg");
        EXPECT_EQ(message.attachments[0].mimeType, "image/jpeg");
        ASSERT_GT(message.attachments[0].data.size(), 2u);
        EXPECT_EQ(message.attachments[0].data[0], 0xFF);
        EXPECT_EQ(message.attachments[0].data[1], 0xD8);
        EXPECT_TRUE(message.bodyIsHTML);
        EXPECT_EQ(message.body, EmailComposer::emailDefaultBody());
        EXPECT_TRUE(message.body.starts_with("Hi,<br>I made this image using ")) << message.body;

        // finishWithResult is made public by TestMailComposer; half a second lets the dismissal
        // and what follows it run.
        mailComposer->finishWithResult(c.result);
        loop.advance(0.5);
        EXPECT_FALSE(controller->presentedViewController() == mailComposer) << "the composer is dismissed";
        EXPECT_EQ(overlayTexts(), c.overlays);
        EXPECT_EQ(alertMessage(), c.alert);
        EXPECT_EQ(controller->editSession()->hasUnsavedChanges(), c.unsavedAfter);
        const auto events = recordedEvents();
        EXPECT_EQ(size_t(std::count(events.begin(), events.end(), "emailSent")), eventsBefore + (c.logged ? 1 : 0));
        // Overlays are timed: at 0.5 + 1.3 = 1.8 s after finishing, the overlay is still up; 2.0 s
        // later, at 3.8 s, it is gone.
        if (!c.overlays.empty()) {
            loop.advance(1.3);
            EXPECT_EQ(overlayTexts(), c.overlays) << "still up just before 2 s";
            loop.advance(2.0);
            EXPECT_TRUE(overlayTexts().empty());
        }
        // Dismissing the Failed case's alert and clearing the pointer means the next case's
        // ASSERT_TRUE(mailComposer) proves its own tap built a composer.
        if (auto modal = AlertManager::sharedAlertManager().modalManager())
            modal->dismissAllPresented();
        loop.advance(1);
        mailComposer.reset();
    }
}

// Save Draft says where the draft went, in an alert of its own rather than the overlay or a send
// failure; a failed send's alert says why and where the composer kept the message. Neither
// counts as saving the work.
TEST_F(EditorEmailExportGLTest, DraftAlertsNameWhereTheMessageWasKept)
{
    // HOME and XDG_CONFIG_HOME point into a temporary folder, so the expected drafts directory can
    // be derived from home.path() below.
    TemporaryFolder home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    environment.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
    controller->editSession()->setHasUnsavedChanges(true);
    tapRow(ExportActionSeam::Email);
    ASSERT_TRUE(mailComposer);
    // saveDraft is expected to end with no overlay, unlike the Saved result in the test above, and
    // with a titled alert that names the draft file.
    mailComposer->saveDraft();
    loop.advance(0.5);
    EXPECT_FALSE(controller->presentedViewController() == mailComposer) << "the composer is dismissed";
    EXPECT_TRUE(overlayTexts().empty());
    const std::string draft = mailComposer->draftPath();
    EXPECT_EQ(std::filesystem::path(draft).parent_path(), home.path() / "Tavric" / "Drafts");
    EXPECT_TRUE(std::filesystem::exists(draft));
    auto modal = AlertManager::sharedAlertManager().modalManager();
    auto alert = modal ? std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController()) : nullptr;
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Email saved");
    EXPECT_EQ(alert->message(), "Your message was saved as a draft: " + draft);
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
    modal->dismissAllPresented();
    loop.advance(1);

    // Reset first, so ASSERT_TRUE below proves the second tap ran the factory again.
    mailComposer.reset();
    tapRow(ExportActionSeam::Email);
    ASSERT_TRUE(mailComposer);
    const std::string reason = "550 no such user\nYour message was kept as a draft: " + draft;
    // Failing with an error is expected to append the error's text after a blank line to the
    // generic message.
    mailComposer->finishWithResult(MFMailComposeResult::Failed, Error::make("MFMailComposeErrorDomain", 1, reason));
    loop.advance(0.5);
    EXPECT_EQ(alertMessage(), "Unable to send email.\n\n" + reason);
    EXPECT_TRUE(controller->editSession()->hasUnsavedChanges());
}

TEST_F(EditorEmailExportGLTest, MessageComposerResultsDecideOverlayAlertFlagAndEvent)
{
    // Same columns as the mail cases, but there is no draft result, and the event counted is
    // iMessageSent.
    struct Case {
        MessageComposeResult result;
        std::vector<std::string> overlays;
        std::optional<std::string> alert;
        bool unsavedAfter;
        bool logged;
    } cases[] = {
        { MessageComposeResult::Sent, { "Message sent" }, std::nullopt, false, true },
        { MessageComposeResult::Failed, {}, "Unable to send message.", true, false },
        { MessageComposeResult::Cancelled, {}, std::nullopt, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.result));
        controller->editSession()->setHasUnsavedChanges(true);
        const auto before = recordedEvents();
        tapRow(ExportActionSeam::Message);
        ASSERT_TRUE(messageComposer);
        EXPECT_EQ(controller->presentedViewController(), messageComposer);
        ASSERT_EQ(messageComposer->attachments().size(), 1u);
        EXPECT_EQ(messageComposer->attachments()[0].fileName, "Tavric_image.jpg");
        EXPECT_EQ(messageComposer->attachments()[0].typeIdentifier, "public.jpeg");
        EXPECT_EQ(messageComposer->attachments()[0].data.at(0), 0xFF);
        EXPECT_TRUE(messageComposer->body().empty());

        messageComposer->finishWithResult(c.result);
        // A second finish with a different result must be ignored. For the Failed and Cancelled
        // cases, any effect of this Sent would show up as an overlay, a cleared flag or an extra
        // event.
        messageComposer->finishWithResult(MessageComposeResult::Sent); // told once only
        loop.advance(0.5);
        EXPECT_EQ(overlayTexts(), c.overlays);
        EXPECT_EQ(alertMessage(), c.alert);
        EXPECT_EQ(controller->editSession()->hasUnsavedChanges(), c.unsavedAfter);
        const auto events = recordedEvents();
        // The difference between counts after and before gives the events this case added,
        // compared with 1 or 0.
        EXPECT_EQ(std::count(events.begin(), events.end(), "iMessageSent") - std::count(before.begin(), before.end(), "iMessageSent"),
                  c.logged ? 1 : 0);
        if (auto modal = AlertManager::sharedAlertManager().modalManager())
            modal->dismissAllPresented();
        // Clears this case's alert and lets overlays and dismissals run on before the next case
        // taps again.
        loop.advance(3);
        messageComposer.reset();
    }
}

// A render that gives nothing, or nothing but an empty buffer, ends in the error alert and no
// composer is shown, so none ever opens with an empty attachment.
TEST_F(EditorEmailExportGLTest, ARenderThatFailsShowsTheAlertAndNoComposer)
{
    // Each family is paired with a source that yields no value and one that yields an empty
    // buffer; both must end in the family's generic alert.
    struct Case {
        ExportActionSeam::Family family;
        std::optional<Data> rendered;
        std::string alert;
    } cases[] = {
        { ExportActionSeam::Email, std::nullopt, "Unable to send email." },
        { ExportActionSeam::Email, Data {}, "Unable to send email." },
        { ExportActionSeam::Message, std::nullopt, "Unable to send message." },
        { ExportActionSeam::Message, Data {}, "Unable to send message." },
    };
    for (const Case& c : cases) {
        // A rendered value that is present is the empty buffer; an absent one is no render at all.
        SCOPED_TRACE(c.alert + (c.rendered ? " (empty)" : " (none)"));
        // c refers into cases, which lives for the whole test, so the captured reference stays
        // valid after the loop moves on to the next case.
        composer()->setJPEGDataSource([&c] { return c.rendered; });
        tapRow(c.family);
        EXPECT_EQ(alertMessage(), c.alert);
        EXPECT_TRUE(overlayTexts().empty());
        // Neither composer type may be presented, whichever family was tapped.
        EXPECT_FALSE(std::dynamic_pointer_cast<MFMailComposeViewController>(controller->presentedViewController()));
        EXPECT_FALSE(std::dynamic_pointer_cast<MFMessageComposeViewController>(controller->presentedViewController()));
        // Dismissing the alert before the next case keeps alertMessage reading only that case's
        // alert.
        AlertManager::sharedAlertManager().modalManager()->dismissAllPresented();
        loop.advance(1);
    }
}

// The application leaving the foreground while "Preparing image" shows: the overlay goes and
// nothing is exported or reported.
TEST_F(EditorEmailExportGLTest, GLCallsForbiddenEndTheFlowQuietly)
{
    // GL calls are prohibited after the overlay shows and before the menu finishes closing, which
    // is when the flow would render. They are allowed again before the checks.
    for (auto family : { ExportActionSeam::Email, ExportActionSeam::Message }) {
        auto menu = HeldMenuManager::make();
        controller->exportSeam(family)->actionBlock()(menu);
        OpenGLUtils::setOpenGLCallsProhibited(true);
        menu->finishClosing();
        loop.advance(0.5);
        OpenGLUtils::setOpenGLCallsProhibited(false);
        EXPECT_TRUE(overlayTexts().empty());
        EXPECT_FALSE(controller->presentedViewController());
        EXPECT_FALSE(alertMessage());
    }
    // Neither factory was called in either pass, so both pointers stayed empty.
    EXPECT_FALSE(mailComposer);
    EXPECT_FALSE(messageComposer);
}

// The rows are offered by what the composers can do: mail on either desktop road, messages never
// on the desktop.
TEST_F(EditorEmailExportGLTest, TheRowsFollowTheComposersAvailability)
{
    // Flattens every item title across all sections of the Save/Share menu, asking for the items
    // again on each call so the result reflects the current provider.
    auto titles = [&] {
        std::vector<std::string> all;
        for (const auto& section : controller->saveShareMenuItems())
            for (const auto& item : section->menuItems())
                all.push_back(item->title());
        return all;
    };
    auto has = [](const std::vector<std::string>& all, const char* title) { return std::find(all.begin(), all.end(), title) != all.end(); };
    // With a provider that returns true, the email row appears and the message row is still
    // absent; a null provider removes the email row.
    MFMailComposeViewController::setCanSendMailProvider([] { return true; });
    EXPECT_TRUE(has(titles(), "Email image"));
    EXPECT_FALSE(has(titles(), "Send image via iMessage")) << "no message service on the desktop";
    MFMailComposeViewController::setCanSendMailProvider(nullptr);
    EXPECT_FALSE(has(titles(), "Email image"));
}

// The in-app composer page as the user meets it, drawn beside the test program for a person to
// look at.
TEST_F(EditorEmailExportGLTest, TheComposerPageIsDrawn)
{
    // This factory builds a plain composer rather than the test subclass, with account, recipient
    // and subject filled in so the drawn page shows populated fields; mailComposer stays empty in
    // this test.
    std::shared_ptr<MFMailComposeViewController> page;
    composer()->setMailComposerFactory([&] {
        page = MFMailComposeViewController::init();
        page->setRoad(MFMailComposeViewController::Road::Account);
        MailAccountSettings account;
        account.server = "mail.example.org";
        account.senderAddress = "Ada Tester <ada@example.org>";
        page->setAccount(account);
        page->setToRecipients({ "Zoë Åström <zoe@example.org>" });
        page->setSubject("My picture");
        return page;
    });
    tapRow(ExportActionSeam::Email);
    ASSERT_TRUE(page);
    EXPECT_EQ(controller->presentedViewController(), page);
    loop.advance(1);
    delegate->window()->layoutIfNeeded();
    // The PNG is written next to the test executable, whose folder is found through the
    // /proc/self/exe link.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    EXPECT_TRUE(delegate->window()->renderToPNG((folder / "mail-composer-page.png").string(), 1));
    // Cancelling must dismiss the page and leave no overlay, as in the Cancelled mail case.
    page->cancel();
    loop.advance(1);
    EXPECT_FALSE(controller->presentedViewController());
    EXPECT_TRUE(overlayTexts().empty());
}

} // namespace

// Every text Tavric writes to people names the program "Tavric" and no tablet, and the support
// mail tells the machine's own facts.
TEST(TextsToPeople, NameTheProgramAndNoTabletAndTheSupportMailTellsTheMachine)
{
    // Standard user defaults are pointed at a plist in the temporary folder for the length of this
    // test.
    TemporaryFolder folder;
    NSUserDefaults::setStandardUserDefaultsPathForTesting((folder / "Preferences.plist").string());
    const auto machine = UIDevice::currentDevice().machine();
    // Each entry is a text produced by the real function that shows it. The loop requires the
    // program's name and none of the listed device words.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        { "mail body", EmailComposer::emailDefaultBody() },
        { "upload caption", FlickrManager::defaultImageCaption() },
        { "support mail subject", HelpViewController::supportEmailSubject() },
        { "support mail body", HelpViewController::supportEmailBody() },
        { "print job", NSStringAdditions::stringByExpandingPlaceholders("{APPNAME} image") },
        { "no connection", NSStringAdditions::stringByExpandingPlaceholders(
                               NSLocalizedString("{APPNAME} could not establish a connection to the Internet.")) },
        { "save failure", NSStringAdditions::stringByExpandingPlaceholders(
                              NSLocalizedString("An unknown error prevented {APPNAME} from saving your image.")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.text.find("Tavric"), std::string::npos) << c.text;
        for (const char* tablet : { "iPad", "iPhone", "iOS", "tablet", "Tavric for" })
            EXPECT_EQ(c.text.find(tablet), std::string::npos) << tablet << " in " << c.text;
    }
    // Beyond the name check, three texts are fixed exactly. The support body must carry the
    // machine's architecture followed by a line break tag, and its system name after "system
    // version: ".
    EXPECT_EQ(EmailComposer::emailDefaultBody(), "Hi,<br>I made this image using Tavric.<br>Enjoy!");
    EXPECT_EQ(FlickrManager::defaultImageCaption(), "Created using Tavric on my computer.");
    EXPECT_EQ(HelpViewController::supportEmailSubject(), "Tavric support request");
    const std::string body = HelpViewController::supportEmailBody();
    EXPECT_NE(body.find("platform: "), std::string::npos);
    EXPECT_NE(body.find(machine.architecture + "<br>"), std::string::npos) << body;
    EXPECT_NE(body.find("system version: " + machine.systemName), std::string::npos) << body;
}
