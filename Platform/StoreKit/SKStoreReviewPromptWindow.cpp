/*
 * Builds the review prompt's window from a picture of the covered window, a translucent black
 * backdrop and a centred rounded card. The card holds a title, a message and two buttons side by
 * side. initCovering makes the window at the covered window's frame, and build adds the views in
 * drawing order, picture first and card last. layoutSubviews then keeps the backdrop full size and
 * the card centred for any window size. The card draws its hairlines at buttonsTop, which build
 * sets to the buttons' top edge.
 */
#include "SKStoreReviewPromptWindow.h"

#include "UIButton.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"

#include <cairo.h>
#include <cmath>

namespace platform {

namespace {

// The card: white, with rounded corners and a hairline between the text and the buttons.
class PromptCardView : public UIView {
public:
    explicit PromptCardView(CGRect frame)
        : UIView(frame)
    {
        // The view is not opaque, so the corners outside the rounded shape show the backdrop
        // beneath.
        setOpaque(false);
    }
    CGFloat buttonsTop = 0;

    void drawRect(cairo_t* cr, CGRect) override
    {
        const CGRect b = bounds();
        const double r = 14;
        // Four quarter arcs of radius 14, running clockwise from the top right, join into the
        // rounded outline that is filled.
        cairo_new_sub_path(cr);
        cairo_arc(cr, b.size.width - r, r, r, -M_PI / 2, 0);
        cairo_arc(cr, b.size.width - r, b.size.height - r, r, 0, M_PI / 2);
        cairo_arc(cr, r, b.size.height - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0.97, 0.97, 0.97, 1);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
        cairo_set_line_width(cr, 0.5);
        // Draws a horizontal line above the buttons and a vertical one between them at half the
        // width. With the card's sizes these fall at y 106 and x 150.
        cairo_move_to(cr, 0, buttonsTop);
        cairo_line_to(cr, b.size.width, buttonsTop);
        cairo_move_to(cr, b.size.width / 2, buttonsTop);
        cairo_line_to(cr, b.size.width / 2, b.size.height);
        cairo_stroke(cr);
    }
};

constexpr CGFloat cardWidth = 300;
constexpr CGFloat cardHeight = 150;
constexpr CGFloat buttonHeight = 44;

} // namespace

std::shared_ptr<SKStoreReviewPromptWindow> SKStoreReviewPromptWindow::initCovering(const std::shared_ptr<UIWindow>& covered)
{
    // Without a covered window, the prompt takes a fixed 1024 by 768 frame and shows no picture.
    const CGRect frame = covered ? covered->frame() : CGRectMake(0, 0, 1024, 768);
    std::shared_ptr<SKStoreReviewPromptWindow> window(new SKStoreReviewPromptWindow(frame));
    window->build(covered);
    return window;
}

SKStoreReviewPromptWindow::SKStoreReviewPromptWindow(CGRect frame)
    : UIWindow(frame)
{
}

void SKStoreReviewPromptWindow::build(const std::shared_ptr<UIWindow>& covered)
{
    m_covered = covered;
    setBackgroundColor(UIColor::blackColor());
    // The desktop shows one window at a time, so the prompt carries a picture of the window it
    // covers, to stay a prompt in that window rather than a screen of its own.
    if (covered) {
        // Pending drawing is done first, so the backing image holds the window's current contents.
        covered->displayIfNeeded();
        if (auto picture = covered->backingImage()) {
            auto view = UIImageView::initWithImage(UIImage::imageWithCGImage(picture));
            view->setFrame(bounds());
            addSubview(view);
        }
    }
    m_backdrop = UIView::initWithFrame(bounds());
    m_backdrop->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0.4));
    addSubview(m_backdrop);

    m_card = std::shared_ptr<UIView>(new PromptCardView(CGRectMake(0, 0, cardWidth, cardHeight)));
    addSubview(m_card);
    m_titleLabel = UILabel::initWithFrame(CGRectMake(16, 16, cardWidth - 32, 24));
    m_titleLabel->setText("Enjoying Tavric?");
    m_titleLabel->setFont(UIFont::boldSystemFontOfSize(17));
    m_titleLabel->setTextAlignment(NSTextAlignment::Center);
    m_card->addSubview(m_titleLabel);
    m_messageLabel = UILabel::initWithFrame(CGRectMake(16, 44, cardWidth - 32, 50));
    m_messageLabel->setText("Tap Rate to leave a rating on the store's page.");
    m_messageLabel->setFont(UIFont::systemFontOfSize(13));
    m_messageLabel->setNumberOfLines(2);
    m_messageLabel->setTextAlignment(NSTextAlignment::Center);
    m_card->addSubview(m_messageLabel);

    // 150 minus 44 gives 106, the buttons' top edge, where the card draws its lines.
    static_cast<PromptCardView&>(*m_card).buttonsTop = cardHeight - buttonHeight;
    auto makeButton = [this](const char* title, CGFloat x, bool bold) {
        auto button = UIButton::buttonWithType(UIButtonType::System);
        // Each button is half the card wide and sits at the bottom: "Not Now" at x 0, "Rate" at x
        // 150.
        button->setFrame(CGRectMake(x, cardHeight - buttonHeight, cardWidth / 2, buttonHeight));
        button->setTitle_forState(title, UIControlStateNormal);
        button->setTitleColor_forState(UIColor::colorWithRed_green_blue_alpha(0, 0.48, 1, 1), UIControlStateNormal);
        button->titleLabel()->setFont(bold ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
        m_card->addSubview(button);
        return button;
    };
    m_notNowButton = makeButton("Not Now", 0, false);
    m_rateButton = makeButton("Rate", cardWidth / 2, true);
}

void SKStoreReviewPromptWindow::layoutSubviews()
{
    UIWindow::layoutSubviews();
    const CGRect b = bounds();
    // These checks keep layout harmless on a window whose views build has not made yet.
    if (m_backdrop)
        m_backdrop->setFrame(b);
    // The card is centred and rounded to whole points. In a 1024 by 768 window it sits at x 362, y
    // 309.
    if (m_card)
        m_card->setFrame(CGRectMake(std::round((b.size.width - cardWidth) / 2), std::round((b.size.height - cardHeight) / 2),
                                    cardWidth, cardHeight));
}

} // namespace platform
