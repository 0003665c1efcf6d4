#include "../Network/TestCertificateAuthority.h"
#include "../Platform/VirtualTimeFixture.h"
#include "../UIKit/ViewTreeTestSupport.h"
#include "MailTestSupport.h"

#include "MFMailComposeViewController.h"
#include "MIMEMailMessage.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "SMTPMailTransport.h"
#include "UIApplication.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIKeyCommand.h"
#include "TestSupport.h"
#include "Image.h"
#include "UILabel.h"
#include "UITextView.h"
#include "UIViewRenderer.h"
#include "XDGEmailHandoff.h"

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

using namespace platform;
using namespace tavric::test;

namespace {

namespace fs = std::filesystem;

// Where SMTPServersEndWithTheirTestEvenWhenItIsKilled has the test it runs write its servers' pids.
constexpr const char* serverPidsFileVariable = "TAVRIC_TEST_SERVER_PIDS_FILE";

// Whether the process is gone (or a zombie, which serves nobody).
bool processIsGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z';
}

// The first process `pid` started that is still running; 0 when there is none. A test script
// starts its server before it prints the port, so the server is there once the port has come.
pid_t firstChildOf(pid_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

const Data jpegBytes { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0xFF, 0xD9 };

class RecordingMailDelegate : public MFMailComposeViewControllerDelegate {
public:
    void mailComposeController_didFinishWithResult_error(const std::shared_ptr<MFMailComposeViewController>&,
                                                         MFMailComposeResult result, const std::optional<Error>& error) override
    {
        results.push_back(result);
        lastError = error;
    }
    std::vector<MFMailComposeResult> results;
    std::optional<Error> lastError;
};

class MailComposerTest : public VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        NSUserDefaults::setStandardUserDefaultsPathForTesting((folder.path() / "Preferences.plist").string());
        delegate = std::make_shared<RecordingMailDelegate>();
    }
    void TearDown() override
    {
        NSUserDefaults::setStandardUserDefaultsPathForTesting({});
        setTemporaryDirectoryForTesting("");
        VirtualTimeFixture::TearDown();
    }

    std::shared_ptr<MFMailComposeViewController> accountComposer(int port, double stallSeconds = 30)
    {
        auto composer = MFMailComposeViewController::init();
        composer->setRoad(MFMailComposeViewController::Road::Account);
        MailAccountSettings account;
        account.server = "127.0.0.1";
        account.port = port;
        account.senderAddress = "Tavric Tester <tester@example.org>";
        composer->setAccount(account);
        composer->setTransportOverridesForTesting(TestCertificateAuthority::shared().authorityFile(), stallSeconds);
        composer->setMailComposeDelegate(delegate);
        composer->setToRecipients({ "Zoë Åström <zoe@example.org>" });
        composer->setSubject("A picture");
        composer->setMessageBody_isHTML("Hi,<br>I made this image using Tavric.<br>Enjoy!", true);
        composer->addAttachmentData_mimeType_fileName(jpegBytes, "image/jpeg", "Tavric_image.jpg");
        return composer;
    }
    bool waitForResult() { return runUntil([&] { return !delegate->results.empty(); }); }
    // The test's own home, with xdg-user-dirs naming `documents` (as written in user-dirs.dirs)
    // as the documents folder, or with no documents folder when it is empty.
    void useHome(const fs::path& home, const std::string& documents)
    {
        fs::create_directories(home / ".config");
        if (!documents.empty())
            std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=" << documents << "\n";
        environment.set("HOME", home.string());
        environment.set("XDG_CONFIG_HOME", (home / ".config").string());
    }
    // Types into the page's body, as a user would; the body view, or null when there is none.
    static std::shared_ptr<UITextView> typeBody(MFMailComposeViewController& composer, const std::string& text)
    {
        composer.loadViewIfNeeded();
        for (const auto& view : composer.view()->subviews())
            if (auto body = std::dynamic_pointer_cast<UITextView>(view)) {
                body->setText(text);
                return body;
            }
        return nullptr;
    }
    static std::string fileText(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static unsigned permissionsOf(const fs::path& path) { return unsigned(fs::status(path).permissions()) & 0777; }

    TemporaryFolder folder;
    ScopedEnvironment environment;
    std::shared_ptr<RecordingMailDelegate> delegate;
};

// Nothing typed into a field becomes a header line of its own; display names in any script are
// encoded rather than refused.
TEST_F(MailComposerTest, TheMessageRefusesHeaderInjectionAndEncodesNames)
{
    auto base = [] {
        MIMEMailMessage message;
        message.from = "tester@example.org";
        message.toRecipients = { "friend@example.org" };
        message.subject = "Hello";
        message.body = "<b>hi</b>";
        message.bodyIsHTML = true;
        message.attachments.push_back({ jpegBytes, "image/jpeg", "Tavric_image.jpg" });
        return message;
    };
    struct Case {
        const char* what;
        std::function<void(MIMEMailMessage&)> change;
        bool accepted;
    } cases[] = {
        { "as it is", [](MIMEMailMessage&) {}, true },
        { "CR LF in the subject", [](MIMEMailMessage& m) { m.subject = "Hi\r\nBcc: victim@example.org"; }, false },
        { "LF in a recipient", [](MIMEMailMessage& m) { m.toRecipients = { "friend@example.org\nBcc: victim@example.org" }; }, false },
        { "two addresses in one field", [](MIMEMailMessage& m) { m.toRecipients = { "a@example.org, b@example.org" }; }, false },
        { "no address at all", [](MIMEMailMessage& m) { m.toRecipients = { "just a name" }; }, false },
        { "no recipient", [](MIMEMailMessage& m) { m.toRecipients.clear(); }, false },
        { "a non-ASCII name", [](MIMEMailMessage& m) { m.toRecipients = { "Zoë Åström <zoe@example.org>" }; }, true },
        { "an empty attachment", [](MIMEMailMessage& m) { m.attachments[0].data.clear(); }, false },
        { "a type with a parameter", [](MIMEMailMessage& m) { m.attachments[0].mimeType = "image/jpg; x=y"; }, false },
    };
    for (const Case& c : cases) {
        MIMEMailMessage message = base();
        c.change(message);
        std::string failure;
        auto bytes = message.serialized(true, &failure);
        EXPECT_EQ(bytes.has_value(), c.accepted) << c.what << ": " << failure;
        if (!bytes)
            continue;
        const std::string text(bytes->begin(), bytes->end());
        const std::string headers = text.substr(0, text.find("\r\n\r\n"));
        for (unsigned char ch : headers)
            EXPECT_LT(ch, 0x80) << c.what << ": headers are 7-bit";
        EXPECT_EQ(headers.find("Bcc"), std::string::npos) << c.what;
    }
}

// A mail sent from the page through aiosmtpd, which requires STARTTLS with the test authority's
// certificate, arrives as the composer built it.
TEST_F(MailComposerTest, AMailSentThroughAiosmtpdArrivesWithItsAttachmentAndBody)
{
    ASSERT_TRUE(TestCertificateAuthority::shared().ready());
    const std::string maildir = (folder.path() / "maildir").string();
    SMTPServerProcess server({ "aiosmtpd", TestCertificateAuthority::shared().serverCertificate(),
                               TestCertificateAuthority::shared().serverKey(), maildir });
    ASSERT_GT(server.port(), 0);
    auto composer = accountComposer(server.port());
    composer->loadViewIfNeeded();
    composer->send();
    EXPECT_TRUE(composer->isSending());
    ASSERT_TRUE(waitForResult());
    ASSERT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Sent })
        << (delegate->lastError ? delegate->lastError->description : "");
    const auto facts = inspectMaildir(maildir);
    EXPECT_EQ(facts.at("count"), "1");
    EXPECT_EQ(facts.at("subject"), "A picture");
    EXPECT_EQ(facts.at("to"), "Zoë Åström <zoe@example.org>");
    EXPECT_EQ(facts.at("content-type"), "multipart/mixed");
    EXPECT_EQ(facts.at("attachment"), "Tavric_image.jpg");
    EXPECT_EQ(facts.at("attachment-type"), "image/jpeg");
    EXPECT_EQ(facts.at("attachment-bytes"), std::to_string(jpegBytes.size()));
    EXPECT_EQ(facts.at("body-type"), "text/html");
    EXPECT_EQ(facts.at("body"), "Hi,<br>I made this image using Tavric.<br>Enjoy!");
}

// The page shows the sender's address and the attachments' names as they are spelt (no
// "6000×4000" for "6000x4000"), and the body, taller than its view, ends in view between two
// lines, however many attachments take room below it: the last line shown is whole.
TEST_F(MailComposerTest, ThePageShowsAddressesAsSpeltAndWholeLinesOfTheBody)
{
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "HHHH HHHH HHHH<br>";
    for (int attachments = 0; attachments < 3; ++attachments) {
        SCOPED_TRACE(attachments);
        auto composer = MFMailComposeViewController::init();
        composer->setRoad(MFMailComposeViewController::Road::Account);
        MailAccountSettings account;
        account.server = "127.0.0.1";
        account.senderAddress = "prints6000x4000@example.org";
        composer->setAccount(account);
        for (int i = 0; i < attachments; ++i)
            composer->addAttachmentData_mimeType_fileName(jpegBytes, "image/jpg", "holiday 6000x4000 " + std::to_string(i) + ".jpg");
        composer->setMessageBody_isHTML(body, true);
        composer->loadViewIfNeeded();

        std::vector<std::string> data;
        std::shared_ptr<UITextView> bodyView;
        std::function<void(const UIView&)> walk = [&](const UIView& view) {
            for (const auto& subview : view.subviews()) {
                if (auto label = std::dynamic_pointer_cast<UILabel>(subview); label && label->showsDataText())
                    data.push_back(label->text());
                if (auto text = std::dynamic_pointer_cast<UITextView>(subview))
                    bodyView = text;
                walk(*subview);
            }
        };
        walk(*composer->view());
        auto mentions = [&](const std::string& part) {
            return std::any_of(data.begin(), data.end(), [&](const std::string& text) { return text.find(part) != std::string::npos; });
        };
        EXPECT_TRUE(mentions("prints6000x4000@example.org"));
        for (int i = 0; i < attachments; ++i)
            EXPECT_TRUE(mentions("holiday 6000x4000 " + std::to_string(i) + ".jpg")) << i;

        ASSERT_TRUE(bodyView);
        composer->view()->layoutIfNeeded();
        bodyView->setContentOffset({ 0, 0 });
        ASSERT_GT(bodyView->contentSize().height, bodyView->bounds().height() + 100);
        const auto image = UIViewRenderer::renderToImage(*composer->view(), 2);
        ASSERT_TRUE(image);
        const CGRect frame = bodyView->frame();
        int ink = 0;
        for (uint32_t y = uint32_t(frame.maxY() * 2) - 2; y < uint32_t(frame.maxY() * 2); ++y)
            for (uint32_t x = uint32_t(frame.minX() * 2); x < uint32_t(frame.maxX() * 2); ++x)
                ink += image->pixel(x, y)[0] < 160;
        EXPECT_EQ(ink, 0) << "a line is cut by the body's bottom edge";
    }
}

// Every way a server can let the send down ends as a failure with a reason, never a success and
// never a wait without end; a server that refuses is quoted in its own words.
TEST_F(MailComposerTest, ServersThatMisbehaveEndTheSendAsFailed)
{
    ASSERT_TRUE(TestCertificateAuthority::shared().ready());
    const auto& authority = TestCertificateAuthority::shared();
    const struct {
        const char* mode;
        const char* serverSaid;
    } cases[] = {
        { "rogue-certificate", nullptr },
        { "no-starttls", nullptr },
        { "starttls-refused", "454 TLS not available" },
        { "greeting-5xx", "554 no service" },
        { "ehlo-5xx", "550 go away" },
        { "mail-5xx", "550 sender refused" },
        { "rcpt-5xx", "550 no such user" },
        { "data-5xx", "554 no data" },
        { "end-5xx", "554 refused after data" },
        { "endless-line", nullptr },
        { "stall", nullptr },
    };
    for (const auto& c : cases) {
        const char* mode = c.mode;
        SCOPED_TRACE(mode);
        const std::string maildir = (folder.path() / (std::string("maildir-") + mode)).string();
        std::unique_ptr<SMTPServerProcess> server;
        if (std::string_view(mode) == "rogue-certificate")
            server = std::make_unique<SMTPServerProcess>(std::vector<std::string> {
                "aiosmtpd", authority.untrustedServerCertificate(), authority.untrustedServerKey(), maildir });
        else
            server = std::make_unique<SMTPServerProcess>(std::vector<std::string> { mode, authority.serverCertificate(), authority.serverKey() });
        ASSERT_GT(server->port(), 0);
        SMTPMailTransport transport;
        transport.server = "127.0.0.1";
        transport.port = server->port();
        transport.envelopeSender = "tester@example.org";
        transport.envelopeRecipients = { "friend@example.org" };
        transport.certificateAuthorityFile = authority.authorityFile();
        transport.stallSeconds = 1;
        const auto failure = transport.sendSynchronously(Data(100, 'a'));
        ASSERT_TRUE(failure.has_value());
        EXPECT_FALSE(failure->empty());
        if (c.serverSaid) {
            EXPECT_EQ(*failure, std::string("the server replied \"") + c.serverSaid + "\"");
        }
        if (std::string_view(mode) == "rogue-certificate") {
            const std::string delivered = inspectMaildir(maildir)["count"];
            EXPECT_TRUE(delivered.empty() || delivered == "0") << "nothing delivered";
        }
    }
}

// The send runs beside the main loop, which keeps turning while a server stalls; the composer
// then reports the failure.
TEST_F(MailComposerTest, AStalledServerLeavesTheMainLoopRunningAndFails)
{
    const auto& authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.ready());
    SMTPServerProcess server({ "stall", authority.serverCertificate(), authority.serverKey() });
    auto composer = accountComposer(server.port(), 1);
    composer->send();
    bool ranMeanwhile = false;
    loop.post([&] { ranMeanwhile = true; });
    loop.runOnce(0);
    EXPECT_TRUE(ranMeanwhile);
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Failed });
    ASSERT_TRUE(delegate->lastError);
    EXPECT_FALSE(composer->isSending());
}

// Save Draft writes an .eml file into "Tavric/Drafts" of the documents folder xdg-user-dirs
// names (made when missing), else of the home folder when there is no documents folder: the
// message is never lost for want of one. The folders made for drafts are the user's alone (0700);
// a documents folder that was there keeps its mode.
TEST_F(MailComposerTest, SaveDraftKeepsTheMessageWithOrWithoutADocumentsFolder)
{
    struct Case {
        const char* what;
        bool configured;
        bool documentsExists;
    } cases[] = {
        { "documents folder configured and there", true, true },
        { "documents folder configured but missing", true, false },
        { "no documents folder", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder home;
        useHome(home.path(), c.configured ? "\"$HOME/My Documents\"" : "");
        const fs::path base = c.configured ? home.path() / "My Documents" : home.path();
        if (c.documentsExists) {
            fs::create_directories(base);
            fs::permissions(base, fs::perms(0755));
        }
        const fs::path drafts = base / "Tavric" / "Drafts";
        EXPECT_EQ(MFMailComposeViewController::draftsDirectory(), drafts.string());

        delegate->results.clear();
        auto composer = accountComposer(25);
        typeBody(*composer, "Colour only the red bus.");
        composer->saveDraft();
        ASSERT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Saved });
        EXPECT_FALSE(delegate->lastError);
        ASSERT_EQ(fs::path(composer->draftPath()).parent_path(), drafts);
        EXPECT_EQ(fs::path(composer->draftPath()).extension(), ".eml");
        const std::string text = fileText(composer->draftPath());
        EXPECT_NE(text.find("Colour only the red bus."), std::string::npos);
        EXPECT_NE(text.find("Subject: A picture"), std::string::npos);
        EXPECT_NE(text.find("filename=Tavric_image.jpg"), std::string::npos);
        EXPECT_EQ(permissionsOf(drafts), 0700);
        EXPECT_EQ(permissionsOf(base / "Tavric"), 0700);
        if (c.documentsExists) {
            EXPECT_EQ(permissionsOf(base), 0755);
        } else if (c.configured) {
            EXPECT_EQ(permissionsOf(base), 0700);
        }
    }
}

// Escape leaves the page as its Cancel button does: nothing sent, nothing kept.
TEST_F(MailComposerTest, EscapeLeavesThePageAsCancelDoes)
{
    TemporaryFolder home;
    useHome(home.path(), "");
    auto root = UIViewController::init();
    auto window = keyWindowShowing(root);
    auto composer = accountComposer(25);
    composer->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    root->presentViewController_animated_completion(composer, false, nullptr);
    typeBody(*composer, "Half a message");
    EXPECT_TRUE(UIApplication::sharedApplication().sendKeyInput(UIKeyInputEscape, 0));
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Cancelled });
    EXPECT_TRUE(composer->draftPath().empty());
    EXPECT_FALSE(fs::exists(home.path() / "Tavric"));
    root->dismissViewControllerAnimated_completion(false, nullptr);
}

// The page's bar is light: its buttons read on it whatever tint the window gives them (the
// program's light cyan is made for dark bars), and a dark tint is kept as it is.
TEST_F(MailComposerTest, TheBarsButtonsReadOnItWhateverTheWindowsTint)
{
    const auto bar = UIColor::colorWithWhite_alpha(0.96, 1);
    const auto navy = UIColor::colorWithRed_green_blue_alpha(0, 0.1, 0.4, 1);
    const struct {
        const char* name;
        std::shared_ptr<UIColor> tint;
    } cases[] = { { "light cyan", UIColor::colorWithRed_green_blue_alpha(110 / 255.0, 225 / 255.0, 1, 1) }, { "navy", navy } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = UIViewController::init();
        auto window = keyWindowShowing(root);
        window->setTintColor(c.tint);
        auto composer = accountComposer(25);
        composer->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
        root->presentViewController_animated_completion(composer, false, nullptr);
        int buttons = 0;
        std::function<void(const UIView&)> walk = [&](const UIView& view) {
            for (const auto& subview : view.subviews()) {
                if (auto button = std::dynamic_pointer_cast<UIButton>(subview)) {
                    ++buttons;
                    const auto colour = button->titleColorForState(UIControlStateNormal);
                    EXPECT_GE(UIColor::contrastRatio(*colour, *bar), 4.5) << button->titleForState(UIControlStateNormal);
                    if (c.tint == navy) {
                        EXPECT_TRUE(UIColor::isEqual(colour, navy));
                    }
                }
                walk(*subview);
            }
        };
        walk(*composer->view());
        EXPECT_GE(buttons, 3) << "Cancel, Save Draft and Send";
        root->dismissViewControllerAnimated_completion(false, nullptr);
    }
}

// A draft that cannot be written (a field that would inject a header, or a file where the
// drafts folder goes) ends nothing: the page stays with what the user wrote and says why; once
// the cause is gone, Save Draft keeps the message.
TEST_F(MailComposerTest, ADraftThatCannotBeWrittenLeavesThePageOpenWithTheReason)
{
    TemporaryFolder home;
    useHome(home.path(), "");
    auto composer = accountComposer(25);
    typeBody(*composer, "Colour only the red bus.");

    composer->setSubject("Hi\r\nBcc: victim@example.org");
    composer->saveDraft();
    EXPECT_TRUE(delegate->results.empty());
    EXPECT_TRUE(composer->statusText().starts_with("Not saved: ")) << composer->statusText();
    EXPECT_FALSE(fs::exists(home.path() / "Tavric"));

    composer->setSubject("A picture");
    std::ofstream(home.path() / "Tavric") << "not a folder";
    composer->saveDraft();
    EXPECT_TRUE(delegate->results.empty());
    EXPECT_TRUE(composer->statusText().starts_with("Not saved: ")) << composer->statusText();
    EXPECT_NE(composer->statusText().find((home.path() / "Tavric").string()), std::string::npos) << composer->statusText();
    EXPECT_TRUE(composer->draftPath().empty());
    EXPECT_EQ(composer->message().body, "Colour only the red bus.") << "the page keeps the text";

    fs::remove(home.path() / "Tavric");
    composer->saveDraft();
    ASSERT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Saved });
    EXPECT_TRUE(composer->statusText().empty());
    EXPECT_NE(fileText(composer->draftPath()).find("Colour only the red bus."), std::string::npos);
}

// Without an account, the desktop's mail program takes the mail through xdg-email: each value
// is one argument (shell characters stay text) and the result is "saved".
TEST_F(MailComposerTest, TheHandOffRunsXdgEmailWithoutAShellAndEndsAsSaved)
{
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto record = folder.path() / "xdg-email-arguments";
    {
        std::ofstream script(bin / "xdg-email");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '" << record.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-email", std::filesystem::perms::owner_all);
    ScopedEnvironment path;
    path.set("PATH", bin.string() + ":/usr/bin:/bin");
    setTemporaryDirectoryForTesting((folder.path() / "tmp").string());
    std::filesystem::create_directories(folder.path() / "tmp");

    EXPECT_EQ(MFMailComposeViewController::availableRoad(), MFMailComposeViewController::Road::Handoff);
    auto composer = MFMailComposeViewController::init();
    EXPECT_EQ(composer->road(), MFMailComposeViewController::Road::Handoff);
    composer->setMailComposeDelegate(delegate);
    const std::string subject = "$(touch pwned); `touch pwned2` 'quoted'";
    composer->setSubject(subject);
    composer->setMessageBody_isHTML("Hi,<br>I made this image using Tavric &amp; friends.<br>Enjoy!", true);
    composer->addAttachmentData_mimeType_fileName(jpegBytes, "image/jpeg", "Tavric_image.jpg");
    composer->viewDidAppear(false);
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Saved });

    std::ifstream in(record);
    std::stringstream recorded;
    recorded << in.rdbuf();
    const std::string attachment = (folder.path() / "tmp" / "Tavric_image.jpg").string();
    EXPECT_EQ(recorded.str(), "--subject\n--\n" + subject + "\n--\n--body\n--\nHi,\nI made this image using Tavric & friends.\nEnjoy!\n--\n--attach\n--\n" + attachment + "\n--\n");
    EXPECT_EQ(NSFileManager::defaultManager().contentsAtPath(attachment), jpegBytes);
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    // Without xdg-email on PATH, no road.
    path.set("PATH", (folder.path() / "empty").string());
    EXPECT_EQ(MFMailComposeViewController::availableRoad(), MFMailComposeViewController::Road::None);
}

// The hand-off and the page show the body as text: breaks and rules are line breaks, paragraphs
// and divisions lines of their own, other tags dropped.
TEST_F(MailComposerTest, PlainTextOfHTMLBreaksLinesAtBreaksRulesParagraphsAndDivisions)
{
    const std::pair<const char*, const char*> cases[] = {
        { "a<br>b<BR/>c", "a\nb\nc" },
        { "a<hr>b", "a\nb" },
        { "a<div style=\"color:#888888\">b</div>c", "a\nb\nc" },
        { "<p>a</p><p>b</p>", "a\nb\n" },
        { "a<b>bold</b><broken>c", "aboldc" },
        { "x &amp; y &lt;3", "x & y <3" },
        { "open <tag", "open " },
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(MFMailComposeViewController::plainTextOfHTML(html), text) << html;
}

// A send the server refuses keeps what the user wrote, typed body included, as a draft (in the
// home folder when there is no documents folder), and the error says where. When even that
// draft cannot be written, the page stays open with the message and both reasons.
TEST_F(MailComposerTest, AFailedSendKeepsTheTypedMessageAsADraftOrStaysOpen)
{
    const auto& authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.ready());
    struct Case {
        const char* what;
        bool documents;
        bool blocked;
    } cases[] = {
        { "documents folder", true, false },
        { "no documents folder", false, false },
        { "drafts folder cannot be made", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder home;
        useHome(home.path(), c.documents ? "\"$HOME/Documents\"" : "");
        const fs::path base = c.documents ? home.path() / "Documents" : home.path();
        if (c.blocked)
            std::ofstream(base / "Tavric") << "not a folder";
        SMTPServerProcess server({ "rcpt-5xx", authority.serverCertificate(), authority.serverKey() });
        ASSERT_GT(server.port(), 0);
        delegate->results.clear();
        delegate->lastError.reset();
        auto composer = accountComposer(server.port(), 5);
        auto body = typeBody(*composer, "The brush leaves a seam when I paint fast.");
        ASSERT_TRUE(body);
        EXPECT_TRUE(body->isEditable());
        composer->send();
        ASSERT_TRUE(runUntil([&] { return !composer->isSending(); }));

        if (c.blocked) {
            EXPECT_TRUE(delegate->results.empty()) << "the composer stays open";
            EXPECT_TRUE(composer->statusText().starts_with("Not sent: ")) << composer->statusText();
            EXPECT_NE(composer->statusText().find("could not be kept as a draft"), std::string::npos) << composer->statusText();
            EXPECT_EQ(composer->message().body, "The brush leaves a seam when I paint fast.");
            continue;
        }
        ASSERT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Failed });
        ASSERT_TRUE(delegate->lastError);
        const std::string* draft = delegate->lastError->userInfo[std::string(MFMailComposeViewController::draftPathErrorKey)].asString();
        ASSERT_TRUE(draft);
        EXPECT_EQ(*draft, composer->draftPath());
        EXPECT_NE(delegate->lastError->description.find(*draft), std::string::npos) << delegate->lastError->description;
        EXPECT_EQ(fs::path(*draft).parent_path(), base / "Tavric" / "Drafts");
        const std::string text = fileText(*draft);
        EXPECT_NE(text.find("The brush leaves a seam when I paint fast."), std::string::npos);
        EXPECT_NE(text.find("Subject: A picture"), std::string::npos);
    }
}

// An SMTP server ends with its test: the aiosmtpd the script started is gone once the server
// object is, and when the test is killed outright (a crash, ctest's timeout) the script and its
// aiosmtpd both end with the test's process. The test that dies runs as a process of its own:
// this program, asked to run the disabled test below.
TEST_F(MailComposerTest, SMTPServersEndWithTheirTestEvenWhenItIsKilled)
{
    const auto& authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.ready());
    pid_t started = 0;
    {
        SMTPServerProcess server({ "aiosmtpd", authority.serverCertificate(), authority.serverKey(), (folder.path() / "maildir").string() });
        ASSERT_GT(server.port(), 0);
        started = firstChildOf(server.pid());
        ASSERT_GT(started, 0);
    }
    EXPECT_TRUE(processIsGone(started)) << "aiosmtpd outlived its server object";

    const fs::path pidsFile = folder.path() / "server-pids";
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        // The program is run whole, not as one shard of a ctest entry.
        if (!entry.starts_with("GTEST_SHARD_INDEX=") && !entry.starts_with("GTEST_TOTAL_SHARDS="))
            environment.emplace_back(entry);
    }
    environment.push_back(std::string(serverPidsFileVariable) + "=" + pidsFile.string());
    std::vector<std::string> arguments = { fs::read_symlink("/proc/self/exe").string(),
                                           "--gtest_filter=MailComposerTest.DISABLED_StartsAServerAndIsKilled",
                                           "--gtest_also_run_disabled_tests" };
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (auto& string : strings)
            list.push_back(string.data());
        list.push_back(nullptr);
        return list;
    };
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t test = -1;
    ASSERT_EQ(posix_spawn(&test, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    while (::waitpid(test, &status, 0) < 0 && errno == EINTR) { }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    std::ifstream in(pidsFile);
    pid_t script = 0, aiosmtpd = 0;
    in >> script >> aiosmtpd;
    ASSERT_GT(script, 0);
    ASSERT_GT(aiosmtpd, 0);
    // The kernel's signal and the servers' exit take a moment of real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!processIsGone(script) || !processIsGone(aiosmtpd)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(processIsGone(script));
    EXPECT_TRUE(processIsGone(aiosmtpd));
}

// Run by the test above in a process of its own: starts aiosmtpd through the script, writes both
// pids, and is killed with them running.
TEST_F(MailComposerTest, DISABLED_StartsAServerAndIsKilled)
{
    const char* pidsFile = std::getenv(serverPidsFileVariable);
    ASSERT_TRUE(pidsFile);
    ASSERT_TRUE(TestCertificateAuthority::shared().ready());
    SMTPServerProcess server({ "aiosmtpd", TestCertificateAuthority::shared().serverCertificate(),
                               TestCertificateAuthority::shared().serverKey(), (folder.path() / "maildir").string() });
    ASSERT_GT(server.port(), 0);
    std::ofstream(pidsFile) << server.pid() << " " << firstChildOf(server.pid()) << "\n";
    ::kill(::getpid(), SIGKILL);
}

} // namespace
