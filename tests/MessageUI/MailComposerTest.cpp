#include "../Network/TestCertificateAuthority.h"
#include "../Platform/VirtualTimeFixture.h"
#include "MailTestSupport.h"

#include "MFMailComposeViewController.h"
#include "MIMEMailMessage.h"
#include "NSFileManager.h"
#include "NSUserDefaults.h"
#include "SMTPMailTransport.h"
#include "TestSupport.h"
#include "UITextView.h"
#include "XDGEmailHandoff.h"

#include <fstream>
#include <sstream>

using namespace platform;
using namespace tavric::test;

namespace {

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
        composer->addAttachmentData_mimeType_fileName(jpegBytes, "image/jpg", "Tavric_image.jpg");
        return composer;
    }
    bool waitForResult() { return runUntil([&] { return !delegate->results.empty(); }); }

    TemporaryFolder folder;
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
        message.attachments.push_back({ jpegBytes, "image/jpg", "Tavric_image.jpg" });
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
    EXPECT_EQ(facts.at("attachment-type"), "image/jpg");
    EXPECT_EQ(facts.at("attachment-bytes"), std::to_string(jpegBytes.size()));
    EXPECT_EQ(facts.at("body-type"), "text/html");
    EXPECT_EQ(facts.at("body"), "Hi,<br>I made this image using Tavric.<br>Enjoy!");
}

// Every way a server can let the send down ends as a failure with a reason, never a success and
// never a wait without end.
TEST_F(MailComposerTest, ServersThatMisbehaveEndTheSendAsFailed)
{
    ASSERT_TRUE(TestCertificateAuthority::shared().ready());
    const auto& authority = TestCertificateAuthority::shared();
    for (const char* mode : { "rogue-certificate", "no-starttls", "starttls-refused", "greeting-5xx", "ehlo-5xx", "mail-5xx",
                              "rcpt-5xx", "data-5xx", "end-5xx", "endless-line", "stall" }) {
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

// A draft becomes an .eml file in the documents folder's "Tavric/Drafts"; fields that would
// inject headers are refused before anything is written.
TEST_F(MailComposerTest, ADraftIsWrittenAsAnEmlFileUnlessAFieldIsRefused)
{
    const auto documents = folder.path() / "My Documents";
    std::filesystem::create_directories(folder.path() / "config");
    std::ofstream(folder.path() / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
    ScopedEnvironment config;
    config.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
    const auto drafts = documents / "Tavric" / "Drafts";
    EXPECT_EQ(MFMailComposeViewController::draftsDirectory(), drafts.string());

    auto refused = accountComposer(25);
    refused->setSubject("Hi\r\nBcc: victim@example.org");
    refused->saveDraft();
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Failed });
    EXPECT_FALSE(std::filesystem::exists(drafts) && !std::filesystem::is_empty(drafts));

    delegate->results.clear();
    auto composer = accountComposer(25);
    composer->saveDraft();
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Saved });
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(drafts))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    std::ifstream in(files[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Subject: A picture"), std::string::npos);
    EXPECT_NE(text.find("filename=Tavric_image.jpg"), std::string::npos);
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
    composer->addAttachmentData_mimeType_fileName(jpegBytes, "image/jpg", "Tavric_image.jpg");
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

// A send the server refuses keeps what the user wrote, typed body included, as a draft, and the
// error says where.
TEST_F(MailComposerTest, AFailedSendKeepsTheTypedMessageAsADraft)
{
    const auto& authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.ready());
    const auto documents = folder.path() / "Documents";
    std::filesystem::create_directories(folder.path() / "config");
    std::ofstream(folder.path() / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
    ScopedEnvironment config;
    config.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
    SMTPServerProcess server({ "rcpt-5xx", authority.serverCertificate(), authority.serverKey() });
    ASSERT_GT(server.port(), 0);
    auto composer = accountComposer(server.port(), 5);
    composer->loadViewIfNeeded();
    std::shared_ptr<UITextView> body;
    for (const auto& view : composer->view()->subviews())
        if (auto textView = std::dynamic_pointer_cast<UITextView>(view))
            body = textView;
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->isEditable());
    body->setText("The brush leaves a seam when I paint fast.");
    composer->send();
    ASSERT_TRUE(waitForResult());
    ASSERT_EQ(delegate->results, std::vector<MFMailComposeResult> { MFMailComposeResult::Failed });
    ASSERT_TRUE(delegate->lastError);
    const std::string* draft = delegate->lastError->userInfo[std::string(MFMailComposeViewController::draftPathErrorKey)].asString();
    ASSERT_TRUE(draft);
    EXPECT_NE(delegate->lastError->description.find(*draft), std::string::npos) << delegate->lastError->description;
    EXPECT_EQ(std::filesystem::path(*draft).parent_path(), documents / "Tavric" / "Drafts");
    std::ifstream in(*draft, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("The brush leaves a seam when I paint fast."), std::string::npos);
    EXPECT_NE(text.find("Subject: A picture"), std::string::npos);
}

} // namespace
