/*
 * Presents a form-sheet compose page that posts one photo with text through MicroblogClient.
 * loadView builds the bar, the buttons, the text view, the preview and the status label in code,
 * and viewDidLayoutSubviews places them. setInitialText and addImage work before or after the view
 * loads: they store the value and update the view if it exists. post signs in first when needed,
 * then encodes the image as an upright JPEG and sends it. m_busy blocks a second post while one
 * runs, and m_finished turns late callbacks and further actions into no-ops. finishWithResult
 * reports the result once.
 */
#include "MicroblogComposeViewController.h"

#include "ImageDrawing.h"
#include "NSBundle.h"
#include "MicroblogClient.h"
#include "QMUIAppearance.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UITextView.h"

using namespace platform;

namespace {
constexpr CGFloat sheetWidth = 540;
constexpr CGFloat sheetHeight = 320;
constexpr CGFloat barHeight = 44;
constexpr CGFloat margin = 16;
constexpr CGFloat previewSide = 120;
constexpr CGFloat statusHeight = 40;
// The photo goes out as the service keeps it: a JPEG of good quality, not the full-size export's.
constexpr float uploadQuality = 0.9f;
} // namespace

MicroblogComposeViewController::MicroblogComposeViewController(std::shared_ptr<MicroblogClient> client)
    : m_client(std::move(client))
{
}

std::shared_ptr<MicroblogComposeViewController> MicroblogComposeViewController::initWithClient(std::shared_ptr<MicroblogClient> client)
{
    // loadView and post later call shared_from_this, which requires the sheet to be owned by this
    // shared_ptr from the start.
    std::shared_ptr<MicroblogComposeViewController> sheet(new MicroblogComposeViewController(std::move(client)));
    sheet->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    sheet->setPreferredContentSize(CGSizeMake(sheetWidth, sheetHeight));
    return sheet;
}

void MicroblogComposeViewController::setInitialText(std::string text)
{
    m_initialText = std::move(text);
    if (m_textView)
        m_textView->setText(m_initialText);
}

void MicroblogComposeViewController::addImage(std::shared_ptr<Image> image)
{
    m_image = std::move(image);
    // A null image clears the preview.
    if (m_imageView)
        m_imageView->setImage(m_image ? UIImage::imageWithCGImage(m_image) : nullptr);
}

void MicroblogComposeViewController::loadView()
{
    auto root = UIView::initWithFrame(CGRectMake(0, 0, sheetWidth, sheetHeight));
    // Opaque, unlike the popovers: the photo behind would show through the text.
    root->setBackgroundColor(UIColor::colorWithWhite_alpha(0.16, 1));
    m_barView = UIView::initWithFrame(CGRectZero);
    m_barView->setBackgroundColor(QMUIAppearance::iOS7NavigationBarBackgroundColor());
    root->addSubview(m_barView);

    m_titleLabel = UILabel::initWithFrame(CGRectZero);
    m_titleLabel->setText(NSLocalizedString("Post to Twitter"));
    m_titleLabel->setFont(QMUIAppearance::navigationBarTitleFont());
    m_titleLabel->setTextColor(QMUIAppearance::textColor());
    m_titleLabel->setTextAlignment(NSTextAlignment::Center);
    root->addSubview(m_titleLabel);

    // Captured by the button actions so a button never keeps the sheet alive; a tap after the
    // sheet is gone does nothing.
    std::weak_ptr<MicroblogComposeViewController> weak
        = std::static_pointer_cast<MicroblogComposeViewController>(shared_from_this());
    // Captures root and weak by reference, which holds only because makeButton is called within
    // loadView.
    auto makeButton = [&](const std::string& title, std::function<void(MicroblogComposeViewController&)> action) {
        auto button = UIButton::initWithFrame(CGRectZero);
        button->setTitle_forState(NSLocalizedString(title), UIControlStateNormal);
        button->setTitleColor_forState(QMUIAppearance::tintColor(), UIControlStateNormal);
        // The disabled colour shows whenever posting is off: the client is not configured, or a
        // post is running.
        button->setTitleColor_forState(QMUIAppearance::disabledTintColor(), UIControlStateDisabled);
        button->addTarget_forControlEvents(
            [weak, action](UIControl&, UIEvent*) {
                if (auto self = weak.lock())
                    action(*self);
            },
            UIControlEventTouchUpInside);
        root->addSubview(button);
        return button;
    };
    m_cancelButton = makeButton("Cancel", [](MicroblogComposeViewController& sheet) { sheet.cancel(); });
    m_postButton = makeButton("Post", [](MicroblogComposeViewController& sheet) { sheet.post(); });

    m_textView = UITextView::initWithFrame(CGRectZero);
    m_textView->setFont(QMUIAppearance::textViewFont());
    m_textView->setTextColor(QMUIAppearance::textViewTextColor());
    m_textView->setText(m_initialText);
    root->addSubview(m_textView);

    m_imageView = UIImageView::initWithFrame(CGRectZero);
    m_imageView->setContentMode(UIViewContentMode::ScaleAspectFit);
    m_imageView->setImage(m_image ? UIImage::imageWithCGImage(m_image) : nullptr);
    root->addSubview(m_imageView);

    m_statusLabel = UILabel::initWithFrame(CGRectZero);
    m_statusLabel->setNumberOfLines(2);
    m_statusLabel->setFont(QMUIAppearance::detailExplanationFont());
    m_statusLabel->setTextColor(QMUIAppearance::detailTextOnBackgroundColor());
    root->addSubview(m_statusLabel);

    // An unconfigured or missing client leaves the page usable only for cancelling; post checks
    // the same condition itself.
    if (!m_client || !m_client->isConfigured()) {
        m_statusLabel->setText(NSLocalizedString("Posting is not set up."));
        m_postButton->setEnabled(false);
    }
    setView(root);
}

void MicroblogComposeViewController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    const CGRect bounds = view()->bounds();
    const CGFloat buttonWidth = 90;
    // With the 540 × 320 sheet: cancel at x 8 and post at x 442, each 90 pt wide, and the title
    // between them at x 106, 328 pt wide.
    m_barView->setFrame(CGRectMake(0, 0, bounds.size.width, barHeight));
    m_cancelButton->setFrame(CGRectMake(margin / 2, 0, buttonWidth, barHeight));
    m_postButton->setFrame(CGRectMake(bounds.size.width - buttonWidth - margin / 2, 0, buttonWidth, barHeight));
    m_titleLabel->setFrame(CGRectMake(buttonWidth + margin, 0, bounds.size.width - 2 * (buttonWidth + margin), barHeight));
    const CGFloat contentTop = barHeight + margin / 2;
    // For 320 pt: content starts at 52 and is 320 − 52 − 40 − 16 = 212 pt tall, so the text view
    // ends 8 pt above the status label at y 272.
    const CGFloat contentHeight = bounds.size.height - contentTop - statusHeight - margin;
    m_imageView->setFrame(CGRectMake(bounds.size.width - margin - previewSide, contentTop, previewSide, previewSide));
    // The preview takes x 404 to 524; the text view runs from x 16 for 372 pt, stopping 16 pt
    // before the preview.
    m_textView->setFrame(CGRectMake(margin, contentTop, bounds.size.width - 3 * margin - previewSide, contentHeight));
    m_statusLabel->setFrame(CGRectMake(margin, bounds.size.height - statusHeight - margin / 2, bounds.size.width - 2 * margin,
                                       statusHeight));
}

void MicroblogComposeViewController::setBusy(bool busy, const std::string& status)
{
    m_busy = busy;
    // Clearing busy re-enables Post only for a configured client, so a failure on an unconfigured
    // one keeps the button off.
    if (m_postButton)
        m_postButton->setEnabled(!busy && m_client && m_client->isConfigured());
    if (m_statusLabel)
        m_statusLabel->setText(status);
}

void MicroblogComposeViewController::showFailure(const std::string& reason)
{
    // Clears busy so the user can try again; with an empty reason the status holds only the
    // general sentence.
    setBusy(false, NSLocalizedString("The image could not be posted.") + " " + reason);
}

void MicroblogComposeViewController::post()
{
    // Ignores taps while a post runs, after the sheet has ended, or without a configured client.
    if (m_busy || m_finished || !m_client || !m_client->isConfigured())
        return;
    if (m_client->hasLoggedInUser()) {
        postSignedIn();
        return;
    }
    setBusy(true, NSLocalizedString("Sign in in your browser to post."));
    std::weak_ptr<MicroblogComposeViewController> weak
        = std::static_pointer_cast<MicroblogComposeViewController>(shared_from_this());
    // A sign-in that ends after the sheet was cancelled or dismissed is dropped. A failure without
    // an error shows only the general sentence.
    m_client->signInWithCompletion([weak](std::optional<MicroblogSession> session, std::optional<Error> error) {
        auto self = weak.lock();
        if (!self || self->m_finished)
            return;
        if (!session) {
            self->showFailure(error ? error->description : std::string());
            return;
        }
        self->postSignedIn();
    });
}

void MicroblogComposeViewController::postSignedIn()
{
    std::optional<Data> jpeg;
    // Without an image, or when encoding fails, no request is sent and the failure is shown.
    if (m_image)
        jpeg = uprightJPEGRepresentation(*m_image, uploadQuality);
    if (!jpeg) {
        showFailure(NSLocalizedString("There is no image."));
        return;
    }
    setBusy(true, NSLocalizedString("Posting…"));
    std::weak_ptr<MicroblogComposeViewController> weak
        = std::static_pointer_cast<MicroblogComposeViewController>(shared_from_this());
    // Takes the text view's text once the view exists, else the initial text; the encoded data is
    // moved into the request.
    m_client->postStatus_withJPEGData(m_textView ? m_textView->text() : m_initialText, std::move(*jpeg),
                                      [weak](std::optional<std::string> statusID, std::optional<Error> error) {
                                          auto self = weak.lock();
                                          if (!self || self->m_finished)
                                              return;
                                          if (!statusID) {
                                              self->showFailure(error ? error->description : std::string());
                                              return;
                                          }
                                          // Done is reported only when the service returned a
                                          // status ID.
                                          self->finishWithResult(Done);
                                      });
}

void MicroblogComposeViewController::cancel()
{
    // A second cancel, or a cancel after posting finished, does nothing, so the handler never runs
    // twice.
    if (m_finished)
        return;
    finishWithResult(Cancelled);
}

void MicroblogComposeViewController::finishWithResult(int32_t result)
{
    m_finished = true;
    m_busy = false;
    // The handler is taken out and the member cleared before anything runs, so any later finish
    // finds no handler to call.
    auto handler = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    auto report = [handler, result] {
        if (handler)
            handler(result);
    };
    // With a presenter, the handler runs once the dismissal animation completes; otherwise it runs
    // at once.
    if (auto presenter = presentingViewController())
        presenter->dismissViewControllerAnimated_completion(true, report);
    else
        report();
}
