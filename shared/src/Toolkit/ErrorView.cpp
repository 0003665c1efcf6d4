/*
 * Builds the error page's view in code. initWithText_subText makes the view under a shared
 * pointer, has loadLayout create the parts and their constraints, then styles the icon, the two
 * link-detecting labels and the hidden Settings button, and pins the content view into the page.
 * The icon spacing constraints are made with zero constants in loadLayout and given their real
 * values afterwards. The view is the delegate of both labels, so a tapped link reaches
 * attributedLabel_didSelectLinkWithURL, while the button reaches openSettingsApp through a weak
 * reference. layoutSubviews keeps the labels' wrap width and heights in step with the view's
 * width.
 */
#include "ErrorView.h"

#include "NSBundle.h"
#include "NSLayoutConstraint.h"
#include "QMUIAppearance.h"
#include "UIApplication.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIDevice.h"
#include "UIImage.h"
#include "UIImageView.h"

#include <cmath>

using platform::AttributedLabel;
using platform::CGRect;
using platform::CGRectMake;
using platform::NSLayoutConstraint;
using platform::UIView;

namespace {

// Sizes in points; kPadHeight is the page height on an iPad, where the width is the menu's.
constexpr double kPadHeight = 450;
constexpr double kLabelMargin = 30;
constexpr double kSpaceAboveIcon = 66;
constexpr double kSpaceBelowIcon = 22;
constexpr double kSpaceBetweenTexts = 12;
constexpr double kSpaceAboveButton = 20;

bool isPad()
{
    return platform::UIDevice::currentDevice().userInterfaceIdiom() == platform::UIDevice::UserInterfaceIdiom::Pad;
}

// Both labels share this styling: zero lines lets the text wrap to as many lines as it needs, and
// detected links get their own colour with a single underline instead of the text colour.
void styleLabel(AttributedLabel& label, std::shared_ptr<platform::UIFont> font, std::shared_ptr<platform::UIColor> colour)
{
    label.setFont(std::move(font));
    label.setTextColor(std::move(colour));
    label.setShadowColor(QMUIAppearance::textShadowColor());
    label.setShadowOffset(QMUIAppearance::textShadowOffset());
    label.setNumberOfLines(0);
    label.setTextAlignment(platform::NSTextAlignment::Center);
    label.setDetectsLinks(true);
    platform::NSTextAttributes link;
    link.foregroundColor = platform::UIColor::colorWithRed_green_blue_alpha(0.6, 0.7, 0.8, 1);
    link.underlineStyle = platform::NSUnderlineStyle::Single;
    label.setLinkAttributes(link);
}

} // namespace

std::shared_ptr<ErrorView> ErrorView::initWithText_subText(const std::string& text, const std::string& subText)
{
    // On an iPad the page starts at the menu's width and 450 points tall; elsewhere it starts with
    // a zero frame.
    const CGRect frame = isPad() ? CGRectMake(0, 0, QMUIAppearance::menuWidth(), kPadHeight) : platform::CGRectZero;
    // The view must already be owned by a shared pointer when loadLayout runs, since loadLayout
    // calls shared_from_this; so the constructor cannot build the layout itself.
    auto view = std::shared_ptr<ErrorView>(new ErrorView(frame));
    view->loadLayout();
    view->setTintColor(QMUIAppearance::tintColor());
    // Only on an iPad does the content get the popover background; elsewhere it is given no
    // colour.
    view->m_contentView->setBackgroundColor(isPad() ? QMUIAppearance::popoverContentBackgroundColor() : nullptr);
    view->m_warningIcon->setImage(platform::UIImage::imageNamed("flat_error"));
    view->m_warningIcon->sizeToFit();

    // Both labels report link taps to the view itself.
    const std::shared_ptr<platform::AttributedLabelDelegate> delegate = view;
    styleLabel(*view->m_notificationLabel, QMUIAppearance::uiThickerFontWithSize(16), QMUIAppearance::textColor());
    view->m_notificationLabel->setDelegate(delegate);
    view->m_notificationLabel->setText(text);
    styleLabel(*view->m_notificationSublabel, QMUIAppearance::uiFontWithSize(16),
               QMUIAppearance::detailTextOnBackgroundColor());
    view->m_notificationSublabel->setDelegate(delegate);
    view->m_notificationSublabel->setText(subText);

    // These replace the zero constants loadLayout gave the icon's spacing: 66 points above it and
    // 22 below.
    view->m_spaceToTopOfErrorIcon->setConstant(kSpaceAboveIcon);
    view->m_spaceBelowBottomOfErrorIcon->setConstant(kSpaceBelowIcon);

    view->m_goToSettingsButton->titleLabel()->setFont(QMUIAppearance::uiFontWithSize(16));
    view->m_goToSettingsButton->setTitle_forState(platform::NSLocalizedString("Open Settings app"),
                                                  platform::UIControlStateNormal);
    // Stays hidden until setShowSettingsButton(true), matching m_showSettingsButton starting
    // false.
    view->m_goToSettingsButton->setHidden(true);

    view->addSubview(view->m_contentView);
    // The content's top follows the safe area so it clears any bars, while its sides and bottom
    // reach the view's edges.
    NSLayoutConstraint::activateConstraints({
        view->m_contentView->topAnchor().constraintEqualToAnchor(view->safeAreaLayoutGuide().topAnchor()),
        view->m_contentView->leftAnchor().constraintEqualToAnchor(view->leftAnchor()),
        view->m_contentView->rightAnchor().constraintEqualToAnchor(view->rightAnchor()),
        view->m_contentView->bottomAnchor().constraintEqualToAnchor(view->bottomAnchor()),
    });
    return view;
}

ErrorView::ErrorView(CGRect frame)
    : UIView(frame)
{
}

// The page's layout: the icon centred near the top, the two texts below it across the page
// less a margin, the Settings button under them.
void ErrorView::loadLayout()
{
    m_contentView = UIView::init();
    m_warningIcon = platform::UIImageView::initWithImage(nullptr);
    m_notificationLabel = AttributedLabel::init();
    m_notificationSublabel = AttributedLabel::init();
    m_imageView = platform::UIImageView::initWithImage(nullptr);
    m_goToSettingsButton = platform::UIButton::buttonWithType(platform::UIButtonType::System);
    // Weak, because the view owns the button and the button owns the action; a strong capture
    // would keep the view and the button alive through each other.
    std::weak_ptr<ErrorView> weakSelf = std::static_pointer_cast<ErrorView>(shared_from_this());
    m_goToSettingsButton->addTarget_forControlEvents(
        [weakSelf](platform::UIControl& sender, platform::UIEvent*) {
            if (auto strong = weakSelf.lock())
                strong->openSettingsApp(&sender);
        },
        platform::UIControlEventTouchUpInside);
    // The image view is added hidden and gets no constraints.
    m_imageView->setHidden(true);
    for (const auto& part : std::initializer_list<std::shared_ptr<UIView>> {
             m_warningIcon, m_notificationLabel, m_notificationSublabel, m_goToSettingsButton, m_imageView })
        m_contentView->addSubview(part);

    const auto& content = m_contentView;
    // Created with constant 0 and kept as members so initWithText_subText can set the spacing once
    // the layout exists.
    m_spaceToTopOfErrorIcon = m_warningIcon->topAnchor().constraintEqualToAnchor_constant(content->topAnchor(), 0);
    m_spaceBelowBottomOfErrorIcon
        = m_notificationLabel->topAnchor().constraintEqualToAnchor_constant(m_warningIcon->bottomAnchor(), 0);
    // The labels are inset 30 points on each side; the right insets are negative because they are
    // measured back from the right edge.
    NSLayoutConstraint::activateConstraints({
        m_spaceToTopOfErrorIcon,
        m_warningIcon->centerXAnchor().constraintEqualToAnchor(content->centerXAnchor()),
        m_spaceBelowBottomOfErrorIcon,
        m_notificationLabel->leftAnchor().constraintEqualToAnchor_constant(content->leftAnchor(), kLabelMargin),
        m_notificationLabel->rightAnchor().constraintEqualToAnchor_constant(content->rightAnchor(), -kLabelMargin),
        m_notificationSublabel->topAnchor().constraintEqualToAnchor_constant(m_notificationLabel->bottomAnchor(),
                                                                             kSpaceBetweenTexts),
        m_notificationSublabel->leftAnchor().constraintEqualToAnchor_constant(content->leftAnchor(), kLabelMargin),
        m_notificationSublabel->rightAnchor().constraintEqualToAnchor_constant(content->rightAnchor(), -kLabelMargin),
        m_goToSettingsButton->topAnchor().constraintEqualToAnchor_constant(m_notificationSublabel->bottomAnchor(),
                                                                           kSpaceAboveButton),
        m_goToSettingsButton->centerXAnchor().constraintEqualToAnchor(content->centerXAnchor()),
    });
}

void ErrorView::setShowSettingsButton(bool show)
{
    m_showSettingsButton = show;
    // Keeps the stored flag and the button's hidden state in step.
    m_goToSettingsButton->setHidden(!show);
}

void ErrorView::openSettingsApp(UIView*)
{
    // Opens this application's page in the Settings application through the system's settings URL.
    platform::UIApplication::sharedApplication().openURL(platform::UIApplication::UIApplicationOpenSettingsURLString);
}

void ErrorView::attributedLabel_didSelectLinkWithURL(AttributedLabel&, const std::string& url)
{
    // The URL is opened exactly as the label reports it.
    platform::UIApplication::sharedApplication().openURL(url);
}

void ErrorView::layoutSubviews()
{
    // Example: a view 320 points wide gives labels 260 points; a view narrower than 60 points
    // gives 0 rather than a negative width.
    const double width = std::max(0.0, frame().width() - 2 * kLabelMargin);
    for (const auto& label : { m_notificationLabel, m_notificationSublabel }) {
        label->setPreferredMaxLayoutWidth(width);
        // The constraints place the labels; their heights follow the wrapped text.
        const auto size = label->sizeThatFits({ width, 0 });
        // Only the height changes; the origin and width stay as they were.
        auto frame = label->frame();
        frame.size.height = size.height;
        label->setFrame(frame);
    }
    // The button takes the size of its title before the base layout runs.
    m_goToSettingsButton->sizeToFit();
    UIView::layoutSubviews();
}
