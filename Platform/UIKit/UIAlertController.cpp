/*
 * Builds and runs a modal alert box. Actions and text fields can be added before or after the view
 * loads. loadView builds the dimmed backdrop, the box and the labels, then rebuildButtons makes
 * one button and one separator per action. Changes to the preferred action or to enabled state go
 * through refreshButtonStyles, and changes to the text mark the backdrop for layout. Button taps,
 * the Return and Escape key commands and Return in a text field all end in actionTapped, which
 * dismisses the alert and then runs the handler. Callbacks hold the alert weakly, so buttons and
 * fields never keep it alive.
 */
#include "UIAlertController.h"

#include "SystemLog.h"
#include "UIButton.h"
#include "UIColor.h"
#include "UIFont.h"
#include "UIKitMainThread.h"
#include "UILabel.h"
#include "UIScreen.h"
#include "UITextField.h"
#include "UIView.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Layout metrics in points. The box is always kBoxWidth wide, and its height follows its content,
// capped by the window height.
constexpr CGFloat kBoxWidth = 270;
constexpr CGFloat kPadding = 16;
constexpr CGFloat kFieldHeight = 30;
constexpr CGFloat kButtonHeight = 44;
constexpr CGFloat kHairline = 0.5;
constexpr CGFloat kCornerRadius = 13;

// Disabled wins over style, so a disabled destructive action gets the same grey as any disabled
// action; cancel and default share one colour.
std::shared_ptr<UIColor> actionColor(UIAlertActionStyle style, bool enabled)
{
    if (!enabled)
        return UIColor::colorWithWhite_alpha(0.6, 1);
    if (style == UIAlertActionStyle::Destructive)
        return UIColor::colorWithRed_green_blue_alpha(1, 0.231, 0.188, 1);
    return UIColor::colorWithRed_green_blue_alpha(0, 0.478, 1, 1);
}

} // namespace

// Later calls use shared_from_this, so the alert must be owned by a shared_ptr from the start; the
// constructor is private and is wrapped at once.
std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle_message_preferredStyle(
    std::string title, std::string message, UIAlertControllerStyle style)
{
    UIKIT_ASSERT_MAIN_THREAD();
    auto alert = std::shared_ptr<UIAlertController>(new UIAlertController);
    // The base setter is called directly because no labels exist yet.
    alert->UIViewController::setTitle(std::move(title));
    alert->m_message = std::move(message);
    alert->m_style = style;
    alert->setModalPresentationStyle(UIModalPresentationStyle::Custom);
    return alert;
}

// Before the view loads, only the stored title changes and loadView picks it up later.
void UIAlertController::setTitle(std::string title)
{
    UIViewController::setTitle(std::move(title));
    if (m_titleLabel) {
        m_titleLabel->setText(this->title());
        // The backdrop is the box's superview, and laying it out recomputes the box height for the
        // new text.
        m_box->superview()->setNeedsLayout();
    }
}

// Works like setTitle: the stored message is read by loadView, and once loaded the label updates
// and the layout is redone.
void UIAlertController::setMessage(std::string message)
{
    m_message = std::move(message);
    if (m_messageLabel) {
        m_messageLabel->setText(m_message);
        m_box->superview()->setNeedsLayout();
    }
}

void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action)
{
    // A null action is ignored without a log line.
    if (!action)
        return;
    // Only one cancel action is kept. For example, adding Cancel, OK and then another Cancel
    // leaves two actions and logs an error.
    if (action->style() == UIAlertActionStyle::Cancel
        && std::any_of(m_actions.begin(), m_actions.end(),
                       [](const auto& a) { return a->style() == UIAlertActionStyle::Cancel; })) {
        SystemLog::error("UIKit", "refused a second cancel action on an alert");
        return;
    }
    m_actions.push_back(action);
    // setChangeHandler replaces any earlier handler, so an action added to two alerts restyles
    // only the later one. The weak capture makes a change after the alert is freed do nothing.
    std::weak_ptr<UIAlertController> weakSelf = std::static_pointer_cast<UIAlertController>(shared_from_this());
    action->setChangeHandler([weakSelf] {
        if (auto strong = weakSelf.lock())
            strong->refreshButtonStyles();
    });
    // Before loading, loadView builds every button. After loading, the whole set is rebuilt so
    // that m_buttons stays index-aligned with m_actions.
    if (isViewLoaded())
        rebuildButtons();
}

void UIAlertController::setPreferredAction(const std::shared_ptr<UIAlertAction>& action)
{
    // An action from outside this alert is ignored and the old preference stays. Null clears the
    // preference, which makes the cancel action bold again.
    if (action && std::find(m_actions.begin(), m_actions.end(), action) == m_actions.end())
        return;
    m_preferredAction = action;
    refreshButtonStyles();
}

void UIAlertController::addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configure)
{
    // Action sheets refuse text fields, even though they are drawn like alerts.
    if (m_style != UIAlertControllerStyle::Alert) {
        SystemLog::error("UIKit", "refused a text field on an action sheet");
        return;
    }
    auto field = UITextField::init();
    field->setFont(UIFont::systemFontOfSize(13));
    field->setBorderStyle(UITextBorderStyle::Line);
    field->setBackgroundColor(UIColor::whiteColor());
    field->setPassesEscapeOn(true);
    std::weak_ptr<UIAlertController> weakSelf = std::static_pointer_cast<UIAlertController>(shared_from_this());
    field->addTarget_forControlEvents(
        [weakSelf](UIControl&, UIEvent*) {
            // The preferred action is read when the key is pressed, not when the field is added.
            // With no preferred action, Return in a field does nothing here.
            auto strong = weakSelf.lock();
            if (strong && strong->m_preferredAction)
                strong->actionTapped(strong->m_preferredAction);
        },
        UIControlEventEditingDidEndOnExit);
    // The handler runs before the field is stored and shown, so it can set placeholder, keyboard
    // or targets first.
    if (configure)
        configure(*field);
    m_textFields.push_back(field);
    // Once the box exists the field joins it now; otherwise loadView adds every stored field.
    if (m_box) {
        m_box->addSubview(field);
        m_box->superview()->setNeedsLayout();
    }
}

std::shared_ptr<UIButton> UIAlertController::buttonForAction(const UIAlertAction* action)
{
    // Loading first guarantees that the buttons exist. The match is by pointer, relying on button
    // i belonging to action i, and an action not in this alert gives null.
    loadViewIfNeeded();
    for (size_t i = 0; i < m_actions.size() && i < m_buttons.size(); ++i) {
        if (m_actions[i].get() == action)
            return m_buttons[i];
    }
    return nullptr;
}

bool UIAlertController::tapButtonForTesting(const std::string& title)
{
    for (const auto& action : m_actions) {
        if (action->title() != title)
            continue;
        auto button = buttonForAction(action.get());
        // Only the first action with the title is tried; when its button is disabled, the result
        // is false even if a later action shares the title.
        if (!button || !button->isEnabled())
            return false;
        // This goes through the button's target like a user tap. True means the tap was sent, not
        // that a handler ran, because actionTapped ignores every tap after the first.
        button->sendActionsForControlEvents(UIControlEventTouchUpInside);
        return true;
    }
    return false;
}

std::shared_ptr<UIAlertAction> UIAlertController::escapeKeyAction() const
{
    // An explicit Escape action wins, even one without a button. Next comes the first cancel
    // action. With OK and Delete and no cancel, Escape has no action here.
    if (m_escapeKeyAction)
        return m_escapeKeyAction;
    for (const auto& action : m_actions) {
        if (action->style() == UIAlertActionStyle::Cancel)
            return action;
    }
    // An alert with one button (an "OK") closes with Escape too.
    return m_actions.size() == 1 ? m_actions.front() : nullptr;
}

std::shared_ptr<UIAlertAction> UIAlertController::returnKeyAction() const
{
    // Priority: explicit Return action, then the preferred action, then the first default-style
    // action, then the first action. For example, Cancel followed by Delete has no default, so
    // Return runs Cancel.
    if (m_returnKeyAction)
        return m_returnKeyAction;
    if (m_preferredAction)
        return m_preferredAction;
    for (const auto& action : m_actions) {
        if (action->style() == UIAlertActionStyle::Default)
            return action;
    }
    return m_actions.empty() ? nullptr : m_actions.front();
}

std::vector<UIKeyCommand> UIAlertController::keyCommands() const
{
    std::vector<UIKeyCommand> commands;
    // shared_from_this in a const method yields a const pointer, so const is cast away to build
    // the weak reference.
    std::weak_ptr<UIAlertController> weakSelf =
        std::static_pointer_cast<UIAlertController>(std::const_pointer_cast<UIResponder>(shared_from_this()));
    auto command = [&weakSelf](const char* input, std::shared_ptr<UIAlertAction> action) {
        UIKeyCommand result;
        result.input = input;
        result.discoverabilityTitle = action->title();
        // Each command holds its action strongly, so an Escape action without a button lives as
        // long as the command does, while the alert is held weakly.
        result.action = [weakSelf, action] {
            if (auto strong = weakSelf.lock())
                strong->actionTapped(action);
        };
        return result;
    };
    // Both actions are looked up on every call, so added actions or newly set keys apply to the
    // next command list.
    if (auto escape = escapeKeyAction())
        commands.push_back(command(UIKeyInputEscape, escape));
    if (auto enter = returnKeyAction())
        commands.push_back(command("\r", enter));
    return commands;
}

void UIAlertController::actionTapped(const std::shared_ptr<UIAlertAction>& action)
{
    // One action per alert: a second tap while the alert fades out does nothing.
    if (m_actionTaken || !action->isEnabled())
        return;
    // The flag is never cleared, so a shown alert runs at most one action in its life, and later
    // taps, keys and test taps are ignored.
    m_actionTaken = true;
    std::shared_ptr<UIAlertAction> keep = action;
    // The closure holds both the action and the alert strongly, so neither is freed while the
    // dismissal animation runs, even if every caller drops them.
    auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
    auto runHandler = [keep, self] {
        if (keep->handler())
            keep->handler()(*keep);
    };
    // With no presenter, as for an alert never presented, the handler runs at once.
    if (presentingViewController())
        dismissViewControllerAnimated_completion(true, runHandler);
    else
        runHandler();
}

void UIAlertController::loadView()
{
    // The backdrop spans the main screen, and the box clips its content to the rounded corners.
    auto view = UIView::initWithFrame(UIScreen::mainScreen().bounds());
    view->setBackgroundColor(UIColor::colorWithWhite_alpha(0, 0.4));
    m_box = UIView::init();
    m_box->setBackgroundColor(UIColor::colorWithWhite_alpha(0.97, 1));
    m_box->setClipsToBounds(true);
    m_box->setCornerRadius(kCornerRadius);
    m_box->setShadow({ 0.3, 14, { 0, 4 } });
    view->addSubview(m_box);

    m_titleLabel = UILabel::init();
    m_titleLabel->setFont(UIFont::boldSystemFontOfSize(17));
    m_titleLabel->setTextAlignment(NSTextAlignment::Center);
    m_titleLabel->setNumberOfLines(0);
    m_titleLabel->setText(title());
    m_box->addSubview(m_titleLabel);

    m_messageLabel = UILabel::init();
    m_messageLabel->setFont(UIFont::systemFontOfSize(13));
    m_messageLabel->setTextAlignment(NSTextAlignment::Center);
    m_messageLabel->setNumberOfLines(0);
    m_messageLabel->setText(m_message);
    m_box->addSubview(m_messageLabel);

    // Fields added before the view loaded are attached here.
    for (const auto& field : m_textFields)
        m_box->addSubview(field);
    // setView comes before rebuildButtons so that viewIfLoaded inside it finds the view and marks
    // it for layout.
    setView(view);
    rebuildButtons();
}

void UIAlertController::rebuildButtons()
{
    // Everything is rebuilt from m_actions. Button i and separator i belong to action i, and with
    // exactly two actions an extra vertical separator sits at index 2.
    for (const auto& button : m_buttons)
        button->removeFromSuperview();
    for (const auto& separator : m_separators)
        separator->removeFromSuperview();
    m_buttons.clear();
    m_separators.clear();
    std::weak_ptr<UIAlertController> weakSelf = std::static_pointer_cast<UIAlertController>(shared_from_this());
    for (const auto& action : m_actions) {
        auto button = UIButton::buttonWithType(UIButtonType::Custom);
        button->setTitle_forState(action->title(), UIControlStateNormal);
        button->setTitleColor_forState(UIColor::colorWithWhite_alpha(0.85, 1), UIControlStateHighlighted);
        // Both captures are weak, so a tap after the alert or the action is freed does nothing.
        std::weak_ptr<UIAlertAction> weakAction = action;
        button->addTarget_forControlEvents(
            [weakSelf, weakAction](UIControl&, UIEvent*) {
                auto strong = weakSelf.lock();
                auto tapped = weakAction.lock();
                if (strong && tapped)
                    strong->actionTapped(tapped);
            },
            UIControlEventTouchUpInside);
        m_box->addSubview(button);
        m_buttons.push_back(button);
        auto separator = UIView::init();
        separator->setBackgroundColor(UIColor::colorWithWhite_alpha(0.78, 1));
        m_box->addSubview(separator);
        m_separators.push_back(separator);
    }
    if (m_actions.size() == 2) {
        auto vertical = UIView::init();
        vertical->setBackgroundColor(UIColor::colorWithWhite_alpha(0.78, 1));
        m_box->addSubview(vertical);
        m_separators.push_back(vertical);
    }
    refreshButtonStyles();
    if (auto view = viewIfLoaded())
        view->setNeedsLayout();
}

void UIAlertController::refreshButtonStyles()
{
    // The bound on both sizes lets this run before any buttons exist, as setPreferredAction may
    // do; the loop then does nothing.
    for (size_t i = 0; i < m_actions.size() && i < m_buttons.size(); ++i) {
        const auto& action = m_actions[i];
        const auto& button = m_buttons[i];
        // Bold goes to the preferred action, or to the cancel action only when there is no
        // preferred one. With OK preferred beside Cancel, only OK is bold.
        const bool bold = action == m_preferredAction
            || (!m_preferredAction && action->style() == UIAlertActionStyle::Cancel);
        button->titleLabel()->setFont(bold ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
        button->setTitleColor_forState(actionColor(action->style(), action->isEnabled()), UIControlStateNormal);
        button->setEnabled(action->isEnabled());
        button->setNeedsLayout();
    }
}

void UIAlertController::viewWillLayoutSubviews()
{
    UIViewController::viewWillLayoutSubviews();
    auto view = viewIfLoaded();
    // Nothing is placed until loadView has built the box.
    if (!view || !m_box)
        return;
    // For example, 270 minus twice 16 leaves 238 points for labels and fields.
    const CGFloat inner = kBoxWidth - 2 * kPadding;
    CGFloat y = kPadding + 4;
    auto placeLabel = [&](const std::shared_ptr<UILabel>& label) {
        // An empty label gets zero height and no spacing, so a title-only alert has no gap where
        // the message would be.
        if (label->text().empty()) {
            label->setFrame(CGRectMake(kPadding, y, inner, 0));
            return;
        }
        const CGSize size = label->sizeThatFits({ inner, 0 });
        label->setFrame(CGRectMake(kPadding, y, inner, size.height));
        y += size.height + 4;
    };
    placeLabel(m_titleLabel);
    placeLabel(m_messageLabel);
    y += 8;
    for (const auto& field : m_textFields) {
        field->setFrame(CGRectMake(kPadding, y, inner, kFieldHeight));
        y += kFieldHeight + 8;
    }
    y += 4;

    // Two actions share a row, cancel first; otherwise one row each, cancel last.
    std::vector<size_t> order(m_actions.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable sort keeps the added order apart from cancel. For example, OK then Cancel gives order
    // 1, 0 (Cancel on the left), and Cancel, A, B gives 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool cancelA = m_actions[a]->style() == UIAlertActionStyle::Cancel;
        const bool cancelB = m_actions[b]->style() == UIAlertActionStyle::Cancel;
        return m_actions.size() == 2 ? (cancelA && !cancelB) : (!cancelA && cancelB);
    });
    if (m_actions.size() == 2) {
        const CGFloat half = kBoxWidth / 2;
        // In the two-action row, separator 0 spans the top of both buttons, separator 1 is hidden
        // at a zero rect, and separator 2 divides the halves at x = 135.
        m_separators[0]->setFrame(CGRectMake(0, y, kBoxWidth, kHairline));
        m_separators[1]->setFrame(CGRectZero);
        m_separators[2]->setFrame(CGRectMake(half, y, kHairline, kButtonHeight));
        m_buttons[order[0]]->setFrame(CGRectMake(0, y, half, kButtonHeight));
        m_buttons[order[1]]->setFrame(CGRectMake(half, y, half, kButtonHeight));
        y += kButtonHeight;
    } else {
        for (size_t i = 0; i < order.size(); ++i) {
            // Separators follow the row index rather than the action, so each row's top hairline
            // stays in place whatever the sort did.
            m_separators[i]->setFrame(CGRectMake(0, y, kBoxWidth, kHairline));
            m_buttons[order[i]]->setFrame(CGRectMake(0, y, kBoxWidth, kButtonHeight));
            y += kButtonHeight;
        }
    }
    const CGRect area = view->bounds();
    // For example, content ending at y = 200 in a 600-point window centres a 200-point box at y =
    // 200. Taller content is capped at the window height and clipped by the box.
    const CGFloat height = std::min(y, area.height());
    m_box->setFrame(CGRectMake(std::round((area.width() - kBoxWidth) / 2), std::round((area.height() - height) / 2),
                               kBoxWidth, height));
}

} // namespace platform
