/*
 * A mail composer page that goes one of three roads. On Account it sends over SMTP with the user's
 * account or saves a draft. On Handoff it passes the mail to the desktop's mail program. On None
 * it fails once it appears. The setters fill m_message and, once loadView has made the fields, the
 * fields too. message() reads the page back, and send, saveDraft and handOff copy that into
 * m_message first. Each outcome goes through finishWithResult, which tells the delegate once.
 * Sends and hand-offs hold the composer strongly until their callback runs.
 */
#include "MFMailComposeViewController.h"

#include "Clock.h"
#include "NSBundle.h"
#include "NSFileManager.h"
#include "SavedPhotoFiles.h"
#include "SystemLog.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UILabel.h"
#include "UITextField.h"
#include "UITextView.h"
#include "XDGEmailHandoff.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view logCategory = "mail";
constexpr const char* composerErrorDomain = "MFMailComposeErrorDomain";
// The platform's code of a send that failed (a draft that cannot be saved ends nothing here).
constexpr int64_t sendFailedCode = 1;

// The form sheet's size, which the page is laid out in.
constexpr CGFloat pageWidth = 540;
constexpr CGFloat pageHeight = 620;
constexpr CGFloat barHeight = 52;
constexpr CGFloat rowHeight = 44;
constexpr CGFloat margin = 16;

// A function-local static, so the provider exists on first use; it stays empty, and canSendMail
// false, until setCanSendMailProvider or installDesktopRoads sets it.
std::function<bool()>& canSendMailProvider()
{
    static std::function<bool()> provider;
    return provider;
}

// "Name, Jr. <a@b>, c@d": commas inside quotes or angle brackets do not split.
std::vector<std::string> splitRecipients(const std::string& text)
{
    std::vector<std::string> fields;
    std::string current;
    // A '"' toggles quoting; `angle` counts nesting outside quotes and never goes below 0, so a
    // stray '>' is kept as text.
    bool quoted = false;
    int angle = 0;
    // Trims spaces and tabs from both ends and drops a field left empty, so "a@b,, c@d" gives two
    // fields.
    auto flush = [&] {
        const size_t start = current.find_first_not_of(" \t");
        const size_t end = current.find_last_not_of(" \t");
        if (start != std::string::npos)
            fields.push_back(current.substr(start, end - start + 1));
        current.clear();
    };
    // Quotes and brackets stay in the field; only the separating commas are dropped.
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '<' && !quoted)
            ++angle;
        else if (c == '>' && !quoted && angle > 0)
            --angle;
        if (c == ',' && !quoted && angle == 0) {
            flush();
            continue;
        }
        current += c;
    }
    flush();
    return fields;
}

// Joins with ", " so that splitRecipients reads the text back into the same fields, as long as
// none has a comma outside quotes and brackets.
std::string joinRecipients(const std::vector<std::string>& fields)
{
    std::string text;
    for (const std::string& field : fields) {
        if (!text.empty())
            text += ", ";
        text += field;
    }
    return text;
}

// Decimal units: 999 gives "999 bytes", 12345 gives "12 KB", and 2500000 gives "2.5 MB".
std::string byteCountText(size_t bytes)
{
    char text[32];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%zu bytes", bytes);
    else if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "%.0f KB", double(bytes) / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1000 * 1000));
    return text;
}

std::shared_ptr<UILabel> makeLabel(CGRect frame, const std::string& text, std::shared_ptr<UIColor> color, CGFloat size)
{
    auto label = UILabel::initWithFrame(frame);
    label->setText(text);
    label->setTextColor(std::move(color));
    label->setFont(UIFont::systemFontOfSize(size));
    return label;
}

// The page's light top bar. Its buttons take the window's tint, which is made for dark bars (a
// light cyan reads at under 1.5:1 on this grey): they get it darkened, hue kept, just enough to
// read as text must, and again whenever the tint they inherit changes.
class ComposerBar final : public UIView {
public:
    static constexpr double minimumContrast = 4.5;

    explicit ComposerBar(CGRect frame)
        : UIView(frame)
    {
    }

    void tintColorDidChange() override
    {
        // The base call comes first so that tintColor() already returns the new tint.
        UIView::tintColorDidChange();
        colourButtons();
    }

    void colourButtons()
    {
        const auto fill = backgroundColor();
        const auto tint = tintColor();
        // Nothing is coloured until both the bar's background and a tint exist; loadView calls
        // this once, after the background is set and the buttons are added.
        if (!fill || !tint)
            return;
        const auto readable = tint->colorDarkenedToContrast_against(minimumContrast, *fill);
        // Only direct subviews that are buttons change; the title label keeps its colour.
        for (const auto& subview : subviews())
            if (auto button = std::dynamic_pointer_cast<UIButton>(subview))
                button->setTitleColor_forState(readable, UIControlStateNormal);
    }
};

// The height, at most `room`, at which a text view of this font, insets and width shows whole
// lines from its top: its bottom edge falls between two lines, never through one. The bottom
// inset is left out, as it comes only after the last line of the text.
CGFloat wholeLinesHeight(const std::shared_ptr<UIFont>& font, UIEdgeInsets insets, CGFloat width, CGFloat room)
{
    // A probe view, never shown, measures the text's height with one more line on each pass.
    auto probe = UITextView::initWithFrame(CGRectMake(0, 0, width, room));
    probe->setFont(font);
    probe->setTextContainerInset(insets);
    std::string text = "X";
    CGFloat whole = 0;
    for (;;) {
        probe->setText(text);
        const CGFloat height = probe->sizeThatFits({ width, 0 }).height - insets.bottom;
        // The loop stops when a line no longer fits or the height stops growing. With a top inset
        // of 8 and lines of 18, the heights run 26, 44, …, and a room of 300 gives 296, sixteen
        // lines.
        if (height > room || height <= whole)
            break;
        whole = height;
        text += "\nX";
    }
    // When not even one line fits, the whole room is used.
    return whole > 0 ? whole : room;
}

} // namespace

bool MFMailComposeViewController::canSendMail()
{
    const auto& provider = canSendMailProvider();
    return provider && provider();
}

void MFMailComposeViewController::setCanSendMailProvider(std::function<bool()> provider)
{
    canSendMailProvider() = std::move(provider);
}

void MFMailComposeViewController::installDesktopRoads()
{
    // The road is worked out afresh on each call, so an account set up later turns mail on.
    setCanSendMailProvider([] { return availableRoad() != Road::None; });
}

MFMailComposeViewController::Road MFMailComposeViewController::availableRoad()
{
    // A configured account wins over the hand-off.
    if (MailAccountSettings::fromUserDefaults().isConfigured())
        return Road::Account;
    if (XDGEmailHandoff::isAvailable())
        return Road::Handoff;
    return Road::None;
}

std::shared_ptr<MFMailComposeViewController> MFMailComposeViewController::init()
{
    std::shared_ptr<MFMailComposeViewController> composer(new MFMailComposeViewController);
    composer->m_account = MailAccountSettings::fromUserDefaults();
    // The road is fixed here for the composer's life; loadView, send, saveDraft and viewDidAppear
    // all go by it.
    composer->m_road = composer->m_account.isConfigured() ? Road::Account : availableRoad();
    composer->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    return composer;
}

void MFMailComposeViewController::setRetainedMailComposeDelegate(std::shared_ptr<MFMailComposeViewControllerDelegate> delegate)
{
    // Held strongly until finishWithResult, unlike m_delegate, which is only locked when the
    // composer finishes.
    m_retainedDelegate = std::move(delegate);
}

void MFMailComposeViewController::setToRecipients(std::vector<std::string> recipients)
{
    // Works before and after loadView: the field, once it exists, shows the new value.
    m_message.toRecipients = std::move(recipients);
    if (m_toField)
        m_toField->setText(joinRecipients(m_message.toRecipients));
}

void MFMailComposeViewController::setCcRecipients(std::vector<std::string> recipients)
{
    m_message.ccRecipients = std::move(recipients);
    if (m_ccField)
        m_ccField->setText(joinRecipients(m_message.ccRecipients));
}

void MFMailComposeViewController::setSubject(std::string subject)
{
    m_message.subject = std::move(subject);
    if (m_subjectField)
        m_subjectField->setText(m_message.subject);
}

void MFMailComposeViewController::setMessageBody_isHTML(std::string body, bool isHTML)
{
    m_message.body = std::move(body);
    m_message.bodyIsHTML = isHTML;
    if (m_bodyView)
        m_bodyView->setText(shownBody());
}

bool MFMailComposeViewController::addAttachmentData_mimeType_fileName(Data data, std::string mimeType, std::string fileName)
{
    // Empty data is refused and nothing is added.
    if (data.empty())
        return false;
    m_message.attachments.push_back({ std::move(data), std::move(mimeType), std::move(fileName) });
    return true;
}

MIMEMailMessage MFMailComposeViewController::message() const
{
    // A copy, so the page can be read without changing m_message.
    MIMEMailMessage message = m_message;
    if (m_toField)
        message.toRecipients = splitRecipients(m_toField->text());
    if (m_ccField)
        message.ccRecipients = splitRecipients(m_ccField->text());
    if (m_subjectField)
        message.subject = m_subjectField->text();
    // What the user typed into the body goes as it reads on the page.
    if (m_bodyView && m_bodyView->text() != shownBody())
        message.body = m_bodyView->text(), message.bodyIsHTML = false;
    // An empty sender takes the account's address.
    if (message.from.empty())
        message.from = m_account.senderAddress;
    return message;
}

void MFMailComposeViewController::setTransportOverridesForTesting(std::string certificateAuthorityFile, double stallSeconds)
{
    m_certificateAuthorityFile = std::move(certificateAuthorityFile);
    m_stallSeconds = stallSeconds;
}

std::string MFMailComposeViewController::draftsDirectory()
{
    std::string base = userXDGDocumentsDirectory();
    if (base.empty())
        base = userHomeDirectory();
    // An empty result means there is nowhere to keep drafts; writeDraft reports it.
    return base.empty() ? std::string() : base + "/Tavric/Drafts";
}

// Afterwards m_message holds what the page shows: an edited body is plain text from here on, so
// shownBody matches the body view again.
void MFMailComposeViewController::syncFieldsFromPage() { m_message = message(); }

std::string MFMailComposeViewController::shownBody() const
{
    // message() compares the body view with this text to tell whether the user edited the body.
    return m_message.bodyIsHTML ? plainTextOfHTML(m_message.body) : m_message.body;
}

void MFMailComposeViewController::send()
{
    // Taps that come after the end, during a send or on another road do nothing.
    if (m_finished || m_sending || m_road != Road::Account)
        return;
    syncFieldsFromPage();
    std::string failure;
    auto bytes = m_message.serialized(true, &failure);
    if (!bytes) {
        // Nothing has left the machine: the user corrects the fields and sends again.
        setStatus(NSLocalizedString("Not sent: ") + failure);
        return;
    }
    SMTPMailTransport transport = m_account.transport();
    transport.envelopeSender = m_message.envelopeSender();
    transport.envelopeRecipients = m_message.envelopeRecipients();
    transport.certificateAuthorityFile = m_certificateAuthorityFile;
    transport.stallSeconds = m_stallSeconds;
    // Set before the transport starts, so cancel and another send or save are ignored until the
    // callback runs.
    m_sending = true;
    setButtonsEnabled(false);
    setStatus(NSLocalizedString("Sending…"));
    // The composer is kept alive by the send: its delegate must hear how it ended.
    auto keep = std::static_pointer_cast<MFMailComposeViewController>(shared_from_this());
    transport.send(std::move(*bytes), [keep](std::optional<std::string> failure) {
        // The buttons come back on whatever the outcome, so that the user can act on the status.
        keep->m_sending = false;
        keep->setButtonsEnabled(true);
        if (failure) {
            SystemLog::error(logCategory, "the mail was not sent: " + *failure);
            // The delegate closes the composer on a failure: what the user wrote is kept as a
            // draft first, and the error says where. Without a draft the page stays open, so
            // that nothing the user wrote is lost.
            std::string draftFailure;
            const std::string draft = keep->writeDraft(&draftFailure);
            if (draft.empty()) {
                SystemLog::error(logCategory, "the unsent mail was not kept as a draft: " + draftFailure);
                keep->setStatus(NSLocalizedString("Not sent: ") + *failure + "\n"
                                + NSLocalizedString("Your message could not be kept as a draft: ") + draftFailure);
                return;
            }
            keep->setStatus(NSLocalizedString("Not sent: ") + *failure);
            ValueDictionary info;
            info[draftPathErrorKey] = Value(draft);
            const std::string description = *failure + "\n" + NSLocalizedString("Your message was kept as a draft: ") + draft;
            keep->finishWithResult(MFMailComposeResult::Failed,
                                   Error::make(composerErrorDomain, sendFailedCode, description, Value(std::move(info))));
            return;
        }
        // Success clears the status and reports Sent.
        keep->setStatus({});
        keep->finishWithResult(MFMailComposeResult::Sent);
    });
}

void MFMailComposeViewController::saveDraft()
{
    if (m_finished || m_sending || m_road != Road::Account)
        return;
    syncFieldsFromPage();
    std::string failure;
    const std::string path = writeDraft(&failure);
    if (path.empty()) {
        // The page stays with the message: the user can change what was refused, or free the
        // folder, and save again.
        SystemLog::error(logCategory, "the draft was not saved: " + failure);
        setStatus(NSLocalizedString("Not saved: ") + failure);
        return;
    }
    setStatus({});
    // A saved draft ends the composer with Saved.
    finishWithResult(MFMailComposeResult::Saved);
}

std::string MFMailComposeViewController::writeDraft(std::string* failure)
{
    // `failure` must not be null: this method writes through it on its own failures, and both
    // callers pass one.
    auto bytes = m_message.serialized(false, failure);
    if (!bytes)
        return {};
    const std::string folder = draftsDirectory();
    if (folder.empty()) {
        *failure = "there is neither a documents folder nor a home folder";
        return {};
    }
    // Drafts are private mail: the folders made for them are the user's alone.
    if (!makePrivateFolders(folder)) {
        *failure = "the folder " + folder + " cannot be made (" + std::strerror(errno) + ")";
        return {};
    }
    // On success m_draftPath keeps the latest draft's path; an empty path means the write failed,
    // with `failure` telling why.
    std::string path = writeNewSavedPhotoFile(*bytes, folder, Date { Clock::current()->now() }, "eml", failure);
    if (!path.empty())
        m_draftPath = path;
    return path;
}

void MFMailComposeViewController::cancel()
{
    // A send in progress cannot be cancelled: its callback ends the composer.
    if (m_sending)
        return;
    finishWithResult(MFMailComposeResult::Cancelled);
}

std::vector<UIKeyCommand> MFMailComposeViewController::keyCommands() const
{
    // Weak, so the key command does not keep the composer alive.
    std::weak_ptr<MFMailComposeViewController> weak = std::static_pointer_cast<MFMailComposeViewController>(
        std::const_pointer_cast<UIResponder>(shared_from_this()));
    return { { UIKeyInputEscape, 0, NSLocalizedString("Cancel"), [weak] {
                  if (auto self = weak.lock())
                      self->cancel();
              } } };
}

std::string MFMailComposeViewController::statusText() const { return m_status; }

void MFMailComposeViewController::setStatus(std::string text)
{
    m_status = std::move(text);
    if (m_statusLabel)
        m_statusLabel->setText(m_status);
}

void MFMailComposeViewController::setButtonsEnabled(bool enabled)
{
    for (const auto& button : m_buttons)
        button->setEnabled(enabled);
}

void MFMailComposeViewController::finishWithResult(MFMailComposeResult result, std::optional<Error> error)
{
    // Only the first call counts: a later outcome, such as a hand-off callback after an earlier
    // failure, is dropped.
    if (m_finished)
        return;
    m_finished = true;
    // A retained delegate is preferred and moved out, so the composer no longer holds it once the
    // delegate has heard the result.
    auto delegate = m_retainedDelegate ? std::move(m_retainedDelegate) : m_delegate.lock();
    if (delegate)
        delegate->mailComposeController_didFinishWithResult_error(
            std::static_pointer_cast<MFMailComposeViewController>(shared_from_this()), result, error);
}

void MFMailComposeViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // m_handedOff keeps a later appearance from handing the mail over a second time.
    if (m_road == Road::Handoff && !m_handedOff) {
        m_handedOff = true;
        handOff();
    }
    if (m_road == Road::None)
        finishWithResult(MFMailComposeResult::Failed, Error::make(composerErrorDomain, sendFailedCode, "no mail account"));
}

void MFMailComposeViewController::handOff()
{
    syncFieldsFromPage();
    std::string attachmentPath;
    // Only the first attachment goes to the mail program.
    if (!m_message.attachments.empty()) {
        const auto& attachment = m_message.attachments.front();
        // The file stays for the mail program to read; the next hand-off replaces it.
        const std::string folder = NSTemporaryDirectory();
        Error error;
        // A name with '/' is refused so that the file lands in the temporary folder itself;
        // error.description is empty when that check or the empty folder failed.
        if (folder.empty() || attachment.fileName.find('/') != std::string::npos
            || !NSFileManager::defaultManager().writeDataAtomically(attachment.data, folder + attachment.fileName, &error)) {
            SystemLog::error(logCategory, "the attachment could not be written: " + error.description);
            finishWithResult(MFMailComposeResult::Failed, Error::make(composerErrorDomain, sendFailedCode, "attachment not written"));
            return;
        }
        attachmentPath = folder + attachment.fileName;
    }
    setStatus(NSLocalizedString("Handing the mail to your mail program…"));
    auto keep = std::static_pointer_cast<MFMailComposeViewController>(shared_from_this());
    // The mail program decides whether the mail is sent, so a taken hand-off reports Saved.
    const bool started = XDGEmailHandoff::handOff(m_message.envelopeRecipients(), m_message.subject, shownBody(), attachmentPath,
                                                  [keep](bool handed) {
        if (handed)
            keep->finishWithResult(MFMailComposeResult::Saved);
        else
            keep->finishWithResult(MFMailComposeResult::Failed,
                                   Error::make(composerErrorDomain, sendFailedCode, "the mail program did not take the mail"));
    });
    // A program that could not be started fails at once; its callback reports nothing, so
    // finishWithResult runs here.
    if (!started)
        finishWithResult(MFMailComposeResult::Failed, Error::make(composerErrorDomain, sendFailedCode, "xdg-email could not be started"));
}

std::string MFMailComposeViewController::plainTextOfHTML(const std::string& html)
{
    std::string text;
    // Tags are dropped, breaks and block starts become new lines, and six entities are decoded.
    // Example: "<p>Hi</p><p>there &amp; you<br>" gives "Hi\nthere & you\n".
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            const size_t end = html.find('>', i);
            // A '<' with no '>' after it ends the text: the rest is dropped.
            if (end == std::string::npos)
                break;
            // The tag's name, without a closing slash and attributes.
            size_t nameStart = i + 1;
            if (nameStart < end && html[nameStart] == '/')
                ++nameStart;
            std::string name;
            // The name stops at the first character that is neither letter nor digit, so "<br/>"
            // and "<BR class=x>" both read as "br".
            for (size_t n = nameStart; n < end && std::isalnum(static_cast<unsigned char>(html[n])); ++n)
                name += char(std::tolower(static_cast<unsigned char>(html[n])));
            // A break and a rule are a line break each; a paragraph or division starts and ends on
            // a line of its own without leaving an empty one.
            if (name == "br" || name == "hr")
                text += '\n';
            else if ((name == "p" || name == "div") && !text.empty() && text.back() != '\n')
                text += '\n';
            i = end + 1;
            continue;
        }
        if (c == '&') {
            static const std::pair<std::string_view, char> entities[] = {
                { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&#39;", '\'' }, { "&nbsp;", ' ' },
            };
            bool matched = false;
            for (const auto& [name, value] : entities) {
                if (std::string_view(html).substr(i).starts_with(name)) {
                    text += value;
                    i += name.size();
                    matched = true;
                    break;
                }
            }
            // An unknown entity is kept as it is spelt, starting with its '&'.
            if (matched)
                continue;
        }
        text += c;
        ++i;
    }
    return text;
}

void MFMailComposeViewController::loadView()
{
    auto view = UIView::initWithFrame(CGRectMake(0, 0, pageWidth, pageHeight));
    view->setBackgroundColor(UIColor::whiteColor());
    const CGFloat width = pageWidth;
    // Weak, so the buttons' actions do not keep the composer alive.
    auto weak = std::weak_ptr<MFMailComposeViewController>(std::static_pointer_cast<MFMailComposeViewController>(shared_from_this()));

    auto bar = std::shared_ptr<UIView>(new ComposerBar(CGRectMake(0, 0, width, barHeight)));
    bar->setBackgroundColor(UIColor::colorWithWhite_alpha(0.96, 1));
    view->addSubview(bar);
    auto title = makeLabel(CGRectMake(140, 0, width - 280, barHeight), NSLocalizedString("New Message"), UIColor::blackColor(), 17);
    title->setFont(UIFont::boldSystemFontOfSize(17));
    title->setTextAlignment(NSTextAlignment::Center);
    bar->addSubview(title);
    auto button = [&](const std::string& text, CGRect frame, void (MFMailComposeViewController::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonType::System);
        b->setFrame(frame);
        b->setTitle_forState(text, UIControlStateNormal);
        b->addTarget_forControlEvents([weak, action](UIControl&, UIEvent*) {
            if (auto self = weak.lock())
                ((*self).*action)();
        }, UIControlEventTouchUpInside);
        bar->addSubview(b);
        // The order Cancel, Save Draft, Send is what the indices 1 and 2 below rely on.
        m_buttons.push_back(b);
    };
    button(NSLocalizedString("Cancel"), CGRectMake(8, 8, 80, 36), &MFMailComposeViewController::cancel);
    button(NSLocalizedString("Save Draft"), CGRectMake(width - 196, 8, 100, 36), &MFMailComposeViewController::saveDraft);
    button(NSLocalizedString("Send"), CGRectMake(width - 88, 8, 80, 36), &MFMailComposeViewController::send);
    // Handed to the desktop's mail program, the mail is sent or kept there.
    if (m_road != Road::Account) {
        // Save Draft and Send are turned off; only Cancel works on these roads.
        m_buttons[1]->setEnabled(false);
        m_buttons[2]->setEnabled(false);
    }
    // Coloured once here, after the bar's background is set and its buttons exist, since no tint
    // change may follow.
    static_cast<ComposerBar&>(*bar).colourButtons();

    CGFloat y = barHeight;
    // Each row is a 70-wide caption, a field from margin + 74 with 6 above and below, and a
    // one-point rule at its foot; y moves down 44.
    auto row = [&](const std::string& caption, std::shared_ptr<UITextField>& field, const std::string& value) {
        view->addSubview(makeLabel(CGRectMake(margin, y, 70, rowHeight), caption, UIColor::grayColor(), 15));
        field = UITextField::initWithFrame(CGRectMake(margin + 74, y + 6, width - 2 * margin - 74, rowHeight - 12));
        field->setText(value);
        field->setFont(UIFont::systemFontOfSize(15));
        view->addSubview(field);
        auto rule = UIView::initWithFrame(CGRectMake(margin, y + rowHeight - 1, width - margin, 1));
        rule->setBackgroundColor(UIColor::colorWithWhite_alpha(0.85, 1));
        view->addSubview(rule);
        y += rowHeight;
    };
    row(NSLocalizedString("To:"), m_toField, joinRecipients(m_message.toRecipients));
    m_toField->setKeyboardType(UIKeyboardType::EmailAddress);
    row(NSLocalizedString("Cc:"), m_ccField, joinRecipients(m_message.ccRecipients));
    m_ccField->setKeyboardType(UIKeyboardType::EmailAddress);
    row(NSLocalizedString("Subject:"), m_subjectField, m_message.subject);
    // Without a sender address the label is empty but still takes its 28 points.
    const std::string from = m_account.senderAddress.empty() ? std::string() : NSLocalizedString("From: ") + m_account.senderAddress;
    auto fromLabel = makeLabel(CGRectMake(margin, y, width - 2 * margin, 28), from, UIColor::grayColor(), 13);
    // The address and the attachments' names are data, shown as they are spelt.
    fromLabel->setShowsDataText(true);
    view->addSubview(fromLabel);
    y += 28;

    const CGFloat chipsHeight = 40 * CGFloat(m_message.attachments.size());
    // Room for a failure and what became of the draft, each on a line of its own.
    const CGFloat statusHeight = 52;
    const CGFloat bodyWidth = width - 2 * margin;
    const auto bodyFont = UIFont::systemFontOfSize(15);
    // With one attachment y is 52 + 3 × 44 + 28 = 212, so the body gets 620 − 212 − 40 − 52 − 16 =
    // 300 before being cut to whole lines.
    const CGFloat bodyRoom = pageHeight - y - chipsHeight - statusHeight - margin;
    m_bodyView = UITextView::initWithFrame(CGRectMake(margin, y, bodyWidth, bodyRoom));
    // Whole lines: the last one in view is never cut in half by the body's edge.
    m_bodyView->setFrame(CGRectMake(margin, y, bodyWidth, wholeLinesHeight(bodyFont, m_bodyView->textContainerInset(), bodyWidth, bodyRoom)));
    // On the hand-off road the mail program is where the user writes.
    m_bodyView->setEditable(m_road == Road::Account);
    m_bodyView->setFont(bodyFont);
    m_bodyView->setText(shownBody());
    view->addSubview(m_bodyView);
    // Measured from the page's foot, so the chips and the status stay put whatever height the body
    // was cut to: 512 with one attachment.
    y = pageHeight - chipsHeight - statusHeight - margin;
    for (const auto& attachment : m_message.attachments) {
        auto chip = UIView::initWithFrame(CGRectMake(margin, y + 4, width - 2 * margin, 32));
        chip->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.9, 0.93, 0.98, 1));
        chip->setCornerRadius(16);
        auto name = makeLabel(CGRectMake(14, 0, width - 2 * margin - 28, 32),
                              attachment.fileName + "  —  " + byteCountText(attachment.data.size()), UIColor::darkGrayColor(), 14);
        name->setShowsDataText(true);
        chip->addSubview(name);
        view->addSubview(chip);
        y += 40;
    }
    m_statusLabel = makeLabel(CGRectMake(margin, y, width - 2 * margin, statusHeight), m_status, UIColor::redColor(), 13);
    // Three lines fit the failure, the draft's fate and a wrapped line.
    m_statusLabel->setNumberOfLines(3);
    view->addSubview(m_statusLabel);
    setView(view);
}

} // namespace platform
