#pragma once

#include "UIAlertAction.h"
#include "UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIButton;
class UILabel;
class UITextField;

enum class UIAlertControllerStyle { ActionSheet = 0, Alert = 1 };

// An alert: a title, a message, optional text fields and a row or column of buttons in a
// rounded box centred over a dimmed window. It is presented like any controller (it fades in and
// leaves the presenter on screen); a tap on an enabled button dismisses it, animated, and runs
// the action's handler once the alert has gone. Two actions sit side by side, the cancel action
// on the left; more stack up with the cancel action last. An alert takes one cancel action; a
// second is refused with a log line. The action-sheet style is drawn like an alert.
//
// Tests fire an action with tapButtonForTesting, which sends the button the tap it would get
// from the user. Main thread only.
class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle_message_preferredStyle(
        std::string title, std::string message, UIAlertControllerStyle style);

    const std::string& message() const { return m_message; }
    void setMessage(std::string message);
    void setTitle(std::string title) override;
    UIAlertControllerStyle preferredStyle() const { return m_style; }

    void addAction(const std::shared_ptr<UIAlertAction>& action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return m_actions; }
    // Drawn bold; null: none.
    std::shared_ptr<UIAlertAction> preferredAction() const { return m_preferredAction; }
    void setPreferredAction(const std::shared_ptr<UIAlertAction>& action);

    // Alert style only; the handler configures the new field (placeholder, keyboard, actions).
    void addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configure);
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return m_textFields; }

    // The parts as shown (once the view has loaded).
    std::shared_ptr<UIButton> buttonForAction(const UIAlertAction* action);
    const std::shared_ptr<UIView>& boxView() const { return m_box; }
    const std::shared_ptr<UILabel>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<UILabel>& messageLabel() const { return m_messageLabel; }

    // Taps the button of the action with that title (the first one); false when there is none.
    bool tapButtonForTesting(const std::string& title);

    // Escape runs the cancel action and Return the preferred one, when there is one and it is
    // enabled. Return in a text field of the alert runs the preferred action too, and Escape
    // typed there goes on to the alert.
    std::vector<UIKeyCommand> keyCommands() const override;
    // For an alert without a cancel action whose question may be left unanswered: Escape closes
    // it as a tap would, runs none of its actions, and runs the handler once it has gone.
    void setEscapeHandler(std::function<void()> handler) { m_escapeHandler = std::move(handler); }

    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    UIAlertController() = default;
    void actionTapped(const std::shared_ptr<UIAlertAction>& action);
    void escapePressed();
    void rebuildButtons();
    void refreshButtonStyles();

    std::string m_message;
    UIAlertControllerStyle m_style = UIAlertControllerStyle::Alert;
    std::vector<std::shared_ptr<UIAlertAction>> m_actions;
    std::shared_ptr<UIAlertAction> m_preferredAction;
    std::vector<std::shared_ptr<UITextField>> m_textFields;
    bool m_actionTaken = false;
    std::function<void()> m_escapeHandler;

    std::shared_ptr<UIView> m_box;
    std::shared_ptr<UILabel> m_titleLabel;
    std::shared_ptr<UILabel> m_messageLabel;
    std::vector<std::shared_ptr<UIButton>> m_buttons; // one per action, in the order of m_actions
    std::vector<std::shared_ptr<UIView>> m_separators;
};

} // namespace platform
