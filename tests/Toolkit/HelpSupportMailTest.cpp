/*
 * Tests the help screen's support mail: its recipient from defaults, its subject, and an HTML body
 * of app and machine facts. It also covers the two ways the mail can leave, through an SMTP
 * account or as a hand-off to the desktop mail program. SetUp confines everything to a temporary
 * folder: a preferences file, faked product-name and os-release sources, an XDG config that names
 * a documents folder for drafts, and a PATH whose first entry is an empty bin folder. It then
 * presents the help screen through a modal manager wired into the alert manager. TearDown resets
 * each testing hook to its default.
 */
#include "../MessageUI/MailTestSupport.h"
#include "../Network/TestCertificateAuthority.h"
#include "ToolkitFixture.h"

#include "AlertManager.h"
#include "HelpViewController.h"
#include "MFMailComposeViewController.h"
#include "MailAccountSettings.h"
#include "ModalManager.h"
#include "NSBundle.h"
#include "NSUserDefaults.h"
#include "UIAlertController.h"
#include "UIViewRenderer.h"
#include "UIWindow.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace platform;
using namespace tavric::test;

namespace {

const std::string recipient = "help@tavric.example";

// The machine's facts come from the test's own product name and os-release (below).
std::string goldenBody()
{
    return "How can we help you today?<div style=\"color:#888888;font-size:small\">(When reporting a problem, please include as much "
    "information as possible.)</div><hr><br><br><br><br><br><br><br><br><hr><div style=\"color:#888888;font-size:small\"><p>Some "
    "info about the app and your device <br>(to help us track down reported problems):</p>app: Tavric<br>app version: "
    "1.0<br>platform: ThinkPad X1 Carbon Gen 9, " + platform::UIDevice::currentDevice().machine().architecture
    + "<br>system version: Debian GNU/Linux 12<br>desktop: Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64<br></div>";
}

class HelpSupportMailTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        // Settings are written to the test's own preferences file rather than the user's.
        NSUserDefaults::setStandardUserDefaultsPathForTesting((folder / "Preferences.plist").string());
        NSUserDefaults::standardUserDefaults().setObject_forKey(Value(recipient), HelpViewController::supportEmailAddressDefaultsKey);
        std::ofstream(folder / "os-release") << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"
                                                "VERSION_ID=\"12\"\n";
        std::ofstream(folder / "product_name") << "ThinkPad X1 Carbon Gen 9\n";
        // The faked product name and os-release supply the body's platform and system version
        // lines.
        UIDevice::currentDevice().setMachineSourcesForTesting((folder / "product_name").string(), { (folder / "os-release").string() });
        // The desktop line reads the same os-release, and the kernel string is fixed so the golden
        // body can match it exactly.
        HelpViewController::setSupportEmailDesktopSourcesForTesting({ (folder / "os-release").string() }, "Linux 6.1.0-18-amd64");
        // Drafts go to the test's own documents folder.
        std::filesystem::create_directories(folder / "config");
        // The failed-send test expects drafts under this documents folder.
        std::ofstream(folder / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (folder / "Documents").string() << "\"\n";
        environment.set("XDG_CONFIG_HOME", (folder / "config").string());
        // Neither road unless a test makes one.
        std::filesystem::create_directories(folder / "bin");
        // The test's bin folder comes first so a script written there is found. The system folders
        // stay on the path so that such a script's shell can run.
        environment.set("PATH", (folder / "bin").string() + ":/usr/bin:/bin");
        MFMailComposeViewController::installDesktopRoads();

        base = UIViewController::init();
        window = keyWindowShowing(base);
        modal = ModalManager::initWithBaseController(base);
        AlertManager::sharedAlertManager().setModalManager(modal);
        help = HelpViewController::initWithNibName_bundle(HelpViewController::interfaceName);
        modal->presentViewController_animated_completion(help, false, nullptr);
    }
    void TearDown() override
    {
        AlertManager::sharedAlertManager().setModalManager(nullptr);
        // The modals are dismissed and the objects released. The loop is then advanced and run
        // until idle so that any send still in progress finishes before the hooks are reset.
        modal->dismissAllPresented();
        help.reset();
        window.reset();
        loop.advance(1);
        loop.runUntilIdle();
        // Undoes the provider that the no-road test installs to force whether a road is available.
        MFMailComposeViewController::setCanSendMailProvider(nullptr);
        HelpViewController::setSupportEmailDesktopSourcesForTesting({}, {});
        UIDevice::currentDevice().setMachineSourcesForTesting({}, {});
        NSUserDefaults::setStandardUserDefaultsPathForTesting({});
        ToolkitTest::TearDown();
    }

    std::shared_ptr<MFMailComposeViewController> composer() const
    {
        // Null when nothing, or something other than a composer, is presented on the help screen.
        return std::dynamic_pointer_cast<MFMailComposeViewController>(help->presentedViewController());
    }
    // The alert on top once the animations have ended.
    std::shared_ptr<UIAlertController> shownAlert()
    {
        loop.advance(1);
        return std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController());
    }
    void configureAccount(int port)
    {
        auto& defaults = NSUserDefaults::standardUserDefaults();
        defaults.setObject_forKey(Value("127.0.0.1"), MailAccountSettings::serverKey);
        defaults.setObject_forKey(Value(int64_t(port)), MailAccountSettings::portKey);
        defaults.setObject_forKey(Value("tester@example.org"), MailAccountSettings::senderAddressKey);
    }

    TemporaryFolder folder;
    ScopedEnvironment environment;
    std::shared_ptr<UIViewController> base;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<ModalManager> modal;
    std::shared_ptr<HelpViewController> help;
};

TEST_F(HelpSupportMailTest, TheComposerHasTheRecipientSubjectAndBodyOfTheGoldenMail)
{
    // Port 2525 has no server behind it, which is acceptable because this test only reads the
    // composer's message and never sends it.
    configureAccount(2525);
    help->composeSupportEmail();
    auto mail = composer();
    ASSERT_TRUE(mail);
    loop.advance(1);
    // A screenshot at scale 2 is written only when the directory variable is set.
    if (const char* screenshots = std::getenv("TAVRIC_SCREENSHOT_DIR"))
        UIViewRenderer::renderToPNG(*window, std::string(screenshots) + "/help-support-mail-composer.png", 2);
    const MIMEMailMessage message = mail->message();
    EXPECT_EQ(message.toRecipients, std::vector<std::string> { recipient });
    EXPECT_EQ(message.subject, "Tavric support request");
    EXPECT_TRUE(message.bodyIsHTML);
    EXPECT_EQ(message.body, goldenBody());
    EXPECT_EQ(HelpViewController::supportEmailSubject(), "Tavric support request");
}

// Without "QMFullAppName" in the bundle's Info, the bundle's name stands for the app.
TEST_F(HelpSupportMailTest, TheAppNameFallsBackToTheBundleName)
{
    auto& bundle = NSBundle::mainBundle();
    const std::string previous = bundle.resourceDirectory();
    std::filesystem::create_directories(folder / "bundle");
    // The Info file has a bundle name and a short version but no full-name key, so the name and
    // "2.5" must come from these two keys.
    writeTextFile(folder / "bundle" / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleName</key><string>Tavric</string><key>CFBundleShortVersionString</key><string>2.5</string>"
                  "</dict></plist>");
    bundle.setResourceDirectory((folder / "bundle").string());
    EXPECT_EQ(HelpViewController::supportEmailSubject(), "Tavric support request");
    EXPECT_NE(HelpViewController::supportEmailBody().find("app: Tavric<br>app version: 2.5<br>"), std::string::npos);
    // Restores the bundle, so later tests read their own resources again.
    bundle.setResourceDirectory(previous);
}

// PRETTY_NAME in its written forms; the first os-release there is counts; what the mail's HTML
// would read as markup is escaped.
TEST_F(HelpSupportMailTest, TheDesktopLineReadsPrettyNameInEachFormAndTheKernel)
{
    const struct {
        const char* osRelease;
        const char* shown;
    } cases[] = {
        { "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)" },
        { "ID=x\n  PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40" },
        { "PRETTY_NAME=Arch\n", "Arch" },
        { "PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"\n", "Say \"hi\" \\o/" },
        { "NAME=Bare\n", "Linux" },
        { "PRETTY_NAME=\"\"\n", "Linux" },
    };
    for (const auto& c : cases) {
        std::ofstream(folder / "case-os-release", std::ios::trunc) << c.osRelease;
        // The first source does not exist, so each case also checks that a missing file is skipped
        // in favour of the next one.
        HelpViewController::setSupportEmailDesktopSourcesForTesting(
            { (folder / "missing").string(), (folder / "case-os-release").string() }, "Linux 6.1.0-test");
        EXPECT_EQ(HelpViewController::supportEmailDesktopDescription(), std::string(c.shown) + ", Linux 6.1.0-test") << c.osRelease;
    }
    // The sources set by the last loop pass still apply. Ampersand and angle brackets must reach
    // the HTML body escaped.
    std::ofstream(folder / "case-os-release", std::ios::trunc) << "PRETTY_NAME=\"Tom & Jerry <OS>\"\n";
    EXPECT_NE(HelpViewController::supportEmailBody().find("desktop: Tom &amp; Jerry &lt;OS&gt;, Linux 6.1.0-test<br>"), std::string::npos);

    // The machine's own: some name, then the kernel's.
    HelpViewController::setSupportEmailDesktopSourcesForTesting({}, {});
    EXPECT_NE(HelpViewController::supportEmailDesktopDescription().find(", Linux "), std::string::npos);
}

// Through the SMTP sink (STARTTLS, the test authority): the mail arrives and "Email sent" shows.
TEST_F(HelpSupportMailTest, AMailTheServerTookShowsEmailSent)
{
    const auto& authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.ready());
    const std::string maildir = (folder / "maildir").string();
    // Starts an SMTP sink that uses the test authority's certificate and stores received mail in
    // the maildir. A positive port means it started.
    SMTPServerProcess server({ "aiosmtpd", authority.serverCertificate(), authority.serverKey(), maildir });
    ASSERT_GT(server.port(), 0);
    configureAccount(server.port());
    help->composeSupportEmail();
    auto mail = composer();
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->road(), MFMailComposeViewController::Road::Account);
    // The composer is made to trust the test authority, so the STARTTLS handshake with the sink
    // succeeds.
    mail->setTransportOverridesForTesting(authority.authorityFile(), 10);
    loop.advance(1);
    mail->send();
    // Dropping the local reference means runUntil waits for the composer to leave the screen
    // rather than being held alive by the test.
    mail.reset();
    ASSERT_TRUE(runUntil([&] { return !composer(); }, true));
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Email sent");
    EXPECT_EQ(alert->message(), "Thank you for getting in touch. I will do my best to get back to you quickly.");
    // The facts read from the maildir confirm that exactly one mail arrived and that its stored
    // body equals the golden HTML.
    const auto facts = inspectMaildir(maildir);
    EXPECT_EQ(facts.at("count"), "1");
    EXPECT_EQ(facts.at("subject"), "Tavric support request");
    EXPECT_EQ(facts.at("to"), recipient);
    EXPECT_EQ(facts.at("body-type"), "text/html");
    EXPECT_EQ(facts.at("body"), goldenBody());
}

// A send the server refuses, finishing after the help screen has gone: the user still hears it,
// on the top screen, with where the draft was kept.
TEST_F(HelpSupportMailTest, AFailedSendAfterTheScreenHasGoneShowsCouldNotSendWithTheDraft)
{
    const auto& authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.ready());
    // This sink mode refuses the recipient, so the send fails only after it has started.
    SMTPServerProcess server({ "rcpt-5xx", authority.serverCertificate(), authority.serverKey() });
    ASSERT_GT(server.port(), 0);
    configureAccount(server.port());
    help->composeSupportEmail();
    auto mail = composer();
    ASSERT_TRUE(mail);
    mail->setTransportOverridesForTesting(authority.authorityFile(), 10);
    loop.advance(1);
    mail->send();
    // The screen is closed and let go while the send is under way.
    std::weak_ptr<HelpViewController> gone = help;
    modal->dismissAllPresented();
    help.reset();
    mail.reset();
    loop.advance(1);
    EXPECT_TRUE(gone.expired());
    // The failure alert must appear on the top of the modal chain, because the help screen it came
    // from no longer exists.
    ASSERT_TRUE(runUntil([&] { return std::dynamic_pointer_cast<UIAlertController>(modal->topModalViewController()) != nullptr; }, true));
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Could not send email");
    // The message must name the drafts folder under the XDG documents folder, and that folder must
    // exist and hold the kept draft.
    const auto drafts = folder / "Documents" / "Tavric" / "Drafts";
    EXPECT_NE(alert->message().find(drafts.string()), std::string::npos) << alert->message();
    ASSERT_TRUE(std::filesystem::exists(drafts));
    EXPECT_FALSE(std::filesystem::is_empty(drafts));
}

// With only the desktop's mail program, the mail is handed over (recipient and plain text) and
// nothing claims it was sent.
TEST_F(HelpSupportMailTest, AHandOffToXdgEmailShowsNoEmailSent)
{
    const auto record = folder / "xdg-email-arguments";
    // A fake mail program that writes each argument on its own line followed by a "--" line, so
    // their order and boundaries can be read back.
    std::ofstream(folder / "bin" / "xdg-email") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '"
                                                << record.string() << "'\n";
    std::filesystem::permissions(folder / "bin" / "xdg-email", std::filesystem::perms::owner_all);
    // No account is configured, so the script on PATH is the only road that makes sending
    // possible.
    ASSERT_TRUE(MFMailComposeViewController::canSendMail());
    help->composeSupportEmail();
    ASSERT_TRUE(composer());
    EXPECT_EQ(composer()->road(), MFMailComposeViewController::Road::Handoff);
    ASSERT_TRUE(runUntil([&] { return !composer(); }, true));
    loop.advance(1);
    EXPECT_EQ(modal->topModalViewController(), help) << "no alert";
    std::ifstream in(record);
    std::stringstream recorded;
    recorded << in.rdbuf();
    const std::string text = recorded.str();
    // The subject comes first, then the body. The body is converted to plain text lines: the
    // HTML's divisions become line breaks and no markup is left.
    EXPECT_TRUE(text.starts_with("--subject\n--\nTavric support request\n--\n--body\n--\nHow can we help you today?\n"
                                 "(When reporting a problem, please include as much information as possible.)\n"))
        << text;
    EXPECT_NE(text.find("\nsystem version: Debian GNU/Linux 12\ndesktop: Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64\n"), std::string::npos);
    EXPECT_EQ(text.find('<'), std::string::npos) << "no markup";
    EXPECT_EQ(text.find("--attach"), std::string::npos);
    // The recipient is the last argument, and no attachment argument appears before it.
    EXPECT_TRUE(text.ends_with("\n--\n" + recipient + "\n--\n")) << text;
}

// Without a mail road, or without a support address, the link explains and makes no composer.
TEST_F(HelpSupportMailTest, NoRoadOrNoAddressShowsAnAlertAndNoComposer)
{
    const struct {
        const char* what;
        std::optional<std::string> address;
        bool road;
        const char* title;
        const char* message;
    } cases[] = {
        { "no road", recipient, false, "Could not send email",
          "You first need to set up a way to send email.\nGive Tavric an outgoing mail server (the settings OutgoingMailServer and "
          "OutgoingMailSenderAddress, see \"Sending the picture by mail\" in the README), or install a desktop mail program." },
        { "no address", std::nullopt, true, "Not available", nullptr },
        { "an empty address", "", true, "Not available", nullptr },
        { "not an address", "support", true, "Not available", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty optional writes an empty Value under the key instead of a string.
        NSUserDefaults::standardUserDefaults().setObject_forKey(c.address ? Value(*c.address) : Value(),
                                                               HelpViewController::supportEmailAddressDefaultsKey);
        MFMailComposeViewController::setCanSendMailProvider([road = c.road] { return road; });
        help->composeSupportEmail();
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        if (c.message) {
            EXPECT_EQ(alert->message(), c.message);
        }
        // The alert is presented directly on the help screen, which shows that no composer was
        // created underneath it.
        EXPECT_EQ(alert->presentingViewController(), help) << "no composer under it";
        EXPECT_TRUE(alert->tapButtonForTesting(alert->actions().front()->title()));
        loop.advance(1);
        // Tapping the alert's first action leaves nothing presented on the help screen before the
        // next case.
        EXPECT_EQ(help->presentedViewController(), nullptr);
    }
}

} // namespace
